/*
 * Turns each Markdown table with more columns than the limit into bold lines and list items, and
 * passes all other lines through as they are. The text is split into lines, those lying in code
 * are marked, and one forward scan then looks for a table line followed by a separator line.
 * Narrow tables are copied; for wide ones the body rows are gathered first and written out
 * afterwards. Both steps rely on the same cell splitter, so header names and row values line up by
 * index.
 */
#include "oru/Interface/Answer/ReflowWideTables.h"

#include "oru/Chat/AnswerTexts.h"

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString stripSpacesAndTabs(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.mid(begin, end - begin).toString();
}

// Every cell looks like a separator cell (vacuously true for no cells).
bool allSeparatorCells(const QStringList &cells)
{
    for (const QString &cell : cells) {
        // An empty cell fails, so a row with a blank cell is never taken for a separator.
        if (cell.isEmpty() || !cell.contains(QLatin1Char('-')))
            return false;
        for (QChar c : cell) {
            if (c != QLatin1Char('-') && c != QLatin1Char(':'))
                return false;
        }
    }
    return true;
}

// A line that can belong to a table: not empty once stripped, holding "|".
bool isTableLine(const QString &line)
{
    const QString stripped = stripSpacesAndTabs(line);
    return !stripped.isEmpty() && stripped.contains(QLatin1Char('|'));
}

} // namespace

namespace ReflowWideTablesDetail {

QStringList tableCells(const QString &line)
{
    const QString stripped = stripSpacesAndTabs(line);
    QStringList cells;
    QString current;
    for (qsizetype i = 0; i < stripped.size(); ++i) {
        const QChar c = stripped[i];
        // An escaped pipe stays in its cell together with its backslash, so "a\|b" is one cell.
        if (c == QLatin1Char('|') && (i == 0 || stripped[i - 1] != QLatin1Char('\\'))) {
            cells << current;
            current.clear();
        } else {
            current += c;
        }
    }
    // The text after the last pipe is a cell too: "| a | b |" is cut into four pieces, of which
    // the blank outer two are dropped below.
    cells << current;
    // At most one blank cell goes from each side, so "| | a |" keeps its empty first column and
    // gives "" and "a".
    if (!cells.isEmpty() && stripSpacesAndTabs(cells.first()).isEmpty())
        cells.removeFirst();
    if (!cells.isEmpty() && stripSpacesAndTabs(cells.last()).isEmpty())
        cells.removeLast();
    for (QString &cell : cells)
        cell = stripSpacesAndTabs(cell);
    return cells;
}

bool isSeparatorLine(const QString &line)
{
    const QStringList cells = tableCells(line);
    // The emptiness check is needed because allSeparatorCells() is true for no cells, which is
    // what a lone "|" yields.
    return !cells.isEmpty() && allSeparatorCells(cells);
}

} // namespace ReflowWideTablesDetail

QString reflowWideTables(const QString &text, int columnLimit)
{
    using namespace ReflowWideTablesDetail;
    if (!text.contains(QLatin1Char('|')))
        return text;

    const QStringList lines = text.split(QLatin1Char('\n'));

    // A table written inside a code block is code: it is shown as written.
    QList<bool> inCode(lines.size(), false);
    {
        const QList<AnswerTexts::CodeRange> code = AnswerTexts::codeRanges(text);
        qsizetype lineStart = 0;
        qsizetype next = 0;
        for (qsizetype l = 0; l < lines.size(); ++l) {
            // Lines and ranges are walked together and next only moves forward, which relies on
            // the ranges being in ascending order.
            while (next < code.size() && code[next].second <= lineStart)
                ++next;
            // One range has to cover the line from end to end; a line that merely contains some
            // inline code can still start a table.
            inCode[l] = next < code.size() && code[next].first <= lineStart
                        && code[next].second >= lineStart + lines[l].size();
            // The extra one stands for the line break that split() removed.
            lineStart += lines[l].size() + 1;
        }
    }

    QStringList out;
    out.reserve(lines.size());
    bool changed = false;

    qsizetype i = 0;
    while (i < lines.size()) {
        const QString &line = lines[i];
        const bool startsTable =
            !inCode[i] && isTableLine(line) && i + 1 < lines.size() && isSeparatorLine(lines[i + 1]);
        if (!startsTable) {
            out << line;
            ++i;
            continue;
        }
        const QStringList header = tableCells(line);
        // Only the header line is copied here; the lines under it go through the loop on later
        // turns.
        if (header.size() <= columnLimit) {
            out << line;
            ++i;
            continue;
        }

        // Body rows: table lines up to the first line that is not one, or
        // whose cells all look like separator cells (that line is scanned again).
        qsizetype next = i + 2;
        QList<QStringList> rows;
        while (next < lines.size() && isTableLine(lines[next])) {
            const QStringList cells = tableCells(lines[next]);
            if (allSeparatorCells(cells))
                break;
            rows << cells;
            ++next;
        }

        changed = true;
        // The blank line keeps the bold line from joining a paragraph directly above the table.
        out << QString();
        bool wroteRow = false;
        for (const QStringList &row : rows) {
            bool anyContent = false;
            for (const QString &cell : row)
                anyContent = anyContent || !cell.isEmpty();
            if (!anyContent)
                continue;
            wroteRow = true;
            // With limit 3, header a, b, c, d and row 1, 2, empty, 4 give "**1**", "- **b:** 2"
            // and "- **d:** 4". Were the first cell empty, the bold line would read "**a**".
            const QString first = row.value(0).isEmpty() ? header.value(0) : row.value(0);
            out << QStringLiteral("**") + first + QStringLiteral("**");
            for (qsizetype j = 1; j < header.size(); ++j) {
                // value() gives an empty string past the end, so short rows are fine; cells beyond
                // the header's width are not written.
                const QString cell = row.value(j);
                if (!cell.isEmpty())
                    out << QStringLiteral("- **") + header[j] + QStringLiteral(":** ") + cell;
            }
            out << QString();
        }
        if (!wroteRow) {
            // A table without any filled row still says what its columns are,
            // on one line of its own (a list here would join a list above it).
            QStringList names;
            for (const QString &name : header) {
                if (!name.isEmpty())
                    names << QStringLiteral("**") + name + QStringLiteral("**");
            }
            if (!names.isEmpty())
                out << names.join(QStringLiteral(" \u00B7 ")) << QString();
        }
        i = next;
    }
    return changed ? out.join(QLatin1Char('\n')) : text;
}
