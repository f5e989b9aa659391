#pragma once
// The container of the chat store (conversations, messages, workspace items,
// linked folders), the launch clean-up of expired conversations, and two small
// helpers that live beside the models.
//
// Opening: the store file lives at AppPaths::applicationSupport() +
// "/default.store" (with its "-wal" and "-shm" journal files). A store that
// cannot be opened is never deleted: the three files are moved aside to a
// dated name beside them (e.g. "default.store.moved-aside-20260102T030405Z"
// plus "-wal"/"-shm"), a fresh store is opened, and the outcome carries
// `movedAside` so the shell can tell the person (kMovedAsideNotice). A busy or
// locked store is not broken: it is retried a few times and then reported,
// with the files left alone.
//
// Everything here runs on the main (interface) thread.
#include "OruMac/Platform/ModelStore.h"

#include <QCoroTask>
#include <QDateTime>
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

// No store could be opened (the launch must end in an orderly way).
class StoreUnavailableError : public std::runtime_error
{
public:
    StoreUnavailableError(const QString &message, bool transient);
    // The store was busy or locked on every attempt (its files are untouched).
    bool isTransient() const noexcept { return m_transient; }

private:
    bool m_transient;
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
    // The date in a moved-aside name; empty: the wall clock.
    std::function<QDateTime()> clock;
};

struct OpenedStore
{
    std::shared_ptr<ModelContainer> container;
    // The earlier store could not be opened and was moved aside (see movedAsidePaths).
    bool movedAside = false;
    QStringList movedAsidePaths;
};

// Opens the store of `types` (in memory when asked). Throws StoreUnavailableError.
OpenedStore makeModelContainer(const QList<const EntityDescription *> &types, bool inMemory,
                               const OpenOptions &options = {});

// The notice for the shell when this process moved an unreadable store aside.
std::optional<QString> movedAsideNotice();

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
