/*
 * Keeps one process activity token per id in a map, and TurnHold ties such an entry to the
 * lifetime of an object. The map has no lock: hold and release assert the main thread, and a
 * release from elsewhere is queued to it.
 */
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/ServiceSlot.h"

#include "oru/Platform/Async.h"

TurnContinuity &TurnContinuity::shared()
{
    assertMainThread("TurnContinuity::shared");
    // The fallback lives for the whole process: activities still held at exit end with it.
    return ServiceSlot<TurnContinuity>::get([] { return new TurnContinuity(); });
}

void TurnContinuity::install(TurnContinuity *continuity)
{
    ServiceSlot<TurnContinuity>::install(continuity);
}

void TurnContinuity::hold(const QUuid &id, const QString &reason)
{
    assertMainThread("TurnContinuity::hold");
    // Holds are not counted: a second hold keeps the first token and reason, and a single release
    // ends it.
    if (m_attempts.find(id) != m_attempts.end())
        return;
    m_attempts.emplace(id, ProcessActivity::standard().begin(reason));
}

void TurnContinuity::release(const QUuid &id)
{
    assertMainThread("TurnContinuity::release");
    auto it = m_attempts.find(id);
    if (it == m_attempts.end())
        return;
    // Take the token out before ending it.
    ProcessActivity::Token token = std::move(it->second);
    m_attempts.erase(it);
    token.end();
}

void TurnContinuity::releaseFromAnyThread(const QUuid &id)
{
    // The id is copied into the call, and shared() is looked up only when the call runs on the
    // main thread.
    postToMain([id] { TurnContinuity::shared().release(id); });
}

bool TurnContinuity::isHeld(const QUuid &id) const
{
    return m_attempts.find(id) != m_attempts.end();
}

TurnHold::TurnHold(const QString &reason, const QUuid &id) : m_id(id), m_held(true)
{
    TurnContinuity::shared().hold(m_id, reason);
}

// Clearing the other's flag leaves one owner, so the moved-from object releases nothing when
// destroyed.
TurnHold::TurnHold(TurnHold &&other) noexcept : m_id(other.m_id), m_held(std::exchange(other.m_held, false)) {}

TurnHold &TurnHold::operator=(TurnHold &&other) noexcept
{
    if (this != &other) {
        // The activity held so far must end before m_id is overwritten, or its id would be lost.
        release();
        m_id = other.m_id;
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

TurnHold::~TurnHold()
{
    release();
}

void TurnHold::release()
{
    if (!std::exchange(m_held, false))
        return;
    if (isMainThread())
        TurnContinuity::shared().release(m_id);
    else
        TurnContinuity::releaseFromAnyThread(m_id);
}
