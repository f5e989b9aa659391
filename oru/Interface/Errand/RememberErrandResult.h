#pragma once
// Saves an errand's result as a new note of the notes store, under the
// errand's title made fit for a note ("Errand result" when nothing of it is
// left), numbered 2 to 9 while the title is taken. Never replaces a note.
#include "oru/Client/OruTask.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class MemoryStore;

struct RememberedErrandResult
{
    // The note title the result went under; none when it was not saved.
    std::optional<QString> title;
    // The sentence shown when it was not saved.
    QString failure;

    bool saved() const { return title.has_value(); }
    bool operator==(const RememberedErrandResult &) const = default;
};

// The title the result went under, or the store's sentence for why it was
// not saved ("Another note already has this title." when the ninth title is
// taken too). Every write is checked against `generation`, the store's wash
// generation when the person asked (the store's current one when none is
// given): after a wash nothing is written. Never throws. Blocks on the notes
// folder: a worker thread, never the interface thread.
RememberedErrandResult rememberErrandResult(const OruTask &task, const QString &result, MemoryStore &store,
                                            std::optional<qint64> generation = std::nullopt);

// Saving a result from the interface thread without waiting on the notes
// folder: waits for the store's launch recovery, reads the wash generation,
// then writes on a worker with it. The outcome comes back on the caller's
// thread. Never throws.
QCoro::Task<RememberedErrandResult> rememberErrandResultInBackground(std::shared_ptr<MemoryStore> store,
                                                                    OruTask task, QString result);

// How a view saves a result (rememberErrandResultInBackground, or a test's).
using RememberErrandResultAction = std::function<QCoro::Task<RememberedErrandResult>(OruTask task, QString result)>;

// Runs `remember`; a failure it throws (or a missing action) comes back as
// the sentence the person reads. Never throws.
QCoro::Task<RememberedErrandResult> rememberOrExplain(RememberErrandResultAction remember, OruTask task,
                                                     QString result);

// Starts `remember` and hands its outcome to `done` on the caller's thread
// without the caller waiting. `done` should hold the view weakly: the view
// may be gone when the write comes back.
void rememberThenTell(RememberErrandResultAction remember, OruTask task, QString result,
                      std::function<void(const RememberedErrandResult &)> done);
