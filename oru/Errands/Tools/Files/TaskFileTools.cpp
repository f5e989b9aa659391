#include "oru/Errands/Tools/Files/TaskFileTools.h"

#include "oru/Platform/Async.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace {

// Characters longer than this many UTF-16 units are not looked into when
// paging a file: a page edge inside one still never splits a scalar.
constexpr qint64 kBoundaryMargin = 4096;

const QString &pathKey()
{
    static const QString key = QStringLiteral("path");
    return key;
}

QString requiredPath(const TaskArguments &arguments)
{
    const std::optional<QString> path = arguments.string(pathKey());
    if (!path)
        throw TaskToolError(QStringLiteral("Missing required field: path."));
    return *path;
}

TaskToolOutcome plain(QString content)
{
    TaskToolOutcome outcome;
    outcome.content = std::move(content);
    outcome.status = TaskStepOutcome::done;
    return outcome;
}

QString stopNote(qint64 end, qint64 total)
{
    return QStringLiteral("[Stopped at character {{end}} of {{total}}; file_read with offset {{end}} for the rest.]")
        .replace(QStringLiteral("{{end}}"), QString::number(end))
        .replace(QStringLiteral("{{total}}"), QString::number(total));
}

// A decimal whole number with an optional sign and nothing else.
qint64 offsetFromText(const QString &text)
{
    QStringView digits(text);
    bool negative = false;
    if (!digits.isEmpty() && (digits.front() == u'+' || digits.front() == u'-')) {
        negative = digits.front() == u'-';
        digits = digits.mid(1);
    }
    if (digits.isEmpty())
        return 0;
    qint64 value = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return 0;
        const int digit = c.unicode() - u'0';
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return 0; // too large to be an offset
        value = value * 10 + digit;
    }
    return negative ? 0 : value;
}

qint64 scalarStart(const QString &text, qint64 offset)
{
    if (offset > 0 && offset < text.size() && text.at(offset).isLowSurrogate() && text.at(offset - 1).isHighSurrogate())
        return offset - 1;
    return offset;
}

QCoro::Task<TaskToolOutcome> listFiles(TaskWorkspace workspace, TaskArguments)
{
    auto listing = [workspace] { return workspace.list(); };
    const QList<TaskWorkspace::Entry> entries = co_await onWorker(std::move(listing));
    if (entries.isEmpty())
        co_return plain(QStringLiteral("The workspace is empty."));
    QStringList lines;
    lines.reserve(entries.size());
    for (const TaskWorkspace::Entry &entry : entries)
        lines.append(entry.path + QStringLiteral(" (") + QString::number(entry.size) + QStringLiteral(" bytes)"));
    co_return plain(lines.join(u'\n'));
}

QCoro::Task<TaskToolOutcome> readFile(TaskWorkspace workspace, TaskArguments arguments)
{
    const QString path = requiredPath(arguments);
    const qint64 offset = fileReadOffset(arguments);
    auto reading = [workspace, path, offset] { return fileReadPage(workspace, path, offset); };
    const QString page = co_await onWorker(std::move(reading));
    co_return plain(page);
}

QCoro::Task<TaskToolOutcome> writeFile(TaskWorkspace workspace, TaskArguments arguments)
{
    const QString path = requiredPath(arguments);
    const Json::Value *given = arguments.value(QStringLiteral("text"));
    const QString text = given && given->is_string() ? QString::fromStdString(given->get<std::string>()) : QString();
    auto writing = [workspace, text, path] { workspace.write(text, path); };
    co_await onWorker(std::move(writing));
    co_return plain(QStringLiteral("Wrote ") + path + QStringLiteral(" (") + QString::number(text.toUtf8().size())
                    + QStringLiteral(" bytes)."));
}

} // namespace

qint64 fileReadOffset(const TaskArguments &arguments)
{
    const Json::Value *value = arguments.value(QStringLiteral("offset"));
    if (!value)
        return 0;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        return number > std::uint64_t(std::numeric_limits<qint64>::max()) ? 0 : qint64(number);
    }
    if (value->is_number_integer())
        return std::max<qint64>(0, value->get<std::int64_t>());
    if (value->is_number_float()) {
        const double floored = std::floor(value->get<double>());
        // 2^63 and beyond do not fit.
        if (!std::isfinite(floored) || floored < 0 || floored >= 9223372036854775808.0)
            return 0;
        return qint64(floored);
    }
    if (value->is_string())
        return offsetFromText(QString::fromStdString(value->get<std::string>()));
    return 0;
}

qint64 characterBoundaryOffset(const QString &text, qint64 offset)
{
    qint64 at = std::clamp<qint64>(offset, 0, text.size());
    if (at == 0 || at == text.size())
        return at;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (;;) {
        finder.setPosition(at);
        if (at == 0 || finder.isAtBoundary())
            return at;
        // One scalar back: a surrogate pair is one step.
        at -= (at >= 2 && text.at(at - 1).isLowSurrogate() && text.at(at - 2).isHighSurrogate()) ? 2 : 1;
    }
}

QString fileReadPage(const QString &text, qint64 offset)
{
    const qint64 total = text.size();
    const qint64 start = characterBoundaryOffset(text, std::min(offset, total));
    const qint64 end = characterBoundaryOffset(text, std::min(total, start + TaskFileRead::kPageUnits));
    const QString page = text.mid(start, end - start);
    if (end == total)
        return page;
    return page + QStringLiteral("\n\n") + stopNote(end, total);
}

QString fileReadPage(const TaskWorkspace &workspace, const QString &path, qint64 offset)
{
    // The stretch read: the page and a margin on each side, so that the
    // character edges at both ends of the page can be judged.
    const qint64 from = std::max<qint64>(0, offset - kBoundaryMargin);
    const TaskWorkspace::TextWindow window =
        workspace.readWindow(path, from, (offset - from) + TaskFileRead::kPageUnits + kBoundaryMargin);
    const qint64 total = window.total;
    auto boundary = [&window, total](qint64 at) -> qint64 {
        if (at <= 0 || at >= total)
            return at;
        const qint64 local = at - window.start;
        const qint64 found = characterBoundaryOffset(window.text, local);
        if (found == 0 && window.start > 0)
            return window.start + scalarStart(window.text, local); // a character longer than the margin
        return window.start + found;
    };
    const qint64 start = boundary(std::min(offset, total));
    const qint64 end = boundary(std::min(total, start + TaskFileRead::kPageUnits));
    const QString page = window.text.mid(start - window.start, end - start);
    if (end == total)
        return page;
    return page + QStringLiteral("\n\n") + stopNote(end, total);
}

TaskToolFamily makeFileTools(const TaskFileTools &tools)
{
    const TaskWorkspace workspace = tools.workspace;
    TaskTool list;
    list.run = [workspace](TaskArguments arguments) { return listFiles(workspace, std::move(arguments)); };
    TaskTool read;
    read.run = [workspace](TaskArguments arguments) { return readFile(workspace, std::move(arguments)); };
    TaskTool write;
    write.run = [workspace](TaskArguments arguments) { return writeFile(workspace, std::move(arguments)); };
    TaskToolFamily family;
    family.insert(QStringLiteral("file_list"), list);
    family.insert(QStringLiteral("file_read"), read);
    family.insert(QStringLiteral("file_write"), write);
    return family;
}

TaskToolFamily makeFileFamily(const TaskErrandToolSources &sources)
{
    return makeFileTools(TaskFileTools{sources.workspace});
}
