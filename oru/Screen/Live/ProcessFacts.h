#pragma once
// What the process table says about a running process: when it started,
// which desktop app it runs as, which process started it. Reads files under
// a proc folder ("/proc" live; tests give a folder of their own). Every
// answer is read afresh; nothing is cached here. Any thread.
#include <QByteArray>
#include <QString>

#include <optional>

namespace ProcessFacts {

inline QString liveProc() { return QStringLiteral("/proc"); }

// Start time in microseconds since 1970; none when the process is gone, is a
// zombie or its record cannot be read.
std::optional<qint64> startTime(qint32 pid, const QString &proc = liveProc());
// The same from the text of <proc>/<pid>/stat, the boot time in seconds
// since 1970 and the clock ticks per second.
std::optional<qint64> startTimeFromStat(const QByteArray &stat, qint64 bootSeconds, qint64 ticksPerSecond);

// The parent process id; none when it cannot be read.
std::optional<qint32> parent(qint32 pid, const QString &proc = liveProc());
// The unified control group path ("0::" line), or empty.
QString controlGroup(qint32 pid, const QString &proc = liveProc());

// The desktop app id a control group names: systemd's app scopes and
// services ("app-gnome-org.gnome.Nautilus-1234.scope"), Flatpak's
// ("app-flatpak-org.example.App-99.scope") and Snap's
// ("snap.name.app-<uuid>.scope" -> "name_app"). None for anything else.
std::optional<QString> appIdFromControlGroup(const QString &group);

// The desktop app id the process runs as: Flatpak's own record, then the
// control group, then the desktop file the launcher named for exactly this
// pid. None when no source names one.
std::optional<QString> appId(qint32 pid, const QString &proc = liveProc());

// The display name of a desktop app id from its desktop file, else the
// process's command name; empty when neither is known.
QString displayName(const std::optional<QString> &appId, qint32 pid, const QString &proc = liveProc());

} // namespace ProcessFacts
