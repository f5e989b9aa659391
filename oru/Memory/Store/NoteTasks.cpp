#include "oru/Memory/Store/NoteTasks.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <optional>

namespace MemoryTasks {

namespace {

// The task line: any white space, a bullet "-", "*" or "+", a space, a box
// holding a space, "x" or "X", a space, then the task text (group 3), which
// may be empty. A line that ends right after the box is not a task.
//
// The white-space class is written out as the Unicode White_Space set, and
// the task text stops at a line terminator that ends the line (a CR of a
// CR LF note stays outside the text); a terminator in the middle of the line
// means it is not a task. That keeps the meaning of the pattern independent
// of the regular-expression engine's own defaults.
const QRegularExpression &taskPattern()
{
    // Compiled here, once, so that matching from several threads only reads it.
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral(
            "\\A([\\t-\\r\\x{85}\\p{Z}]*)[-*+] \\[([ xX])\\] ([^\\n\\r\\x{85}\\x{2028}\\x{2029}]*)"
            "(?:\\r\\n|[\\n\\r\\x{85}\\x{2028}\\x{2029}])?\\z"));
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// A line that opens or closes a fenced code block.
struct Fence
{
    QChar character;
    qsizetype run = 0;
    bool bare = false; // nothing but spaces and tabs after the run
};

// At most three spaces (a tab does not count), then three or more of one
// fence character. A note saved with CR LF line ends keeps the CR on each
// line; it is not text after the run, or a code block would never close.
std::optional<Fence> fenceOf(const QString &line)
{
    QStringView view(line);
    if (view.endsWith(QLatin1Char('\r')))
        view.chop(1);
    qsizetype at = 0;
    while (at < view.size() && at < 4 && view.at(at) == QLatin1Char(' '))
        ++at;
    if (at > 3 || at >= view.size())
        return std::nullopt;
    const QChar character = view.at(at);
    if (character != QLatin1Char('`') && character != QLatin1Char('~'))
        return std::nullopt;
    qsizetype end = at;
    while (end < view.size() && view.at(end) == character)
        ++end;
    if (end - at < 3)
        return std::nullopt;
    bool bare = true;
    for (const QChar c : view.mid(end)) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
            bare = false;
            break;
        }
    }
    return Fence{character, end - at, bare};
}

bool closes(const Fence &candidate, const Fence &open)
{
    return candidate.character == open.character && candidate.run >= open.run && candidate.bare;
}

int characterCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    // The finder reports the start of an empty text as its only boundary.
    return text.isEmpty() ? 0 : count;
}

std::optional<Segment::Task> taskOf(const QString &line, int index)
{
    const QRegularExpressionMatch match = taskPattern().match(line);
    if (!match.hasMatch() || match.capturedStart(2) < 0 || match.capturedStart(3) < 0)
        return std::nullopt;
    return Segment::Task{index, match.captured(2) != QLatin1String(" "), match.captured(3),
                         characterCount(match.captured(1))};
}

QList<Segment> segmentsOfLines(const QStringList &lines)
{
    QList<Segment> out;
    QStringList pending;
    const auto flush = [&] {
        if (pending.isEmpty())
            return;
        const QString joined = pending.join(QLatin1Char('\n'));
        pending.clear();
        if (!joined.trimmed().isEmpty())
            out << Segment::markdown(joined);
    };
    std::optional<Fence> open;
    for (int index = 0; index < lines.size(); ++index) {
        const QString &line = lines.at(index);
        if (const std::optional<Fence> fence = fenceOf(line)) {
            if (!open)
                open = fence;
            else if (closes(*fence, *open))
                open.reset();
            pending << line;
            continue;
        }
        if (open) {
            pending << line;
            continue;
        }
        if (std::optional<Segment::Task> task = taskOf(line, index)) {
            flush();
            out << Segment{*task};
        } else {
            pending << line;
        }
    }
    flush();
    return out;
}

} // namespace

QList<Segment> segments(const QString &text)
{
    return segmentsOfLines(text.split(QLatin1Char('\n')));
}

QString toggled(const QString &text, int line)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    const QList<Segment> found = segmentsOfLines(lines);
    const bool isTask = std::any_of(found.cbegin(), found.cend(), [line](const Segment &segment) {
        const auto *task = std::get_if<Segment::Task>(&segment.value);
        return task && task->line == line;
    });
    if (!isTask)
        return text;
    const QRegularExpressionMatch match = taskPattern().match(lines.at(line));
    if (!match.hasMatch())
        return text;
    const qsizetype mark = match.capturedStart(2);
    lines[line][mark] = lines.at(line).at(mark) == QLatin1Char(' ') ? QLatin1Char('x') : QLatin1Char(' ');
    return lines.join(QLatin1Char('\n'));
}

} // namespace MemoryTasks
