#include "oru/Interface/Answer/MarkdownAnswerModel.h"

#include "oru/Interface/Answer/AnswerFontWarmup.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/NamedProperty.h"
#include "oru/Interface/Answer/OruCodeBlock.h"
#include "oru/Interface/Answer/OruSyntaxHighlighter.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <QJSValue>
#include <QQmlEngine>

namespace {

constexpr int kMaxLayoutDepth = 8; // deeper containers draw at the eighth level's indentation

enum RunFlag { Strong = 1, Emphasis = 2, Strike = 4, Code = 8, Link = 16 };

QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

qsizetype commonContainers(const MarkdownBlock &a, const MarkdownBlock &b)
{
    qsizetype n = 0;
    const qsizetype limit = qMin(a.containers.size(), b.containers.size());
    while (n < limit && a.containers[n] == b.containers[n])
        ++n;
    return n;
}

// Answers whose height goes out once, as the next frame of any window is
// asked to be drawn (its update request arrives, before the frame lays its
// items out), at the event loop's own level. A call queued by the same turn
// may otherwise run only after that frame, which then shows what the call
// would have changed. Watching from its first use on, so that no watch is
// added or taken away while the application hands an event to its watchers.
class BeforeNextFrame : public QObject
{
public:
    static void add(MarkdownAnswerModel *answer)
    {
        static QPointer<BeforeNextFrame> shared;
        if (!shared) {
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            shared = new BeforeNextFrame(application);
            application->installEventFilter(shared);
        }
        for (const QPointer<MarkdownAnswerModel> &waiting : std::as_const(shared->m_answers))
            if (waiting == answer)
                return;
        shared->m_answers.append(answer);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest && !m_answers.isEmpty() && watched->isWindowType()) {
            const QList<QPointer<MarkdownAnswerModel>> answers = std::exchange(m_answers, {});
            for (const QPointer<MarkdownAnswerModel> &answer : answers)
                if (answer)
                    answer->announceHeightNow();
        }
        return false;
    }

private:
    using QObject::QObject;
    QList<QPointer<MarkdownAnswerModel>> m_answers;
};

} // namespace

struct MarkdownAnswerModel::Cache
{
    // The block's look (font, colour, marker), which its kind, level, list
    // marker and containers decide; kept while only its content changes.
    bool styled = false;
    AnswerResolvedFont resolved;
    QFont font;
    QColor textColor;
    MarkdownListMarker marker;
    // The styles of its kinds of runs on its font (see inlineHtml): worked
    // out again at every change of a growing paragraph, each the same.
    QHash<int, QString> runStyles;
    // What is drawn from its content.
    bool filled = false;
    QString html;
    QString codeHtml;
    QString imageSource;
};

MarkdownAnswerModel::MarkdownAnswerModel(QObject *parent) : QAbstractListModel(parent)
{
    QQmlEngine::setObjectOwnership(&m_seenRows, QQmlEngine::CppOwnership);
    rebuildTheme();
}

MarkdownAnswerModel::~MarkdownAnswerModel()
{
    dropTables(0);
}

int MarkdownAnswerModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QHash<int, QByteArray> MarkdownAnswerModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {VisibleRole, "shown"},
        {GapRole, "gap"},
        {IndentRole, "indent"},
        {QuoteBarsRole, "quoteBars"},
        {MarkerRole, "marker"},
        {RichTextRole, "richText"},
        {FontRole, "blockFont"},
        {TextColorRole, "textColor"},
        {HeadingLevelRole, "headingLevel"},
        {CodeRole, "code"},
        {CodeInfoRole, "codeInfo"},
        {CodeHtmlRole, "codeHtml"},
        {ImageSourceRole, "imageSource"},
        {ImageAltRole, "imageAlt"},
        {TableRole, "table"},
    };
}

QVariant MarkdownAnswerModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_blocks.size())
        return {};
    const qsizetype row = index.row();
    const MarkdownBlock &block = m_blocks[row];
    switch (role) {
    case KindRole: return markdownBlockKindName(block.kind);
    case VisibleRole:
        return block.kind != MarkdownBlock::Kind::image || !cacheFor(row).imageSource.isEmpty();
    case GapRole: return gapAbove(row);
    case IndentRole: return indentOf(row);
    case QuoteBarsRole: return QVariant::fromValue(quoteBarsFor(row));
    case MarkerRole: return QVariant::fromValue(cacheFor(row).marker);
    case RichTextRole: return cacheFor(row).html;
    case FontRole: return cacheFor(row).font;
    case TextColorRole: return cacheFor(row).textColor;
    case HeadingLevelRole: return block.level;
    case CodeRole: return block.literal;
    case CodeInfoRole: return block.info ? QVariant(*block.info) : QVariant();
    case CodeHtmlRole: return cacheFor(row).codeHtml;
    case ImageSourceRole: return cacheFor(row).imageSource;
    case ImageAltRole: return block.imageAlt;
    case TableRole:
        return QVariant::fromValue(block.kind == MarkdownBlock::Kind::table ? tableAt(row) : nullptr);
    default: return {};
    }
}

// ---------------------------------------------------------------- inputs

void MarkdownAnswerModel::setProse(const QString &prose)
{
    m_proseFromStream = false;
    takeProse(prose, -1);
}

void MarkdownAnswerModel::takeProse(const QString &prose, qsizetype kept)
{
    kept = qMin(kept, qMin(prose.size(), m_prose.size()));
    const bool same = (kept == prose.size() && kept == m_prose.size()) || prose == m_prose;
    if (same && !m_preparer.prepared().isNull())
        return;
    // What is kept of the prose since the preparer last saw it: the least of
    // what each change since then kept.
    m_proseKept = kept < 0 || m_proseKept < 0 ? -1 : qMin(kept, m_proseKept);
    m_prose = prose;
    reparse();
    emit proseChanged();
}

void MarkdownAnswerModel::setStream(QObject *stream)
{
    if (stream == m_stream)
        return;
    if (m_streamConnection)
        disconnect(m_streamConnection);
    m_stream = stream;
    if (auto *text = qobject_cast<StreamingAnswerText *>(stream)) {
        // What the stream says it kept is of the text it showed before, which
        // is the prose here only when the prose last came from it.
        m_streamConnection = connect(text, &StreamingAnswerText::shownChanged, this, [this, text] {
            const qsizetype kept = m_proseFromStream ? text->shownKept() : -1;
            m_proseFromStream = true;
            takeProse(text->shown(), kept);
        });
        m_proseFromStream = true;
        takeProse(text->shown(), -1);
    }
    emit streamChanged();
}

bool MarkdownAnswerModel::answerBegun() const
{
    if (!m_prose.isEmpty())
        return true;
    const auto *text = qobject_cast<const StreamingAnswerText *>(m_stream.data());
    return text && text->hasContent();
}

void MarkdownAnswerModel::setSources(const QList<CitationSource> &sources)
{
    if (sources == m_sources)
        return;
    m_sources = sources;
    emit sourcesChanged();
}

QVariant MarkdownAnswerModel::sourcesVariant() const
{
    QVariantList list;
    for (const CitationSource &s : m_sources)
        list.append(QVariantMap{{QStringLiteral("n"), s.n}, {QStringLiteral("url"), s.url}});
    return list;
}

void MarkdownAnswerModel::setSourcesVariant(const QVariant &sources)
{
    QList<CitationSource> out;
    QVariant value = sources;
    if (value.canConvert<QJSValue>())
        value = value.value<QJSValue>().toVariant();
    for (const QVariant &item : value.toList()) {
        CitationSource s;
        if (QObject *object = item.value<QObject *>()) {
            s.n = object->property("n").toInt();
            s.url = object->property("url").toString();
        } else {
            const QVariantMap map = item.toMap();
            s.n = map.value(QStringLiteral("n")).toInt();
            s.url = map.value(QStringLiteral("url")).toString();
        }
        out.append(s);
    }
    setSources(out);
}

void MarkdownAnswerModel::setIsStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    // The rows being made at the end count in the height again.
    announceHeight();
    if (streaming) {
        m_noRowsAheadAbove = true;
        warmFontsAhead();
    } else if (m_noRowsAheadAbove) {
        AnswerPlatform::shared().afterOnce(kSpareDelayMs, this, m_rowsAheadAbovePending, [this] {
            if (m_streaming)
                return;
            m_noRowsAheadAbove = false;
            chooseSeenRows();
        });
    }
    emit isStreamingChanged();
    emit animationChanged();
}

void MarkdownAnswerModel::setSystemFace(bool systemFace)
{
    if (systemFace == m_systemFace)
        return;
    m_systemFace = systemFace;
    rebuildTheme();
}

void MarkdownAnswerModel::setBodySize(double size)
{
    if (size <= 0 || qFuzzyCompare(size, m_bodySize))
        return;
    m_bodySize = size;
    rebuildTheme();
}

void MarkdownAnswerModel::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    emit compactChanged();
    reparse();
}

void MarkdownAnswerModel::setReduceMotion(bool reduce)
{
    if (reduce == m_reduceMotion)
        return;
    m_reduceMotion = reduce;
    emit animationChanged();
}

void MarkdownAnswerModel::setOfflineImages(bool offline)
{
    if (offline == m_offlineImages)
        return;
    m_offlineImages = offline;
    if (offline) {
        m_inlineImages = std::make_shared<OfflineMarkdownImages::Inline>();
        m_blockImages = std::make_shared<OfflineMarkdownImages::Block>();
    } else {
        m_inlineImages.reset();
        m_blockImages.reset();
    }
    emit offlineImagesChanged();
    restyleAll();
}

void MarkdownAnswerModel::setInlineImageProvider(std::shared_ptr<const MarkdownInlineImageProvider> provider)
{
    m_inlineImages = std::move(provider);
    restyleAll();
}

void MarkdownAnswerModel::setBlockImageProvider(std::shared_ptr<const MarkdownBlockImageProvider> provider)
{
    m_blockImages = std::move(provider);
    restyleAll();
}

void MarkdownAnswerModel::setPalette(QObject *palette)
{
    if (palette == m_palette)
        return;
    if (m_paletteConnection)
        disconnect(m_paletteConnection);
    m_palette = palette;
    if (palette) {
        if (auto *kit = qobject_cast<KitPaletteObject *>(palette))
            m_paletteConnection = connect(kit, &KitPaletteObject::colorsChanged, this, [this] { restyleAll(); });
    }
    emit paletteChanged();
    restyleAll();
}

void MarkdownAnswerModel::setTextScale(double scale)
{
    if (scale <= 0 || qFuzzyCompare(scale, m_textScale))
        return;
    m_textScale = scale;
    rebuildTheme();
}

// ---------------------------------------------------------------- colours and theme

bool MarkdownAnswerModel::dark() const
{
    if (auto *kit = qobject_cast<KitPaletteObject *>(m_palette.data()))
        return kit->dark();
    return m_palette ? m_palette->property("dark").toBool() : false;
}

QColor MarkdownAnswerModel::color(const QString &name) const
{
    if (auto *kit = qobject_cast<KitPaletteObject *>(m_palette.data()))
        return kit->color(name);
    if (m_palette) {
        const QVariant v = m_palette->property(name.toLatin1().constData());
        if (v.canConvert<QColor>())
            return v.value<QColor>();
    }
    if (const auto role = paletteRoleFromName(name))
        return paletteColor(*role, false);
    if (const auto kit = kitColorFromName(name))
        return kitColor(*kit, false);
    return QColor();
}

void MarkdownAnswerModel::rebuildTheme()
{
    m_theme = answerThemeFor(m_systemFace, m_bodySize);
    emit themeChanged();
    restyleAll();
}

void MarkdownAnswerModel::restyleAll()
{
    for (auto &c : m_cache)
        c.reset();
    for (auto it = m_tables.keyBegin(); it != m_tables.keyEnd(); ++it)
        fillTable(*it, true);
    emit lookChanged();
    forgetHeights();
    if (!m_blocks.isEmpty()) {
        emit dataChanged(index(0), index(int(m_blocks.size()) - 1));
        m_seenRows.allChanged();
    }
    updateLayout();
}

QVariantMap MarkdownAnswerModel::look() const
{
    const double s = m_textScale;
    AnswerResolvedFont codeFont;
    codeFont.brand = true;
    codeFont.monospaced = true;
    codeFont.size = codeTheme().fontSize;
    const AnswerResolvedFont base = m_theme.resolve({});
    QColor selection = color(QStringLiteral("accent"));
    selection.setAlphaF(0.3);
    return {
        {QStringLiteral("textColor"), color(base.foreground.value_or(QStringLiteral("ink")))},
        {QStringLiteral("selectionColor"), selection},
        {QStringLiteral("codeFont"), codeFont.toFont(s)},
        {QStringLiteral("codeTextColor"), color(base.foreground.value_or(QStringLiteral("ink")))},
        {QStringLiteral("codeHeaderFont"), kitBrandFont(11, KitWeight::semibold).toFont(s)},
        {QStringLiteral("codeHeaderInk"), color(QStringLiteral("inkFaint"))},
        {QStringLiteral("codeHeaderBackground"), color(QStringLiteral("surface"))},
        {QStringLiteral("codeBackground"), color(QStringLiteral("sheet"))},
        {QStringLiteral("codeBorder"), color(QStringLiteral("line"))},
        {QStringLiteral("codeBorderWidth"), 1.0},
        {QStringLiteral("codeRadius"), 10.0 * s},
        {QStringLiteral("codePadding"), 12.0 * s},
        {QStringLiteral("codeHeaderPadding"), 12.0 * s},
        {QStringLiteral("minimumHit"), 44.0},
        {QStringLiteral("quoteBarWidth"), m_theme.quoteBarWidth * s},
        {QStringLiteral("quoteBarColor"), color(m_theme.quoteBar)},
        {QStringLiteral("ruleColor"), color(m_theme.ruleColor)},
        {QStringLiteral("ruleThickness"), m_theme.ruleThickness},
        {QStringLiteral("taskDoneColor"), color(m_theme.taskDone)},
        {QStringLiteral("taskOpenColor"), color(m_theme.taskOpen)},
    };
}

// ---------------------------------------------------------------- parsing

void MarkdownAnswerModel::componentComplete()
{
    m_building = false;
    reparse();
    warmFontsAhead();
}

void MarkdownAnswerModel::warmFontsAhead()
{
    // An answer on its way with nothing of it shown yet: a question was just
    // sent, and its answer's fonts are made while it waits (a view made
    // for an answer already under way shows its text at once, or by its
    // next refresh).
    if (m_streaming && !m_building && !answerBegun())
        AnswerFontWarmup::warmFor(*this);
}

void MarkdownAnswerModel::reparse()
{
    if (m_building)
        return;
    // Only a change of text already on screen animates, never the first text.
    const bool hadRows = !m_blocks.isEmpty();
    if (hadRows != m_populated) {
        m_populated = hadRows;
        emit animationChanged();
    }
    // The prepared text is held by the preparer alone while it changes it,
    // so a streamed answer's text grows in place rather than being copied
    // whole on every refresh; the parser is told how much of it was kept.
    m_parser.releaseText();
    m_preparer.update(m_prose, m_compact, m_proseKept);
    m_proseKept = m_prose.size();
    // The preparer knows how much of its text it left as it was: the parser
    // need not compare it.
    // The part the preparer parsed, when its text came out as it went in, is
    // read from the document it made: one parse of the new text, not two.
    qsizetype parsedFrom = -1;
    MarkdownParse::NodePtr parsed = m_preparer.takeParsedTail(&parsedFrom);
    const qsizetype first =
        m_parser.update(m_preparer.prepared(), m_preparer.reusedChars(), parsedFrom, std::move(parsed));
    applyBlocks(m_parser.blocks(), first);
}

// The roles of a row whose block went from `was` to `now` that may show
// something different, judged from the block alone. Its gap and quote bars,
// which also depend on the row above, are compared separately.
QList<int> MarkdownAnswerModel::contentRolesChanged(const MarkdownBlock &was, const MarkdownBlock &now)
{
    // Kind, level and containers decide the fonts, markers and everything
    // drawn from them: the whole row is new.
    if (!sameLook(was, now))
        return allRoles();
    QList<int> roles;
    if (was.inlines != now.inlines || was.literal != now.literal)
        roles << RichTextRole;
    if (was.literal != now.literal)
        roles << CodeRole << CodeHtmlRole;
    if (was.info != now.info)
        roles << CodeInfoRole << CodeHtmlRole;
    if (was.table != now.table)
        roles << TableRole;
    if (was.imageSource != now.imageSource)
        roles << ImageSourceRole << VisibleRole;
    if (was.imageAlt != now.imageAlt)
        roles << ImageAltRole;
    std::sort(roles.begin(), roles.end());
    roles.erase(std::unique(roles.begin(), roles.end()), roles.end());
    return roles;
}

bool MarkdownAnswerModel::sameLook(const MarkdownBlock &was, const MarkdownBlock &now)
{
    return was.kind == now.kind && was.level == now.level && was.containers == now.containers
           && was.marker == now.marker && was.number == now.number;
}

QList<int> MarkdownAnswerModel::allRoles()
{
    QList<int> roles;
    for (int role = KindRole; role <= TableRole; ++role)
        roles << role;
    return roles;
}

// Takes the blocks of a new text. Rows before `firstChanged` are known to be
// unchanged. Each changed row is reported with the roles that changed, the
// row below it too when its gap or quote bars moved, and rows gained or lost
// at the end are inserted or removed: a view redraws only what changed and
// never rebuilds the whole answer.
void MarkdownAnswerModel::applyBlocks(QList<MarkdownBlock> newBlocks, qsizetype firstChanged)
{
    // Read only: the list is the parser's own, shared; writing through it
    // would copy every block of the answer on every refresh.
    const QList<MarkdownBlock> &blocks = newBlocks;
    const qsizetype oldCount = m_blocks.size();
    const qsizetype newCount = blocks.size();
    const qsizetype overlap = qMin(oldCount, newCount);
    firstChanged = qBound(qsizetype(0), firstChanged, overlap);
    // The height waits for rows being made until the next change at most
    // (see contentHeight): rows still not measured by then count at their
    // estimates, so that a row whose item never reports cannot hold it.
    m_countedRows = qMax(m_countedRows, oldCount);
    if (m_cache.size() != oldCount)
        m_cache.resize(oldCount);

    struct Change
    {
        qsizetype row;
        QList<int> roles;
        double gap = 0;
        MarkdownQuoteBars bars;
    };
    // Rows whose blocks differ, and the row below each (its gap and bars
    // are measured from the row above), with their spacing before the change.
    QList<Change> changes;
    for (qsizetype i = firstChanged; i < overlap; ++i) {
        if (m_blocks.at(i) == blocks.at(i))
            continue;
        for (qsizetype row : {i, i + 1}) {
            if (row >= overlap || (!changes.isEmpty() && changes.last().row >= row))
                continue;
            changes.append({row, {}, gapAbove(row), quoteBarsFor(row)});
        }
    }

    if (newCount < oldCount) {
        m_seenRows.answerRowsRemoving(newCount);
        beginRemoveRows(QModelIndex(), int(newCount), int(oldCount - 1));
        m_blocks.resize(newCount);
        m_cache.resize(newCount);
        dropTables(newCount);
        m_heights.resize(newCount);
        endRemoveRows();
        staleFrom(newCount);
    }
    for (Change &change : changes) {
        const qsizetype row = change.row;
        if (!(m_blocks[row] == blocks[row])) {
            change.roles = contentRolesChanged(m_blocks[row], blocks[row]);
            const bool lookKept = sameLook(m_blocks[row], blocks[row]);
            m_blocks[row] = blocks[row];
            if (!lookKept) {
                m_cache[row].reset();
            } else if (!change.roles.isEmpty() && m_cache[row]) {
                // Only the content changed (the growing end of a streaming
                // answer, at every refresh): the block's look is kept, and
                // only what is drawn from its content is made again.
                auto kept = std::make_shared<Cache>();
                kept->styled = m_cache[row]->styled;
                kept->resolved = m_cache[row]->resolved;
                kept->font = m_cache[row]->font;
                kept->textColor = m_cache[row]->textColor;
                kept->marker = m_cache[row]->marker;
                kept->runStyles = m_cache[row]->runStyles;
                m_cache[row] = std::move(kept);
            }
            // A table kept for the row takes the new text in place.
            if (m_tables.contains(row)) {
                if (blocks[row].kind == MarkdownBlock::Kind::table)
                    fillTable(row, false);
                else
                    dropTables(row, row);
            }
        }
    }
    for (Change &change : changes) {
        if (gapAbove(change.row) != change.gap && !change.roles.contains(GapRole))
            change.roles << GapRole;
        if (quoteBarsFor(change.row) != change.bars && !change.roles.contains(QuoteBarsRole))
            change.roles << QuoteBarsRole;
    }
    // One signal per run of neighbouring rows with the same changed roles.
    for (qsizetype i = 0; i < changes.size();) {
        qsizetype j = i;
        while (j + 1 < changes.size() && changes[j + 1].row == changes[j].row + 1
               && changes[j + 1].roles == changes[i].roles)
            ++j;
        if (!changes[i].roles.isEmpty()) {
            emit dataChanged(index(int(changes[i].row)), index(int(changes[j].row)), changes[i].roles);
            m_seenRows.answerRowsChanged(changes[i].row, changes[j].row, changes[i].roles);
            // What was measured for these rows stays as their estimate until measured again.
            for (qsizetype row = changes[i].row; row <= changes[j].row; ++row) {
                m_heights[row].known = false;
                m_heights[row].estimate = -1;
            }
            staleFrom(changes[i].row);
        }
        i = j + 1;
    }
    if (newCount > oldCount) {
        // Rows added to text already on screen fade in when they are first shown.
        m_newRowsFrom = animateInsertions() ? int(oldCount) : std::numeric_limits<int>::max();
        m_addedFrom = qMin(m_addedFrom, oldCount);
        beginInsertRows(QModelIndex(), int(oldCount), int(newCount - 1));
        for (qsizetype i = oldCount; i < newCount; ++i)
            m_blocks.append(blocks[i]);
        m_cache.resize(newCount);
        m_heights.resize(newCount);
        endInsertRows();
        staleFrom(oldCount);
    }
    if (newCount != oldCount)
        emit countChanged();
    updateLayout();

    const qsizetype firstRow = changes.isEmpty() ? overlap : changes.first().row;
    emit blocksUpdated(int(firstRow < overlap || newCount != oldCount ? firstRow : newCount));
}

// ---------------------------------------------------------------- layout

double MarkdownAnswerModel::gapAbove(qsizetype row) const
{
    if (row <= 0 || row >= m_blocks.size())
        return 0;
    const MarkdownBlock &prev = m_blocks[row - 1];
    const MarkdownBlock &cur = m_blocks[row];
    const AnswerTheme &t = m_theme;

    auto styleOf = [&t](const MarkdownBlock &b) -> const AnswerBlockStyle & {
        switch (b.kind) {
        case MarkdownBlock::Kind::heading: return t.headings[size_t(qBound(1, b.level, 6) - 1)];
        case MarkdownBlock::Kind::codeBlock: return t.codeBlock;
        case MarkdownBlock::Kind::table: return t.table;
        case MarkdownBlock::Kind::thematicBreak: return t.thematicBreak;
        case MarkdownBlock::Kind::image: return t.image;
        default: return t.paragraph;
        }
    };
    auto bottom = [&](const MarkdownBlock &b) {
        const bool flowing = b.kind == MarkdownBlock::Kind::paragraph || b.kind == MarkdownBlock::Kind::html
                             || b.kind == MarkdownBlock::Kind::image;
        if (flowing && b.inTightList())
            return 0.0;
        return styleOf(b).marginBottom;
    };
    auto top = [&](const MarkdownBlock &b) {
        double v = t.blockTop(styleOf(b));
        if (b.marker != MarkdownBlock::Marker::none)
            v = qMax(v, t.blockTop(t.listItem));
        return v;
    };

    double gap = qMax(bottom(prev), top(cur));
    const qsizetype common = commonContainers(prev, cur);
    for (qsizetype i = common; i < prev.containers.size(); ++i) {
        if (prev.containers[i].kind == MarkdownContainer::Kind::list)
            gap = qMax(gap, t.list.marginBottom);
        else if (prev.containers[i].kind == MarkdownContainer::Kind::quote)
            gap = qMax(gap, t.blockquote.marginBottom);
    }
    return gap * m_textScale;
}

double MarkdownAnswerModel::indentOf(qsizetype row) const
{
    if (row < 0 || row >= m_blocks.size())
        return 0;
    double x = 0;
    int depth = 0;
    for (const MarkdownContainer &c : m_blocks[row].containers) {
        if (c.kind == MarkdownContainer::Kind::item)
            continue;
        if (++depth > kMaxLayoutDepth)
            break;
        x += c.kind == MarkdownContainer::Kind::quote ? m_theme.quotePadding : m_theme.listIndent;
    }
    return x * m_textScale;
}

MarkdownQuoteBars MarkdownAnswerModel::quoteBarsFor(qsizetype row) const
{
    MarkdownQuoteBars bars;
    const MarkdownBlock &block = m_blocks[row];
    const qsizetype shared = row > 0 ? commonContainers(m_blocks[row - 1], block) : 0;
    const double gap = gapAbove(row);
    double x = 0;
    int depth = 0;
    for (qsizetype i = 0; i < block.containers.size(); ++i) {
        const MarkdownContainer &c = block.containers[i];
        if (c.kind == MarkdownContainer::Kind::item)
            continue;
        if (++depth > kMaxLayoutDepth)
            break;
        if (c.kind == MarkdownContainer::Kind::quote) {
            // A quote's bar runs through the space between two of its blocks.
            bars.x.append(x * m_textScale);
            bars.top.append(i < shared ? 0.0 : gap);
            x += m_theme.quotePadding;
        } else {
            x += m_theme.listIndent;
        }
    }
    return bars;
}

QList<const AnswerTextStyle *> MarkdownAnswerModel::contentChain(const MarkdownBlock &block) const
{
    QList<const AnswerTextStyle *> chain;
    if (block.quoteDepth() > 0)
        chain.append(&m_theme.blockquote.text);
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
        chain.append(&m_theme.headings[size_t(qBound(1, block.level, 6) - 1)].text);
        break;
    case MarkdownBlock::Kind::paragraph:
    case MarkdownBlock::Kind::html:
        chain.append(&m_theme.paragraph.text);
        break;
    default:
        break;
    }
    return chain;
}

AnswerResolvedFont MarkdownAnswerModel::blockFont(const MarkdownBlock &block) const
{
    AnswerResolvedFont font = m_theme.resolve({});
    for (const AnswerTextStyle *style : contentChain(block))
        applyAnswerTextStyle(font, *style);
    return font;
}

QString MarkdownAnswerModel::inlineHtml(const QList<MarkdownInline> &runs, const AnswerResolvedFont &blockFont,
                                        double lineSpacing, QHash<int, QString> *styles) const
{
    const auto colorFn = [this](const QString &name) { return color(name); };
    QHash<int, QString> own;
    QHash<int, QString> &css = styles ? *styles : own;
    auto cssFor = [&](int flags) -> const QString & {
        auto it = css.find(flags);
        if (it != css.end())
            return *it;
        ++m_runStylesWorkedOut;
        AnswerResolvedFont f = blockFont;
        if (flags & Strong)
            applyAnswerTextStyle(f, m_theme.strong);
        if (flags & Emphasis)
            applyAnswerTextStyle(f, m_theme.emphasis);
        if (flags & Strike)
            applyAnswerTextStyle(f, m_theme.strikethrough);
        if (flags & Code)
            applyAnswerTextStyle(f, m_theme.inlineCode);
        if (flags & Link)
            applyAnswerTextStyle(f, m_theme.link);
        return *css.insert(flags, f.cssOver(&blockFont, m_textScale, colorFn));
    };

    QString out = QStringLiteral("<div style=\"white-space:pre-wrap;");
    if (lineSpacing > 0)
        out += QStringLiteral("line-height:%1px;-qt-line-height-type:line-distance;").arg(lineSpacing, 0, 'f', 2);
    out += QStringLiteral("\">");
    for (const MarkdownInline &run : runs) {
        switch (run.kind) {
        case MarkdownInline::Kind::softBreak:
            out += QLatin1Char(' ');
            continue;
        case MarkdownInline::Kind::lineBreak:
            out += QStringLiteral("<br/>");
            continue;
        case MarkdownInline::Kind::image: {
            QUrl url;
            try {
                url = m_inlineImages ? m_inlineImages->inlineImage(run.imageSource)
                                     : answerViewImageAddress(run.imageSource);
            } catch (const std::exception &error) {
                qCInfo(ORU_LOG_APP("answer")) << "inline image refused:" << error.what()
                                              << "- drawing the text without it";
                url = QUrl();
            } catch (...) {
                qCInfo(ORU_LOG_APP("answer")) << "inline image refused - drawing the text without it";
                url = QUrl();
            }
            if (url.isValid() && !url.isEmpty())
                out += QStringLiteral("<img src=\"%1\" height=\"%2\" alt=\"%3\"/>")
                           .arg(escape(url.toString(QUrl::FullyEncoded)))
                           .arg(qRound(blockFont.size * 1.2 * m_textScale))
                           .arg(escape(run.text));
            continue;
        }
        default:
            break;
        }
        QString text = run.text;
        if (run.kind == MarkdownInline::Kind::html)
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        int flags = 0;
        flags |= run.strong ? Strong : 0;
        flags |= run.emphasis ? Emphasis : 0;
        flags |= run.strikethrough ? Strike : 0;
        flags |= run.kind == MarkdownInline::Kind::code ? Code : 0;
        flags |= run.link.isEmpty() ? 0 : Link;
        if (flags == 0) {
            out += escape(text);
        } else if (flags & Link) {
            out += QStringLiteral("<a href=\"") + escape(run.link) + QStringLiteral("\" style=\"") + cssFor(flags)
                   + QStringLiteral("text-decoration:none;\">") + escape(text) + QStringLiteral("</a>");
        } else {
            out += QStringLiteral("<span style=\"") + cssFor(flags) + QStringLiteral("\">") + escape(text)
                   + QStringLiteral("</span>");
        }
    }
    out += QStringLiteral("</div>");
    return out;
}

MarkdownListMarker MarkdownAnswerModel::markerFor(const MarkdownBlock &block) const
{
    if (block.marker == MarkdownBlock::Marker::none)
        return {};
    const AnswerResolvedFont font = blockFont(block);
    // The marker sits in the marker column of the innermost list.
    double x = 0;
    double markerX = 0;
    int depth = 0;
    for (const MarkdownContainer &c : block.containers) {
        if (c.kind == MarkdownContainer::Kind::item)
            continue;
        if (++depth > kMaxLayoutDepth)
            break;
        if (c.kind == MarkdownContainer::Kind::list)
            markerX = x;
        x += c.kind == MarkdownContainer::Kind::quote ? m_theme.quotePadding : m_theme.listIndent;
    }
    QString kind;
    QString text;
    switch (block.marker) {
    case MarkdownBlock::Marker::bullet: {
        kind = QStringLiteral("bullet");
        const int depth = block.listDepth();
        text = depth <= 1 ? QStringLiteral("\u2022") : depth == 2 ? QStringLiteral("\u25E6") : QStringLiteral("\u25AA");
        break;
    }
    case MarkdownBlock::Marker::number:
        kind = QStringLiteral("number");
        text = QString::number(block.number) + QLatin1Char('.');
        break;
    case MarkdownBlock::Marker::taskOpen: kind = QStringLiteral("taskOpen"); break;
    case MarkdownBlock::Marker::taskDone: kind = QStringLiteral("taskDone"); break;
    case MarkdownBlock::Marker::none: break;
    }
    MarkdownListMarker marker;
    marker.kind = kind;
    marker.text = text;
    marker.font = font.toFont(m_textScale);
    marker.color = color(font.foreground.value_or(QStringLiteral("ink")));
    marker.width = (m_theme.listIndent - 0.4 * m_theme.size) * m_textScale;
    marker.x = markerX * m_textScale;
    marker.box = qRound(font.size * 0.85 * m_textScale);
    marker.boxColor = color(block.marker == MarkdownBlock::Marker::taskDone ? m_theme.taskDone : m_theme.taskOpen);
    return marker;
}

MarkdownTableCells *MarkdownAnswerModel::tableAt(qsizetype row) const
{
    auto it = m_tables.find(row);
    if (it != m_tables.end())
        return it->cells;
    auto *cells = new MarkdownTableCells(const_cast<MarkdownAnswerModel *>(this));
    QQmlEngine::setObjectOwnership(cells, QQmlEngine::CppOwnership);
    TableState state;
    state.cells = cells;
    m_tables.insert(row, std::move(state));
    fillTable(row, true);
    return cells;
}

void MarkdownAnswerModel::dropTables(qsizetype from, qsizetype to) const
{
    for (auto it = m_tables.begin(); it != m_tables.end();) {
        if (it.key() >= from && it.key() <= to) {
            // Items may still hold it until they take their new row.
            it->cells->deleteLater();
            it = m_tables.erase(it);
        } else {
            ++it;
        }
    }
}

void MarkdownAnswerModel::fillTable(qsizetype row, bool anew) const
{
    auto it = m_tables.find(row);
    if (it == m_tables.end() || row >= m_blocks.size())
        return;
    TableState &state = *it;
    const MarkdownBlock &block = m_blocks[row];
    const MarkdownTable &table = block.table;
    AnswerResolvedFont cellFont = m_theme.resolve({});
    if (block.quoteDepth() > 0)
        applyAnswerTextStyle(cellFont, m_theme.blockquote.text);
    applyAnswerTextStyle(cellFont, m_theme.tableCell.text);
    AnswerResolvedFont headerFont = cellFont;
    applyAnswerTextStyle(headerFont, m_theme.tableHeaderCell);
    const double lineSpacing = m_theme.tableCell.lineSpacingEm * cellFont.size * m_textScale;

    MarkdownTableCells::Look look;
    look.columns = int(table.alignments.size());
    look.cellFont = cellFont.toFont(m_textScale);
    look.headerFont = headerFont.toFont(m_textScale);
    look.textColor = color(cellFont.foreground.value_or(QStringLiteral("ink")));
    look.border = color(m_theme.tableBorder);
    look.borderWidth = m_theme.tableBorderWidth;
    look.padH = m_theme.cellPaddingH * m_textScale;
    look.padV = m_theme.cellPaddingV * m_textScale;
    look.minimumColumn = 4 * cellFont.size * m_textScale;
    for (MarkdownTable::Align align : table.alignments)
        look.aligns.append(align == MarkdownTable::Align::center  ? int(Qt::AlignHCenter)
                           : align == MarkdownTable::Align::right ? int(Qt::AlignRight)
                                                                  : int(Qt::AlignLeft));
    // Written anew when the look changed: the fonts and colours are in the text.
    anew = anew || look.columns != state.cells->columns();
    if (anew || !(headerFont == state.headerFont) || !(cellFont == state.cellFont)) {
        state.headerFont = headerFont;
        state.cellFont = cellFont;
        state.headerStyles.clear();
        state.cellStyles.clear();
    }

    // One cell per column, row by row (the header is row 0); a cell whose
    // runs are those it was written from keeps its text.
    const int columns = look.columns;
    const int rowCount = int(table.rows.size()) + 1;
    QList<QString> cells;
    QList<QList<MarkdownInline>> runs;
    QList<QColor> fills;
    cells.reserve(rowCount * columns);
    runs.reserve(rowCount * columns);
    const QList<QString> &held = state.cells->cells();
    for (int r = 0; r < rowCount; ++r) {
        QColor fill(Qt::transparent);
        if (const auto name = m_theme.tableRowFill(r)) {
            fill = color(*name);
            fill.setAlphaF(fill.alphaF() * m_theme.tableStripeOpacity);
        }
        fills.append(fill);
        const QList<QList<MarkdownInline>> &cellRuns = r == 0 ? table.header : table.rows[r - 1];
        for (int c = 0; c < columns; ++c) {
            const qsizetype at = cells.size();
            QList<MarkdownInline> cell = cellRuns.value(c);
            if (!anew && at < state.runs.size() && at < held.size() && state.runs[at] == cell)
                cells.append(held[at]);
            else
                cells.append(inlineHtml(cell, r == 0 ? headerFont : cellFont, lineSpacing,
                                        r == 0 ? &state.headerStyles : &state.cellStyles));
            runs.append(std::move(cell));
        }
    }
    state.runs = std::move(runs);
    state.cells->take(look, cells, fills);
}

QString MarkdownAnswerModel::imageSourceFor(const MarkdownBlock &block) const
{
    const QUrl url = m_blockImages ? m_blockImages->blockImage(block.imageSource)
                                   : answerViewImageAddress(block.imageSource);
    return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
}

const MarkdownAnswerModel::Cache &MarkdownAnswerModel::cacheFor(qsizetype row) const
{
    if (m_cache.size() != m_blocks.size())
        m_cache.resize(m_blocks.size());
    std::shared_ptr<Cache> &slot = m_cache[row];
    if (slot && slot->filled)
        return *slot;
    if (!slot)
        slot = std::make_shared<Cache>();
    const MarkdownBlock &block = m_blocks[row];
    if (!slot->styled) {
        slot->resolved = blockFont(block);
        slot->font = slot->resolved.toFont(m_textScale);
        slot->textColor = color(slot->resolved.foreground.value_or(QStringLiteral("ink")));
        slot->marker = markerFor(block);
        slot->styled = true;
    }
    slot->filled = true;
    const AnswerResolvedFont &font = slot->resolved;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
        slot->html = inlineHtml(block.inlines, font, 0, &slot->runStyles);
        break;
    case MarkdownBlock::Kind::html: {
        slot->html = QStringLiteral("<div style=\"white-space:pre-wrap;\">") + escape(block.literal)
                     + QStringLiteral("</div>");
        break;
    }
    case MarkdownBlock::Kind::codeBlock: {
        const OruSyntaxHighlighter highlighter(dark());
        slot->codeHtml = styledCodeHtml(highlighter.highlight(block.literal, block.info),
                                        0.2 * codeTheme().fontSize * m_textScale);
        break;
    }
    case MarkdownBlock::Kind::table:
        break;
    case MarkdownBlock::Kind::image:
        slot->imageSource = imageSourceFor(block);
        break;
    case MarkdownBlock::Kind::thematicBreak:
        break;
    }
    return *slot;
}

// ---------------------------------------------------------------- rows made for a long answer

void MarkdownAnswerModel::setSeen(double top, double bottom)
{
    if (std::isnan(top) || std::isnan(bottom))
        return;
    if (top == m_seenTop && bottom == m_seenBottom)
        return;
    m_seenTop = top;
    m_seenBottom = qMax(top, bottom);
    // The seen part moves while the view places the answer (its height
    // moved the scrolling view): a new height then reaches the view once it
    // is done, never while it is still taking the last one.
    ++m_seenDepth;
    updateLayout();
    --m_seenDepth;
}

void MarkdownAnswerModel::setTopInView(double top)
{
    if (top == m_topInView || (std::isnan(top) && std::isnan(m_topInView)))
        return;
    m_topInView = top;
    emit viewChanged();
    seeView();
}

void MarkdownAnswerModel::setViewHeight(double height)
{
    if (height == m_viewHeight)
        return;
    m_viewHeight = height;
    emit viewChanged();
    seeView();
}

void MarkdownAnswerModel::seeView()
{
    if (std::isnan(m_topInView))
        setSeen(0, std::numeric_limits<double>::infinity());
    else
        setSeen(-m_topInView, m_viewHeight - m_topInView);
}

void MarkdownAnswerModel::announceMoves()
{
    ensureTops();
    if (m_topsMoved) {
        m_topsMoved = false;
        ++m_layoutRevision;
        emit layoutRevisionChanged();
        m_seenRows.topsMoved();
    }
}

void MarkdownAnswerModel::announceHeightNow()
{
    if (m_seenDepth == 0)
        announceHeight();
}

void MarkdownAnswerModel::callOnceLater(bool &pending, std::function<void()> call)
{
    // Requests that arrive before the queued call runs fold into it.
    if (pending)
        return;
    pending = true;
    QMetaObject::invokeMethod(
        this,
        [this, &pending, call = std::move(call)] {
            pending = false;
            call();
        },
        Qt::QueuedConnection);
}

void MarkdownAnswerModel::announceHeight()
{
    if (m_seenDepth > 0) {
        callOnceLater(m_heightPending, [this] { announceHeight(); });
        // A finished answer's height found while the view placed it (the
        // rows of a conversation just opened, measured as they are made)
        // reaches the view before it draws: the frame drawn first would
        // otherwise place the answer at its estimate, and the next move
        // every row by the difference.
        if (!m_streaming)
            BeforeNextFrame::add(this);
        return;
    }
    const double height = contentHeight();
    if (height != m_lastHeight) {
        m_lastHeight = height;
        emit contentHeightChanged();
    }
}

void MarkdownAnswerModel::setRowHeight(int row, double height)
{
    if (row < 0 || row >= m_heights.size() || !(height >= 0) || std::isinf(height) || m_seenRows.blanking())
        return;
    RowHeight &h = m_heights[row];
    if (h.known && h.value == height)
        return;
    const bool moved = h.value != height;
    h.value = height;
    h.known = true;
    if (moved) {
        staleFrom(row);
        ++m_reportingHeight;
        updateLayout();
        --m_reportingHeight;
    }
}

void MarkdownAnswerModel::setLayoutWidth(double width)
{
    if (width == m_layoutWidth)
        return;
    m_layoutWidth = width;
    emit layoutWidthChanged();
    forgetHeights();
    updateLayout();
}

void MarkdownAnswerModel::forgetHeights()
{
    for (RowHeight &h : m_heights) {
        h.known = false;
        h.estimate = -1;
    }
    staleFrom(0);
}

// A row never measured is counted at a height worked out from its text, its
// font and the width, so the answer's height hardly moves as rows are measured.
double MarkdownAnswerModel::estimateHeight(qsizetype row) const
{
    const MarkdownBlock &block = m_blocks[row];
    const double width = qMax(120.0, (m_layoutWidth > 0 ? m_layoutWidth : 640.0) - indentOf(row));
    const double size = blockFont(block).size * m_textScale;
    const double line = 1.35 * size;
    auto linesOf = [&](qsizetype characters, double charWidth) {
        return qMax(1.0, std::ceil(double(characters) * charWidth / width));
    };
    double content = line;
    switch (block.kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
        content = line * linesOf(markdownInlinePlainText(block.inlines).size(), 0.5 * size);
        break;
    case MarkdownBlock::Kind::html:
        content = line * linesOf(block.literal.size(), 0.5 * size);
        break;
    case MarkdownBlock::Kind::codeBlock: {
        const double codeLine = 1.45 * codeTheme().fontSize * m_textScale;
        content = codeLine * double(block.literal.count(QLatin1Char('\n')) + 1) + 2 * 12.0 * m_textScale
                  + 2.6 * 11.0 * m_textScale;
        break;
    }
    case MarkdownBlock::Kind::table:
        content = double(block.table.rows.size() + 1) * (1.35 * 0.95 * size + 2 * m_theme.cellPaddingV * m_textScale);
        break;
    case MarkdownBlock::Kind::thematicBreak:
        content = m_theme.ruleThickness;
        break;
    case MarkdownBlock::Kind::image:
        content = 10 * size;
        break;
    }
    return gapAbove(row) + content;
}

// Tops of the rows from their heights, measured or estimated. Only the
// rows from the first one whose height changed are added up again: while an
// answer streams, that is its last few rows, never the whole answer.
void MarkdownAnswerModel::ensureTops() const
{
    const qsizetype n = m_heights.size();
    if (m_tops.size() != n + 1) {
        // Entries kept from before stay right up to the last row both had.
        m_topsFrom = qMin(m_topsFrom, qMax(qsizetype(0), qMin(m_tops.size(), n + 1) - 1));
        m_tops.resize(n + 1);
    }
    if (m_topsFrom > n)
        return;
    qsizetype from = qMin(m_topsFrom, n);
    double y = from == 0 ? 0 : m_tops[from];
    // The rows items show, sorted; read only once a top moved.
    QList<qsizetype> shown;
    bool shownRead = false;
    for (qsizetype i = from; i < n; ++i) {
        // Items are placed again only when the top of a row one of them
        // shows moved, whoever asked for the tops first. A row without an
        // item (one just added at the end, say) takes its top when it is
        // given one; placing every item again for it would redo the place
        // of each at every new block of a streaming answer.
        if (m_tops[i] != y) {
            m_tops[i] = y;
            if (!m_topsMoved) {
                if (!shownRead) {
                    shown = m_seenRows.slotRows();
                    std::sort(shown.begin(), shown.end());
                    shownRead = true;
                }
                m_topsMoved = std::binary_search(shown.begin(), shown.end(), i);
            }
        }
        RowHeight &h = m_heights[i];
        if (h.value < 0 && h.estimate < 0)
            h.estimate = estimateHeight(i);
        y += h.value >= 0 ? h.value : h.estimate;
    }
    m_tops[n] = y;
    m_topsFrom = std::numeric_limits<qsizetype>::max();
}

double MarkdownAnswerModel::rowTop(int row) const
{
    ensureTops();
    return m_tops[qBound(0, row, int(m_tops.size()) - 1)];
}

double MarkdownAnswerModel::contentHeight() const
{
    ensureTops();
    const qsizetype n = m_heights.size();
    // While an answer streams, the rows a refresh adds at its end are made
    // between frames, one after another, and measured as each is made.
    // Counted at their estimates meanwhile, each new row moved the view
    // that follows the end once as it came and again by its estimate's
    // error when measured, each move drawing all the view shows again. The
    // answer's height therefore stops at the rows counted before while any
    // added after them is still being made (within reach of the seen part,
    // where rows are given items), and takes them all at once when the last
    // is measured: one move. Rows out of reach (the reader elsewhere) are
    // never made, and count at their estimates as always.
    m_countedRows = qMin(m_countedRows, n);
    if (m_streaming && m_countedRows > 0 && m_countedRows < n) {
        // The rows items are given for (see chooseSeenRows).
        const double reach = m_seenBottom + kSeenMargin;
        for (qsizetype row = m_countedRows; row < n && m_tops[row] < reach; ++row)
            if (m_heights[row].value < 0)
                return m_tops[m_countedRows];
    }
    m_countedRows = n;
    return m_tops[n];
}

// Announces moved rows and a new height, and chooses the rows to keep items
// for again.
void MarkdownAnswerModel::updateLayout()
{
    announceMoves();
    // Heights arrive while a list view makes its items; it must not see its
    // rows change under it, so the rows are chosen again right after.
    if (m_reportingHeight > 0) {
        callOnceLater(m_choicePending, [this] { chooseSeenRows(); });
    } else {
        m_choicePending = false;
        chooseSeenRows();
        return;
    }
    announceHeight();
}

// Chooses the rows to keep items for from the seen part and announces a new
// height.
void MarkdownAnswerModel::chooseSeenRows()
{
    announceMoves();
    const qsizetype n = m_blocks.size();
    // The rows within `above` of the seen part's top and `below` of its
    // bottom: the first row ending below the one and the first row starting
    // below the other.
    const auto rowsWithin = [&](double above, double below) -> std::pair<qsizetype, qsizetype> {
        if (std::isinf(m_seenBottom))
            return {0, n};
        const double from = m_seenTop - above;
        const double to = m_seenBottom + below;
        qsizetype first = std::upper_bound(m_tops.begin() + 1, m_tops.begin() + n + 1, from) - (m_tops.begin() + 1);
        qsizetype end = std::lower_bound(m_tops.begin(), m_tops.begin() + n, to) - m_tops.begin();
        first = qMin(first, n);
        return {first, qMax(end, first)};
    };
    const double above = m_noRowsAheadAbove ? kStreamingMarginAbove : kSeenMargin;
    const auto [first, end] = rowsWithin(above, kSeenMargin);
    // A row that went only a little out of reach keeps its item: a view
    // following a growing answer moves back and forth by a few lines while
    // it settles, and must not fill an item again for the same row each time.
    const auto [keepFirst, keepEnd] = rowsWithin(above + kKeptMargin, kSeenMargin + kKeptMargin);
    // A streaming answer that shows something already gives the rows its
    // text added items a few per turn; the first rows it shows, and rows
    // the reader scrolls to, all get theirs at once.
    const bool paced = m_streaming && !std::isinf(m_seenBottom) && m_seenRows.showsAny();
    const qsizetype budget = !paced ? -1 : m_handOverPending ? 0 : kItemsPerTurn;
    const qsizetype given = m_seenRows.setRange(first, end - first, keepFirst, keepEnd, m_addedFrom, budget);
    if (given > 0 || m_seenRows.handOverDue())
        AnswerPlatform::shared().afterOnce(kHandOverDelayMs, this, m_handOverPending, [this] { chooseSeenRows(); });
    if (!m_seenRows.handOverDue())
        m_addedFrom = std::numeric_limits<qsizetype>::max();
    announceHeight();
    keepSparesLater();
}

void MarkdownAnswerModel::keepSparesLater()
{
    if (!m_streaming || std::isinf(m_seenBottom))
        return;
    AnswerPlatform::shared().afterOnce(kSpareDelayMs, this, m_sparePending, [this] { keepSpares(); });
}

void MarkdownAnswerModel::keepSpares()
{
    // Only a streaming answer seen through a scrolling view hands items from
    // row to row; one seen whole has an item for every row.
    if (!m_streaming || std::isinf(m_seenBottom))
        return;
    // One item per turn: each is a few hundred microseconds of the thread.
    if (m_seenRows.addSpare())
        keepSparesLater();
}

MarkdownAnswerRows::MarkdownAnswerRows(MarkdownAnswerModel &answer) : m_answer(answer) {}

// Headings, paragraphs and html share one kind of item content (selectable
// rich text); an item moved between them keeps its content and only takes
// the new text.
int MarkdownAnswerRows::contentKind(MarkdownBlock::Kind kind)
{
    switch (kind) {
    case MarkdownBlock::Kind::heading:
    case MarkdownBlock::Kind::paragraph:
    case MarkdownBlock::Kind::html: return int(MarkdownBlock::Kind::paragraph);
    default: return int(kind);
    }
}

size_t MarkdownAnswerRows::lookOf(const MarkdownBlock &block)
{
    // The text's font follows the block's kind and level and the containers
    // it sits in, its width the containers, and its marker the item's.
    size_t look = qHashMulti(0, int(block.kind), block.level, block.marker != MarkdownBlock::Marker::none);
    for (const MarkdownContainer &container : block.containers)
        look = qHashMulti(look, int(container.kind));
    return look == kNoLook ? look + 1 : look;
}

int MarkdownAnswerRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MarkdownAnswerRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const qsizetype row = m_rows[index.row()];
    if (role == AnswerRowRole)
        return int(row);
    if (role == TopRole)
        return row >= 0 && row < m_answer.rowCount() ? m_answer.rowTop(int(row)) : 0.0;
    if (role == MarkdownAnswerModel::RichTextRole && index.row() == m_blankSlot)
        return QString();
    if (row >= 0 && row < m_answer.rowCount())
        return m_answer.data(m_answer.index(int(row)), role);
    // An empty slot: hidden, with values of the right types for its item,
    // and the kind it showed last (its item keeps its content).
    switch (role) {
    case MarkdownAnswerModel::VisibleRole: return false;
    case MarkdownAnswerModel::KindRole:
        if (index.row() < m_kinds.size() && m_kinds[index.row()] >= 0)
            return markdownBlockKindName(MarkdownBlock::Kind(m_kinds[index.row()]));
        return QString();
    case MarkdownAnswerModel::GapRole:
    case MarkdownAnswerModel::IndentRole: return 0.0;
    case MarkdownAnswerModel::HeadingLevelRole: return 0;
    case MarkdownAnswerModel::QuoteBarsRole: return QVariant::fromValue(MarkdownQuoteBars());
    case MarkdownAnswerModel::MarkerRole: return QVariant::fromValue(MarkdownListMarker());
    case MarkdownAnswerModel::TableRole: return QVariant::fromValue<MarkdownTableCells *>(nullptr);
    case MarkdownAnswerModel::FontRole: return QFont();
    case MarkdownAnswerModel::TextColorRole: return QColor(Qt::transparent);
    case MarkdownAnswerModel::RichTextRole:
    case MarkdownAnswerModel::CodeRole:
    case MarkdownAnswerModel::CodeHtmlRole:
    case MarkdownAnswerModel::ImageSourceRole:
    case MarkdownAnswerModel::ImageAltRole: return QString();
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownAnswerRows::roleNames() const
{
    QHash<int, QByteArray> names = m_answer.roleNames();
    names.insert(AnswerRowRole, "row");
    names.insert(TopRole, "rowTop");
    return names;
}

bool MarkdownAnswerRows::showsAny() const
{
    return std::any_of(m_rows.begin(), m_rows.end(), [](qsizetype row) { return row >= 0; });
}

// Only the slots whose top differs from the one their item holds are told:
// when a block grows, the items above it stay where they are, and telling
// every item had each of them take its unchanged top again, and moved every
// empty one to the answer's top (a refresh where a table grew above new code
// re-placed every item of the answer).
void MarkdownAnswerRows::topsMoved()
{
    if (m_handed.size() < m_rows.size())
        m_handed.resize(m_rows.size());
    qsizetype from = -1;
    const auto tell = [&](qsizetype end) {
        if (from >= 0)
            emit dataChanged(index(int(from)), index(int(end - 1)), {TopRole});
        from = -1;
    };
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        // An empty slot's item is hidden where it stood; it is placed when
        // it is given a row (see slotChanged), which compares with this top.
        if (m_rows[slot] < 0) {
            tell(slot);
            continue;
        }
        QVariant top = data(index(int(slot)), TopRole);
        const auto was = m_handed[slot].constFind(TopRole);
        if (was != m_handed[slot].cend() && *was == top) {
            tell(slot);
            continue;
        }
        m_handed[slot].insert(TopRole, std::move(top));
        if (from < 0)
            from = slot;
    }
    tell(m_rows.size());
}

void MarkdownAnswerRows::forgetHanded(qsizetype slot, const QList<int> &roles)
{
    if (slot >= m_handed.size())
        return;
    if (roles.isEmpty())
        m_handed[slot].clear();
    for (int role : roles)
        m_handed[slot].remove(role);
}

qsizetype MarkdownAnswerRows::setRange(qsizetype first, qsizetype count, qsizetype keepFirst, qsizetype keepEnd,
                                       qsizetype pacedFrom, qsizetype budget)
{
    if (first == m_first && count == m_count && !m_handOverDue)
        return 0;
    const qsizetype end = first + count;
    keepFirst = qMin(keepFirst, first);
    keepEnd = qMax(keepEnd, end);
    // Slots keep rows still in reach, and rows a little beyond it that they
    // show already; the others are free.
    QList<bool> placed(count, false);
    QList<qsizetype> free;
    QList<qsizetype> rows = m_rows;
    for (qsizetype slot = 0; slot < rows.size(); ++slot) {
        if (rows[slot] >= first && rows[slot] < end)
            placed[rows[slot] - first] = true;
        else if (rows[slot] < keepFirst || rows[slot] >= keepEnd)
            free.append(slot);
    }
    // Rows beyond the budget wait: counted as placed here, they take no
    // item and no slot until a later call.
    m_handOverDue = false;
    qsizetype needed = 0;
    qsizetype paced = 0;
    for (qsizetype i = 0; i < count; ++i) {
        if (placed[i])
            continue;
        if (budget >= 0 && first + i >= pacedFrom) {
            if (paced >= budget) {
                placed[i] = true;
                m_handOverDue = true;
                continue;
            }
            ++paced;
        }
        ++needed;
    }
    const qsizetype oldSize = rows.size();
    for (qsizetype extra = needed - free.size(); extra > 0; --extra) {
        free.append(rows.size());
        rows.append(-1);
    }
    // A free item that last showed a block of the same kind is taken first:
    // it is filled anew without making its content again. Among those, one
    // that showed a block of the same look is taken before any other, in a
    // pass of their own: its text keeps its font and width, so only the new
    // text is laid out, not the old one again at the new width and the new
    // one again in the new font.
    const QList<MarkdownBlock> &blocks = m_answer.blocks();
    auto kindOf = [&](qsizetype slot) { return slot < m_kinds.size() ? m_kinds[slot] : -1; };
    auto lookAt = [&](qsizetype slot) { return slot < m_looks.size() ? m_looks[slot] : kNoLook; };
    QList<bool> taken(free.size(), false);
    QList<bool> given(count, false);
    const auto give = [&](bool sameLook) {
        for (qsizetype i = 0; i < count; ++i) {
            if (placed[i] || given[i])
                continue;
            const MarkdownBlock &block = blocks[first + i];
            const int kind = contentKind(block.kind);
            const size_t look = sameLook ? lookOf(block) : kNoLook;
            for (qsizetype f = 0; f < free.size(); ++f) {
                if (!taken[f] && kindOf(free[f]) == kind && (!sameLook || lookAt(free[f]) == look)) {
                    taken[f] = given[i] = true;
                    rows[free[f]] = first + i;
                    break;
                }
            }
        }
    };
    give(true);
    give(false);
    QList<qsizetype> unplaced;
    for (qsizetype i = 0; i < count; ++i)
        if (!placed[i] && !given[i])
            unplaced.append(first + i);
    for (qsizetype f = 0; f < free.size(); ++f) {
        if (taken[f])
            continue;
        rows[free[f]] = unplaced.isEmpty() ? -1 : unplaced.takeFirst();
    }
    const QList<int> kindsBefore = m_kinds;
    m_kinds.resize(rows.size(), -1);
    m_looks.resize(rows.size(), kNoLook);
    for (qsizetype slot = 0; slot < rows.size(); ++slot) {
        if (rows[slot] >= 0) {
            m_kinds[slot] = contentKind(blocks[rows[slot]].kind);
            m_looks[slot] = lookOf(blocks[rows[slot]]);
        }
    }

    m_first = first;
    m_count = count;
    if (rows.size() > oldSize) {
        beginInsertRows(QModelIndex(), int(oldSize), int(rows.size() - 1));
        m_rows.resize(rows.size(), -1);
        for (qsizetype slot = oldSize; slot < rows.size(); ++slot)
            m_rows[slot] = rows[slot];
        endInsertRows();
        // A new item is made with its row's values: the font and indent it
        // holds are known when it is handed another row (see slotChanged).
        m_handed.resize(qMax(m_handed.size(), rows.size()));
        for (qsizetype slot = oldSize; slot < rows.size(); ++slot) {
            if (rows[slot] < 0)
                continue;
            const QModelIndex at = index(int(slot));
            for (int role : {int(MarkdownAnswerModel::FontRole), int(MarkdownAnswerModel::IndentRole), int(TopRole)})
                m_handed[slot].insert(role, data(at, role));
        }
    }
    for (qsizetype slot = 0; slot < oldSize; ++slot) {
        if (m_rows[slot] != rows[slot]) {
            m_rows[slot] = rows[slot];
            slotChanged(slot, slot < kindsBefore.size() ? kindsBefore[slot] : -1);
        }
    }
    // After a long stretch was shown (the whole answer, then a scrolling
    // view), empty slots at the end are let go; while an answer streams, a
    // turn later: their items, twenty or more at times, are not destroyed
    // inside the refresh that freed them.
    if (!m_answer.isStreaming())
        dropEmptyEnd();
    else if (emptyAtEnd() > kSpareSlots)
        AnswerPlatform::shared().afterOnce(MarkdownAnswerModel::kSpareDelayMs, this, m_dropPending,
                                           [this] { dropEmptyEnd(); });
    return paced;
}

qsizetype MarkdownAnswerRows::emptyAtEnd() const
{
    qsizetype keep = m_rows.size();
    while (keep > 0 && m_rows[keep - 1] < 0)
        --keep;
    return m_rows.size() - keep;
}

void MarkdownAnswerRows::dropEmptyEnd()
{
    if (emptyAtEnd() <= kSpareSlots)
        return;
    const qsizetype keep = m_rows.size() - emptyAtEnd();
    beginRemoveRows(QModelIndex(), int(keep), int(m_rows.size() - 1));
    m_rows.resize(keep);
    m_kinds.resize(keep);
    m_looks.resize(keep);
    m_handed.resize(qMin(m_handed.size(), keep));
    endRemoveRows();
}

bool MarkdownAnswerRows::addSpare()
{
    for (const auto &[blockKind, wanted] : kSpares) {
        const int kind = contentKind(blockKind);
        int empty = 0;
        for (qsizetype slot = 0; slot < m_rows.size(); ++slot)
            empty += m_rows[slot] < 0 && slot < m_kinds.size() && m_kinds[slot] == kind ? 1 : 0;
        if (empty >= wanted)
            continue;
        const int slot = int(m_rows.size());
        beginInsertRows(QModelIndex(), slot, slot);
        m_rows.append(-1);
        m_kinds.append(kind);
        m_looks.append(kNoLook);
        endInsertRows();
        return true;
    }
    return false;
}

// A slot given a row changes in the roles whose values differ from those
// its item holds (a table's cells always: cells let go and new ones may
// share an address). A slot let go is only hidden:
// its item keeps what it made (text laid out, table cells, code) for the
// next row of its kind, instead of dropping it and making it again.
//
// The row goes first: an item takes the roles in the order given and
// reports its height as each arrives, and a height measured from the new
// row's text must never be taken for the row it showed before (nor a hidden
// item's zero height). Only a text emptied before its item takes a row of
// another look comes before the row, and no height is taken meanwhile.
void MarkdownAnswerRows::slotChanged(qsizetype slot, int kindBefore)
{
    static const QList<int> allRoles = [] {
        QList<int> roles{TopRole};
        for (int role = MarkdownAnswerModel::KindRole; role <= MarkdownAnswerModel::TableRole; ++role)
            roles << role;
        return roles;
    }();
    if (m_handed.size() <= slot)
        m_handed.resize(slot + 1);
    QHash<int, QVariant> &handed = m_handed[slot];
    const QModelIndex at = index(int(slot));
    QList<int> roles{AnswerRowRole};
    // The item is known to hold a text in another font or at another width.
    bool lookChanged = false;
    if (m_rows[slot] < 0) {
        roles << MarkdownAnswerModel::VisibleRole;
        handed.insert(MarkdownAnswerModel::VisibleRole, false);
    } else {
        for (int role : allRoles) {
            QVariant value = data(at, role);
            const auto was = handed.constFind(role);
            if (was != handed.cend() && *was == value
                && (role != MarkdownAnswerModel::TableRole || !value.value<MarkdownTableCells *>()))
                continue;
            lookChanged |= was != handed.cend()
                           && (role == MarkdownAnswerModel::FontRole || role == MarkdownAnswerModel::IndentRole);
            roles << role;
            handed.insert(role, std::move(value));
        }
    }
    // A text handed a row of another look (another font or width) would be
    // laid out again at each: the old row's text in the new font and at the
    // new width, and then the new text. Its text is shown empty first, so
    // only the new one is laid out, once. The heights its item reports
    // while empty are of no row, and are not taken.
    const int textKind = contentKind(MarkdownBlock::Kind::paragraph);
    ++m_handing;
    if (lookChanged && kindBefore == textKind && slot < m_kinds.size() && m_kinds[slot] == textKind
        && roles.contains(MarkdownAnswerModel::RichTextRole)) {
        m_blankSlot = slot;
        emit dataChanged(at, at, {MarkdownAnswerModel::RichTextRole});
        m_blankSlot = -1;
    }
    emit dataChanged(at, at, roles);
    --m_handing;
    if (m_handing == 0)
        emit handedOver();
}

void MarkdownAnswerRows::answerRowsRemoving(qsizetype from)
{
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        if (m_rows[slot] >= from) {
            m_rows[slot] = -1;
            slotChanged(slot);
        }
    }
    if (m_first + m_count > from) {
        m_count = qMax(qsizetype(0), from - m_first);
        m_first = qMin(m_first, from);
    }
}

void MarkdownAnswerRows::answerRowsChanged(qsizetype from, qsizetype to, const QList<int> &roles)
{
    for (qsizetype slot = 0; slot < m_rows.size(); ++slot) {
        if (m_rows[slot] >= from && m_rows[slot] <= to) {
            m_kinds[slot] = contentKind(m_answer.blocks()[m_rows[slot]].kind);
            m_looks[slot] = lookOf(m_answer.blocks()[m_rows[slot]]);
            forgetHanded(slot, roles);
            emit dataChanged(index(int(slot)), index(int(slot)), roles);
        }
    }
}

void MarkdownAnswerRows::allChanged()
{
    m_handed.clear();
    if (!m_rows.isEmpty())
        emit dataChanged(index(0), index(int(m_rows.size() - 1)));
}

bool MarkdownAnswerModel::activateLink(const QString &href)
{
    const std::optional<QUrl> url = routeAnswerLink(href, m_sources);
    if (!url)
        return false;
    AnswerPlatform::shared().openUrl(*url);
    return true;
}

// ---------------------------------------------------------------- heights reported by the items

MarkdownRowHeight::MarkdownRowHeight(QObject *parent) : QObject(parent) {}

void MarkdownRowHeight::setAnswer(MarkdownAnswerModel *answer)
{
    if (answer == m_answer)
        return;
    disconnect(m_handedOver);
    m_answer = answer;
    m_reportDue = false;
    if (answer) {
        m_handedOver = connect(answer->seenRows(), &MarkdownAnswerRows::handedOver, this, [this] {
            if (m_reportDue)
                report();
        });
    }
    emit answerChanged();
}

void MarkdownRowHeight::setItem(QQuickItem *item)
{
    if (item == m_item)
        return;
    for (const QMetaObject::Connection &connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    m_item = item;
    m_reportDue = false;
    m_row = m_shown = m_measured = QMetaProperty();
    if (item) {
        const QMetaMethod reportSlot = metaObject()->method(metaObject()->indexOfSlot("report()"));
        const auto watch = [&](const char *name) {
            const QMetaProperty property = NamedProperty::find(item, name);
            if (property.hasNotifySignal())
                m_connections << connect(item, property.notifySignal(), this, reportSlot);
            return property;
        };
        m_row = watch("row");
        m_shown = watch("shown");
        m_measured = watch("measured");
        m_connections << connect(item, &QQuickItem::heightChanged, this, &MarkdownRowHeight::report);
    }
    emit itemChanged();
}

// An item handed another row learns the row first and the rest after it:
// meanwhile it is still hidden as the empty slot it was (height 0), or its
// content of another kind is still being made (only the space above it),
// and neither is the height of its new row. Taken, each moved every row
// below and was taken back a moment later, every item placed again twice.
//
// While the item's slot is handed its new row, the item takes the row's
// values one by one: the row first, and the text, font and width after it.
// Measured in between, it gave the new row the height of the text it
// showed before (a reused item: 33, then 30, then 78 points), and each
// such height moved every row below it and the list's end once more. The
// item measures once its slot has taken every value.
void MarkdownRowHeight::report()
{
    if (!m_answer || !m_item || !m_row.isValid())
        return;
    if (m_answer->seenRows()->handing()) {
        m_reportDue = true;
        return;
    }
    m_reportDue = false;
    const int row = m_row.read(m_item).toInt();
    if (m_measured.isValid() && !m_measured.read(m_item).toBool())
        return;
    if (m_shown.isValid() && !m_shown.read(m_item).toBool() && row >= 0 && row < m_answer->rowCount()
        && m_answer->data(m_answer->index(row), MarkdownAnswerModel::VisibleRole).toBool())
        return;
    m_answer->setRowHeight(row, m_item->height());
}
