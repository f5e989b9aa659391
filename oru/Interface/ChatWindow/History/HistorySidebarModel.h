#pragma once
// The history sidebar of the main window: the list of earlier conversations
// and errands grouped into recency sections, its two filter chips, the
// search results, each row's menu, and the rename, delete, "Not saved" and
// schedule dialogs it opens.
//
// The main window makes one sidebar with its persistent-store context, gives
// it the conversations (the store's, through followStore and reload; or a
// list of them, in the order it lists them, through setConversations) and
// its search text, and reads `selection` to open the chosen conversation or
// errand in the detail column. HistorySidebar.qml draws it. Everything the sidebar
// decides (rows, sections, menu entries, which dialog is up, their texts)
// lives here; the QML only lays out and forwards input.
//
// Following the store, the sidebar reads the conversations itself whenever
// told the store changed. A
// list longer than one page is read, searched, sorted and grouped on the
// list builder's thread and only swapped in here, so a frame never waits for
// more than a page of rows; a short one is made at once, as is a list handed
// over with setConversations.
//
// A change the store cannot save is rolled back and shown in the "Not saved"
// alert. The model itself lives on the interface thread.
#include "oru/History/HistoryErrands.h"
#include "oru/History/HistoryItem.h"
#include "oru/History/HistoryList.h"
#include "oru/History/Schedule.h"
#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"
#include "oru/Interface/ChatWindow/History/HistoryScheduleEditor.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class Conversation;
class HistoryMessageSearch;
class ModelContext;

class HistorySidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the main window with its store")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged FINAL)
    Q_PROPERTY(QVariantList chips READ chips NOTIFY filterChanged FINAL)
    // The selected item's id (lower-case UUID text), empty when none.
    Q_PROPERTY(QString selection READ selectionText WRITE setSelectionText NOTIFY selectionChanged FINAL)
    Q_PROPERTY(HistoryRowsModel *rows READ rows CONSTANT FINAL)
    Q_PROPERTY(bool showsNoResults READ showsNoResults NOTIFY itemsChanged FINAL)
    // The search through the stored messages is still running.
    Q_PROPERTY(bool searching READ searching NOTIFY itemsChanged FINAL)
    // A long list is being made on the list builder's thread.
    Q_PROPERTY(bool building READ building NOTIFY itemsChanged FINAL)
    Q_PROPERTY(QString noResultsTitle READ noResultsTitle NOTIFY itemsChanged FINAL)
    Q_PROPERTY(QString noResultsMessage READ noResultsMessage CONSTANT FINAL)

    Q_PROPERTY(bool renaming READ renaming NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(QString renameText READ renameText WRITE setRenameText NOTIFY renameTextChanged FINAL)
    Q_PROPERTY(bool deleteAsking READ deleteAsking NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT FINAL)
    Q_PROPERTY(bool showsProblem READ showsProblem NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(QString problemText READ problemText NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(bool scheduling READ scheduling NOTIFY dialogsChanged FINAL)
    Q_PROPERTY(QString schedulingMessage READ schedulingMessage CONSTANT FINAL)

public:
    // Hands the text of "Share" on (the desktop's share, as answers share, unless set).
    using ShareHandler = std::function<void(const QString &)>;
    using Clock = std::function<QDateTime()>;

    explicit HistorySidebarModel(ModelContext *context, QObject *parent = nullptr);
    ~HistorySidebarModel() override;

    // ---- inputs from the main window
    void setConversations(const QList<std::shared_ptr<Conversation>> &conversations);
    // From now on the list is every conversation of the store (newest
    // activity first) but `excluded`, read afresh on each reload().
    void followStore(const QSet<QUuid> &excluded);
    // The person is about to search (the search field took the focus): the
    // message search of a store on disk starts its thread, which opens the
    // store's message index and brings it up to date before the first text
    // is typed.
    void prepareSearch();
    // Whether the message search's thread has started.
    bool messageSearchPrepared() const;
    // The store changed: the conversations are read again.
    void reload();
    // Lists of at most this many items are made at once on the interface
    // thread; longer ones on the list builder's (tests set 0 to make every
    // list there).
    static constexpr int kPageRows = 100;
    // Rows of a long list whose previews the builder reads with them: two
    // screens, so the first screen and a first scroll read none here.
    static constexpr int kPreviewRows = 60;
    void setPageRows(int rows) { m_pageRows = rows; }
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // The errand registry (the shared one unless set).
    void setErrands(std::shared_ptr<HistoryErrands> errands);
    void setShareHandler(ShareHandler handler) { m_share = std::move(handler); }
    void setScheduleEditor(std::shared_ptr<HistoryScheduleEditor> editor) { m_scheduleEditor = std::move(editor); }
    // Tests and pictures: the time and calendar the sections are counted in.
    void setClock(Clock clock, const DisplayCalendar &calendar);

    // ---- list
    QString filter() const { return toRaw(m_filter); }
    // "all" or "errands"; any other text changes nothing.
    void setFilter(const QString &raw);
    HistoryFilter filterValue() const { return m_filter; }
    // Chips in order: {raw, label, hint, selected}.
    QVariantList chips() const;
    HistoryRowsModel *rows() const { return m_rows; }
    // The list as it stands now (built afresh).
    QList<HistoryItem> itemList() const;
    QList<HistorySection> sections() const;

    bool showsNoResults() const;
    // While the messages are searched, the list holds the items that match by
    // title or errand (and the last answer for the same text); the rest join
    // when the search answers.
    bool searching() const { return m_searching; }
    bool building() const { return m_building; }
    QString noResultsTitle() const;
    QString noResultsMessage() const;

    // ---- selection
    std::optional<QUuid> selection() const { return m_selection; }
    // Changing the selection names the turn the next chat view opens at.
    void setSelection(const std::optional<QUuid> &selection);
    QString selectionText() const;
    void setSelectionText(const QString &text);

    // ---- row menu
    // Entries of the item's menu: {kind, label, symbol, destructive, enabled}.
    Q_INVOKABLE QVariantList menuEntries(const QString &itemId) const;
    // Carries out a menu entry ("pin", "errandPin", "share", "rename",
    // "schedule", "delete") for the item.
    Q_INVOKABLE void chooseMenuEntry(const QString &itemId, const QString &kind);
    // The window's Delete command: asks to delete the selected item, if it is listed.
    Q_INVOKABLE void askDeleteSelected();

    // ---- dialogs
    bool renaming() const { return m_renaming.has_value(); }
    QString renameText() const { return m_renameText; }
    void setRenameText(const QString &text);
    Q_INVOKABLE void commitRename();
    Q_INVOKABLE void cancelRename();

    bool deleteAsking() const { return m_deleteAsk.has_value(); }
    QString deleteTitle() const;
    QString deleteMessage() const;
    Q_INVOKABLE void commitDelete();
    Q_INVOKABLE void cancelDelete();

    bool showsProblem() const { return m_problem.has_value(); }
    QString problemText() const { return m_problem.value_or(QString()); }
    Q_INVOKABLE void dismissProblem();

    bool scheduling() const { return m_scheduling.has_value(); }
    const std::optional<ScheduleEditing> &schedulingItem() const { return m_scheduling; }
    QString schedulingMessage() const;
    Q_INVOKABLE void closeSchedule();

signals:
    void queryChanged();
    void filterChanged();
    void selectionChanged();
    void itemsChanged();
    void dialogsChanged();
    void renameTextChanged();
    // The person confirmed deleting this item; it is deleted right after.
    // A window showing it lets go of it now, before its records go.
    void aboutToDelete(const QUuid &id);

private:
    // The list made again from the conversations at hand (handed over, or
    // last read from the store).
    void rebuild();
    // Hands the list to the builder (`readStore`: the conversations are read
    // from the store first).
    // False when there is no builder to hand it to.
    bool buildElsewhere(bool readStore);
    void builtElsewhere(HistoryListBuilder::Result &&result);
    // The conversations of the store, read on this thread (a short list).
    void readStoreHere();
    HistoryListBuilder::Request request() const;
    std::shared_ptr<Conversation> findConversation(const HistoryEntry &entry) const;
    // The conversations as values, for the builder or the message search.
    QList<HistoryEntry> conversationEntries() const;
    void watchConversations();
    // Starts the search through the messages for the current query (nothing
    // for an empty one). Items already found for the same text, or for a
    // text this one holds or is held by, stay listed until the answer.
    void searchMessages();
    // The matches found for the last text searched still hold, in part, for
    // this one: it holds that text or is held by it (see searchMessages).
    bool keepsMatchesFor(const QString &needle) const;
    void startMessageSearch(ModelContext *store);
    void queueMessageSearch();
    void messagesFound(quint64 search, const QSet<QUuid> &conversations);
    std::optional<HistoryItem> findItem(const QUuid &id) const;
    std::optional<HistoryItem> findItem(const QString &idText) const;
    void setProblem(const std::optional<QString> &problem);
    // The store conversations change in; without one, "Not saved" is shown.
    ModelContext *storeOrReport(const char *what);
    QDateTime now() const;

    void togglePin(const HistoryItem &item);
    void share(const HistoryItem &item);
    void startRename(const HistoryItem &item);
    void startSchedule(const HistoryItem &item);

    QPointer<ModelContext> m_context;
    std::shared_ptr<HistoryErrands> m_errands;
    std::shared_ptr<HistoryScheduleEditor> m_scheduleEditor;
    QMetaObject::Connection m_errandsConnection;
    QList<QMetaObject::Connection> m_conversationConnections;
    QList<std::shared_ptr<Conversation>> m_conversations;
    // The same, by id (rows find their live conversation here).
    QHash<QUuid, std::shared_ptr<Conversation>> m_liveById;
    // Following the store: what it lists, as last read (m_conversations is
    // then used only for a short list, read here).
    bool m_followsStore = false;
    bool m_storeListIsLong = false;
    QSet<QUuid> m_excluded;
    QList<HistoryEntry> m_storeEntries;
    // Unsaved conversations handed to the builder, kept alive and at hand.
    QHash<QUuid, std::shared_ptr<Conversation>> m_unsavedLive;
    std::unique_ptr<HistoryListBuilder> m_builder;
    quint64 m_buildNumber = 0;
    bool m_building = false;
    bool m_buildReadsStore = false;
    int m_pageRows = kPageRows;
    QString m_query;
    std::unique_ptr<HistoryMessageSearch> m_messageSearch;
    // The needle the match set below answers.
    QString m_searchedNeedle;
    QSet<QUuid> m_messageMatches;
    // Conversations not yet in the store are searched as loaded, at once.
    QSet<QUuid> m_unsavedMatches;
    quint64 m_searchNumber = 0;
    bool m_searching = false;
    bool m_searchQueued = false;
    HistoryFilter m_filter = HistoryFilter::all;
    std::optional<QUuid> m_selection;
    HistoryRowsModel *m_rows;
    ShareHandler m_share;
    Clock m_clock;
    DisplayCalendar m_calendar;

    std::optional<HistoryItem> m_renaming;
    QString m_renameText;
    std::optional<HistoryItem> m_deleteAsk;
    std::optional<QString> m_problem;
    std::optional<ScheduleEditing> m_scheduling;
};
