#include "oru/Brain/BrainWatching.h"

#include <QFileInfo>

#include <mutex>

namespace BrainWatching {
namespace {

// Watches nothing: it starts on an existing folder so the folder is not
// shown as failing, and then stays quiet.
class QuietWatcher final : public BrainWatcher
{
public:
    explicit QuietWatcher(QString folder)
        : m_folder(std::move(folder))
    {
    }
    bool start() override { return QFileInfo(m_folder).isDir(); }
    void stop() override {}

private:
    QString m_folder;
};

std::mutex &factoryLock()
{
    static std::mutex lock;
    return lock;
}

Factory &installed()
{
    static Factory factory;
    return factory;
}

} // namespace

void installFactory(Factory factory)
{
    std::lock_guard guard(factoryLock());
    installed() = std::move(factory);
}

std::unique_ptr<BrainWatcher> make(const QString &folder, BrainWatcher::Handler handler)
{
    Factory factory;
    {
        std::lock_guard guard(factoryLock());
        factory = installed();
    }
    if (factory)
        return factory(folder, std::move(handler));
    return std::make_unique<QuietWatcher>(folder);
}

} // namespace BrainWatching
