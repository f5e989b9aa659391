#include "oru/Interface/ChatWindow/Lens/LensHub.h"

#include "oru/Chat/OfflineQueue.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ServiceSlot.h"

LensHub::LensHub(QObject *parent) : QObject(parent) {}

LensHub::~LensHub()
{
    ServiceSlot<LensHub>::uninstall(this);
}

LensHub &LensHub::shared()
{
    assertMainThread("LensHub::shared");
    return ServiceSlot<LensHub>::get([] { return new LensHub(nullptr); });
}

void LensHub::install(LensHub *hub)
{
    ServiceSlot<LensHub>::install(hub);
}

void LensHub::connectOfflineQueue(bool connect)
{
    if (!connect) {
        OfflineQueue::setLensHub({});
        return;
    }
    // The queue asks at drain time, so it always reaches the hub installed then.
    OfflineQueue::setLensHub([](ModelContext &context) -> std::shared_ptr<OfflineQueue::LensSession> {
        return LensHub::shared().liveSession(context);
    });
}

std::shared_ptr<LensSession> LensHub::liveSession(ModelContext &context)
{
    assertMainThread("LensHub::liveSession");
    if (m_live && m_live->isUsable())
        return m_live;
    if (m_live)
        m_live->retire();
    // The old session stays alive while someone (a running drain) still holds it.
    m_live = std::make_shared<LensSession>(context);
    return m_live;
}

void LensHub::reset()
{
    if (m_live)
        m_live->retire();
    m_live.reset();
}
