#pragma once
// Task lines inside notes. A note is plain Markdown, and a line such as
// "- [ ] buy milk" is a task the person can tick. The note reader draws the
// note as runs of Markdown with checkboxes between them and writes a tick
// back as the whole text with one box changed. Lines inside fenced code
// blocks are code, never tasks. Pure functions; any thread.
#include <QList>
#include <QString>

#include <variant>

namespace MemoryTasks {

// One piece of a note, in text order: a run of ordinary Markdown lines, or a
// single task line.
struct Segment
{
    // Consecutive lines that are not tasks, joined with LF.
    struct Markdown
    {
        QString text;
        bool operator==(const Markdown &) const = default;
    };
    struct Task
    {
        int line = 0;         // index of the line in the text split at LF
        bool checked = false; // the box holds "x" or "X"
        QString text;         // what follows the box, possibly empty
        int indent = 0;       // characters of white space before the bullet
        bool operator==(const Task &) const = default;
    };

    std::variant<Markdown, Task> value;

    static Segment markdown(QString text) { return Segment{Markdown{std::move(text)}}; }
    static Segment task(int line, bool checked, QString text, int indent)
    {
        return Segment{Task{line, checked, std::move(text), indent}};
    }
    bool isTask() const { return std::holds_alternative<Task>(value); }

    bool operator==(const Segment &) const = default;
};

// The note cut into Markdown runs and task lines. Markdown runs that hold
// only white space are left out; task segments are always kept.
QList<Segment> segments(const QString &text);

// The text with the task on line `line` ticked (a space becomes "x") or
// unticked ("x" or "X" becomes a space); every other character stays as it
// was. The text comes back unchanged when that line is not a task (plain
// Markdown, a task-looking line inside a code block, an index out of range).
QString toggled(const QString &text, int line);

} // namespace MemoryTasks
