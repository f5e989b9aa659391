/*
 * Connects screen control to errands: it finds the accessibility bus, builds the live system and
 * its offer, and hands out closures that read them. The constructor looks the bus up on a pool
 * thread and posts the construction back to the interface thread, so for a while neither object
 * exists. Until then the screen family comes out empty and offered answers false. The shared Live
 * block guards both objects with its mutex and stays alive as long as a closure holds it. Notices
 * are set up at once, without waiting for the bus.
 */
#include "OruMac/App/ScreenControlLive.h"

#include "OruMac/App/OpenConversationHub.h"
#include "OruMac/Errands/Runtime/TaskStore.h"
#include "OruMac/Platform/Async.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Screen/Live/MacAtspiBus.h"
#include "OruMac/Screen/Live/MacScreenKeyboard.h"
#include "OruMac/Screen/Live/MacScreenLiveSystem.h"
#include "OruMac/Screen/Tools/MacScreenNotice.h"
#include "OruMac/Screen/Tools/MacScreenOffer.h"
#include "OruMac/Screen/Tools/MacScreenTools.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

// The system and its offer, set once on the interface thread after the bus
// was looked up; read from wherever an errand builds its tools.
struct ScreenControlLive::Live
{
    mutable std::mutex lock;
    std::shared_ptr<MacScreenLiveSystem> system;
    std::shared_ptr<MacScreenLiveOffer> offer;
    // Set by the destructor; a construction step still queued then sees it and makes nothing.
    bool gone = false;

    // Hands back a copy of the pointer, so the lock is released before the caller uses the system.
    std::shared_ptr<MacScreenLiveSystem> currentSystem() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return system;
    }
    std::shared_ptr<MacScreenLiveOffer> currentOffer() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return offer;
    }
};

ScreenControlLive::ScreenControlLive(UserDefaults &settings, TaskStore *store)
    : m_live(std::make_shared<Live>())
    , m_owner(std::make_unique<QObject>())
{
    const std::shared_ptr<Live> live = m_live;
    // Used after the constructor returns, so the settings must outlive this object.
    UserDefaults *defaults = &settings;
    QThreadPool::globalInstance()->start([live, defaults] {
        std::shared_ptr<MacAtspiBus> bus = MacAtspiBus::connectLive(QDBusConnection::sessionBus());
        // The system is made on the interface thread, which owns the
        // settings it reads.
        postToMain([live, defaults, bus] {
            std::lock_guard<std::mutex> guard(live->lock);
            if (live->gone)
                return;
            live->system = std::make_shared<MacScreenLiveSystem>(*defaults, bus);
            live->offer = std::make_shared<MacScreenLiveOffer>(live->system);
        });
    });
    // m_owner is the parent of these objects and deletes them, which is why m_notices is a plain
    // pointer.
    auto *notifications = new MacScreenDBusNotifications(QDBusConnection::sessionBus(), m_owner.get());
    auto *activity = new MacScreenGuiActivity(m_owner.get());
    // Empties itself when the store is destroyed, so a late lookup finds no errand instead of a
    // dangling store.
    const QPointer<TaskStore> errands(store);
    m_notices = new MacScreenNotices(
        notifications, activity,
        [errands](const QUuid &id) -> std::optional<OruTask> {
            if (!errands)
                return std::nullopt;
            return errands->task(id);
        },
        m_owner.get());
    // A click opens the errand's conversation, or the errand's own pane in
    // the main window when it belongs to no conversation.
    m_notices->setOpener([](const MacScreenNoticeTarget &target) {
        if (target.kind == MacScreenNoticeTarget::Kind::conversation)
            OpenConversationHub::post(target.id);
        else
            OpenConversationHub::postErrand(target.id);
    });
}

ScreenControlLive::~ScreenControlLive()
{
    // Waits for a construction step that holds the lock; one that comes later finds gone set and
    // leaves the settings alone.
    std::lock_guard<std::mutex> guard(m_live->lock);
    m_live->gone = true;
}

void ScreenControlLive::install(TaskToolFamilies &families) const
{
    const std::shared_ptr<Live> live = m_live;
    const MacScreenNoticeOperation notice = m_notices->operation();
    families.screen = [live, notice](const TaskErrandToolSources &sources) -> TaskToolFamily {
        // Read anew for each errand: one built before the bus lookup finished gets an empty
        // family, a later one can have the tools.
        const std::shared_ptr<MacScreenLiveSystem> system = live->currentSystem();
        if (!system)
            return {};
        const TaskToolFamilies::Maker maker =
            screenFamilyMaker([system] { return makeLiveScreenAccess(system); }, notice, MacScreenKeyboard::live());
        return maker(sources);
    };
    families.screenControlSupported = [] { return MacScreenLiveOffer::processTableReadable(); };
}

std::function<bool()> ScreenControlLive::offered() const
{
    const std::shared_ptr<Live> live = m_live;
    return [live] {
        const std::shared_ptr<MacScreenLiveOffer> offer = live->currentOffer();
        return offer && offer->toolsOffered();
    };
}

std::shared_ptr<MacScreenLiveSystem> ScreenControlLive::system() const
{
    return m_live->currentSystem();
}
