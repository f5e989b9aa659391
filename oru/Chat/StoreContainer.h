#pragma once
// The container of the chat store (conversations, messages, workspace items,
// linked folders), the launch clean-up of expired conversations, and two small
// helpers that live beside the models.
//
// Opening: the store file lives at AppPaths::applicationSupport() +
// "/default.store" (with its "-wal" and "-shm" journal files). Only a store
// that is really damaged (not a database, or failing its integrity check) is
// moved aside: the three files go to a dated name beside them (e.g.
// "default.store.moved-aside-20260102T030405Z" plus "-wal"/"-shm"), a fresh
// store is opened, and the outcome carries `movedAside` and a notice for the
// person. Everything else leaves the files alone and is told as it is: a busy
// or locked store is retried a few times and then reported; a store the
// program may not read is reported with its path; a store written by a newer
// version asks for that version; a store that can be read but not written
// opens read-only (saves are refused) with a notice naming the path.
//
// makeModelContainer runs where it is called; StoreOpening runs it on a
// worker so the interface thread never waits for the store. The clean-up and
// the memory-work runner run on the main (interface) thread.
#include "oru/Platform/ModelStore.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QThread>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace StoreContainer {

inline constexpr const char *kSchemaVersion = "1.0.0";
inline constexpr const char *kStoreFileName = "default.store";
inline constexpr const char *kMovedAsideInfix = ".moved-aside-";
inline constexpr const char *kMovedAsideNotice = "Your earlier chats were moved aside because they could not be opened";

// Conversation, Message, WorkspaceItem, LinkedConnection (the application's order).
QList<const EntityDescription *> applicationModelTypes();
// Schema version 1.0.0 of the given model types, in the given order.
ModelSchema makeSchema(const QList<const EntityDescription *> &types);
// AppPaths::applicationSupport() + "/default.store".
QString defaultStorePath();

// No store could be opened (the launch must end in an orderly way). what()
// is a sentence for the person that says what is wrong and where.
class StoreUnavailableError : public std::runtime_error
{
public:
    enum class Reason {
        Busy,         // locked by another program on every attempt
        NotAllowed,   // the store or its folder may not be read or written
        NewerVersion, // written by a newer version of O.ru; left untouched
        Other,        // no folder, no memory, a fresh store failed too, ...
    };
    StoreUnavailableError(const QString &message, bool transient);
    StoreUnavailableError(Reason reason, const QString &message);
    Reason reason() const noexcept { return m_reason; }
    // The store was busy or locked on every attempt (its files are untouched).
    bool isTransient() const noexcept { return m_reason == Reason::Busy; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    Reason m_reason;
};

struct OpenOptions
{
    // Empty: defaultStorePath().
    QString storePath;
    // How often a busy or locked store is tried before giving up.
    int attempts = 5;
    // Passed to the container (how long one statement waits for a lock).
    int busyTimeoutMs = 2000;
    // Called before retry number `attempt` (1-based); empty: sleeps 100 ms × attempt.
    std::function<void(int attempt)> waitBeforeRetry;
    // The date in a moved-aside name, and the one that tells whether the
    // store's last damage check is too old; empty: the wall clock.
    std::function<QDateTime()> clock;
};

struct OpenedStore
{
    std::shared_ptr<ModelContainer> container;
    // The earlier store was damaged and was moved aside (see movedAsidePaths).
    bool movedAside = false;
    QStringList movedAsidePaths;
    // The store opened but cannot keep changes: every save throws
    // ModelStoreError::ReadOnly (container->readOnlyReason() names the path).
    bool readOnly = false;
    // What the person should be told about the store, empty when all is well.
    QString notice;
};

// Opens the store of `types` (in memory when asked), on the calling thread.
// Throws StoreUnavailableError.
OpenedStore makeModelContainer(const QList<const EntityDescription *> &types, bool inMemory,
                               const OpenOptions &options = {});

// The notice for the shell when this process moved a damaged store aside.
std::optional<QString> movedAsideNotice();
// The notice of the store this process opened last (moved aside or read-only), if any.
std::optional<QString> storeNotice();

// Opens the store on a worker thread: the open, its integrity check and the
// retries of a busy store never hold the interface thread, so the window can
// show before the store is ready. Make it on the interface thread; `ready`
// is emitted there exactly once, after which state() is Ready (result() holds
// the store, its main context belonging to the interface thread) or Failed
// (errorMessage() says what is wrong and where). Destroying it while opening
// waits for the worker to finish.
class StoreOpening : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY ready)
public:
    enum class State { Opening, Ready, Failed };
    Q_ENUM(State)

    StoreOpening(const QList<const EntityDescription *> &types, const OpenOptions &options = {},
                 QObject *parent = nullptr);
    ~StoreOpening() override;

    State state() const { return m_state; }
    const OpenedStore &result() const { return m_result; }
    QString errorMessage() const { return m_error ? m_error->message() : QString(); }
    std::optional<StoreUnavailableError::Reason> errorReason() const;

signals:
    void ready();

private:
    void finish(OpenedStore result, std::optional<StoreUnavailableError> error);

    State m_state = State::Opening;
    OpenedStore m_result;
    std::optional<StoreUnavailableError> m_error;
    QThread *m_worker = nullptr;
};

// ---------------------------------------------------------------- hooks
//
// What the clean-up asks of other parts of the application. Each starts empty
// (does nothing / answers "not inert"); the parts fill them in when they are
// built. Main thread only.
struct Hooks
{
    // The chat index's `inert` state, read under the index's state lock.
    std::function<bool()> chatIndexIsInert;
    // Forgets the side data other parts keep for these conversations (index
    // rows, live sessions, transcription jobs, drafts, current mark ...).
    std::function<void(const QSet<QUuid> &, ModelContext &)> forgetConversationSideData;
    // Settles the memory work of unfinished answers (awaited by the memory-work runner).
    std::function<QCoro::Task<void>(ModelContext &mainContext)> finishPendingMessages;
    // Drops attachment transcription jobs started 48 hours ago or earlier, with their cached transcripts.
    std::function<void()> pruneExpiredTranscriptionJobs;
    // Deletes errands whose conversation is not in the set (and stale ones without a conversation).
    std::function<void(const QDateTime &now, const QSet<QUuid> &conversationIds)> pruneErrands;
    // Keeps only the composer drafts of these conversations.
    std::function<void(const QSet<QUuid> &conversationIds)> retainDrafts;
};
Hooks &hooks();
void resetHooks();

// ---------------------------------------------------------------- launch clean-up

using Clock = std::function<QDateTime()>;

// Deletes unsaved conversations whose expiresAt has passed (after their side
// data is forgotten), clears every message's docText, starts the memory-work
// runner (after this returns), prunes transcription jobs, saves, then prunes
// errands and drafts against the stored conversations. Does nothing while the
// chat index is inert (or its state cannot be read). Never throws: a hook
// that throws is logged and the clean-up goes on with its other steps. A
// failed save is rolled back, so the pruning after it sees what the store
// really holds.
void pruneExpiredConversations(ModelContext &context, const std::shared_ptr<ModelContainer> &container,
                               const Clock &clock = {});

// Sets docText absent on every message that has one; how many it touched (0 when the fetch fails).
int clearDocumentTexts(ModelContext &context);

// Hands the ids of every stored conversation to the errand and draft pruning.
// When that fetch fails neither prune runs (false): a failed read must not
// count as "no conversations".
bool pruneOrphanedErrandsAndDrafts(ModelContext &context, const Clock &clock = {});

// Runs the memory-work hook on the container's main context; calls that
// arrive while a run is in progress collapse into one further run.
QCoro::Task<void> finishPendingMemoryWork(std::shared_ptr<ModelContainer> container);
bool memoryWorkRunning();

// ---------------------------------------------------------------- helpers

// "Good morning" (5–11), "Good afternoon" (12–17), "Good evening" otherwise.
QString greetingForHour(int hour);
// For the current local hour.
QString greetingForTimeOfDay();

// How many lines of `text` (repeats counted) find no equal line in `other`,
// after both are normalised: line breaks unified, trailing spaces and tabs
// removed, empty lines dropped, and task-list checkboxes made unchecked.
int unmatchedLineCount(const QString &text, const QString &other);
// The normalised lines of a text (as compared by unmatchedLineCount).
QStringList normalisedLines(const QString &text);

} // namespace StoreContainer
