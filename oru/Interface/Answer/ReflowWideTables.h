#pragma once
// Rewrites Markdown tables that are too wide for a narrow answer view as
// lists: one bold line per row (its first cell) followed by one
// "- **column:** value" line per further non-empty cell.
//
//   reflowWideTables(text, 3)   // every table with 4 or more columns becomes a list
//
// A table wider than the limit that has no row with any content keeps its
// column names on one line, "**a** · **b** · ...", instead of vanishing.
#include <QString>
#include <QStringList>

QString reflowWideTables(const QString &text, int columnLimit);

namespace ReflowWideTablesDetail {
// The cells of one table line: stripped of spaces and tabs, cut at every "|"
// not preceded by a backslash, empty first and last cells dropped, every cell
// stripped.
QStringList tableCells(const QString &line);
// A separator line: at least one cell, every cell non-empty, holding "-" and
// made only of "-" and ":".
bool isSeparatorLine(const QString &line);
} // namespace ReflowWideTablesDetail
