#pragma once
// The block model of a Markdown answer: GitHub-flavoured Markdown (tables,
// strikethrough, task lists, autolinks, tag filter) parsed with cmark-gfm and
// flattened into a list of drawable blocks (headings, paragraphs, list items,
// code blocks, tables, thematic breaks, images). Containers (block quotes,
// lists, list items) are not blocks of their own: every block carries the
// chain of containers it sits in, so a flat list can be drawn top to bottom
// with the right indentation, quote bars and list markers.
//
// MarkdownBlockParser keeps the blocks of a text and, when the text changes,
// re-parses only what follows the last top-level block whose first line is
// unchanged; the result always equals a full parse of the new text.
#include "oru/Chat/MarkdownParse.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One inline run: text with the styles of the inline elements around it.
struct MarkdownInline
{
    enum class Kind { text, code, softBreak, lineBreak, html, image };
    Kind kind = Kind::text;
    QString text;        // text, code, html; the alternative text of an image
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    QString link;        // destination of the enclosing link, as written; empty when none
    QString imageSource; // image only: the image address as written
    bool operator==(const MarkdownInline &) const = default;
};

// A container a block sits in, outermost first. Identified by where it starts.
struct MarkdownContainer
{
    enum class Kind { quote, list, item };
    Kind kind = Kind::quote;
    int line = 0;        // first line (1-based) in the whole text
    int column = 0;
    bool ordered = false; // lists
    bool tight = false;   // lists
    bool operator==(const MarkdownContainer &) const = default;
};

struct MarkdownTable
{
    enum class Align { none, left, center, right };
    QList<Align> alignments;                 // one per column
    QList<QList<MarkdownInline>> header;     // one per column
    QList<QList<QList<MarkdownInline>>> rows; // body rows, each one per column (missing cells empty)
    bool operator==(const MarkdownTable &) const = default;
};

struct MarkdownBlock
{
    enum class Kind { heading, paragraph, codeBlock, table, thematicBreak, image, html };
    enum class Marker { none, bullet, number, taskOpen, taskDone };

    Kind kind = Kind::paragraph;
    int level = 0;                   // heading level 1..6
    QList<MarkdownInline> inlines;   // heading, paragraph
    QString literal;                 // code block text; html block text
    std::optional<QString> info;     // code block: the fence's info string (none when not fenced or empty)
    MarkdownTable table;
    QString imageSource;             // image block
    QString imageAlt;
    QList<MarkdownContainer> containers;
    Marker marker = Marker::none;    // on the first block of a list item
    int number = 0;                  // ordered list item number
    int startLine = 0;               // lines (1-based) in the whole text
    int endLine = 0;
    bool operator==(const MarkdownBlock &) const = default;

    int quoteDepth() const;
    int listDepth() const;
    // Inside a tight list (the innermost list around the block).
    bool inTightList() const;
};

QString markdownBlockKindName(MarkdownBlock::Kind kind);

// Plain characters of inline runs (soft breaks as spaces, line breaks as "\n",
// images as their alternative text).
QString markdownInlinePlainText(const QList<MarkdownInline> &inlines);

// Parses a whole text into blocks. `lineOffset` is added to every line number.
QList<MarkdownBlock> parseMarkdownBlocks(const QString &text, int lineOffset = 0);

// How many leading characters two texts share; a streamed answer shares
// almost all of its old text with the new one, so blocks are compared first.
qsizetype markdownCommonPrefix(QStringView a, QStringView b);

// Lines (1-based) covered by code blocks that are not fenced (indented code).
QList<std::pair<int, int>> indentedCodeLineRanges(const QString &text);

// GitHub-flavoured Markdown to HTML with raw HTML left out (cmark-gfm's safe
// output with the tag filter).
QString markdownToSafeHtml(const QString &text);

class MarkdownBlockParser
{
public:
    // Parses `text`, reusing the blocks of the unchanged beginning. Returns the
    // index of the first block that may differ from the previous result.
    // `kept`: how many leading characters of `text` are known to be those of
    // the text parsed last (-1: not known, they are compared).
    qsizetype update(const QString &text, qsizetype kept = -1);
    // The same, given the document of `text` from `parsedFrom` on, parsed
    // already (by the same parser's rules): when the update reads the text
    // from there, it reads that document instead of parsing the text again.
    qsizetype update(const QString &text, qsizetype kept, qsizetype parsedFrom, MarkdownParse::NodePtr parsed);
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    // Lets go of the text last parsed, keeping its blocks: the text's owner
    // may then grow it in place instead of copying it. The next update must
    // say how much of its text is kept; told nothing, it parses it all.
    void releaseText() { m_text = QString(); }
    // How many leading blocks the last update kept without parsing them again,
    // and how many characters it parsed.
    qsizetype reusedBlocks() const { return m_reused; }
    qsizetype parsedChars() const { return m_parsedChars; }
    void clear();

private:
    struct Top
    {
        int startLine = 0;        // 1-based
        qsizetype firstBlock = 0; // index into m_blocks
    };
    QString m_text; // null once released
    qsizetype m_textSize = 0;
    bool m_textDefines = true; // m_text may hold a reference definition ("]:")
    bool m_textReturns = true; // m_text may hold a carriage return
    QList<MarkdownBlock> m_blocks;
    QList<Top> m_tops;
    QList<qsizetype> m_lineStarts; // offset of each line's first character
    qsizetype m_reused = 0;
    qsizetype m_parsedChars = 0;
};
