#pragma once
// A launch-time probe for the launch benchmark: when ORU_REPORT_FIRST_FRAME is
// set, the first frame a watched window puts on screen writes one line
//
//   first-frame <whole milliseconds since the process started>
//
// to the standard error. The process start is the kernel's start time of this
// process (field 22 of /proc/self/stat, counted on the boot clock), so the
// time spent loading libraries and running static initialisers is counted
// too; its unit is a clock tick (usually 10 ms), so the number may read up to
// one tick long. When the start time cannot be read, no line is written and a
// warning says why: a made-up number would be worse than none.
//
// Without the variable watch() does nothing at all: no connection, no
// allocation beyond reading the variable once.
#include <QByteArray>

#include <functional>
#include <optional>

class QQuickWindow;

namespace FirstFrameReport {

inline constexpr const char *kVariable = "ORU_REPORT_FIRST_FRAME";

// Receives the report line (newline included). The default writes it to the
// standard error at once, from whichever thread swapped the frame.
using Sink = std::function<void(const QByteArray &line)>;

// Watches `window` for its first swapped frame when ORU_REPORT_FIRST_FRAME is
// set (to anything, even empty); true when it watches. Only the first frame
// is reported; the connection is dropped after it. Safe with a null window.
bool watch(QQuickWindow *window, Sink sink = {});

// The start time (in clock ticks since boot) in the text of a
// /proc/<pid>/stat file; nothing when the text is not such a file. The
// program name in parentheses may itself hold spaces and parentheses.
std::optional<quint64> startTicksFromStat(const QByteArray &stat);

// Whole milliseconds from a start given in clock ticks to `nowNs` on the
// same clock; nothing for a start after now or a tick rate that is not positive.
std::optional<qint64> millisecondsSince(quint64 startTicks, long ticksPerSecond, qint64 nowNs);

// Milliseconds since this process started, read from /proc/self/stat and the
// boot clock; nothing (with the reason in `why`) when either cannot be read.
std::optional<qint64> millisecondsSinceProcessStart(QByteArray *why = nullptr);

// "first-frame <ms>\n".
QByteArray line(qint64 milliseconds);
// "<label> <ms>\n".
QByteArray line(const QByteArray &label, qint64 milliseconds);

// The label of the line the main window writes once it draws the
// conversation the launch reopened (or the empty one it started).
inline constexpr const char *kConversationLabel = "conversation-frame";

// Watches `window` for the first frame that holds what its items hold now:
// the first frame swapped after a scene synchronisation that began after
// this call (the interface thread waits during a synchronisation, so every
// item made before it, with its layout polished, is in that frame). Writes
// "<label> <ms since the process started>" once, when ORU_REPORT_FIRST_FRAME
// is set; true when it watches. Safe with a null window.
bool watchNextFrame(QQuickWindow *window, const QByteArray &label, Sink sink = {});

} // namespace FirstFrameReport
