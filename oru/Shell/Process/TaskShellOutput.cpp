/*
 * Collects a command's output within a byte bound and turns it, together with how the command
 * ended, into text. Chunks pass through the scrub stream into `bytes`; the readers cut their view
 * from there without changing anything, so they can be asked again between appends. render() joins
 * the status line, a note on dropped bytes and the trimmed text, while tail() decodes just the end
 * of `bytes`.
 */
#include "oru/Shell/Process/TaskShellOutput.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

qint64 wholeSeconds(std::chrono::nanoseconds duration)
{
    // The cast cuts toward zero, so 1.9 seconds are reported as 1.
    return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

QString trimLineBreaks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isLineBreak(text.at(begin)))
        ++begin;
    // Testing against `begin` keeps a text made only of line breaks from giving a negative length;
    // it ends up empty.
    while (end > begin && isLineBreak(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// The last `count` user-perceived characters of `text`.
QString lastCharacters(const QString &text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    qsizetype start = text.size();
    while (taken < count) {
        const qsizetype previous = finder.toPreviousBoundary();
        // The finder answers -1 once it is at the start, so a text shorter than `count` comes back
        // whole.
        if (previous < 0)
            break;
        start = previous;
        ++taken;
    }
    return text.mid(start);
}

} // namespace

void TaskShellOutput::append(const QByteArray &chunk)
{
    bytes.append(scrub.feed(chunk));
    // Cutting down to half the limit keeps the costly move of the front rare: 2,000,001 bytes lose
    // 1,000,001 at once, and the next cut comes only after another million.
    if (bytes.size() > kCollectLimit) {
        const qsizetype removed = bytes.size() - kShownOutputLimit;
        bytes.remove(0, removed);
        droppedBytes += removed;
    }
}

QString TaskShellOutput::text() const
{
    QByteArray shown = bytes.size() > kShownOutputLimit ? bytes.right(kShownOutputLimit) : bytes;
    const QByteArray pending = scrub.pending();
    // Added after the cut, so the text may exceed kShownOutputLimit by this tail.
    if (pending.size() > scrub.context())
        shown.append(scrub.scrubber().scrub(pending, scrub.context(), pending.size()));
    return QString::fromUtf8(shown);
}

std::int64_t TaskShellOutput::droppedCount() const
{
    // With 1,000,001 bytes cut earlier and 1,500,000 collected now, text() leaves out 500,000
    // more, which makes 1,500,001.
    return droppedBytes + std::max<qsizetype>(0, bytes.size() - kShownOutputLimit);
}

QString TaskShellOutput::statusLine() const
{
    // The order matters: a command that was interrupted or timed out may have an exit as well, and
    // the reason it was stopped must win over that.
    if (interruptedAfter)
        return QStringLiteral("[Interrupted after %1 seconds; the command may have finished or not.]")
            .arg(wholeSeconds(*interruptedAfter));
    if (timedOutAfter)
        return QStringLiteral("[Stopped after %1 seconds: the command ran past its timeout.]")
            .arg(wholeSeconds(*timedOutAfter));
    if (!exit)
        return QStringLiteral("[The command did not report how it ended.]");
    if (exit->signal)
        return QStringLiteral("[Ended by signal %1.]").arg(*exit->signal);
    return QStringLiteral("[exit code %1]").arg(exit->code);
}

QString TaskShellOutput::render() const
{
    QStringList lines{statusLine()};
    if (const std::int64_t dropped = droppedCount(); dropped > 0)
        lines << QStringLiteral("[The first %1 bytes of output were dropped; the last %2 are kept.]")
                     .arg(dropped)
                     .arg(kShownOutputLimit);
    const QString body = trimLineBreaks(text());
    lines << (body.isEmpty() ? QStringLiteral("(no output)") : body);
    return lines.join(QLatin1Char('\n'));
}

QString TaskShellOutput::tail(qsizetype characters) const
{
    if (characters <= 0)
        return {};
    // Four bytes hold any character, so this many bytes hold the last
    // `characters` characters (combined ones may need more; a few of their
    // marks are then cut, which the live view can bear).
    const qsizetype window = characters > kCollectLimit ? bytes.size() : std::min(bytes.size(), characters * 4);
    qsizetype start = bytes.size() - window;
    // A window that starts inside a character would decode to a replacement mark, so continuation
    // bytes are skipped: in E2 82 AC, a start at 82 moves on past AC.
    while (start < bytes.size() && (static_cast<unsigned char>(bytes.at(start)) & 0xC0) == 0x80)
        ++start;
    const QString decoded = QString::fromUtf8(bytes.constData() + start, bytes.size() - start);
    return lastCharacters(decoded, characters);
}

bool TaskShellOutput::operator==(const TaskShellOutput &other) const
{
    return bytes == other.bytes && droppedBytes == other.droppedBytes && scrub.scrubber() == other.scrub.scrubber()
        && scrub.pending() == other.scrub.pending() && scrub.context() == other.scrub.context() && exit == other.exit
        && exitUnknown == other.exitUnknown && closed == other.closed && timedOutAfter == other.timedOutAfter
        && interruptedAfter == other.interruptedAfter && graceOver == other.graceOver;
}
