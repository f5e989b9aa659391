#pragma once
// The model of the Privacy tab of the Settings window: what the service
// keeps, what this computer keeps (with live counts), what leaves it when the
// person asks and what the service cannot do, plus the cloud-AI consent with
// its one button. The view lays out `sections` and forwards the button and
// the consent sheet's end; every text and decision is made here.
//
// Main thread. Counts of conversations and messages follow every save of
// the chat store. The Memory note count is taken off the main thread when
// the view appears and again whenever Memory's revision moves on (a count
// still running is superseded, its answer dropped); until a count arrives,
// or when it fails, the Memory row says the notes folder is unavailable.
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class MemoryLock;
class MemoryStore;
class ModelContainer;
struct MemoryCatalog;
class UserDefaults;

// How the report reaches the Memory notes. Memory installs these; with
// nothing installed the lock follows the "oru-memory-lock" setting alone
// (no unlock in this launch) and no count can be taken.
struct PrivacyReportMemory
{
    // Whether the notes must not be read now (the lock is on and not opened
    // in this launch). Main thread.
    std::function<bool()> isLocked;
    // Waits until Memory's launch recovery has finished. Main thread.
    std::function<QCoro::Task<void>()> recovered;
    // The number of notes in the notes folder: listed by title only when
    // `titlesOnly` (no note text is read), else from the full catalog under
    // the location's lock. Every note the listing knows counts: those listed,
    // those left out, those it could not read and those left out unnamed.
    // Worker thread; throws when the folder cannot be reached or read.
    std::function<int(bool titlesOnly)> countNotes;

    // The report over the notes store and the Memory lock (both outlive it).
    static PrivacyReportMemory live(MemoryStore &store, MemoryLock &lock);
    // What a catalog or a listing says the notes folder holds.
    static int noteCount(const MemoryCatalog &catalog);
};

class PrivacyReportView : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList sections READ sections NOTIFY changed)
    Q_PROPERTY(QString conversationsDetail READ conversationsDetail NOTIFY changed)
    Q_PROPERTY(QString messagesDetail READ messagesDetail NOTIFY changed)
    Q_PROPERTY(QString memoryDetail READ memoryDetail NOTIFY changed)
    Q_PROPERTY(QString consentDetail READ consentDetail NOTIFY changed)
    Q_PROPERTY(QString consentButtonTitle READ consentButtonTitle NOTIFY changed)
    Q_PROPERTY(QString aiDataConsent READ aiDataConsent NOTIFY changed)
    Q_PROPERTY(bool showConsent READ showConsent NOTIFY showConsentChanged)
    Q_PROPERTY(bool memoryOn READ memoryOn NOTIFY changed)

public:
    static constexpr const char *kMemoryOnKey = "oru-memory-on";
    static constexpr const char *kMemoryLockKey = "oru-memory-lock";

    // `container` may be null (no store yet): the counts read 0. `defaults`
    // null: the standard defaults.
    explicit PrivacyReportView(std::shared_ptr<ModelContainer> container, PrivacyReportMemory memory = {},
                               UserDefaults *defaults = nullptr, QObject *parent = nullptr);
    ~PrivacyReportView() override;

    // The four sections in order: each a map with "title" and "rows"; a row
    // is a map with "kind" ("row" or "button"), "title", and for a row
    // "detail" and "highlighted".
    QVariantList sections() const;

    QString conversationsDetail() const;
    QString messagesDetail() const;
    QString memoryDetail() const;
    QString consentDetail() const;
    QString consentButtonTitle() const;
    QString aiDataConsent() const;
    bool showConsent() const { return m_showConsent; }
    // "oru-memory-on", true when missing.
    bool memoryOn() const;
    std::optional<int> noteCount() const { return m_noteCount; }

    // The view came on screen: counts the notes.
    Q_INVOKABLE void appear();
    // Memory's revision moved on: counts the notes again.
    Q_INVOKABLE void memoryRevisionChanged();
    // The consent button: turns cloud AI off at once when it is allowed,
    // otherwise opens the consent sheet.
    Q_INVOKABLE void consentButtonClicked();
    // The consent sheet ended (either answer, or dismissed).
    Q_INVOKABLE void consentSheetFinished();

    // The Memory row's text for a count (none: not counted) and the on state.
    static QString memoryDetailFor(std::optional<int> noteCount, bool memoryOn);

signals:
    void changed();
    void showConsentChanged();

private:
    void recount();
    void countNotes();
    bool memoryLocked() const;
    UserDefaults &defaults() const;
    void setNoteCount(std::optional<int> count);
    void setShowConsent(bool show);

    static QCoro::Task<void> countNotesTask(QPointer<PrivacyReportView> self, quint64 generation, bool locked,
                                            PrivacyReportMemory memory);

    quint64 m_countGeneration = 0;
    std::shared_ptr<ModelContainer> m_container;
    PrivacyReportMemory m_memory;
    UserDefaults *m_defaults = nullptr;
    int m_conversations = 0;
    int m_saved = 0;
    int m_messages = 0;
    std::optional<int> m_noteCount;
    bool m_showConsent = false;
};
