#include "oru/Interface/Answer/GrowingRichText.h"

#include "oru/Interface/Answer/NamedProperty.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QSet>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <optional>

namespace {

const QLatin1StringView kClosing("</div>");
// Code is written one block per line: "<p style=...>" runs "</p>".
const QLatin1StringView kLineStart("<p ");
const QLatin1StringView kLineEnd("</p>");
// The closing tag of the block `opening` starts.
QLatin1StringView closingOf(QStringView opening)
{
    return opening.startsWith(kLineStart) ? kLineEnd : kClosing;
}

// The inline tags a paragraph's runs are written with; anything else (a new
// block, an image) makes the text be set whole.
bool onlyInlineTags(QStringView html)
{
    static const QLatin1StringView allowed[] = {QLatin1StringView("span "), QLatin1StringView("/span>"),
                                                QLatin1StringView("a "),    QLatin1StringView("/a>"),
                                                QLatin1StringView("br/>"),  QLatin1StringView("br>")};
    for (qsizetype at = html.indexOf(QLatin1Char('<')); at >= 0; at = html.indexOf(QLatin1Char('<'), at + 1)) {
        const QStringView tag = html.sliced(at + 1);
        if (std::none_of(std::begin(allowed), std::end(allowed), [&](QLatin1StringView t) { return tag.startsWith(t); }))
            return false;
    }
    return true;
}

// `html` with the entities the answer model writes (&amp; &lt; &gt; &quot;)
// read back; none when it holds anything else read differently as HTML.
std::optional<QString> plainText(QStringView html)
{
    static const std::pair<QLatin1StringView, QChar> entities[] = {
        {QLatin1StringView("&amp;"), QLatin1Char('&')},
        {QLatin1StringView("&lt;"), QLatin1Char('<')},
        {QLatin1StringView("&gt;"), QLatin1Char('>')},
        {QLatin1StringView("&quot;"), QLatin1Char('"')},
    };
    QString text;
    text.reserve(html.size());
    for (qsizetype at = 0; at < html.size();) {
        const QChar c = html[at];
        // Tags, and characters an HTML reader or the document may turn into
        // others (line ends, tabs, separators that start a new line or
        // block), are left to the reader.
        if (c == QLatin1Char('<') || c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return std::nullopt;
        if (c != QLatin1Char('&')) {
            text.append(c);
            ++at;
            continue;
        }
        const QStringView rest = html.sliced(at);
        const auto entity = std::find_if(std::begin(entities), std::end(entities),
                                         [&](const auto &e) { return rest.startsWith(e.first); });
        if (entity == std::end(entities))
            return std::nullopt;
        text.append(entity->second);
        at += entity->first.size();
    }
    return text;
}

// Text that may be laid out right to left somewhere: its lines are not cut.
bool mayRunRightToLeft(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        switch (c.direction()) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
            return true;
        default:
            return false;
        }
    });
}

// Text holding a letter that runs left to right.
bool holdsLeftToRight(QStringView text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.direction() == QChar::DirL; });
}

// Whether the characters `block`'s line ends with before `at` (its spaces,
// or its last character) take a format that draws nothing but their glyphs.
bool bareLineEnd(const QTextBlock &block, int at)
{
    const QString text = block.text();
    int from = at - 1;
    while (from > 0 && text[from - 1] == QLatin1Char(' ') && text[from] == QLatin1Char(' '))
        --from;
    const int start = block.position() + from;
    const int end = block.position() + at;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.position() >= end || fragment.position() + fragment.length() <= start)
            continue;
        const QTextCharFormat format = fragment.charFormat();
        if (format.background().style() != Qt::NoBrush || format.fontUnderline()
            || format.underlineStyle() != QTextCharFormat::NoUnderline || format.fontStrikeOut()
            || format.fontOverline() || format.hasProperty(QTextFormat::TextOutline))
            return false;
    }
    return true;
}

// Where the runs of a held paragraph's HTML (`html`, its closing tag left
// out, its runs starting at `from`) may be cut so that the part after the
// cut reads, on its own in the same block, as it does in the whole: the
// last place at or before `limit` outside every tag, entity and styled run.
// With it, how many characters the document holds before that place and
// in all. None when the runs hold anything read otherwise (a picture, an
// unknown entity, line ends, characters that start a new line or block).
struct RunCut
{
    qsizetype at = 0;
    qsizetype charsBefore = 0;
    qsizetype chars = 0;
};
std::optional<RunCut> runCut(QStringView html, qsizetype from, qsizetype limit)
{
    static const QLatin1StringView entities[] = {QLatin1StringView("&amp;"), QLatin1StringView("&lt;"),
                                                 QLatin1StringView("&gt;"), QLatin1StringView("&quot;")};
    RunCut cut{from, 0, 0};
    int depth = 0;
    for (qsizetype at = from; at < html.size();) {
        if (depth == 0 && at <= limit) {
            cut.at = at;
            cut.charsBefore = cut.chars;
        }
        const QChar c = html[at];
        if (c == QLatin1Char('<')) {
            const QStringView tag = html.sliced(at + 1);
            const qsizetype end = html.indexOf(QLatin1Char('>'), at);
            if (end < 0)
                return std::nullopt;
            if (tag.startsWith(QLatin1StringView("br/>")) || tag.startsWith(QLatin1StringView("br>")))
                ++cut.chars;
            else if (tag.startsWith(QLatin1StringView("span ")) || tag.startsWith(QLatin1StringView("a ")))
                ++depth;
            else if (tag.startsWith(QLatin1StringView("/span>")) || tag.startsWith(QLatin1StringView("/a>")))
                --depth;
            else
                return std::nullopt;
            if (depth < 0 || depth > 1)
                return std::nullopt;
            at = end + 1;
            continue;
        }
        if (c.unicode() < 0x20 || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return std::nullopt;
        if (c == QLatin1Char('&')) {
            const QStringView rest = html.sliced(at);
            const auto entity = std::find_if(std::begin(entities), std::end(entities),
                                             [&](QLatin1StringView e) { return rest.startsWith(e); });
            if (entity == std::end(entities))
                return std::nullopt;
            at += entity->size();
        } else {
            ++at;
        }
        ++cut.chars;
    }
    if (depth != 0)
        return std::nullopt;
    if (limit >= html.size()) {
        cut.at = html.size();
        cut.charsBefore = cut.chars;
    }
    return cut;
}

// A piece of a paragraph's runs: its characters, and the opening tag of the
// run it is in (empty: in none).
struct RunPiece
{
    QStringView tag;
    QString text;
};

// The pieces of `runs` (a block's inline runs, its opening and closing tags
// left out) when they hold only text, the entities the answer model writes
// and runs of one level (<span ...> or <a ...>, each closed by its own tag);
// none when they hold anything else, which is left to the HTML reader.
std::optional<QList<RunPiece>> runPieces(QStringView runs)
{
    QList<RunPiece> pieces;
    QStringView tag;
    for (qsizetype at = 0; at < runs.size();) {
        qsizetype next = runs.indexOf(QLatin1Char('<'), at);
        if (next < 0)
            next = runs.size();
        if (next > at) {
            const QStringView piece = runs.sliced(at, next - at);
            std::optional<QString> text = plainText(piece);
            if (!text || text->contains(QChar::ObjectReplacementCharacter))
                return std::nullopt;
            pieces.append({tag, *std::move(text)});
            at = next;
            continue;
        }
        const qsizetype end = runs.indexOf(QLatin1Char('>'), at);
        if (end < 0)
            return std::nullopt;
        const QStringView name = runs.sliced(at, end + 1 - at);
        if (name.startsWith(QLatin1StringView("<span ")) || name.startsWith(QLatin1StringView("<a "))) {
            if (!tag.isEmpty())
                return std::nullopt;
            tag = name;
        } else if (name == QLatin1StringView("</span>") || name == QLatin1StringView("</a>")) {
            if (tag.isEmpty() || tag.startsWith(QLatin1StringView("<span ")) != (name.size() == 7))
                return std::nullopt;
            tag = {};
        } else {
            return std::nullopt;
        }
        at = end + 1;
    }
    if (!tag.isEmpty())
        return std::nullopt;
    return pieces;
}

// The formats the HTML reader gives a block of one style and the runs inside
// it, learned from one character read as HTML and shared by every holder
// (interface thread only): an answer's paragraphs use a few styles and run
// tags over and over. Learned for the document's font and style sheet, which
// the reader may resolve sizes against.
struct BlockFormats
{
    QTextBlockFormat block;
    QTextCharFormat blockChar;
    QTextCharFormat plain;
};
class LearnedFormats
{
public:
    const BlockFormats *block(const QTextDocument &document, QStringView opening)
    {
        return learnedBlock(document, opening, u"x");
    }
    // An empty line of code: a block of the style `opening` gives, written
    // with a line break the reader drops ("<br/>"), holding no character.
    const BlockFormats *emptyLine(const QTextDocument &document, QStringView opening)
    {
        return learnedBlock(document, opening, u"<br/>");
    }
    std::optional<QTextCharFormat> run(const QTextDocument &document, QStringView opening, QStringView tag)
    {
        // A link's format is the same for every target but for the target
        // it names: learned once per style, its target set in the copy.
        std::optional<QString> target;
        QString canonical;
        if (tag.startsWith(kLinkStart)) {
            const qsizetype end = tag.indexOf(QLatin1Char('"'), kLinkStart.size());
            target = end < 0 ? std::nullopt : plainText(tag.sliced(kLinkStart.size(), end - kLinkStart.size()));
            if (!target)
                return std::nullopt;
            canonical = kLinkStart;
            canonical += QLatin1Char('x');
            canonical += tag.sliced(end);
            tag = canonical;
        }
        std::optional<QTextCharFormat> format = learned(document, opening, tag);
        if (format && target)
            format->setAnchorHref(*target);
        return format;
    }

private:
    static constexpr QLatin1StringView kLinkStart{"<a href=\""};
    // The formats of a block of the style `opening` gives, read as HTML
    // with `content` in it: one character ("x"), or the line break an empty
    // line is written with, which leaves it holding none.
    const BlockFormats *learnedBlock(const QTextDocument &document, QStringView opening, QStringView content)
    {
        const bool empty = content != u"x";
        const QString key = keyFor(document, opening, empty ? content : QStringView());
        if (const auto found = m_blocks.constFind(key); found != m_blocks.constEnd())
            return &*found;
        QTextDocument sample;
        sample.setDefaultFont(document.defaultFont());
        sample.setDefaultStyleSheet(document.defaultStyleSheet());
        sample.setHtml(opening.toString() + content.toString() + closingOf(opening));
        const QTextBlock first = sample.begin();
        if (sample.blockCount() != 1 || first.text() != (empty ? QString() : QStringLiteral("x"))
            || (!empty && first.begin().atEnd()))
            return nullptr;
        makeRoom();
        const QTextCharFormat inside = empty ? first.charFormat() : first.begin().fragment().charFormat();
        return &*m_blocks.insert(key, {first.blockFormat(), first.charFormat(), inside});
    }
    std::optional<QTextCharFormat> learned(const QTextDocument &document, QStringView opening, QStringView tag)
    {
        const QString key = keyFor(document, opening, tag);
        if (const auto found = m_runs.constFind(key); found != m_runs.constEnd())
            return *found;
        const QLatin1StringView closing = tag.startsWith(QLatin1StringView("<span ")) ? QLatin1StringView("</span>")
                                                                                      : QLatin1StringView("</a>");
        QTextDocument sample;
        sample.setDefaultFont(document.defaultFont());
        sample.setDefaultStyleSheet(document.defaultStyleSheet());
        sample.setHtml(opening.toString() + tag.toString() + QLatin1Char('x') + closing + closingOf(opening));
        const QTextBlock first = sample.begin();
        if (sample.blockCount() != 1 || first.begin().atEnd() || first.text() != QLatin1String("x"))
            return std::nullopt;
        const QTextCharFormat format = first.begin().fragment().charFormat();
        if (format.isImageFormat())
            return std::nullopt;
        makeRoom();
        m_runs.insert(key, format);
        return format;
    }
    QString keyFor(const QTextDocument &document, QStringView opening, QStringView tag)
    {
        // The font's own key is written out anew at each call: kept for the
        // font last asked about (a paragraph's runs share it).
        const QFont font = document.defaultFont();
        if (m_fontKey.isEmpty() || font != m_font || font.resolveMask() != m_font.resolveMask()) {
            m_font = font;
            m_fontKey = font.key();
        }
        QString key = m_fontKey;
        key += QChar(0x1f);
        key += document.defaultStyleSheet();
        key += QChar(0x1f);
        key += opening;
        key += QChar(0x1f);
        key += tag;
        return key;
    }
    // Kept within bounds: a long chat may bring many styles and tags.
    void makeRoom()
    {
        constexpr qsizetype kMostKept = 512;
        if (m_blocks.size() + m_runs.size() >= kMostKept) {
            m_blocks.clear();
            m_runs.clear();
        }
    }
    QHash<QString, BlockFormats> m_blocks;
    QHash<QString, QTextCharFormat> m_runs;
    QFont m_font;
    QString m_fontKey;
};

LearnedFormats &learnedFormats()
{
    static LearnedFormats formats;
    return formats;
}

// `pieces` with the format of each, learned within the block `opening`
// starts; none when one cannot be learned.
std::optional<QList<QTextCharFormat>> piecesFormats(const QTextDocument &document, QStringView opening,
                                                     const BlockFormats &block, const QList<RunPiece> &pieces)
{
    QList<QTextCharFormat> formats;
    formats.reserve(pieces.size());
    for (const RunPiece &piece : pieces) {
        if (piece.tag.isEmpty()) {
            formats.append(block.plain);
            continue;
        }
        const std::optional<QTextCharFormat> format = learnedFormats().run(document, opening, piece.tag);
        if (!format)
            return std::nullopt;
        formats.append(*format);
    }
    return formats;
}

// One line of code as the answer model writes it ("<p style=...>", its
// runs, "</p>"): its opening tag, its runs and all of its HTML.
struct CodeLine
{
    QStringView opening;
    QStringView runs;
    QStringView html;
};

// The lines of `html` when it holds only such lines; none otherwise. The
// code's own characters are written as entities, so "<p " and "</p>" stand
// only for a line's start and end.
std::optional<QList<CodeLine>> codeLines(QStringView html)
{
    QList<CodeLine> lines;
    for (qsizetype at = 0; at < html.size();) {
        if (!html.sliced(at).startsWith(kLineStart))
            return std::nullopt;
        const qsizetype open = html.indexOf(QLatin1Char('>'), at);
        const qsizetype close = html.indexOf(kLineEnd, at);
        if (open < 0 || close < open)
            return std::nullopt;
        const qsizetype end = close + kLineEnd.size();
        lines.append({html.sliced(at, open + 1 - at), html.sliced(open + 1, close - open - 1), html.sliced(at, end - at)});
        at = end;
    }
    return lines;
}

// A line of code ready to be put in a document: its block's formats, and
// its pieces with the format of each.
struct LineToPut
{
    const BlockFormats *block = nullptr;
    QList<RunPiece> pieces;
    QList<QTextCharFormat> formats;
};

// Lines [from, end) of `lines` with the formats the HTML reader gives them,
// learned once per line style and run tag; none when a line holds anything
// the reader may read otherwise than the learned formats say (spaces it
// folds, a plain empty line it drops, a tag or entity of another kind).
std::optional<QList<LineToPut>> linesToPut(const QTextDocument &document, const QList<CodeLine> &lines, qsizetype from)
{
    static const QLatin1StringView emptyMark("-qt-paragraph-type:empty;");
    QList<LineToPut> out;
    out.reserve(lines.size() - from);
    for (qsizetype i = from; i < lines.size(); ++i) {
        const CodeLine &line = lines[i];
        if (line.opening.indexOf(QLatin1Char('<'), 1) >= 0 || !line.opening.contains(QLatin1StringView("white-space:pre")))
            return std::nullopt;
        LineToPut put;
        if (line.opening.contains(emptyMark)) {
            if (line.runs != QLatin1StringView("<br/>"))
                return std::nullopt;
            put.block = learnedFormats().emptyLine(document, line.opening);
        } else {
            std::optional<QList<RunPiece>> pieces = runPieces(line.runs);
            if (!pieces || pieces->isEmpty())
                return std::nullopt;
            put.block = learnedFormats().block(document, line.opening);
            if (!put.block)
                return std::nullopt;
            std::optional<QList<QTextCharFormat>> formats = piecesFormats(document, line.opening, *put.block, *pieces);
            if (!formats)
                return std::nullopt;
            put.pieces = *std::move(pieces);
            put.formats = *std::move(formats);
        }
        if (!put.block)
            return std::nullopt;
        out.append(std::move(put));
    }
    return out;
}

// The blocks from `first` on keep the glyphs their layouts shape (or stop
// keeping them): set inside an edit block, before the blocks are laid out.
void keepShapesFrom(QTextDocument &document, int first, bool keep)
{
    for (QTextBlock block = document.findBlockByNumber(first); block.isValid(); block = block.next()) {
        if (QTextLayout *layout = block.layout())
            layout->setCacheEnabled(keep);
    }
}

// Takes everything away from the document of `cursor` (inside its edit
// block) and leaves its one block in the formats given.
void emptyInto(QTextCursor &cursor, const QTextBlockFormat &block, const QTextCharFormat &blockChar)
{
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(block);
    cursor.setBlockCharFormat(blockChar);
}

// Puts `lines` in `document` after its first `kept` blocks, which stay as
// they are; with none kept, all it held is taken away first. One change,
// as setting the HTML makes it, with no undo step. With `keepShapes`, the
// lines put keep the glyphs their layouts shape.
void putLines(QTextDocument &document, const QList<LineToPut> &lines, qsizetype kept, bool keepShapes = false)
{
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    // The first line put again goes into the block that held it, emptied,
    // so that the edit begins at that block: begun at the break before it,
    // the edit changed the kept line above too, which was laid out (and
    // its glyphs shaped) again with every line that grew.
    bool intoEmptied = true;
    if (kept == 0) {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
    } else if (kept < document.blockCount()) {
        // With no line to put, the break before the first line taken away
        // goes too, or an empty line would be left at the end.
        const int first = document.findBlockByNumber(int(kept)).position();
        cursor.setPosition(lines.isEmpty() ? first - 1 : first);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else {
        cursor.movePosition(QTextCursor::End);
        intoEmptied = false;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const LineToPut &line = lines[i];
        if (intoEmptied && i == 0) {
            // Each set only when it differs: the block's character format
            // lies on the break before it, and setting it changes the line above.
            if (cursor.blockFormat() != line.block->block)
                cursor.setBlockFormat(line.block->block);
            if (cursor.blockCharFormat() != line.block->blockChar)
                cursor.setBlockCharFormat(line.block->blockChar);
        } else {
            cursor.insertBlock(line.block->block, line.block->blockChar);
        }
        for (qsizetype p = 0; p < line.pieces.size(); ++p)
            cursor.insertText(line.pieces[p].text, line.formats[p]);
    }
    if (keepShapes)
        keepShapesFrom(document, int(kept), true);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
}

// Whether `item` is complete: an edit made from QML keeps the text it is
// given aside until then, its document empty.
struct CompletePeek : QQuickItem
{
    static bool of(const QQuickItem &item)
    {
        // Named through this class, the member may be reached on any item.
        return (item.*(&CompletePeek::isComponentComplete))();
    }
};

bool isComplete(const QQuickItem *item)
{
    return item && CompletePeek::of(*item);
}

// An edit that is not yet complete lays its text out as it completes, at
// the width its document has then: with none, as one unwrapped line, and
// then once more when it gives the document its own width. A wrapping edit
// whose width is already known gives it now, so the text is laid out once.
void wrapAtTargetWidth(QTextDocument &document, const QQuickItem &target)
{
    if (target.property("wrapMode").toInt() == QTextOption::NoWrap || target.width() <= 0)
        return;
    const qreal width =
        target.width() - target.property("leftPadding").toReal() - target.property("rightPadding").toReal();
    if (width > 0 && document.textWidth() != width)
        document.setTextWidth(width);
}

// The holders whose paragraph is held cut, to be joined again when
// assistive technology turns on. Interface thread only.
QSet<GrowingRichText *> &heldInPieces()
{
    static QSet<GrowingRichText *> holders;
    return holders;
}

// Follows assistive technology turning on and off: the platform tells its
// observers, and may not tell anyone else.
class AccessibilityWatch : public QAccessible::ActivationObserver
{
public:
    AccessibilityWatch() : on(QAccessible::isActive()) {}
    void accessibilityActiveChanged(bool active) override
    {
        on = active;
        if (!active)
            return;
        // Joining takes each holder out of the set.
        const QList<GrowingRichText *> holders = heldInPieces().values();
        for (GrowingRichText *holder : holders)
            holder->holdWhole();
    }
    bool on;
};

AccessibilityWatch &accessibilityWatch()
{
    static AccessibilityWatch *const watch = [] {
        auto *observer = new AccessibilityWatch;
        QAccessible::installActivationObserver(observer);
        return observer;
    }();
    return *watch;
}

} // namespace

GrowingRichText::GrowingRichText(QObject *parent) : QObject(parent)
{
    accessibilityWatch();
}

GrowingRichText::~GrowingRichText()
{
    heldInPieces().remove(this);
}

void GrowingRichText::setTarget(QQuickItem *target)
{
    if (target == m_target)
        return;
    disconnect(m_selectionChanges);
    disconnect(m_widthWait);
    m_target = target;
    // The target's properties read or written at every change, found once.
    m_targetText = NamedProperty::find(target, "text");
    m_targetDocument = NamedProperty::find(target, "textDocument");
    m_targetFormat = NamedProperty::find(target, "textFormat");
    m_targetSelectionStart = NamedProperty::find(target, "selectionStart");
    m_targetSelectionEnd = NamedProperty::find(target, "selectionEnd");
    m_targetCursor = NamedProperty::find(target, "cursorPosition");
    m_held.clear();
    m_heldBy.clear();
    m_cutsHeld = 0;
    heldInPieces().remove(this);
    // A text edit tells when its reader's selection changes.
    if (target && target->metaObject()->indexOfSignal("selectedTextChanged()") >= 0)
        m_selectionChanges = connect(target, SIGNAL(selectedTextChanged()), this, SLOT(targetSelectionChanged()));
    emit targetChanged();
    apply();
}

void GrowingRichText::setHtml(const QString &html)
{
    // With a model the text is the model's.
    if (!m_model)
        show(html);
}

void GrowingRichText::show(const QString &html)
{
    if (html == m_html)
        return;
    m_html = html;
    apply();
    emit htmlChanged();
}

void GrowingRichText::setGrowing(bool growing)
{
    if (growing == m_growing)
        return;
    m_growing = growing;
    emit growingChanged();
    // Growing, the last block keeps the glyphs its next layout shapes; done
    // growing, no block keeps them through a later layout (a width change
    // lays every block out again).
    if (QTextDocument *document = targetDocument(); document && document == m_heldBy)
        keepShapesFrom(*document, growing ? document->blockCount() - 1 : 0, growing);
    // Done growing: a paragraph held in pieces is held whole again.
    if (!growing && m_cutsHeld > 0 && m_target)
        setAll(targetDocument());
}

void GrowingRichText::setModel(QAbstractItemModel *model)
{
    if (model == m_model)
        return;
    for (QMetaObject::Connection &c : m_modelChanges)
        disconnect(c);
    m_model = model;
    m_roleId = -1;
    if (model) {
        m_modelChanges[0] = connect(model, &QAbstractItemModel::dataChanged, this, &GrowingRichText::sourceDataChanged);
        // Rows moved or everything anew: read again (the same text read
        // again changes nothing).
        m_modelChanges[1] = connect(model, &QAbstractItemModel::layoutChanged, this, &GrowingRichText::readSource);
        m_modelChanges[2] = connect(model, &QAbstractItemModel::modelReset, this, &GrowingRichText::readSource);
        // Rows added or taken away after this one leave it where it is: an
        // answer's items gain empty ones at their end while it streams, and
        // every text on screen would be read and compared again for each.
        m_modelChanges[3] = connect(model, &QAbstractItemModel::rowsInserted, this, &GrowingRichText::rowsMoved);
        m_modelChanges[4] = connect(model, &QAbstractItemModel::rowsRemoved, this, &GrowingRichText::rowsMoved);
    }
    emit sourceChanged();
    readSource();
}

void GrowingRichText::setRow(int row)
{
    if (row == m_row)
        return;
    m_row = row;
    emit sourceChanged();
    readSource();
}

void GrowingRichText::setRole(const QString &role)
{
    if (role == m_role)
        return;
    m_role = role;
    m_roleId = -1;
    emit sourceChanged();
    readSource();
}

void GrowingRichText::readSource()
{
    if (!m_model)
        return;
    if (m_roleId < 0)
        m_roleId = m_model->roleNames().key(m_role.toUtf8(), -1);
    const QModelIndex at = m_model->index(m_row, 0);
    show(at.isValid() && m_roleId >= 0 ? m_model->data(at, m_roleId).toString() : QString());
}

void GrowingRichText::rowsMoved(const QModelIndex &parent, int first, int /*last*/)
{
    if (!parent.isValid() && first <= m_row)
        readSource();
}

void GrowingRichText::sourceDataChanged(const QModelIndex &first, const QModelIndex &last, const QList<int> &roles)
{
    if (m_row < first.row() || m_row > last.row() || first.parent().isValid())
        return;
    if (m_roleId < 0)
        m_roleId = m_model->roleNames().key(m_role.toUtf8(), -1);
    if (roles.isEmpty() || roles.contains(m_roleId))
        readSource();
}

QStringView GrowingRichText::addedRuns(const QString &before, const QString &now)
{
    if (!before.startsWith(QLatin1StringView("<div")) || !before.endsWith(kClosing) || !now.endsWith(kClosing)
        || now.size() <= before.size())
        return {};
    // The runs before share their text with now up to before's closing tag.
    const QStringView kept = QStringView(before).chopped(kClosing.size());
    if (!QStringView(now).startsWith(kept))
        return {};
    // Their first tag closes where the block opens; it must close in the kept part.
    if (!kept.contains(QLatin1Char('>')))
        return {};
    const QStringView added = QStringView(now).sliced(kept.size(), now.size() - before.size());
    return onlyInlineTags(added) ? added : QStringView();
}

bool GrowingRichText::appendPlain(QTextCursor &cursor, QTextDocument &document, QStringView opening,
                                  QStringView added)
{
    const std::optional<QString> text = plainText(added);
    if (!text)
        return false;
    if (m_plainOpening != opening) {
        // Learned once per block style, from one character read as HTML.
        QTextDocument sample;
        sample.setDefaultFont(document.defaultFont());
        sample.setDefaultStyleSheet(document.defaultStyleSheet());
        sample.setHtml(opening.toString() + QLatin1Char('x') + kClosing);
        const QTextBlock block = sample.begin();
        if (sample.blockCount() != 1 || block.begin().atEnd())
            return false;
        m_plainFormat = block.begin().fragment().charFormat();
        m_plainOpening = opening.toString();
    }
    cursor.insertText(*text, m_plainFormat);
    return true;
}

bool GrowingRichText::appendRuns(QTextDocument &document, QStringView opening, QStringView added)
{
    // Words added at the end leave every line above the last where it is.
    const std::optional<int> cut = lastLineCut(document, added);
    // A held text is never undone: adding to it keeps no undo steps.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    // Moved inside the edit block, the cursor does not ask the line where
    // on it it stands (see cutAt).
    cursor.beginEditBlock();
    if (cut)
        cutAt(cursor, document, *cut);
    cursor.movePosition(QTextCursor::End);
    const bool done = appendPlain(cursor, document, opening, added) || appendStyled(cursor, document, opening, added);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    return done;
}

bool GrowingRichText::setRuns(QTextDocument &document, QStringView html)
{
    const qsizetype open = html.indexOf(QLatin1Char('>'));
    if (!html.startsWith(QLatin1StringView("<div")) || open < 0 || open + 1 > html.size() - kClosing.size()
        || !html.endsWith(kClosing))
        return false;
    const QStringView opening = html.first(open + 1);
    // Only text whose spaces the reader keeps as they are is read here; and
    // a document holding a table or a frame is left to the reader.
    if (opening.indexOf(QLatin1Char('<'), 1) >= 0 || !opening.contains(QLatin1StringView("white-space:pre-wrap;"))
        || !document.rootFrame()->childFrames().isEmpty())
        return false;
    const std::optional<QList<RunPiece>> pieces = runPieces(html.sliced(open + 1).chopped(kClosing.size()));
    if (!pieces)
        return false;
    const BlockFormats *block = learnedFormats().block(document, opening);
    if (!block)
        return false;
    const std::optional<QList<QTextCharFormat>> formats = piecesFormats(document, opening, *block, *pieces);
    if (!formats)
        return false;
    // One change, as setting the HTML makes it: the whole text taken away,
    // the block given its style and the runs added.
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    emptyInto(cursor, block->block, block->blockChar);
    for (qsizetype i = 0; i < pieces->size(); ++i)
        cursor.insertText((*pieces)[i].text, (*formats)[i]);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    return true;
}

namespace {

// Code set whole, its lines keeping the glyphs their layouts shape or not.
bool setCodeLines(QTextDocument &document, QStringView html, bool keepShapes)
{
    const std::optional<QList<CodeLine>> lines = codeLines(html);
    if (!lines || lines->isEmpty() || !document.rootFrame()->childFrames().isEmpty())
        return false;
    const std::optional<QList<LineToPut>> put = linesToPut(document, *lines, 0);
    if (!put)
        return false;
    putLines(document, *put, 0, keepShapes);
    return true;
}

} // namespace

bool GrowingRichText::setLines(QTextDocument &document, QStringView html)
{
    return setCodeLines(document, html, false);
}

bool GrowingRichText::appendStyled(QTextCursor &cursor, QTextDocument &document, QStringView opening,
                                   QStringView added)
{
    // Runs of tags seen before take the formats learned for them.
    const std::optional<QList<RunPiece>> known =
        opening.contains(QLatin1StringView("white-space:pre-wrap;")) ? runPieces(added) : std::nullopt;
    if (known) {
        if (const BlockFormats *block = learnedFormats().block(document, opening)) {
            if (const auto formats = piecesFormats(document, opening, *block, *known)) {
                for (qsizetype i = 0; i < known->size(); ++i)
                    cursor.insertText((*known)[i].text, (*formats)[i]);
                return true;
            }
        }
    }
    // The new runs read on their own, inside the same block: each comes out
    // in the format it has when the whole text is read.
    QTextDocument runs;
    runs.setDefaultFont(document.defaultFont());
    runs.setDefaultStyleSheet(document.defaultStyleSheet());
    runs.setHtml(opening.toString() + added.toString() + kClosing);
    if (runs.blockCount() != 1)
        return false;
    struct Piece
    {
        QString text;
        QTextCharFormat format;
    };
    QList<Piece> pieces;
    for (auto it = runs.begin().begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid())
            continue;
        if (fragment.charFormat().isImageFormat() || fragment.text().contains(QChar::ObjectReplacementCharacter))
            return false;
        pieces.append({fragment.text(), fragment.charFormat()});
    }
    for (const Piece &piece : pieces)
        cursor.insertText(piece.text, piece.format);
    return true;
}

bool GrowingRichText::replaceRuns(QTextDocument &document, QStringView opening)
{
    // Both the text held and the new one are one block of the same style.
    if (!opening.startsWith(QLatin1StringView("<div")) || !m_held.startsWith(opening) || !m_held.endsWith(kClosing)
        || !m_html.endsWith(kClosing))
        return false;
    const QStringView before = QStringView(m_held).chopped(kClosing.size());
    const QStringView now = QStringView(m_html).chopped(kClosing.size());
    const qsizetype same =
        std::mismatch(before.begin(), before.end(), now.begin(), now.end()).first - before.begin();
    const std::optional<RunCut> cut = runCut(before, opening.size(), same);
    // Less than half of it kept: another text (an item handed another
    // row), as cheap to set whole.
    if (!cut || cut->charsBefore == 0 || cut->charsBefore * 2 < cut->chars)
        return false;
    const QStringView added = now.sliced(cut->at);
    if (!onlyInlineTags(added))
        return false;
    // The document holds the characters of the text held, in one block or
    // cut at line starts (each cut one more position): found by block.
    if (document.characterCount() - document.blockCount() != cut->chars)
        return false;
    qsizetype position = -1;
    qsizetype chars = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const qsizetype length = block.length() - 1;
        if (cut->charsBefore <= chars + length) {
            position = block.position() + (cut->charsBefore - chars);
            break;
        }
        chars += length;
    }
    if (position < 0)
        return false;
    // The last line may be cut from those above first when the change
    // comes after its first word: the words before the change, and so
    // where that line starts, stay as they are.
    std::optional<int> lineCut = lastLineCut(document, added);
    if (lineCut && !keepsFirstWord(document, *lineCut, position))
        lineCut.reset();
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (lineCut) {
        cutAt(cursor, document, *lineCut);
        ++position; // past the cut's separator
    }
    cursor.setPosition(int(position));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    const bool done = added.isEmpty() || appendPlain(cursor, document, opening, added)
                      || appendStyled(cursor, document, opening, added);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    // The cuts after the first change went with the runs taken away: only
    // those still in the document are to be joined when its text leaves
    // the view (counting the others, it would not be joined at all).
    forgetCutsTakenAway(document);
    return done;
}

bool GrowingRichText::replaceLines(QTextDocument &document)
{
    // Code: one <p> block per line, every line of the same style; the
    // characters "<p" stand only for a line's start (the code's own are
    // written as entities).
    if (!m_held.startsWith(kLineStart) || !m_html.startsWith(kLineStart) || !m_held.endsWith(kLineEnd)
        || !m_html.endsWith(kLineEnd))
        return false;
    const qsizetype same = std::mismatch(m_held.begin(), m_held.end(), m_html.begin(), m_html.end()).first - m_held.begin();
    // The lines before the one that first differs are kept (at least half
    // of them, or the code is another and set whole).
    const qsizetype from = QStringView(m_held).first(qMin(same + 1, m_held.size())).lastIndexOf(kLineStart);
    const qsizetype kept = QStringView(m_held).first(qMax(qsizetype(0), from)).count(kLineEnd);
    const qsizetype lines = QStringView(m_held).count(kLineEnd);
    if (from <= 0 || kept == 0 || kept * 2 < lines || document.blockCount() != lines)
        return false;
    // The new lines take the formats learned for their style and runs, with
    // nothing read as HTML.
    if (const std::optional<QList<CodeLine>> now = codeLines(m_html);
        now && document.rootFrame()->childFrames().isEmpty()) {
        if (const std::optional<QList<LineToPut>> put = linesToPut(document, *now, kept)) {
            putLines(document, *put, kept, m_growing);
            document.setModified(false);
            return true;
        }
    }
    // The new lines read on their own, after a line of their style (as a
    // first line, an empty one would be dropped): each comes out in the
    // formats it has when the whole code is read.
    const QStringView added = QStringView(m_html).sliced(from);
    const QStringView style = added.first(added.indexOf(QLatin1Char('>')) + 1);
    QTextDocument read;
    read.setDefaultFont(document.defaultFont());
    read.setDefaultStyleSheet(document.defaultStyleSheet());
    read.setHtml(style.toString() + QLatin1Char('x') + kLineEnd + added.toString());
    if (read.blockCount() != added.count(kLineEnd) + 1)
        return false;
    const QTextBlock firstAdded = read.begin().next();
    for (QTextBlock line = firstAdded; line.isValid(); line = line.next()) {
        for (auto it = line.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat()
                || it.fragment().text().contains(QChar::ObjectReplacementCharacter))
                return false;
        }
    }
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(document.findBlockByNumber(int(kept)).position() - 1);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    for (QTextBlock line = firstAdded; line.isValid(); line = line.next()) {
        cursor.insertBlock(line.blockFormat(), line.charFormat());
        for (auto it = line.begin(); !it.atEnd(); ++it)
            cursor.insertText(it.fragment().text(), it.fragment().charFormat());
    }
    if (m_growing)
        keepShapesFrom(document, int(kept), true);
    cursor.endEditBlock();
    document.setUndoRedoEnabled(undo);
    document.setModified(false);
    return true;
}

void GrowingRichText::apply()
{
    if (!m_target)
        return;
    QTextDocument *document = targetDocument();
    // Added only to a document that holds what this object left in it (an
    // edit not yet complete keeps its text aside, its document empty).
    if (document && document == m_heldBy && !document->isEmpty()) {
        keepShapesOfLastBlock(*document);
        const QStringView added = addedRuns(m_held, m_html);
        const QStringView opening = QStringView(m_html).first(m_html.indexOf(QLatin1Char('>')) + 1);
        // Runs added at the end are added; runs changed at the end (a run
        // whose style a later character settled, as a closing mark does)
        // are taken away from where they start and read again: the runs
        // before stay as they are laid out.
        // Code that grew keeps its lines above the first that changed, and
        // has only the lines from there read again.
        if ((!added.isEmpty() && appendRuns(*document, opening, added)) || (added.isEmpty() && replaceRuns(*document, opening))
            || replaceLines(*document)) {
            m_held = m_html;
            ++m_appended;
            return;
        }
    }
    setAll(document);
}

void GrowingRichText::setAll(QTextDocument *document)
{
    // An empty document is written into only once the edit is complete:
    // before, the edit keeps its text aside and sets it when completed.
    const bool heldEmpty = document && document->isEmpty() && m_held.isEmpty() && isComplete(m_target);
    if (!(document && (document == m_heldBy || heldEmpty) && (!document->isEmpty() || heldEmpty)
          && setWhole(*document))) {
        if (document && !isComplete(m_target))
            wrapBeforeComplete(*document);
        NamedProperty::write(m_target, m_targetText, "text", m_html);
    }
    m_held = m_html;
    m_heldBy = document;
    m_cutsHeld = 0;
    heldInPieces().remove(this);
}

void GrowingRichText::wrapBeforeComplete(QTextDocument &document)
{
    wrapAtTargetWidth(document, *m_target);
    // The target's width is often bound after its text: it is given then.
    disconnect(m_widthWait);
    const QPointer<QTextDocument> held(&document);
    m_widthWait = connect(m_target, &QQuickItem::widthChanged, this, [this, held] {
        if (!held || !m_target || isComplete(m_target)) {
            disconnect(m_widthWait);
            return;
        }
        wrapAtTargetWidth(*held, *m_target);
    });
}

std::optional<int> GrowingRichText::lastLineCut(const QTextDocument &document, QStringView added) const
{
    // Cut once the last block wraps over this many lines, as its layout
    // stands before the change: the change lays out the lines above the cut
    // once more, in the block cut from it, and the last line with the new
    // words; every later change lays out only the lines below the cut. Cut
    // later (after the change), the block would be laid out whole with the
    // new words first and its lines again once cut, all in one refresh.
    constexpr int kLinesBeforeCut = 2;
    if (!m_growing)
        return std::nullopt;
    const QTextBlock last = document.lastBlock();
    // Only the layout the block already has is read: none is made here.
    const QTextLayout *lines = last.isValid() ? last.layout() : nullptr;
    if (!lines || lines->lineCount() < kLinesBeforeCut || textCanLeave())
        return std::nullopt;
    // A new block starts a new line at the left edge, with nothing between
    // it and the block above: so does a wrapped line, unless the paragraph
    // has space around it, indents its first line, spaces its lines itself,
    // is aligned other than to the left or runs right to left.
    const QTextBlockFormat format = last.blockFormat();
    const Qt::Alignment align = (format.hasProperty(QTextFormat::BlockAlignment) ? format.alignment()
                                                                                  : document.defaultTextOption().alignment())
                                & Qt::AlignHorizontal_Mask;
    if (format.topMargin() != 0 || format.bottomMargin() != 0 || format.textIndent() != 0
        || format.lineHeightType() != QTextBlockFormat::SingleHeight || format.layoutDirection() == Qt::RightToLeft
        || (align != 0 && align != Qt::AlignLeft && align != Qt::AlignLeading))
        return std::nullopt;
    const QString text = last.text();
    const int start = lines->lineAt(lines->lineCount() - 1).textStart();
    // A line that starts after a line break or beside a picture is left;
    // so is text that may run right to left, now or with what is added.
    if (start <= 0 || start >= text.size() || text[start - 1] == QChar::LineSeparator
        || text.contains(QChar::ObjectReplacementCharacter) || mayRunRightToLeft(text) || mayRunRightToLeft(added))
        return std::nullopt;
    // The spaces the line above ends with are drawn at a line's end in the
    // paragraph and at the block's end once cut: the same only when nothing
    // is drawn under, over or through them (inline code's background, a
    // link's underline).
    if (!bareLineEnd(last, start))
        return std::nullopt;
    // Each block takes its direction from its first letter that has one:
    // both parts must start as the paragraph does, left to right, whatever
    // is added later.
    if (!holdsLeftToRight(QStringView(text).first(start)) || !holdsLeftToRight(QStringView(text).sliced(start)))
        return std::nullopt;
    return last.position() + start;
}

bool GrowingRichText::keepsFirstWord(const QTextDocument &document, int cut, qsizetype change)
{
    // Where a line starts follows from the text above it and its first
    // word (whether that fits on the line above): a space and a character
    // after it, both before the change, end that word where it ended.
    const QTextBlock last = document.lastBlock();
    if (cut <= last.position() || change <= cut || change > last.position() + last.length() - 1)
        return false;
    const QString text = last.text();
    const QStringView kept = QStringView(text).sliced(cut - last.position(), change - cut);
    const qsizetype space = kept.indexOf(QLatin1Char(' '));
    return space >= 0 && space + 1 < kept.size() && kept[space + 1] != QLatin1Char(' ');
}

void GrowingRichText::cutAt(QTextCursor &cursor, QTextDocument &document, int position)
{
    // Inside an edit block a cursor that is moved, or that starts a block,
    // does not work out where on its line it stands: outside, both asked
    // the line for it, which shaped the line's glyphs again.
    const QTextBlock last = document.lastBlock();
    cursor.setPosition(position);
    cursor.insertBlock(last.blockFormat(), last.charFormat());
    keepShapesOfLastBlock(document);
    ++m_cutsHeld;
    ++m_cuts;
    heldInPieces().insert(this);
}

void GrowingRichText::keepShapesOfLastBlock(QTextDocument &document)
{
    // The block that grows is laid out again at every change, and a layout
    // throws its shaped glyphs away when it ends unless it keeps them; the
    // frame after it shaped the same characters again to draw them. Kept,
    // the frame draws the glyphs the layout shaped. A block that stops
    // growing keeps them too once drawn (drawing shapes and keeps them), so
    // the growing block holds nothing more than it would once drawn.
    keepShapesFrom(document, document.blockCount() - 1, m_growing);
}

void GrowingRichText::forgetCutsTakenAway(const QTextDocument &document)
{
    // The paragraph is one block but for its cuts.
    m_cutsHeld = qMin(m_cutsHeld, document.blockCount() - 1);
    if (m_cutsHeld == 0)
        heldInPieces().remove(this);
}

bool GrowingRichText::textCanLeave() const
{
    return QAccessible::isActive() || accessibilityWatch().on
           || (m_target && targetSelects());
}

void GrowingRichText::targetSelectionChanged()
{
    if (m_cutsHeld > 0 && textCanLeave())
        holdWhole();
}

void GrowingRichText::holdWhole()
{
    QTextDocument *document = m_cutsHeld > 0 ? targetDocument() : nullptr;
    if (document && document == m_heldBy && document->blockCount() > m_cutsHeld) {
        // Each cut started a block with the format of the one it was cut
        // from: taking its separator away leaves the characters, their
        // formats and the block as they were before the cut. The target's
        // cursors follow the characters.
        const bool undo = document->isUndoRedoEnabled();
        document->setUndoRedoEnabled(false);
        QTextCursor cursor(document);
        cursor.beginEditBlock();
        for (; m_cutsHeld > 0; --m_cutsHeld) {
            cursor.setPosition(document->lastBlock().position());
            cursor.deletePreviousChar();
        }
        cursor.endEditBlock();
        document->setUndoRedoEnabled(undo);
        document->setModified(false);
    }
    m_cutsHeld = 0;
    heldInPieces().remove(this);
}

QTextDocument *GrowingRichText::targetDocument() const
{
    auto *quick = NamedProperty::read(m_target, m_targetDocument, "textDocument").value<QQuickTextDocument *>();
    return quick ? quick->textDocument() : nullptr;
}

bool GrowingRichText::targetSelects() const
{
    return NamedProperty::read(m_target, m_targetSelectionStart, "selectionStart")
           != NamedProperty::read(m_target, m_targetSelectionEnd, "selectionEnd");
}

bool GrowingRichText::setWhole(QTextDocument &document)
{
    // The edit's own text property would first write out the text it holds
    // as HTML, to compare it with the new one (its copy goes stale at every
    // change): for an item handed to another row, a paragraph whose last
    // run changed its style or code that grew, a whole extra pass over the
    // old text. The edit's own path is kept where it does more than read the
    // HTML: a text with pictures (it drops the ones loaded), a text that
    // becomes long enough for the edit to draw only the part in view or
    // stops being so (it decides as the text is set), a selection the
    // reader holds.
    constexpr qsizetype kLongText = 10000;
    if ((m_html.size() > kLongText) != (m_held.size() > kLongText) || m_html.contains(QLatin1StringView("<img"))
        || (m_html.isEmpty() && m_held.contains(QLatin1StringView("<img")))
        || NamedProperty::read(m_target, m_targetFormat, "textFormat").toInt() != Qt::RichText || targetSelects())
        return false;
    if (m_html.isEmpty()) {
        // Emptied (a slot let go, a text shown empty for a moment while its
        // item takes another look): everything taken away, and the block
        // left in the formats an empty text has, with nothing of what it
        // held written out as HTML first to be compared.
        const bool undo = document.isUndoRedoEnabled();
        document.setUndoRedoEnabled(false);
        QTextCursor cursor(&document);
        cursor.beginEditBlock();
        emptyInto(cursor, QTextBlockFormat(), QTextCharFormat());
        cursor.endEditBlock();
        document.setUndoRedoEnabled(undo);
        document.setModified(false);
        return true;
    }
    // One change, as the edit makes it: no undo step, not modified. A
    // paragraph's runs are set from formats learned for their tags, with
    // nothing read as HTML.
    // Set whole, a growing text's blocks keep the glyphs their layouts
    // shape, as they do when added to: a paragraph's runs go into the block
    // the document already holds, code's lines into blocks made for them.
    keepShapesFrom(document, 0, m_growing);
    if (!setRuns(document, m_html) && !setCodeLines(document, m_html, m_growing))
        document.setHtml(m_html);
    document.setModified(false);
    cursorToStart();
    return true;
}

void GrowingRichText::cursorToStart()
{
    // Everything was put in at the edit's own cursor, which went along with
    // each character and stood at the end: every word added later moved it
    // again, and the edit worked out anew where its cursor is drawn and told
    // its watchers, at every refresh of a growing text. Set whole by the
    // edit itself, the text leaves the cursor at its start, and so it is
    // left here (the reader holds no selection: see setWhole).
    if (NamedProperty::read(m_target, m_targetCursor, "cursorPosition").toInt() != 0)
        NamedProperty::write(m_target, m_targetCursor, "cursorPosition", 0);
}
