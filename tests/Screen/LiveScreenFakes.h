#pragma once
// A system the screen tests describe by hand: processes with their
// descriptions and the process each works for, a window list and the
// switches, and a count of how often each process was described.
#include "oru/Screen/Live/ScreenSystem.h"

#include <QHash>

struct LiveFakeSystem final : ScreenSystem
{
    qint32 ownPid = 1;
    bool isEnabled = true;
    bool isTrusted = true;
    bool isLocked = false;
    ScreenWindowList list;
    QHash<qint32, ScreenApp> apps;
    QHash<qint32, std::optional<qint32>> bosses;
    mutable QHash<qint32, int> described;

    qint32 own() const override { return ownPid; }
    bool enabled() const override { return isEnabled; }
    bool trusted() const override { return isTrusted; }
    bool locked() const override { return isLocked; }
    ScreenWindowList windows() const override { return list; }
    ScreenApp app(qint32 pid) const override
    {
        ++described[pid];
        ScreenApp app = apps.value(pid);
        app.pid = pid;
        return app;
    }
    std::optional<qint32> responsible(qint32 pid) const override { return bosses.value(pid); }
};

inline ScreenApp liveApp(qint32 pid, std::optional<QString> bundle, std::optional<SignedIdentity> identity,
                            std::optional<qint64> started = 1000)
{
    return ScreenApp{pid, std::move(bundle), QStringLiteral("App"), started, std::move(identity)};
}

inline SignedIdentity vouched(const char *identifier, const char *team)
{
    return {QString::fromLatin1(identifier), QString::fromLatin1(team)};
}
