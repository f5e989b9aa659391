/*
 * Settles which processes one call may read and later checks that the answer still holds. member()
 * consults the remembered verdicts and turns to decide() on a miss; decide() records admitted
 * helpers and the strictest refusal, from which reach() and unchanged() work. Both therefore cover
 * just the pids asked about so far.
 */
#include "oru/Screen/Live/ScreenProcesses.h"

#include <utility>

// Keeps a pointer to `system`, not a copy, so it must outlive this object.
ScreenProcesses::ScreenProcesses(ScreenApp app, qint32 own, const ScreenSystem &system,
                                       ScreenReach within)
    : m_app(std::move(app))
    , m_own(own)
    , m_system(&system)
    , m_within(within)
{
}

std::optional<ScreenApp> ScreenProcesses::member(qint32 pid)
{
    if (pid == m_app.pid)
        return m_app;
    // Refusals are stored too, as an empty value, so a pid is decided once and its helper is
    // appended at most once.
    if (const auto known = m_resolved.constFind(pid); known != m_resolved.cend())
        return *known;
    std::optional<ScreenApp> verdict = decide(pid);
    m_resolved.insert(pid, verdict);
    return verdict;
}

std::optional<ScreenApp> ScreenProcesses::decide(qint32 pid)
{
    if (pid == m_own)
        return std::nullopt; // this application is never read
    const std::optional<qint32> boss = m_system->responsible(pid);
    if (!boss || *boss <= 0 || *boss != m_app.pid)
        return std::nullopt; // works for someone else, or cannot be told
    ScreenApp helper = m_system->app(pid);
    const ScreenReach reach = helper.helperReach(m_own);
    // A helper exactly as strict as the call allows is admitted.
    if (ScreenReaches::strictness(reach) > ScreenReaches::strictness(m_within)) {
        // Protected helpers are simply invisible; a helper that only needs
        // the person's word is remembered so the call can ask for it.
        if (reach != ScreenReach::protected_)
            m_beyond = m_beyond ? ScreenReaches::stricter(*m_beyond, reach) : reach;
        return std::nullopt;
    }
    m_helpers.append(helper);
    return helper;
}

ScreenReach ScreenProcesses::reach() const
{
    ScreenReach reach = m_app.reach(m_own);
    // A refused helper counts here, so the result can be stricter than m_within.
    if (m_beyond)
        reach = ScreenReaches::stricter(reach, *m_beyond);
    for (const ScreenApp &helper : m_helpers)
        reach = ScreenReaches::stricter(reach, helper.helperReach(m_own));
    return reach;
}

bool ScreenProcesses::unchanged() const
{
    const ScreenApp fresh = m_system->app(m_app.pid);
    if (!fresh.sameProcess(m_app) || fresh.reach(m_own) == ScreenReach::protected_)
        return false;
    for (const ScreenApp &helper : m_helpers) {
        // The pid alone proves nothing, since the system may reuse it.
        if (!m_system->app(helper.pid).sameProcess(helper))
            return false;
        const std::optional<qint32> boss = m_system->responsible(helper.pid);
        if (!boss || *boss <= 0 || *boss != m_app.pid)
            return false;
    }
    return true;
}
