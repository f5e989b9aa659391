#pragma once
// The wash of local data: removes every piece of O.ru data from this
// computer in one go and goes on after any single failure, so that it
// removes everything it can; at the end it throws one PrivacyWipeError
// (case storage) naming what was left behind.
//
// What stays on purpose: the account secret (paid credit is tied to it), the
// answer to the cloud-AI question, and the person's own folders that were
// linked or attached (only their records go).
//
// Order of a run, all driven from the main thread:
//   live work stops (the offline queue's drain, recordings, link sessions);
//   the device link's root keys, delegated accounts, paired phones and audit log;
//   the brain indexes;
//   the store's linked folders and workspace items, then (only when those
//   went) the local data: every conversation's side data, the conversations
//   with their messages, transient chat state and drafts, schedules, errand
//   runners, the chat index, shared pictures, the old keychain Memory note,
//   Memory, the app's cache folders and the errands;
//   the link host is told its paired phones changed.
// Keychain and file work runs on worker threads; the main thread only waits
// between steps. The schedules' `washing` flag is set for the whole run.
#include "oru/Privacy/WashOutcome.h"
#include "oru/Privacy/WashSteps.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <memory>

class Keychain;
class ModelContainer;
class OfflineQueue;
class UserDefaults;

// What a run has reached, for a progress line.
enum class WashStage {
    stoppingLiveWork,
    linkData,
    brainIndexes,
    linkedFolders,
    conversations,
    transientState,
    subsystems,
    files,
    errands,
    finished,
};

// The services of this program the wash reaches directly. Null members are
// the process-wide ones (the standard keychain and defaults, the shared
// offline queue).
struct WashServices
{
    Keychain *keychain = nullptr;
    UserDefaults *defaults = nullptr;
    OfflineQueue *offlineQueue = nullptr;
};

// One run's settings and what it found; shared by the steps of the run.
struct WashJob
{
    WashSteps steps;
    WashServices services;
    // Called on the main thread as the run moves on; may be empty.
    std::function<void(WashStage)> progress;
    // Names of what was left behind, in the order the steps found them.
    QStringList leftBehind;

    void reach(WashStage stage) const;
    void leave(const QString &what);
    Keychain &keychain() const;
    UserDefaults &defaults() const;
};

namespace PrivacyWipe {

// The whole wash. Throws PrivacyWipeError when any step failed, left
// something or needs a restart to finish; returns normally when all is gone.
// `container` is the chat store whose main context the wash empties; the job
// must not be shared with another run.
QCoro::Task<void> run(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job);

// The four link stores, in turn; true only when none failed.
QCoro::Task<bool> washLinkData(std::shared_ptr<WashJob> job);

// Linked folders and workspace items; then, when both went, the local data.
// True only when the local data came out complete.
QCoro::Task<bool> washStores(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job);

// Conversations and everything tied to them, then the other subsystems'
// data. `failed` at once, touching nothing, while the chat index is inert.
QCoro::Task<WashOutcome> washLocalData(std::shared_ptr<ModelContainer> container, std::shared_ptr<WashJob> job);

// Live meeting, transcription polls, tray hand-overs, composer drafts and the
// note editor's drafts. Main thread.
void washTransientChatState(const WashJob &job);

} // namespace PrivacyWipe
