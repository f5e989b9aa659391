#pragma once
// The processes one screen call may read or act in: the app in front and the
// helper processes that work for it, each admitted once and remembered for
// the call. A helper stricter than the call allows is skipped, and how strict
// it was is kept so the call can ask for more next time. One instance per
// read or action check; no lock (one call, one thread).
#include "oru/Screen/Live/ScreenSystem.h"

#include <QHash>
#include <QList>

#include <optional>

class ScreenProcesses
{
public:
    ScreenProcesses(ScreenApp app, qint32 own, const ScreenSystem &system, ScreenReach within);

    // The process whose elements with this pid may be read, or none when they
    // must be skipped. The verdict for a foreign pid is decided once.
    std::optional<ScreenApp> member(qint32 pid);
    // The stricter of the app's reach, every admitted helper and `beyond`.
    ScreenReach reach() const;
    // The app and every admitted helper are still the same processes, the
    // app is not protected, and every helper still works for the app.
    bool unchanged() const;

    const ScreenApp &app() const { return m_app; }
    qint32 own() const { return m_own; }
    const ScreenSystem &system() const { return *m_system; }
    ScreenReach within() const { return m_within; }
    const QList<ScreenApp> &helpers() const { return m_helpers; }
    std::optional<ScreenReach> beyond() const { return m_beyond; }

private:
    std::optional<ScreenApp> decide(qint32 pid);

    ScreenApp m_app;
    qint32 m_own = 0;
    const ScreenSystem *m_system = nullptr;
    ScreenReach m_within = ScreenReach::ordinary;
    QHash<qint32, std::optional<ScreenApp>> m_resolved;
    QList<ScreenApp> m_helpers;
    std::optional<ScreenReach> m_beyond;
};
