#pragma once
// The watcher of one linked folder, as the brain needs it: started on the
// folder, it reports batches of changed paths (and, when it lost track, a
// request to look at everything again) until it is stopped.
//
// The brain owns this interface; the program installs the real watcher of
// the platform through the factory. Until one is installed, a watcher starts
// on any existing folder and never reports, so folders index fully on
// activation and on refresh but do not follow edits as they happen.
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class BrainWatcher
{
public:
    // One delivery: the changed absolute paths gathered over one pause, and
    // whether the watcher asks for the whole folder to be looked at again.
    using Handler = std::function<void(const QStringList &paths, bool fullScan)>;

    static constexpr double kLatencySeconds = 0.25;
    static constexpr double kDebounceSeconds = 2.0;

    virtual ~BrainWatcher() = default;
    // Starts watching; false when the folder is missing or watching cannot
    // start. The handler may be called on any thread, never after stop().
    virtual bool start() = 0;
    // Stops for good; a delivery not yet made is dropped. Safe to call twice.
    virtual void stop() = 0;
};

namespace BrainWatching {

// Makes a watcher (not yet started) for a folder and its handler.
using Factory = std::function<std::unique_ptr<BrainWatcher>(const QString &folder, BrainWatcher::Handler handler)>;

// Installs the factory every later watcher is made with; an empty one goes
// back to the default, which never reports.
void installFactory(Factory factory);
std::unique_ptr<BrainWatcher> make(const QString &folder, BrainWatcher::Handler handler);

} // namespace BrainWatching
