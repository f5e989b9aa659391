/*
 * Parses Markdown with cmark-gfm and flattens the tree into a list of blocks in reading order,
 * each block carrying the quotes, lists and items it sits in instead of a place in a tree.
 * Flattener walks the block nodes and collectInlines turns the contents of a paragraph, heading or
 * table cell into styled runs. MarkdownBlockParser keeps the blocks of the last text, and on a
 * change parses again only from a top-level block that the change cannot affect. For that it also
 * keeps where top-level blocks and lines start; these lists and the blocks describe one text and
 * must change together.
 */
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"

#include "oru/Chat/AnswerTexts.h"
#include "oru/Chat/MarkdownParse.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

using MarkdownParse::IterPtr;
using MarkdownParse::isFenced;
using MarkdownParse::typeIs;
using MarkdownParse::makeParser;
using MarkdownParse::NodePtr;
using MarkdownParse::ParserPtr;

// The parser comes from the caller because markdownToSafeHtml still needs its extension list after
// the parse.
NodePtr parseDocument(const QByteArray &utf8, cmark_parser *parser)
{
    return MarkdownParse::parse(utf8, parser);
}

// A null C string gives a null QString, so callers can pass on what cmark returns without testing
// it.
QString fromUtf8(const char *s)
{
    return s ? QString::fromUtf8(s) : QString();
}

// The task list extension marks an ordinary item node instead of giving it a node type of its own,
// so run() meets task items under CMARK_NODE_ITEM and has to ask here. An item without an
// extension is ruled out first.
bool isTaskItem(cmark_node *node)
{
    cmark_syntax_extension *ext = cmark_node_get_syntax_extension(node);
    if (!ext)
        return false;
    return typeIs(node, "tasklist");
}

// ---------------------------------------------------------------- inlines

struct InlineState
{
    // Counters and not flags: the same style can be nested in itself, and leaving the inner one
    // must not end the outer one.
    int strong = 0;
    int emphasis = 0;
    int strike = 0;
    // Addresses of the open links, innermost last; styledRun() gives a run the last one.
    QStringList links;
};

// Joins text to the run before it when style and link are the same. cmark splits text at
// characters that might have been markup, so one plain sentence can arrive as several nodes. Only
// text is joined; two adjacent code runs stay two.
void appendRun(QList<MarkdownInline> &out, MarkdownInline run)
{
    if (run.kind == MarkdownInline::Kind::text && !out.isEmpty()) {
        MarkdownInline &last = out.last();
        if (last.kind == MarkdownInline::Kind::text && last.strong == run.strong && last.emphasis == run.emphasis
            && last.strikethrough == run.strikethrough && last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    out.append(std::move(run));
}

// Makes a run with a snapshot of the styles open at this point, so later changes to the state do
// not reach runs already made.
MarkdownInline styledRun(MarkdownInline::Kind kind, const QString &text, const InlineState &state)
{
    MarkdownInline run;
    run.kind = kind;
    run.text = text;
    run.strong = state.strong > 0;
    run.emphasis = state.emphasis > 0;
    run.strikethrough = state.strike > 0;
    run.link = state.links.isEmpty() ? QString() : state.links.last();
    return run;
}

// The plain text under an inline node (the alternative text of an image).
QString plainTextUnder(cmark_node *node)
{
    QString out;
    IterPtr iter(cmark_iter_new(node));
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        if (ev != CMARK_EVENT_ENTER)
            continue;
        cmark_node *cur = cmark_iter_get_node(iter.get());
        switch (cmark_node_get_type(cur)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            out += fromUtf8(cmark_node_get_literal(cur));
            break;
        // A break becomes a space, or the words on either side of it would run together.
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            out += QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    return out;
}

// Walks everything under the parent once. Style and link nodes yield no run themselves: entering
// and leaving them changes the state, and each leaf then becomes a run with the styles in force.
// For "a **b**" that gives the text "a " and a strong text "b".
QList<MarkdownInline> collectInlines(cmark_node *parent)
{
    QList<MarkdownInline> out;
    if (!cmark_node_first_child(parent))
        return out;
    InlineState state;
    IterPtr iter(cmark_iter_new(parent));
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        cmark_node *cur = cmark_iter_get_node(iter.get());
        // The iterator also reports entering and leaving its root, which is not part of the
        // content.
        if (cur == parent)
            continue;
        const bool enter = ev == CMARK_EVENT_ENTER;
        const cmark_node_type type = cmark_node_get_type(cur);
        switch (type) {
        case CMARK_NODE_TEXT:
            if (enter)
                appendRun(out, styledRun(MarkdownInline::Kind::text, fromUtf8(cmark_node_get_literal(cur)), state));
            break;
        case CMARK_NODE_CODE:
            if (enter)
                appendRun(out, styledRun(MarkdownInline::Kind::code, fromUtf8(cmark_node_get_literal(cur)), state));
            break;
        case CMARK_NODE_HTML_INLINE:
            if (enter)
                appendRun(out, styledRun(MarkdownInline::Kind::html, fromUtf8(cmark_node_get_literal(cur)), state));
            break;
        case CMARK_NODE_SOFTBREAK:
            if (enter)
                appendRun(out, styledRun(MarkdownInline::Kind::softBreak, QString(), state));
            break;
        case CMARK_NODE_LINEBREAK:
            if (enter)
                appendRun(out, styledRun(MarkdownInline::Kind::lineBreak, QString(), state));
            break;
        case CMARK_NODE_STRONG:
            state.strong += enter ? 1 : -1;
            break;
        case CMARK_NODE_EMPH:
            state.emphasis += enter ? 1 : -1;
            break;
        case CMARK_NODE_LINK:
            if (enter)
                state.links.append(fromUtf8(cmark_node_get_url(cur)));
            else if (!state.links.isEmpty())
                state.links.removeLast();
            break;
        case CMARK_NODE_IMAGE:
            if (enter) {
                MarkdownInline run = styledRun(MarkdownInline::Kind::image, plainTextUnder(cur), state);
                run.imageSource = fromUtf8(cmark_node_get_url(cur));
                appendRun(out, std::move(run));
                // The description was already read by plainTextUnder(). Moving the iterator to the
                // image's exit skips its children, which would otherwise appear a second time as
                // text runs after the image.
                cmark_iter_reset(iter.get(), cur, CMARK_EVENT_EXIT);
            }
            break;
        default:
            // Node types of extensions are assigned at run time and cannot be case labels, so
            // strikethrough is recognised by its type name.
            if (typeIs(cur, "strikethrough"))
                state.strike += enter ? 1 : -1;
            break;
        }
    }
    return out;
}

// ---------------------------------------------------------------- blocks

struct Flattener
{
    int lineOffset = 0;
    QList<MarkdownBlock> blocks;
    QList<std::pair<int, qsizetype>> tops; // (start line, first block)
    // The containers open at this point of the walk, outermost first; add() copies them into each
    // block.
    QList<MarkdownContainer> containers;
    QList<int> itemCounters;  // per open list: number of the next item
    QList<qsizetype> itemFirstBlock; // per open item: blocks.size() when it opened
    // Marker and number of the item just opened, waiting for its first block to take them.
    MarkdownBlock::Marker pendingMarker = MarkdownBlock::Marker::none;
    int pendingNumber = 0;

    // Appends a block with the open containers and uses up the pending marker: in an item with two
    // paragraphs only the first shows the marker. The reference returned is good only until the
    // next block is appended.
    MarkdownBlock &add(MarkdownBlock::Kind kind, cmark_node *node)
    {
        MarkdownBlock block;
        block.kind = kind;
        block.containers = containers;
        block.marker = pendingMarker;
        block.number = pendingNumber;
        pendingMarker = MarkdownBlock::Marker::none;
        pendingNumber = 0;
        const auto [first, last] = AnswerTexts::markdownBlockLines(node);
        block.startLine = first + lineOffset;
        block.endLine = last + lineOffset;
        blocks.append(std::move(block));
        return blocks.last();
    }

    // Brings every row to the number of columns the table declares, so that the header, the rows
    // and the alignments can be indexed by the same column.
    void table(cmark_node *node)
    {
        MarkdownBlock &block = add(MarkdownBlock::Kind::table, node);
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        const uint8_t *aligns = cmark_gfm_extensions_get_table_alignments(node);
        for (int c = 0; c < columns; ++c) {
            MarkdownTable::Align a = MarkdownTable::Align::none;
            if (aligns) {
                // The extension gives one letter for each column, and 0 where the delimiter row
                // sets no alignment.
                switch (aligns[c]) {
                case 'l': a = MarkdownTable::Align::left; break;
                case 'c': a = MarkdownTable::Align::center; break;
                case 'r': a = MarkdownTable::Align::right; break;
                default: break;
                }
            }
            block.table.alignments.append(a);
        }
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
            QList<QList<MarkdownInline>> cells;
            for (cmark_node *cell = cmark_node_first_child(row); cell; cell = cmark_node_next(cell))
                cells.append(collectInlines(cell));
            // With three columns, a row of two cells gets an empty third one, and a row of four
            // loses its last.
            while (cells.size() < columns)
                cells.append(QList<MarkdownInline>());
            if (cells.size() > columns)
                cells.resize(columns);
            if (cmark_gfm_extensions_get_table_row_is_header(row))
                block.table.header = cells;
            else
                block.table.rows.append(cells);
        }
        // A table without a header row still gets a header of empty cells, as wide as the table.
        if (block.table.header.isEmpty())
            block.table.header.resize(columns);
    }

    // Turns one block node that holds no other blocks into a block. run() then skips what is under
    // the node, so everything needed from its children has to be read here.
    void leaf(cmark_node *node)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: {
            QList<MarkdownInline> inlines = collectInlines(node);
            // An image alone in its paragraph becomes an image block. Beside other content it
            // stays an inline run, and so does a linked image, because only the source and the
            // description are carried over to the block and the link would be lost.
            if (inlines.size() == 1 && inlines.first().kind == MarkdownInline::Kind::image
                && inlines.first().link.isEmpty()) {
                MarkdownBlock &block = add(MarkdownBlock::Kind::image, node);
                block.imageSource = inlines.first().imageSource;
                block.imageAlt = inlines.first().text;
            } else {
                add(MarkdownBlock::Kind::paragraph, node).inlines = std::move(inlines);
            }
            break;
        }
        case CMARK_NODE_HEADING: {
            MarkdownBlock &block = add(MarkdownBlock::Kind::heading, node);
            block.level = qBound(1, cmark_node_get_heading_level(node), 6);
            block.inlines = collectInlines(node);
            break;
        }
        case CMARK_NODE_CODE_BLOCK: {
            MarkdownBlock &block = add(MarkdownBlock::Kind::codeBlock, node);
            block.literal = fromUtf8(cmark_node_get_literal(node));
            // cmark ends the literal with a line end that is not part of the code shown. Only one
            // is removed, so blank lines the author left at the end remain: "a\n\n" becomes "a\n".
            if (block.literal.endsWith(QLatin1Char('\n')))
                block.literal.chop(1);
            const QString info = fromUtf8(cmark_node_get_fence_info(node));
            if (isFenced(node) && !info.isEmpty())
                block.info = info;
            break;
        }
        case CMARK_NODE_HTML_BLOCK: {
            MarkdownBlock &block = add(MarkdownBlock::Kind::html, node);
            block.literal = fromUtf8(cmark_node_get_literal(node));
            // Here every trailing line end goes, unlike in code, where blank lines at the end
            // count as content.
            while (block.literal.endsWith(QLatin1Char('\n')))
                block.literal.chop(1);
            break;
        }
        case CMARK_NODE_THEMATIC_BREAK:
            add(MarkdownBlock::Kind::thematicBreak, node);
            break;
        default:
            if (typeIs(node, "table"))
                table(node);
            break;
        }
    }

    // Visits the block nodes in document order. Quotes, lists and items are pushed on entry and
    // popped on exit, so the container stack is right whenever a block is added; other nodes go to
    // leaf().
    void run(cmark_node *document)
    {
        IterPtr iter(cmark_iter_new(document));
        cmark_event_type ev;
        while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
            cmark_node *cur = cmark_iter_get_node(iter.get());
            if (cur == document)
                continue;
            const bool enter = ev == CMARK_EVENT_ENTER;
            // Noted before the node adds anything, so blocks.size() is the index its first block
            // will get. A node that adds none, such as an empty quote, shares its index with the
            // node after it.
            if (enter && cmark_node_parent(cur) == document)
                tops.append(std::make_pair(AnswerTexts::markdownBlockLines(cur).first + lineOffset, blocks.size()));
            const cmark_node_type type = cmark_node_get_type(cur);
            switch (type) {
            case CMARK_NODE_BLOCK_QUOTE:
                if (enter)
                    containers.append(MarkdownContainer{MarkdownContainer::Kind::quote,
                                                        cmark_node_get_start_line(cur) + lineOffset,
                                                        cmark_node_get_start_column(cur), false, false});
                else
                    containers.removeLast();
                break;
            case CMARK_NODE_LIST:
                if (enter) {
                    containers.append(MarkdownContainer{MarkdownContainer::Kind::list, cmark_node_get_start_line(cur) + lineOffset,
                                       cmark_node_get_start_column(cur),
                                       cmark_node_get_list_type(cur) == CMARK_ORDERED_LIST,
                                       cmark_node_get_list_tight(cur) != 0});
                    // Each open list has its own counter, so a nested list does not disturb the
                    // numbering of the outer one. A list that starts at 3 numbers its items 3, 4,
                    // 5, whatever numbers the later items were written with.
                    itemCounters.append(cmark_node_get_list_start(cur));
                } else {
                    containers.removeLast();
                    itemCounters.removeLast();
                }
                break;
            case CMARK_NODE_ITEM:
                if (enter) {
                    // The innermost open container is the item's own list; this must be read
                    // before the item itself is pushed.
                    const bool ordered = !containers.isEmpty() && containers.last().ordered;
                    containers.append(MarkdownContainer{MarkdownContainer::Kind::item, cmark_node_get_start_line(cur) + lineOffset,
                                       cmark_node_get_start_column(cur), ordered, false});
                    // A task box takes the place of the bullet or number, in ordered lists too.
                    if (isTaskItem(cur))
                        pendingMarker = cmark_gfm_extensions_get_tasklist_item_checked(cur)
                                            ? MarkdownBlock::Marker::taskDone
                                            : MarkdownBlock::Marker::taskOpen;
                    else
                        pendingMarker = ordered ? MarkdownBlock::Marker::number : MarkdownBlock::Marker::bullet;
                    pendingNumber = itemCounters.isEmpty() ? 0 : itemCounters.last();
                    if (!itemCounters.isEmpty())
                        ++itemCounters.last();
                    itemFirstBlock.append(blocks.size());
                } else {
                    // An item without content still shows its marker.
                    if (!itemFirstBlock.isEmpty() && itemFirstBlock.last() == blocks.size()) {
                        // Done while the item is still on the container stack and its marker still
                        // pending, so the empty paragraph gets both. Its line range comes from the
                        // item node, there being no child to ask.
                        MarkdownBlock &block = add(MarkdownBlock::Kind::paragraph, cur);
                        Q_UNUSED(block);
                    }
                    pendingMarker = MarkdownBlock::Marker::none;
                    pendingNumber = 0;
                    if (!itemFirstBlock.isEmpty())
                        itemFirstBlock.removeLast();
                    containers.removeLast();
                }
                break;
            default:
                if (enter) {
                    leaf(cur);
                    // leaf() has already read the inlines or the table rows; going straight to the
                    // exit keeps the walk from visiting them as blocks.
                    cmark_iter_reset(iter.get(), cur, CMARK_EVENT_EXIT);
                }
                break;
            }
        }
    }
};

// Takes over a document that is already parsed and frees it on return; the blocks hold copies of
// its strings. A null document gives no blocks.
Flattener flattenDocument(NodePtr document, int lineOffset)
{
    Flattener f;
    f.lineOffset = lineOffset;
    if (document)
        f.run(document.get());
    return f;
}

Flattener flatten(const QString &text, int lineOffset)
{
    NodePtr document = MarkdownParse::parse(text.toUtf8(), CMARK_OPT_DEFAULT);
    Flattener f;
    f.lineOffset = lineOffset;
    if (document)
        f.run(document.get());
    return f;
}

// A line of only spaces and tabs (its line end aside), as the parser counts blank.
bool isBlankLine(QStringView line)
{
    // An empty line counts as blank. A carriage return does not, but update() never gets here with
    // a text that contains one.
    for (QChar c : line) {
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n'))
            return false;
    }
    return true;
}

// Offsets where lines start, from `from` on and counted in the whole text. "a\nb\n" gives 0, 2 and
// 4: a final line end opens one more, empty line.
QList<qsizetype> lineStartsOf(const QString &text, qsizetype from = 0)
{
    QList<qsizetype> starts;
    starts.append(from);
    for (qsizetype i = text.indexOf(QLatin1Char('\n'), from); i >= 0; i = text.indexOf(QLatin1Char('\n'), i + 1))
        starts.append(i + 1);
    return starts;
}

} // namespace

// How many leading characters two texts share. A streaming answer shares
// almost all of them, so whole chunks are compared first.
qsizetype markdownCommonPrefix(QStringView a, QStringView b)
{
    constexpr qsizetype kChunk = 512;
    const qsizetype limit = qMin(a.size(), b.size());
    qsizetype i = 0;
    // A chunk that differs is left to the loop below, which finds the exact place. With 1000
    // characters to compare, one chunk is tested at once and the remaining 488 one by one.
    while (i + kChunk <= limit && std::memcmp(a.data() + i, b.data() + i, kChunk * sizeof(QChar)) == 0)
        i += kChunk;
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

int MarkdownBlock::quoteDepth() const
{
    int n = 0;
    for (const MarkdownContainer &c : containers)
        n += c.kind == MarkdownContainer::Kind::quote ? 1 : 0;
    return n;
}

// Counts lists and not items, so a block in a plain list has depth 1 although it has two
// containers.
int MarkdownBlock::listDepth() const
{
    int n = 0;
    for (const MarkdownContainer &c : containers)
        n += c.kind == MarkdownContainer::Kind::list ? 1 : 0;
    return n;
}

// The innermost list decides, and items on the way are passed over. A quote between the block and
// the list ends the search, so a paragraph quoted inside a tight list does not count as tight.
bool MarkdownBlock::inTightList() const
{
    for (qsizetype i = containers.size() - 1; i >= 0; --i) {
        if (containers[i].kind == MarkdownContainer::Kind::list)
            return containers[i].tight;
        if (containers[i].kind == MarkdownContainer::Kind::quote)
            return false;
    }
    return false;
}

QString markdownBlockKindName(MarkdownBlock::Kind kind)
{
    switch (kind) {
    case MarkdownBlock::Kind::heading: return QStringLiteral("heading");
    case MarkdownBlock::Kind::paragraph: return QStringLiteral("paragraph");
    case MarkdownBlock::Kind::codeBlock: return QStringLiteral("code");
    case MarkdownBlock::Kind::table: return QStringLiteral("table");
    case MarkdownBlock::Kind::thematicBreak: return QStringLiteral("rule");
    case MarkdownBlock::Kind::image: return QStringLiteral("image");
    case MarkdownBlock::Kind::html: return QStringLiteral("html");
    }
    return QStringLiteral("paragraph");
}

// Images contribute their description and raw HTML its source, since both are kept in the run's
// text.
QString markdownInlinePlainText(const QList<MarkdownInline> &inlines)
{
    QString out;
    for (const MarkdownInline &run : inlines) {
        switch (run.kind) {
        case MarkdownInline::Kind::softBreak: out += QLatin1Char(' '); break;
        case MarkdownInline::Kind::lineBreak: out += QLatin1Char('\n'); break;
        default: out += run.text; break;
        }
    }
    return out;
}

QList<MarkdownBlock> parseMarkdownBlocks(const QString &text, int lineOffset)
{
    return flatten(text, lineOffset).blocks;
}

// Line numbers count from 1, as cmark gives them, and the end line belongs to the range. Code
// blocks nested in lists or quotes are found too, as the whole tree is walked.
QList<std::pair<int, int>> indentedCodeLineRanges(const QString &text)
{
    QList<std::pair<int, int>> ranges;
    ParserPtr parser = makeParser(CMARK_OPT_DEFAULT);
    NodePtr document = parseDocument(text.toUtf8(), parser.get());
    if (!document)
        return ranges;
    IterPtr iter(cmark_iter_new(document.get()));
    cmark_event_type ev;
    while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
        if (ev != CMARK_EVENT_ENTER)
            continue;
        cmark_node *cur = cmark_iter_get_node(iter.get());
        if (cmark_node_get_type(cur) == CMARK_NODE_CODE_BLOCK && !isFenced(cur))
            ranges.append(std::make_pair(cmark_node_get_start_line(cur), cmark_node_get_end_line(cur)));
    }
    return ranges;
}

// Without the unsafe option cmark leaves out raw HTML and drops link addresses such as those with
// the javascript scheme. Passing that option here would let both through.
QString markdownToSafeHtml(const QString &text)
{
    ParserPtr parser = makeParser(CMARK_OPT_DEFAULT);
    NodePtr document = parseDocument(text.toUtf8(), parser.get());
    if (!document)
        return QString();
    // The extension list belongs to the parser, which therefore has to live until the rendering is
    // done. The string returned is the caller's to free, after it has been copied.
    char *html = cmark_render_html(document.get(), CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser.get()));
    const QString out = fromUtf8(html);
    std::free(html);
    return out;
}

// ---------------------------------------------------------------- incremental parser

void MarkdownBlockParser::clear()
{
    m_text.clear();
    m_textSize = 0;
    m_blocks.clear();
    m_tops.clear();
    m_lineStarts.clear();
    m_reused = 0;
    m_parsedChars = 0;
}

qsizetype MarkdownBlockParser::update(const QString &text, qsizetype kept)
{
    return update(text, kept, -1, nullptr);
}

// Returns how many leading blocks are still those of the last call; blocks from that index on may
// be new. `kept` is the caller's word that this many leading characters are unchanged, and is not
// checked; a negative value means unknown.
qsizetype MarkdownBlockParser::update(const QString &text, qsizetype kept, qsizetype parsedFrom, NodePtr parsed)
{
    // The document given serves only a read of the text from where it starts.
    const auto read = [&](qsizetype from, int lineOffset) {
        if (parsed && parsedFrom == from)
            return flattenDocument(std::move(parsed), lineOffset);
        return flatten(from == 0 ? text : text.mid(from), lineOffset);
    };
    // Neither text has more characters than this to share: with 100 characters before, 80 now and
    // 90 claimed, 80 count. A negative value stays negative.
    kept = qMin(kept, qMin(text.size(), m_textSize));
    // The last text may have been let go while its size is still known. It can then no longer be
    // compared, and only `kept` tells what is unchanged.
    const bool released = m_text.isNull() && m_textSize > 0;
    // Equal texts need no work. The comparison is left out for a released text, because a null
    // string equals an empty one and an emptied answer would pass for unchanged.
    if ((kept == text.size() && kept == m_textSize) || (!released && text == m_text)) {
        m_reused = m_blocks.size();
        m_parsedChars = 0;
        return m_blocks.size();
    }
    // Only what follows the part kept from a text without carriage returns
    // is searched for one.
    const bool returns = kept >= 0 && !m_textReturns ? QStringView(text).mid(kept).contains(QLatin1Char('\r'))
                                                     : text.contains(QLatin1Char('\r'));

    // Parsing resumes at a top-level block that follows a blank line, whose
    // whole first line (with its line end) is unchanged. Everything above it
    // is closed, and nothing above can change how it or what follows is
    // read: a blank line ends every paragraph (so no later line can turn the
    // lines above into a table or a heading), and a block that runs across
    // blank lines (a fence, a list, raw HTML) would have held the line
    // instead of ending before it. Reference definitions can reach back to
    // earlier blocks, and carriage returns end lines too: both mean a full parse.
    qsizetype keepTop = 0;
    // Only what follows the part shared with the last text is searched for
    // a definition when that text had none: a stream never rescans it all.
    qsizetype common = -1;
    // Stays true when there is nothing to resume from or a carriage return is present, which rules
    // out resuming below.
    bool defines = true;
    if (!m_tops.isEmpty() && !returns) {
        common = kept >= 0 ? kept : released ? 0 : markdownCommonPrefix(text, m_text);
        // If the last text had a definition, the whole text is searched, as it may be gone now.
        // Otherwise the search begins one character before the changed part, because the pair can
        // straddle the border: "[a]" growing into "[a]: x" shares 3 characters, and only a search
        // from 2 finds it.
        defines = m_textDefines ? text.contains(u"]:")
                                : QStringView(text).mid(qMax(qsizetype(0), common - 1)).contains(u"]:");
    }
    if (common >= 0 && !defines) {
        // From the last top-level block upwards, so the first one that qualifies leaves the least
        // to parse. The block at index 0 is not tried, as nothing above it could be kept.
        for (qsizetype k = m_tops.size() - 1; k >= 1; --k) {
            const int line = m_tops[k].startLine;
            if (line < 2 || line > m_lineStarts.size())
                continue;
            // Read in the new text: up to `common` it is the last one.
            const qsizetype start = m_lineStarts[line - 1];
            if (start >= common)
                continue;
            const qsizetype end = text.indexOf(QLatin1Char('\n'), start);
            // The line end itself must be shared. With 20 characters in common, a first line whose
            // line end is at 19 qualifies; at 20 it does not, since the line may have grown.
            if (end < 0 || end + 1 > common)
                continue;
            // At the very start of a text the parser skips a byte order
            // mark, so a line that begins with one reads differently alone.
            if (text[start] == QChar(0xFEFF))
                continue;
            const qsizetype above = m_lineStarts[line - 2];
            if (isBlankLine(QStringView(text).mid(above, start - above))) {
                keepTop = k;
                break;
            }
        }
    }

    if (keepTop == 0) {
        Flattener f = read(0, 0);
        m_blocks = std::move(f.blocks);
        m_tops.clear();
        for (const auto &[line, first] : f.tops)
            m_tops.append({line, first});
        m_text = text;
        m_textSize = text.size();
        m_textReturns = returns;
        // When nothing was compared, `defines` still holds its cautious start value and says
        // nothing about the text, so the search is made now for the next call to rely on.
        m_textDefines = common >= 0 ? defines : text.contains(u"]:");
        m_lineStarts = lineStartsOf(m_text);
        m_reused = 0;
        m_parsedChars = text.size();
        return 0;
    }

    // The place to resume is read out before the lists are cut below. When "a\n\nb\n" grows into
    // "a\n\nb\nc", line is 3, offset 3 and firstBlock 1: only "b\nc" is parsed and the block "a"
    // stays.
    const int line = m_tops[keepTop].startLine;
    const qsizetype offset = m_lineStarts[line - 1];
    const qsizetype firstBlock = m_tops[keepTop].firstBlock;
    Flattener f = read(offset, line - 1);
    m_blocks.resize(firstBlock);
    m_blocks.append(std::move(f.blocks));
    // The block resumed at is dropped too, as the tail's parse reports it again. Block indexes
    // from that parse start at 0 and are moved up by the number of blocks kept.
    m_tops.resize(keepTop);
    for (const auto &[topLine, first] : f.tops)
        m_tops.append({topLine, first + firstBlock});
    m_text = text;
    m_textSize = text.size();
    m_textReturns = returns;
    m_textDefines = defines;
    // Keeps the starts of the lines above; the list appended begins with `offset` itself. In the
    // example 0 and 2 stay, and 3 and 5 are added.
    m_lineStarts.resize(line - 1);
    m_lineStarts.append(lineStartsOf(m_text, offset));
    m_reused = firstBlock;
    m_parsedChars = text.size() - offset;
    return firstBlock;
}
