#pragma once
// The Memory tab's sidebar: the notes list with its search, the delete
// confirmation, the failure line under the list, and the toolbar's actions.
//
// The notes are read off the interface thread whenever the store's revision
// changes and whenever Memory opens; each reading is shown row by row in
// `notes`. While Memory is locked nothing is read and the list stays as it
// was (at first: loading). The selection is shared with the detail column:
// "" for none, ".new" while a new note is written, else a note's title.
#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"
#include "oru/Interface/Memory/Notes/MemoryNotice.h"
#include "oru/Interface/Memory/Notes/MemoryNoteListModel.h"
#include "oru/Interface/Memory/Notes/MemoryTransfer.h"
#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"

#include "oru/Interface/Memory/Notes/MemoryUnavailableModel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <optional>

class MemoryLock;
class MemoryStore;
class UserDefaults;

class MemorySidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MemoryUnavailableModel *unavailable READ unavailable CONSTANT)
    QML_UNCREATABLE("made by the main window")
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString selection READ selection WRITE setSelection NOTIFY selectionChanged)
    // "loading", "notes" or "unavailable".
    Q_PROPERTY(QString state READ stateName NOTIFY listingChanged)
    Q_PROPERTY(MemoryNoteListModel *notes READ notes CONSTANT)
    Q_PROPERTY(bool searching READ searching NOTIFY queryChanged)
    Q_PROPERTY(bool showsNoMatches READ showsNoMatches NOTIFY shownChanged)
    Q_PROPERTY(bool showsNotes READ showsNotes NOTIFY shownChanged)
    Q_PROPERTY(bool showsEmptyText READ showsEmptyText NOTIFY shownChanged)
    Q_PROPERTY(bool showsSkills READ showsSkills NOTIFY shownChanged)
    Q_PROPERTY(QString footer READ footer NOTIFY shownChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY failureChanged)
    Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
    Q_PROPERTY(bool deleteAsking READ deleteAsking NOTIFY deleteAskChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY deleteAskChanged)
    // The transfer the person asked for ("copyToFolder", "exportZip",
    // "importNotes"); "" for none. The transfer screens take it from here.
    Q_PROPERTY(QString transfer READ transfer WRITE setTransfer NOTIFY transferChanged)
    // The presenter that runs the transfer: its panels are the view's.
    Q_PROPERTY(MemoryTransferPresenter *transfers READ transfers CONSTANT)
    // The work under way ("Copying your notes…"); "" for none. The list is
    // disabled and the working banner lies over it meanwhile.
    Q_PROPERTY(QString working READ working NOTIFY workingChanged)
    // The line under the list: where the notes are kept, and "Change".
    Q_PROPERTY(MemoryKeptLineModel *kept READ kept CONSTANT)
    Q_PROPERTY(QString noMatchesText READ noMatchesText CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(QVariantList transferItems READ transferItems CONSTANT)
public:
    MemoryUnavailableModel *unavailable() { return &m_unavailable; }
    static constexpr const char *kNewNote = ".new";

    MemorySidebarModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults, QObject *parent = nullptr);
    ~MemorySidebarModel() override;

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QString selection() const { return m_selection; }
    void setSelection(const QString &selection);
    const MemoryListing &listing() const { return m_listing; }
    QString stateName() const;
    MemoryNoteListModel *notes() { return &m_notes; }
    bool searching() const { return !m_query.trimmed().isEmpty(); }
    bool showsNoMatches() const;
    bool showsNotes() const;
    bool showsEmptyText() const;
    bool showsSkills() const { return m_listing.notesRead() && !shownSearch(); }
    QString footer() const;
    QString failureText() const;
    std::optional<MemoryNotice> failure() const { return m_failure; }
    bool locked() const;
    bool deleteAsking() const { return m_deleteAsk.asking(); }
    QString deleteTitle() const;
    QString transfer() const;
    void setTransfer(const QString &transfer);
    MemoryTransferPresenter *transfers() { return &m_transfers; }
    QString working() const { return m_working; }
    MemoryKeptLineModel *kept() { return &m_kept; }
    QString noMatchesText() const { return QStringLiteral("No notes match your search."); }
    QString emptyText() const { return QStringLiteral("Nothing here yet. Ask Oru to remember something, or write a note."); }
    QString deleteMessage() const { return PendingNoteDelete::kMessage; }
    QVariantList transferItems() const;

    // The sidebar came on screen: the first reading starts (when Memory is open).
    Q_INVOKABLE void appear();
    // The row's "Delete note…".
    Q_INVOKABLE void askDelete(int row);
    // The Delete key: asks about the selected note when the list shows it.
    Q_INVOKABLE void deleteCommand();
    Q_INVOKABLE void cancelDelete();
    // "Delete note" in the confirmation.
    Q_INVOKABLE void confirmDelete();
    Q_INVOKABLE void newNote() { setSelection(QLatin1String(kNewNote)); }
    // A transfer item: copying and exporting show every note, so they wait
    // for the owner while Memory is locked; importing does not.
    Q_INVOKABLE void askTransfer(const QString &kind);

    // The key of the reading shown: the store's revision, "#", whether
    // Memory was opened this launch.
    QString loadKey() const;

signals:
    void queryChanged();
    void selectionChanged();
    void listingChanged();
    void shownChanged();
    void failureChanged();
    void lockedChanged();
    void deleteAskChanged();
    void transferChanged();
    void workingChanged();
    // A reading, a search or a delete ended and the rows show its result
    // (tests wait on it).
    void settled();

private:
    void keyMaybeChanged();
    static QCoro::Task<void> load(QPointer<MemorySidebarModel> self, quint64 generation);
    static QCoro::Task<void> deleteNote(QPointer<MemorySidebarModel> self, MemoryNote note, qint64 washGeneration);
    void setListing(MemoryListing listing);
    void setFailure(std::optional<MemoryNotice> failure);
    // Shows the notes the query picks: at once for no query, else once the
    // search has run on a worker. False while that search runs.
    bool refreshRows();
    static QCoro::Task<void> search(QPointer<MemorySidebarModel> self, quint64 generation, QList<MemoryNote> notes,
                                    QString query);
    void showRows(const QList<MemoryNote> &rows, const QString &query);
    // The rows shown come from a search (not from an empty query).
    bool shownSearch() const { return !m_shownQuery.trimmed().isEmpty(); }
    void setWorking(const QString &working);

    MemoryStore &m_store;
    MemoryLock &m_lock;
    UserDefaults &m_defaults;
    MemoryUnavailableModel m_unavailable;
    QString m_query;
    QString m_selection;
    MemoryListing m_listing;
    MemoryNoteListModel m_notes;
    PendingNoteDelete m_deleteAsk;
    std::optional<MemoryNotice> m_failure;
    MemoryTransferPresenter m_transfers;
    MemoryKeptLineModel m_kept;
    QString m_working;
    QString m_key;
    bool m_appeared = false;
    bool m_lastLocked = true;
    // Numbers the readings: only the newest one's result is applied.
    quint64 m_generation = 0;
    quint64 m_appliedGeneration = 0;
    // The query whose rows are shown; a newer one's search may still run.
    QString m_shownQuery;
    // Numbers the searches: only the newest one's rows are shown.
    quint64 m_searchGeneration = 0;
    // The search whose rows are shown (or that failed and kept the rows).
    quint64 m_shownGeneration = 0;
    // A search is being started (refreshRows has not returned yet).
    bool m_startingSearch = false;
};
