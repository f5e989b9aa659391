/*
 * Cuts a note's text into Markdown runs and task lines and serves each piece as one list row. Rows
 * are rebuilt as a whole whenever new text is set. A click leaves through onToggle with the line
 * number and changes nothing here; the tick shows once the changed text comes back through
 * setText.
 */
#include "oru/Interface/Memory/Notes/MemoryReaderBodyModel.h"

#include <QRegularExpression>

MemoryReaderBodyModel::MemoryReaderBodyModel(QObject *parent) : QAbstractListModel(parent) {}

void MemoryReaderBodyModel::setText(const QString &text)
{
    // The test for segments lets the first call through even when its text equals the initial
    // empty one.
    if (text == m_text && !m_segments.isEmpty())
        return;
    beginResetModel();
    m_text = text;
    m_segments = MemoryTasks::segments(text);
    endResetModel();
    emit textChanged();
}

int MemoryReaderBodyModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_segments.size());
}

QVariant MemoryReaderBodyModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_segments.size())
        return {};
    const MemoryTasks::Segment &segment = m_segments[index.row()];
    // This role is answered for both kinds of row. After it, a Markdown row answers only
    // MarkdownRole, and a task row gives nothing for that role.
    if (role == IsTaskRole)
        return segment.isTask();
    if (const auto *markdown = std::get_if<MemoryTasks::Segment::Markdown>(&segment.value))
        return role == MarkdownRole ? QVariant(markdown->text) : QVariant();
    const auto &task = std::get<MemoryTasks::Segment::Task>(segment.value);
    switch (role) {
    case LineRole:
        return task.line;
    case TickedRole:
        return task.checked;
    case LabelRole:
        return task.text;
    case LabelMarkdownRole: {
        // A ticked task is struck through; an empty label has nothing to strike.
        const QString label = inlineMarkdown(task.text);
        if (!task.checked || task.text.trimmed().isEmpty())
            return label;
        // The strike marks go after the leading no-break spaces, because Markdown does not open a
        // strikethrough that is followed by white space. A ticked label of two spaces and "Milk"
        // becomes two no-break spaces and "~~Milk~~".
        qsizetype lead = 0;
        while (lead < label.size() && label[lead] == QChar(0x00A0))
            ++lead;
        return label.left(lead) + QStringLiteral("~~") + label.mid(lead) + QStringLiteral("~~");
    }
    case IndentLevelRole:
        return indentLevel(task.indent);
    case AccessibleValueRole:
        return task.checked ? QStringLiteral("Done") : QStringLiteral("Not done");
    default:
        return {};
    }
}

QHash<int, QByteArray> MemoryReaderBodyModel::roleNames() const
{
    return {{IsTaskRole, "isTask"},     {MarkdownRole, "markdown"},       {LineRole, "line"},
            {TickedRole, "ticked"},     {LabelRole, "label"},             {LabelMarkdownRole, "labelMarkdown"},
            {IndentLevelRole, "indentLevel"}, {AccessibleValueRole, "accessibleValue"}};
}

void MemoryReaderBodyModel::toggle(int line)
{
    if (onToggle)
        onToggle(line);
}

// Halves round down: a width of 5 gives level 2, a width of 12 would give 6 and is held at 4, and
// a negative width gives 0.
int MemoryReaderBodyModel::indentLevel(int indentWidth)
{
    return std::min(std::max(indentWidth, 0) / 2, kMostIndentLevels);
}

QString MemoryReaderBodyModel::inlineMarkdown(const QString &label)
{
    // Group 2 is the mark to escape. A bullet sign counts only before white space or the end, so
    // "-5" and "*bold*" stay as they are; digits count only before a dot or a closing bracket.
    static const QRegularExpression blockStart(QStringLiteral(R"(^(\s*)([#>]|[-+*](?=\s|$)|\d+(?=[.)])|={3,}|-{3,}|`{3,}|~{3,}))"));
    QString text = label;
    // Leading spaces would read as a code block: keep them as spaces that
    // are not Markdown's.
    qsizetype lead = 0;
    while (lead < text.size() && (text[lead] == QLatin1Char(' ') || text[lead] == QLatin1Char('\t')))
        ++lead;
    const QRegularExpressionMatch match = blockStart.match(text);
    if (match.hasMatch()) {
        const qsizetype at = match.capturedStart(2);
        // Markdown has no escape for a digit, so for a numbered list the backslash goes behind the
        // number: "1. Milk" becomes "1\. Milk", while "# Milk" becomes "\# Milk".
        if (text[at].isDigit()) {
            const qsizetype dot = match.capturedEnd(2);
            text.insert(dot, QLatin1Char('\\'));
        } else {
            text.insert(at, QLatin1Char('\\'));
        }
    }
    // A picture in a label would be fetched from wherever it points while the
    // note is read: it stays text.
    text.replace(QStringLiteral("!["), QStringLiteral("\\!["));
    // The backslashes went in at or after lead, so it still counts just the leading spaces and
    // tabs, and each of them becomes one no-break space.
    return QString(lead, QChar(0x00A0)) + text.mid(lead);
}
