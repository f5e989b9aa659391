/*
 * Decides process by process whether a screen call may read there, and rechecks those decisions
 * later. member() answers from the app itself or from m_resolved and asks decide() just once for a
 * new pid; decide() fills m_helpers with what it admits and m_beyond with how strict the skipped
 * ones were. reach() and unchanged() work from these, so they cover only the pids met so far.
 */
#include "OruMac/Screen/Live/MacScreenProcesses.h"

#include <utility>

MacScreenProcesses::MacScreenProcesses(MacScreenApp app, qint32 own, const MacScreenSystem &system,
                                       MacScreenReach within)
    : m_app(std::move(app))
    , m_own(own)
    , m_system(&system)
    , m_within(within)
{
}

std::optional<MacScreenApp> MacScreenProcesses::member(qint32 pid)
{
    if (pid == m_app.pid)
        return m_app;
    // A stored refusal counts as known too: the iterator tells it apart from a pid not yet
    // decided.
    if (const auto known = m_resolved.constFind(pid); known != m_resolved.cend())
        return *known;
    std::optional<MacScreenApp> verdict = decide(pid);
    m_resolved.insert(pid, verdict);
    return verdict;
}

std::optional<MacScreenApp> MacScreenProcesses::decide(qint32 pid)
{
    if (pid == m_own)
        return std::nullopt; // this application is never read
    const std::optional<qint32> boss = m_system->responsible(pid);
    if (!boss || *boss <= 0 || *boss != m_app.pid)
        return std::nullopt; // works for someone else, or cannot be told
    MacScreenApp helper = m_system->app(pid);
    const MacScreenReach reach = helper.helperReach(m_own);
    // With m_within ordinary (0), a helper at askEveryTime (1) is skipped and kept in m_beyond;
    // with m_within askEveryTime it is admitted.
    if (MacScreenReaches::strictness(reach) > MacScreenReaches::strictness(m_within)) {
        // Protected helpers are simply invisible; a helper that only needs
        // the person's word is remembered so the call can ask for it.
        if (reach != MacScreenReach::protected_)
            m_beyond = m_beyond ? MacScreenReaches::stricter(*m_beyond, reach) : reach;
        return std::nullopt;
    }
    m_helpers.append(helper);
    return helper;
}

MacScreenReach MacScreenProcesses::reach() const
{
    MacScreenReach reach = m_app.reach(m_own);
    if (m_beyond)
        reach = MacScreenReaches::stricter(reach, *m_beyond);
    for (const MacScreenApp &helper : m_helpers)
        reach = MacScreenReaches::stricter(reach, helper.helperReach(m_own));
    return reach;
}

bool MacScreenProcesses::unchanged() const
{
    // Asks the system afresh instead of m_resolved, which would only repeat the old verdicts.
    const MacScreenApp fresh = m_system->app(m_app.pid);
    if (!fresh.sameProcess(m_app) || fresh.reach(m_own) == MacScreenReach::protected_)
        return false;
    for (const MacScreenApp &helper : m_helpers) {
        if (!m_system->app(helper.pid).sameProcess(helper))
            return false;
        const std::optional<qint32> boss = m_system->responsible(helper.pid);
        if (!boss || *boss <= 0 || *boss != m_app.pid)
            return false;
    }
    return true;
}
