/*
 * Saves an errand's result as a new note in Memory and reports either the title it got or a
 * sentence for the person. `rememberErrandResult` does the blocking work of finding a free title;
 * the background variant runs it off the calling thread with a wash generation read beforehand.
 * `rememberOrExplain` wraps a save action so that a missing or throwing one still ends in a
 * result, and `rememberThenTell` starts that and passes the outcome to a callback.
 */
#include "oru/Interface/Errand/RememberErrandResult.h"

#include "oru/Errands/Contract/MemoryBackground.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

namespace {

constexpr const char *kRememberFailed = "O.ru could not save this to Memory. Try again.";

// The title tried on the given turn (1 to 9): the errand's title, then it
// numbered, cut first so the number always fits the note title's length.
QString titleForTurn(const QString &base, int turn)
{
    if (turn == 1)
        return base;
    // Turns stay at one digit, so a long base gives at most 76 + 1 + 1 = 78 UTF-16 units.
    return prefixUTF16Units(base, 76) + QLatin1Char(' ') + QString::number(turn);
}

} // namespace

RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store,
                                            std::optional<qint64> asked)
{
    const QString base = MemoryTitle::cleaned(task.title).value_or(QStringLiteral("Errand result"));
    // A caller that hops threads passes the generation it read earlier; without one, the store's
    // current generation is used.
    const qint64 generation = asked.value_or(store.washGeneration());
    // For the base "Trip" this tries "Trip", then "Trip 2" up to "Trip 9", and stops at the first
    // title the store accepts.
    for (int turn = 1; turn <= 9; ++turn) {
        const QString title = titleForTurn(base, turn);
        try {
            // Creates only: an existing note is never replaced.
            store.saveNote(title, result, std::optional<QString>{}, generation, false);
            return RememberedErrandResult{title, QString()};
        } catch (const MemoryStoreError &error) {
            // Only a taken title is worth another turn; other store errors would not be cured by a
            // new number, so they end the loop with their own description.
            if (error.kind() == MemoryStoreError::Case::title && error.problem() == MemoryTitle::Problem::taken)
                continue;
            // The sentence may name a note, so only its case is logged.
            qCWarning(ORU_LOG_APP("errands")) << "saving an errand result to Memory failed (case"
                                              << int(error.kind()) << "); the person is told why";
            return RememberedErrandResult{std::nullopt, error.description()};
        }
    }
    // Reached only when all nine titles were taken.
    return RememberedErrandResult{std::nullopt, QStringLiteral("Another note already has this title.")};
}

QCoro::Task<RememberedErrandResult> rememberErrandResultInBackground(std::shared_ptr<MemoryStore> store,
                                                                    OruTask task, QString result)
{
    if (!store)
        co_return RememberedErrandResult{std::nullopt, QString::fromUtf8(kRememberFailed)};
    // The generation is read before the write hop, so a wash that runs
    // between the two leaves nothing behind.
    auto readGeneration = [](MemoryStore &notes) { return notes.washGeneration(); };
    // The coroutine holds `store` by value, so the notes store stays alive across both awaits
    // although only a reference is passed on.
    QCoro::Task<qint64> reading = TaskContract::runInBackground(*store, readGeneration);
    const qint64 generation = co_await std::move(reading);
    // The lambda owns the task and result, and passes the earlier generation as `asked` so the
    // save does not read a newer one.
    auto save = [task = std::move(task), result = std::move(result), generation](MemoryStore &notes) {
        return rememberErrandResult(task, result, notes, generation);
    };
    QCoro::Task<RememberedErrandResult> saving = TaskContract::runInBackground(*store, save);
    co_return co_await std::move(saving);
}

QCoro::Task<RememberedErrandResult> rememberOrExplain(RememberErrandResultAction remember, OruTask task,
                                                     QString result)
{
    if (!remember) {
        qCWarning(ORU_LOG_APP("errands")) << "no notes store to save an errand result to; the person is told";
        co_return RememberedErrandResult{std::nullopt, QString::fromUtf8(kRememberFailed)};
    }
    try {
        QCoro::Task<RememberedErrandResult> saving = remember(std::move(task), std::move(result));
        co_return co_await std::move(saving);
    } catch (...) {
        // Covers a throw while starting the action as well as one while awaiting it. The detail
        // goes to the log; the person gets the fixed sentence below.
        qCWarning(ORU_LOG_APP("errands")) << "saving an errand result to Memory failed:"
                                          << failureForLog(std::current_exception()) << "; the person is told";
    }
    co_return RememberedErrandResult{std::nullopt, QString::fromUtf8(kRememberFailed)};
}

namespace {

QCoro::Task<void> rememberAndTell(RememberErrandResultAction remember, OruTask task, QString result,
                                  std::function<void(const RememberedErrandResult &)> done)
{
    QCoro::Task<RememberedErrandResult> saving = rememberOrExplain(std::move(remember), std::move(task), std::move(result));
    const RememberedErrandResult outcome = co_await std::move(saving);
    // An empty callback is allowed: the save still runs and its outcome is dropped.
    if (done)
        done(outcome);
}

} // namespace

void rememberThenTell(RememberErrandResultAction remember, OruTask task, QString result,
                      std::function<void(const RememberedErrandResult &)> done)
{
    // The returned task is dropped on purpose: a QCoro task starts at once and keeps running
    // without its handle, with the arguments held by value in the coroutine. With an empty
    // `remember` nothing suspends, so `done` is called before this returns.
    rememberAndTell(std::move(remember), std::move(task), std::move(result), std::move(done));
}
