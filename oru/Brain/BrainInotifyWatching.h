#pragma once
// The brain's folder watcher on Linux: a recursive inotify watch of one linked
// folder that, after a quiet moment, tells the brain which paths changed and
// whether the whole folder must be looked at again.
//
// Each watcher runs its own serial event thread. Everything it keeps (the
// paths gathered since the last delivery, the full-scan request, the
// scheduled delivery, the stopped mark) is read and written on that thread
// only, and the handler is called there. Events read from the kernel are held
// for `latency` and then taken in as one batch; a delivery follows when
// `debounce` has passed since the last batch, so a burst of saves becomes one
// delivery of one sorted, de-duplicated list of paths. A delivery is never
// an empty list without a full-scan request.
//
// Hidden names below the folder (any component starting with ".") are left
// out as the folder walk leaves them out: not reported, and hidden folders
// not watched. Two kinds of hidden name still matter to the brain and are
// reported, though neither leads to indexing what is hidden: a ".gitignore"
// in a visible folder (that folder is looked at again under its new rules)
// and the repository's ".git" entry with the names directly inside it (a
// branch switch or commit makes the brain look at the whole folder).
// Symbolic links are reported as names and never followed.
//
// The program installs these watchers as the brain's through `install()`.
#include "oru/Brain/BrainWatching.h"
#include "oru/Platform/RecursiveInotify.h"

#include <chrono>
#include <memory>

class BrainInotifyWatcher final : public BrainWatcher
{
public:
    // A watcher not yet started; `calls` stands in for the kernel in tests
    // and must outlive the watcher.
    BrainInotifyWatcher(QString root, Handler handler, std::chrono::milliseconds latency,
                        std::chrono::milliseconds debounce, InotifyCalls &calls = InotifyCalls::system());
    // Stops the watcher (see stop()).
    ~BrainInotifyWatcher() override;

    // Makes and starts a watcher; null when there is no folder at `root` or
    // watching cannot start.
    static std::unique_ptr<BrainInotifyWatcher> create(const QString &root, Handler handler,
                                                       std::chrono::milliseconds latency,
                                                       std::chrono::milliseconds debounce,
                                                       InotifyCalls &calls = InotifyCalls::system());

    // Starts watching once; false when there is no folder at the root, inotify
    // cannot start, or the watcher was started or stopped before.
    bool start() override;
    // Stops for good on the watcher's thread: directly when called there (from
    // the handler), otherwise waiting until it has run. Cancels the scheduled
    // delivery, drops the gathered paths and closes the inotify descriptor.
    // No delivery starts after it returns. Later calls do nothing.
    void stop() override;

    // The watched folder, cleaned.
    const QString &root() const;

    // Whether a path relative to the folder is left out (see above).
    static bool isLeftOut(const QString &relativePath);

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

namespace BrainInotifyWatching {

// The factory that makes these watchers with the brain's intervals (events
// held a quarter second, a delivery after two quiet seconds).
BrainWatching::Factory factory();
// Installs it as the brain's watcher factory.
void install();

} // namespace BrainInotifyWatching
