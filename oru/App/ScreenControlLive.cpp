#include "oru/App/ScreenControlLive.h"

#include "oru/App/AccessibilityBusShare.h"
#include "oru/App/OpenConversationHub.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Screen/Live/AtspiBus.h"
#include "oru/Screen/Live/ScreenKeyboard.h"
#include "oru/Screen/Live/ScreenLiveSystem.h"
#include "oru/Screen/Tools/ScreenNotice.h"
#include "oru/Screen/Tools/ScreenOffer.h"
#include "oru/Screen/Tools/ScreenTools.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThreadPool>

#include <mutex>

// The system and its offer, set once on the interface thread after the bus
// was looked up; read from wherever an errand builds its tools.
struct ScreenControlLive::Live
{
    mutable std::mutex lock;
    std::shared_ptr<ScreenLiveSystem> system;
    std::shared_ptr<ScreenLiveOffer> offer;
    bool gone = false;

    std::shared_ptr<ScreenLiveSystem> currentSystem() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return system;
    }
    std::shared_ptr<ScreenLiveOffer> currentOffer() const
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
    UserDefaults *defaults = &settings;
    // The accessibility bus is the program's one connection to it, which
    // dictation and Speak Selection use as well.
    QThreadPool::globalInstance()->start([live, defaults] {
        std::shared_ptr<AtspiBus> bus = AccessibilityBusShare::live().get();
        // The system is made on the interface thread, which owns the
        // settings it reads.
        postToMain([live, defaults, bus] {
            std::lock_guard<std::mutex> guard(live->lock);
            if (live->gone)
                return;
            live->system = std::make_shared<ScreenLiveSystem>(*defaults, bus);
            live->offer = std::make_shared<ScreenLiveOffer>(live->system);
        });
    });
    auto *notifications = new ScreenDBusNotifications(QDBusConnection::sessionBus(), m_owner.get());
    auto *activity = new ScreenGuiActivity(m_owner.get());
    const QPointer<TaskStore> errands(store);
    m_notices = new ScreenNotices(
        notifications, activity,
        [errands](const QUuid &id) -> std::optional<OruTask> {
            if (!errands)
                return std::nullopt;
            return errands->task(id);
        },
        m_owner.get());
    // A click opens the errand's conversation, or the errand's own pane in
    // the main window when it belongs to no conversation.
    m_notices->setOpener([](const ScreenNoticeTarget &target) {
        if (target.kind == ScreenNoticeTarget::Kind::conversation)
            OpenConversationHub::post(target.id);
        else
            OpenConversationHub::postErrand(target.id);
    });
}

ScreenControlLive::~ScreenControlLive()
{
    std::lock_guard<std::mutex> guard(m_live->lock);
    m_live->gone = true;
}

void ScreenControlLive::install(TaskToolFamilies &families) const
{
    const std::shared_ptr<Live> live = m_live;
    const ScreenNoticeOperation notice = m_notices->operation();
    families.screen = [live, notice](const TaskErrandToolSources &sources) -> TaskToolFamily {
        const std::shared_ptr<ScreenLiveSystem> system = live->currentSystem();
        if (!system)
            return {};
        const TaskToolFamilies::Maker maker =
            screenFamilyMaker([system] { return makeLiveScreenAccess(system); }, notice, ScreenKeyboard::live());
        return maker(sources);
    };
    families.screenControlSupported = [] { return ScreenLiveOffer::processTableReadable(); };
}

std::function<bool()> ScreenControlLive::offered() const
{
    const std::shared_ptr<Live> live = m_live;
    return [live] {
        const std::shared_ptr<ScreenLiveOffer> offer = live->currentOffer();
        return offer && offer->toolsOffered();
    };
}

std::shared_ptr<ScreenLiveSystem> ScreenControlLive::system() const
{
    return m_live->currentSystem();
}
