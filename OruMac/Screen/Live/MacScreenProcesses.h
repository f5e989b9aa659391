#pragma once
// The processes one screen call may read or act in: the app in front and the
// helper processes that work for it, each admitted once and remembered for
// the call. A helper stricter than the call allows is skipped, and how strict
// it was is kept so the call can ask for more next time. One instance per
// read or action check; no lock (one call, one thread).
#include "OruMac/Screen/Live/MacScreenSystem.h"

#include <QHash>
#include <QList>

#include <optional>

class MacScreenProcesses
{
public:
    MacScreenProcesses(MacScreenApp app, qint32 own, const MacScreenSystem &system, MacScreenReach within);

    // The process whose elements with this pid may be read, or none when they
    // must be skipped. The verdict for a foreign pid is decided once.
    std::optional<MacScreenApp> member(qint32 pid);
    // The stricter of the app's reach, every admitted helper and `beyond`.
    MacScreenReach reach() const;
    // The app and every admitted helper are still the same processes, the
    // app is not protected, and every helper still works for the app.
    bool unchanged() const;

    const MacScreenApp &app() const { return m_app; }
    qint32 own() const { return m_own; }
    const MacScreenSystem &system() const { return *m_system; }
    MacScreenReach within() const { return m_within; }
    const QList<MacScreenApp> &helpers() const { return m_helpers; }
    std::optional<MacScreenReach> beyond() const { return m_beyond; }

private:
    std::optional<MacScreenApp> decide(qint32 pid);

    MacScreenApp m_app;
    qint32 m_own = 0;
    const MacScreenSystem *m_system = nullptr;
    MacScreenReach m_within = MacScreenReach::ordinary;
    QHash<qint32, std::optional<MacScreenApp>> m_resolved;
    QList<MacScreenApp> m_helpers;
    std::optional<MacScreenReach> m_beyond;
};
