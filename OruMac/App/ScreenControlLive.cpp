#include "OruMac/App/ScreenControlLive.h"

#include "OruMac/App/OpenConversationHub.h"
#include "OruMac/Errands/Runtime/TaskStore.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Screen/Live/MacAtspiBus.h"
#include "OruMac/Screen/Live/MacScreenKeyboard.h"
#include "OruMac/Screen/Live/MacScreenLiveSystem.h"
#include "OruMac/Screen/Tools/MacScreenNotice.h"
#include "OruMac/Screen/Tools/MacScreenOffer.h"
#include "OruMac/Screen/Tools/MacScreenTools.h"

#include <QLoggingCategory>
#include <QPointer>

namespace {
Q_LOGGING_CATEGORY(screenAppLog, "ai.quoril.oru.mac.screen.app")
}

ScreenControlLive::ScreenControlLive(UserDefaults &settings, TaskStore *store)
    : m_system(std::make_shared<MacScreenLiveSystem>(settings, MacAtspiBus::connectLive()))
    , m_offer(std::make_shared<MacScreenLiveOffer>(m_system))
    , m_owner(std::make_unique<QObject>())
{
    auto *notifications = new MacScreenDBusNotifications(QDBusConnection::sessionBus(), m_owner.get());
    auto *activity = new MacScreenGuiActivity(m_owner.get());
    const QPointer<TaskStore> errands(store);
    m_notices = new MacScreenNotices(
        notifications, activity,
        [errands](const QUuid &id) -> std::optional<OruTask> {
            if (!errands)
                return std::nullopt;
            return errands->task(id);
        },
        m_owner.get());
    // A click opens the errand's conversation. An errand without one has no
    // view of its own yet, so the click only brings the program forward.
    m_notices->setOpener([](const MacScreenNoticeTarget &target) {
        if (target.kind == MacScreenNoticeTarget::Kind::conversation) {
            OpenConversationHub::post(target.id);
            return;
        }
        qCInfo(screenAppLog) << "a waiting errand's notice was clicked; it has no conversation to open";
    });
}

ScreenControlLive::~ScreenControlLive() = default;

void ScreenControlLive::install(TaskToolFamilies &families) const
{
    const std::shared_ptr<MacScreenLiveSystem> system = m_system;
    families.screen = screenFamilyMaker([system] { return makeLiveScreenAccess(system); }, m_notices->operation(),
                                        MacScreenKeyboard::live());
    families.screenControlSupported = [] { return MacScreenLiveOffer::processTableReadable(); };
}

std::function<bool()> ScreenControlLive::offered() const
{
    const std::shared_ptr<MacScreenLiveOffer> offer = m_offer;
    return [offer] { return offer->toolsOffered(); };
}
