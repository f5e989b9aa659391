#pragma once
// A system the screen tests describe by hand: processes with their
// descriptions and the process each works for, a window list and the
// switches, and a count of how often each process was described.
#include "OruMac/Screen/Live/MacScreenSystem.h"

#include <QHash>

struct LiveFakeSystem final : MacScreenSystem
{
    qint32 ownPid = 1;
    bool isEnabled = true;
    bool isTrusted = true;
    bool isLocked = false;
    MacScreenWindowList list;
    QHash<qint32, MacScreenApp> apps;
    QHash<qint32, std::optional<qint32>> bosses;
    mutable QHash<qint32, int> described;

    qint32 own() const override { return ownPid; }
    bool enabled() const override { return isEnabled; }
    bool trusted() const override { return isTrusted; }
    bool locked() const override { return isLocked; }
    MacScreenWindowList windows() const override { return list; }
    MacScreenApp app(qint32 pid) const override
    {
        ++described[pid];
        MacScreenApp app = apps.value(pid);
        app.pid = pid;
        return app;
    }
    std::optional<qint32> responsible(qint32 pid) const override { return bosses.value(pid); }
};

inline MacScreenApp liveApp(qint32 pid, std::optional<QString> bundle, std::optional<MacSignedIdentity> identity,
                            std::optional<qint64> started = 1000)
{
    return MacScreenApp{pid, std::move(bundle), QStringLiteral("App"), started, std::move(identity)};
}

inline MacSignedIdentity vouched(const char *identifier, const char *team)
{
    return {QString::fromLatin1(identifier), QString::fromLatin1(team)};
}
