/*
 * Passes the menu's reads and commands on to an ErrandPresence it does not own. The pointer is
 * guarded: once the presence is gone, current() gives nothing and the commands do nothing.
 */
#include "oru/App/ErrandMenuPresenceOver.h"

#include "oru/Errands/Presence/ErrandPresence.h"
#include "oru/Errands/Runtime/TaskHooks.h"

ErrandMenuPresenceOver::ErrandMenuPresenceOver(ErrandPresence &presence)
    : m_presence(&presence)
{
    // The receiver is the shared notice, not this object, so the connection would outlive it. The
    // destructor cuts it by this handle; otherwise a replaced object would leave later changes
    // announced twice.
    m_changed = QObject::connect(&presence, &ErrandPresence::currentChanged, &ErrandPresenceNotice::shared(),
                                 &ErrandPresenceNotice::announce);
}

ErrandMenuPresenceOver::~ErrandMenuPresenceOver()
{
    QObject::disconnect(m_changed);
}

std::optional<ErrandSighting> ErrandMenuPresenceOver::current() const
{
    return m_presence ? m_presence->current() : std::nullopt;
}

void ErrandMenuPresenceOver::refresh()
{
    if (m_presence)
        m_presence->refresh();
}

void ErrandMenuPresenceOver::stopTask(const ErrandActivityState &state)
{
    if (m_presence)
        m_presence->stopTask(state.taskId);
}

void ErrandMenuPresenceOver::installOver(ErrandPresence &presence)
{
    QPointer<ErrandPresence> held(&presence);
    TaskRunnerHooks::setPauseHook([held](const QUuid &) {
        if (held)
            held->refresh();
    });
    install(std::make_shared<ErrandMenuPresenceOver>(presence));
    presence.refresh();
}
