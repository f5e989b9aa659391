#include "oru/App/FirstFrameReport.h"

#include <QFile>
#include <QList>
#include <QMetaObject>
#include <QQuickWindow>

#include <atomic>
#include <cstdio>
#include <limits>
#include <memory>
#include <time.h>
#include <unistd.h>

namespace FirstFrameReport {

namespace {

// The stat file's fields after the program name: field 3 (state) comes
// first, so the start time (field 22) is the twentieth.
constexpr qsizetype kStartTimeAfterName = 22 - 3;

void writeToStandardError(const QByteArray &text)
{
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

std::optional<qint64> bootClockNs()
{
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// What the frame callback shares with the window's thread: the frame is
// reported once even when the render thread swaps another frame before the
// connection is dropped.
struct Watch
{
    Sink sink;
    std::atomic<bool> reported{false};
    QMetaObject::Connection connection;
};

// The same for a frame after a synchronisation: the synchronisation is seen
// first, then the frame it fed.
struct NextFrameWatch
{
    Sink sink;
    QByteArray label;
    std::atomic<bool> synchronised{false};
    std::atomic<bool> reported{false};
    QMetaObject::Connection synchronising;
    QMetaObject::Connection swapped;
};

void report(const Sink &sink, const QByteArray &label)
{
    QByteArray why;
    const std::optional<qint64> ms = millisecondsSinceProcessStart(&why);
    sink(ms ? line(label, *ms) : label + "-unavailable " + why + '\n');
}

} // namespace

std::optional<quint64> startTicksFromStat(const QByteArray &stat)
{
    // The name may hold ") " itself: the fields start after the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0 || stat.indexOf('(') < 0 || stat.indexOf('(') > close)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    if (fields.size() <= kStartTimeAfterName)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(kStartTimeAfterName).toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return ticks;
}

std::optional<qint64> millisecondsSince(quint64 startTicks, long ticksPerSecond, qint64 nowNs)
{
    if (ticksPerSecond <= 0 || nowNs < 0)
        return std::nullopt;
    const quint64 rate = quint64(ticksPerSecond);
    const quint64 wholeSeconds = startTicks / rate;
    if (wholeSeconds > quint64(nowNs / 1'000'000'000))
        return std::nullopt;
    const qint64 startNs = qint64(wholeSeconds) * 1'000'000'000 + qint64((startTicks % rate) * 1'000'000'000 / rate);
    if (startNs > nowNs)
        return std::nullopt;
    return (nowNs - startNs) / 1'000'000;
}

std::optional<qint64> millisecondsSinceProcessStart(QByteArray *why)
{
    // The clock is read first so reading the stat file is not counted.
    const std::optional<qint64> now = bootClockNs();
    if (!now) {
        if (why)
            *why = "the boot clock cannot be read";
        return std::nullopt;
    }
    QFile file(QStringLiteral("/proc/self/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        if (why)
            *why = "/proc/self/stat cannot be read: " + file.errorString().toUtf8();
        return std::nullopt;
    }
    const std::optional<quint64> ticks = startTicksFromStat(file.readAll());
    if (!ticks) {
        if (why)
            *why = "/proc/self/stat holds no start time";
        return std::nullopt;
    }
    const std::optional<qint64> ms = millisecondsSince(*ticks, sysconf(_SC_CLK_TCK), *now);
    if (!ms && why)
        *why = "the process start time lies after the boot clock's now";
    return ms;
}

QByteArray line(qint64 milliseconds)
{
    return line("first-frame", milliseconds);
}

QByteArray line(const QByteArray &label, qint64 milliseconds)
{
    return label + ' ' + QByteArray::number(milliseconds) + '\n';
}

bool watchNextFrame(QQuickWindow *window, const QByteArray &label, Sink sink)
{
    if (!window || !qEnvironmentVariableIsSet(kVariable))
        return false;
    auto state = std::make_shared<NextFrameWatch>();
    state->sink = sink ? std::move(sink) : Sink(writeToStandardError);
    state->label = label;
    // Both direct: they come from the render thread where there is one.
    state->synchronising = QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window, [state] { state->synchronised.store(true); },
        Qt::DirectConnection);
    state->swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, window] {
            if (!state->synchronised.load() || state->reported.exchange(true))
                return;
            report(state->sink, state->label);
            QMetaObject::invokeMethod(
                window,
                [state] {
                    QObject::disconnect(state->synchronising);
                    QObject::disconnect(state->swapped);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // The items' change has asked for a frame already; asking again costs nothing.
    window->update();
    return true;
}

bool watch(QQuickWindow *window, Sink sink)
{
    if (!window || !qEnvironmentVariableIsSet(kVariable))
        return false;
    auto state = std::make_shared<Watch>();
    state->sink = sink ? std::move(sink) : Sink(writeToStandardError);
    // Direct: with the threaded render loop the swap happens on the render
    // thread, and the time must be taken there, not when the window's own
    // thread gets round to it.
    state->connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, window] {
            if (state->reported.exchange(true))
                return;
            QByteArray why;
            const std::optional<qint64> ms = millisecondsSinceProcessStart(&why);
            state->sink(ms ? line(*ms) : "first-frame-unavailable " + why + '\n');
            // The connection belongs to the window's thread, which set it.
            QMetaObject::invokeMethod(window, [state] { QObject::disconnect(state->connection); },
                                      Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    return true;
}

} // namespace FirstFrameReport
