#pragma once
// Turns one answer's Markdown and its numbered web sources into the two forms
// a copy carries: an HTML fragment styled inline (so it pastes well into mail
// and documents) and readable plain text with live web links. It reads only a
// small, line-based subset of Markdown of its own, independent of the
// renderer that draws answers on screen, so a copy never depends on how the
// screen happens to lay things out.
#include "oru/Interface/Answer/SelectableAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswer.h"

#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace MarkdownConvert {

struct Run
{
    QString text;
    bool bold = false;
    bool italic = false;
    bool code = false;
    std::optional<QString> link; // the target as written
    bool superscript = false;    // citation numbers only
    bool operator==(const Run &) const = default;
};

using Runs = QList<Run>;

struct Heading
{
    int level = 1;
    Runs runs;
    bool operator==(const Heading &) const = default;
};
struct Paragraph
{
    Runs runs;
    bool operator==(const Paragraph &) const = default;
};
struct Bullet
{
    QList<Runs> items;
    bool operator==(const Bullet &) const = default;
};
struct Ordered
{
    QList<Runs> items;
    bool operator==(const Ordered &) const = default;
};
struct Quote
{
    Runs runs;
    bool operator==(const Quote &) const = default;
};
struct Code
{
    QString text;
    bool operator==(const Code &) const = default;
};
struct Table
{
    QList<Runs> header;
    QList<QList<Runs>> rows;
    bool operator==(const Table &) const = default;
};
struct Rule
{
    bool operator==(const Rule &) const = default;
};

using Block = std::variant<Heading, Paragraph, Bullet, Ordered, Quote, Code, Table, Rule>;

// Source number to URL; when two sources share a number the first wins.
using SourceMap = QHash<int, QString>;
SourceMap sourceMap(const QList<CitationSource> &sources);

QList<Block> blocks(const QString &markdown, const SourceMap &sources);
Runs runs(const QString &text, const SourceMap &sources);

// Every block's HTML, concatenated, without a document around it. Link
// targets are written only for http, https and mailto; any other link keeps
// its text without an anchor.
QString html(const QString &markdown, const QList<CitationSource> &sources);
// Every block's text joined with a blank line; links only for http and https.
ReadableText attributed(const QString &markdown, const QList<CitationSource> &sources);
// Memory blocks removed, then the HTML and the readable characters as one
// clipboard item, replacing what the clipboard held.
void copyToPasteboard(const QString &markdown, const QList<CitationSource> &sources);

} // namespace MarkdownConvert
