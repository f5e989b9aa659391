#pragma once
// The model behind the MarkdownAnswer view: one row per drawable block of the
// answer, with everything the view needs to draw it (rich text, fonts,
// colours, spacing, indentation, quote bars, list markers, code, tables,
// images). The view lays the rows out top to bottom and binds; every
// decision is made here.
//
// A long answer is laid out here too: the view keeps items only for the rows
// near the part that can be seen (seenRows), places each at rowTop and
// reports the height it measured; rows never measured count at a height
// estimated from their text, so the answer's height settles as it scrolls.
//
// Inputs follow the answer view: prose, sources, isStreaming, systemFace,
// bodySize, compact (the horizontal size class), reduceMotion, the palette
// (KitPalette) and the text scale (KitType.scale). Each change of the prose
// prepares the text again (wide tables, citations) and parses only what
// changed; rows before the change are left alone.
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerTheme.h"
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"
#include "oru/Interface/Answer/MarkdownTableCells.h"

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QVariant>
#include <functional>
#include <limits>
#include <memory>

class KitPaletteObject;
class MarkdownAnswerModel;

// A list item's marker as its block draws it: a bullet or a number (`text`
// in `font` and `color`, right-aligned in a column `width` wide starting at
// `x`) or a task box (`box` points square, filled or outlined in `boxColor`).
// `kind` ("bullet", "number", "taskOpen", "taskDone") is empty for a block
// that has no marker. A typed value, so a block reads its marker without a
// map being made and turned into a script object at every refresh.
struct MarkdownListMarker
{
    Q_GADGET
    Q_PROPERTY(QString kind MEMBER kind)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QFont font MEMBER font)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(double width MEMBER width)
    Q_PROPERTY(double x MEMBER x)
    Q_PROPERTY(int box MEMBER box)
    Q_PROPERTY(QColor boxColor MEMBER boxColor)
public:
    QString kind;
    QString text;
    QFont font;
    QColor color;
    double width = 0;
    double x = 0;
    int box = 0;
    QColor boxColor;
    bool operator==(const MarkdownListMarker &) const = default;
};

// The bars a block draws for the quotes around it, one per quote, outermost
// first: bar i stands at `x[i]` and runs from `top[i]` to the block's bottom
// (from 0 when the quote goes on from the block above, through the gap).
struct MarkdownQuoteBars
{
    Q_GADGET
    Q_PROPERTY(int count READ count)
    Q_PROPERTY(QList<double> x MEMBER x)
    Q_PROPERTY(QList<double> top MEMBER top)
public:
    QList<double> x;
    QList<double> top;
    int count() const { return int(x.size()); }
    bool operator==(const MarkdownQuoteBars &) const = default;
};

// The items a view keeps for a long answer: a small set of slots, each
// showing one answer row near the part that can be seen (or none), with the
// answer's roles plus "row" (the row in the whole answer, -1 for none). As
// the seen part moves, a slot whose row went out of reach is given a row
// that came into reach, as a change of that slot: the view keeps every item
// and fills it anew instead of making one. A change of an answer row arrives
// as a change of its slot only, with the roles that changed.
class MarkdownAnswerRows : public QAbstractListModel
{
    Q_OBJECT
public:
    static constexpr int AnswerRowRole = Qt::UserRole + 100;
    // Where the slot's row starts in the answer ("rowTop", 0 for none): a typed value
    // the item is placed by, sent again whenever rows an item shows move.
    static constexpr int TopRole = Qt::UserRole + 101;
    explicit MarkdownAnswerRows(MarkdownAnswerModel &answer);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    qsizetype first() const { return m_first; }
    qsizetype count() const { return m_count; }
    // The answer rows shown by the slots, in slot order (-1: none).
    const QList<qsizetype> &slotRows() const { return m_rows; }
    // Shows answer rows [first, first + count), adding slots when needed;
    // slots showing rows in [keepFirst, keepEnd) keep them. With a `budget`
    // (>= 0), at most that many rows from `pacedFrom` on that have no item
    // are given one now, the first ones in order; the others wait
    // (handOverDue) for a later call. Answers how many such rows it gave.
    qsizetype setRange(qsizetype first, qsizetype count, qsizetype keepFirst, qsizetype keepEnd,
                       qsizetype pacedFrom = 0, qsizetype budget = -1);
    // Rows in the range last set still wait for an item.
    bool handOverDue() const { return m_handOverDue; }
    // Some slot shows a row.
    bool showsAny() const;
    // The rows shown moved: every slot's top is sent again.
    void topsMoved();
    // The answer's rows from `from` on are about to go.
    void answerRowsRemoving(qsizetype from);
    void answerRowsChanged(qsizetype from, qsizetype to, const QList<int> &roles);
    // Every row shown changed (a new theme).
    void allChanged();
    // Blocks whose items make the same content: an item is handed from one
    // to another in preference to any other.
    static int contentKind(MarkdownBlock::Kind kind);
    // The content kind each slot showed last (-1: none yet).
    const QList<int> &slotKinds() const { return m_kinds; }
    // What, besides its text, decides how an item draws a block: its kind,
    // heading level, list marker and the containers it sits in. An item
    // handed between blocks of one look keeps its text's font and width.
    static size_t lookOf(const MarkdownBlock &block);
    static constexpr size_t kNoLook = 0;
    // The look of the block each slot showed last (kNoLook: none yet).
    const QList<size_t> &slotLooks() const { return m_looks; }
    // Adds one empty slot, its item made ahead for a kind of content that
    // too few empty slots hold (kSpares); answers whether it added one. A
    // growing answer's next block then takes a ready item instead of having
    // one made inside the refresh that brings it.
    bool addSpare();
    // Empty slots kept ready while an answer streams, by content kind: text
    // twice (a fast answer brings more than one paragraph or list item per
    // refresh), code and a table once.
    static constexpr std::pair<MarkdownBlock::Kind, int> kSpares[] = {
        {MarkdownBlock::Kind::paragraph, 2}, {MarkdownBlock::Kind::codeBlock, 1}, {MarkdownBlock::Kind::table, 1}};
    // A slot's text is shown empty for a moment while its item takes
    // another row's font or width (see slotChanged): the heights its item
    // reports meanwhile are of no row.
    bool blanking() const { return m_blankSlot >= 0; }
    // A slot is being handed another row: its item is taking the row's
    // values one after another, and measures none of them until handedOver.
    bool handing() const { return m_handing > 0; }

signals:
    // A slot took all of its new row's values.
    void handedOver();

private:
    // `kindBefore`: the content kind the slot's item showed before its new
    // row (-1 when unknown).
    void slotChanged(qsizetype slot, int kindBefore = -1);
    // Values of the roles each slot's item was last handed, by role, where
    // known: a slot given another row is told only of the roles whose
    // values differ (a list item handed the next list item keeps its
    // marker, font, colour, bars and kind).
    void forgetHanded(qsizetype slot, const QList<int> &roles);
    // Empty slots after the last that shows a row; more than kSpareSlots
    // of them are let go.
    qsizetype emptyAtEnd() const;
    void dropEmptyEnd();
    static constexpr qsizetype kSpareSlots = 16;
    bool m_dropPending = false;
    QList<QHash<int, QVariant>> m_handed;
    MarkdownAnswerModel &m_answer;
    QList<qsizetype> m_rows;
    QList<int> m_kinds; // content kind each item showed last
    QList<size_t> m_looks; // look of the block each item showed last
    qsizetype m_first = 0;
    qsizetype m_count = 0;
    bool m_handOverDue = false;
    qsizetype m_blankSlot = -1; // the slot whose text reads empty, if any
    int m_handing = 0;
};

class MarkdownAnswerModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString prose READ prose WRITE setProse NOTIFY proseChanged)
    // A StreamingAnswerText whose shown text becomes the prose (read in C++,
    // so a long answer's text never passes through script on each refresh).
    Q_PROPERTY(QObject *stream READ stream WRITE setStream NOTIFY streamChanged)
    Q_PROPERTY(QVariant sources READ sourcesVariant WRITE setSourcesVariant NOTIFY sourcesChanged)
    Q_PROPERTY(bool isStreaming READ isStreaming WRITE setIsStreaming NOTIFY isStreamingChanged)
    Q_PROPERTY(bool systemFace READ systemFace WRITE setSystemFace NOTIFY themeChanged)
    Q_PROPERTY(double bodySize READ bodySize WRITE setBodySize NOTIFY themeChanged)
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY compactChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY animationChanged)
    Q_PROPERTY(bool offlineImages READ offlineImages WRITE setOfflineImages NOTIFY offlineImagesChanged)
    Q_PROPERTY(QObject *palette READ palette WRITE setPalette NOTIFY paletteChanged)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY themeChanged)
    Q_PROPERTY(bool animateChanges READ animateChanges NOTIFY animationChanged)
    Q_PROPERTY(int changeDuration READ changeDuration CONSTANT)
    // New rows fade in: changes animate, and the first text the view got is already in.
    Q_PROPERTY(bool animateInsertions READ animateInsertions NOTIFY animationChanged)
    Q_PROPERTY(QString preparedText READ preparedText NOTIFY proseChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QVariantMap look READ look NOTIFY lookChanged)
    // Layout of a long answer (see MarkdownAnswerRows): the items to keep,
    // where each row starts, and the answer's height, from the heights the
    // items measured and estimates for rows never measured.
    Q_PROPERTY(QAbstractItemModel *seenRows READ seenRows CONSTANT)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY contentHeightChanged)
    Q_PROPERTY(int layoutRevision READ layoutRevision NOTIFY layoutRevisionChanged)
    // The width the rows are laid out at: measured heights of another width
    // only serve as estimates.
    Q_PROPERTY(double layoutWidth READ layoutWidth WRITE setLayoutWidth NOTIFY layoutWidthChanged)
    // Where the answer's top stands in the visible frame of the scrolling
    // view it is seen through (NaN: it is in none) and that view's height:
    // the part seen (setSeen) follows from both, worked out here as the
    // view moves, with no script handler called at every move.
    Q_PROPERTY(double topInView READ topInView WRITE setTopInView NOTIFY viewChanged)
    Q_PROPERTY(double viewHeight READ viewHeight WRITE setViewHeight NOTIFY viewChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        VisibleRole,
        GapRole,          // space above the block, points
        IndentRole,       // leading indentation of the content
        QuoteBarsRole,    // MarkdownQuoteBars: one bar per enclosing quote
        MarkerRole,       // MarkdownListMarker (no kind: the block has none)
        RichTextRole,     // heading, paragraph, html
        FontRole,
        TextColorRole,
        HeadingLevelRole,
        CodeRole,
        CodeInfoRole,
        CodeHtmlRole,
        ImageSourceRole,
        ImageAltRole,
        TableRole,        // MarkdownTableCells, kept and changed in place (null: no table)
    };
    Q_ENUM(Role)

    explicit MarkdownAnswerModel(QObject *parent = nullptr);
    ~MarkdownAnswerModel() override;

    // Made from QML: the inputs set at creation are parsed once, when complete.
    void classBegin() override { m_building = true; }
    void componentComplete() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString prose() const { return m_prose; }
    void setProse(const QString &prose);
    QObject *stream() const { return m_stream; }
    void setStream(QObject *stream);
    // Whether any of the answer's text has come: shown as the prose, or held
    // by the stream's message and not shown yet.
    bool answerBegun() const;
    QList<CitationSource> sources() const { return m_sources; }
    void setSources(const QList<CitationSource> &sources);
    QVariant sourcesVariant() const;
    void setSourcesVariant(const QVariant &sources);
    bool isStreaming() const { return m_streaming; }
    void setIsStreaming(bool streaming);
    bool systemFace() const { return m_systemFace; }
    void setSystemFace(bool systemFace);
    double bodySize() const { return m_bodySize; }
    void setBodySize(double size);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);
    bool offlineImages() const { return m_offlineImages; }
    void setOfflineImages(bool offline);
    QObject *palette() const { return m_palette; }
    void setPalette(QObject *palette);
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);

    // The image providers (null restores the view's own loading).
    void setInlineImageProvider(std::shared_ptr<const MarkdownInlineImageProvider> provider);
    void setBlockImageProvider(std::shared_ptr<const MarkdownBlockImageProvider> provider);

    bool animateChanges() const { return !m_reduceMotion && !m_streaming; }
    int changeDuration() const { return 180; }
    bool animateInsertions() const { return animateChanges() && m_populated; }
    QString preparedText() const { return m_preparer.prepared(); }
    int count() const { return int(m_blocks.size()); }
    QVariantMap look() const;

    const AnswerTheme &theme() const { return m_theme; }
    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    const MarkdownBlockParser &parser() const { return m_parser; }
    bool dark() const;
    QColor color(const QString &name) const;

    // Where an activated link leads; opens it and answers true when it may open.
    Q_INVOKABLE bool activateLink(const QString &href);

    // The part of the answer that can be seen, in the answer's coordinates
    // (bottom infinite: all of it). Rows within a margin around it are made.
    Q_INVOKABLE void setSeen(double top, double bottom);
    // The height an item measured for an answer row, its gap above included.
    Q_INVOKABLE void setRowHeight(int row, double height);
    // A height held back while the view placed the answer goes out now,
    // unless the view is placing it still.
    void announceHeightNow();
    Q_INVOKABLE double rowTop(int row) const;
    MarkdownAnswerRows *seenRows() { return &m_seenRows; }
    // Bumped whenever row tops move (an item's place may have changed).
    int layoutRevision() const { return m_layoutRevision; }
    // Rows that the last change of the text added; they fade in once.
    Q_INVOKABLE bool isNewRow(int row) const { return row >= m_newRowsFrom; }
    Q_INVOKABLE void newRowsShown() { m_newRowsFrom = std::numeric_limits<int>::max(); }
    double contentHeight() const;
    double layoutWidth() const { return m_layoutWidth; }
    void setLayoutWidth(double width);
    double topInView() const { return m_topInView; }
    void setTopInView(double top);
    double viewHeight() const { return m_viewHeight; }
    void setViewHeight(double height);
    // Tells setSeen the part seen, from topInView and viewHeight: as they
    // change, and once the view is complete (its owner calls it then).
    Q_INVOKABLE void seeView();
    // Rows made beyond each edge of the seen part, points.
    static constexpr double kSeenMargin = 320;
    // Rows made beyond the seen part's top while the answer streams (and a
    // turn after), points: none. A view following the growing end only moves
    // down the answer, so the rows above are on their way out of sight and
    // meet the reader again only if they scroll back, when each row gets its
    // item as it comes into sight (rows the reader scrolls to are never held
    // back, and a row seen before keeps its measured height). Rows kept made
    // up there were still moved, walked and clipped with the list at every
    // refresh that moved it.
    static constexpr double kStreamingMarginAbove = 0;
    // How much farther a row that has an item keeps it, points: enough for
    // the list following a growing answer to settle (it moves back by its
    // bottom margin on the way), and no more, since every item kept out of
    // sight is still moved and drawn with the list.
    static constexpr double kKeptMargin = 96;
    // How long after a change of the rows a spare item is made.
    static constexpr int kSpareDelayMs = AnswerPlatform::kMadeAheadDelayMs;
    // While an answer streams into a scrolling view, how many of the rows
    // its text added are given items in one turn (kHandOverDelayMs); the
    // others get theirs in the turns after, once the frame of the change is
    // drawn. A refresh that brings several blocks at once (a fast answer, a
    // run of list items) then costs the thread what one block costs, and
    // the reader, at ten refreshes a second, sees no difference. Rows the
    // reader scrolls to are never held back.
    static constexpr qsizetype kItemsPerTurn = 1;
    static constexpr int kHandOverDelayMs = AnswerPlatform::kMadeAheadDelayMs / 2;

    // Layout helpers (exposed for tests).
    double gapAbove(qsizetype row) const;
    double indentOf(qsizetype row) const;
    // Rich text of inline runs drawn on a block whose own font is `blockFont`.
    // `styles`, when given, holds the style of each kind of run on that font
    // worked out before, and takes those worked out here.
    QString inlineHtml(const QList<MarkdownInline> &runs, const AnswerResolvedFont &blockFont,
                       double lineSpacing = 0, QHash<int, QString> *styles = nullptr) const;
    // How many times the style of a kind of run was worked out.
    int runStylesWorkedOut() const { return m_runStylesWorkedOut; }

signals:
    void proseChanged();
    void streamChanged();
    void sourcesChanged();
    void isStreamingChanged();
    void themeChanged();
    void compactChanged();
    void animationChanged();
    void offlineImagesChanged();
    void paletteChanged();
    void countChanged();
    void lookChanged();
    // Emitted after the rows changed for a new text (first row that changed).
    void blocksUpdated(int firstChanged);
    void contentHeightChanged();
    void layoutRevisionChanged();
    void layoutWidthChanged();
    void viewChanged();


private:
    struct Cache;
    void reparse();
    // `kept`: leading characters of `prose` known to be those of the prose
    // before (-1: not known).
    void takeProse(const QString &prose, qsizetype kept);
    void rebuildTheme();
    void restyleAll();
    // Starts making the fonts of an answer that streams and shows nothing yet.
    void warmFontsAhead();
    void applyBlocks(QList<MarkdownBlock> blocks, qsizetype firstChanged);
    static QList<int> contentRolesChanged(const MarkdownBlock &was, const MarkdownBlock &now);
    // Whether a row's block keeps its look (its font, colour and marker:
    // the same kind, level, list marker and containers) from `was` to `now`.
    static bool sameLook(const MarkdownBlock &was, const MarkdownBlock &now);
    static QList<int> allRoles();
    // Row heights: measured (known) or kept from an earlier measure as an
    // estimate (stale), or never measured.
    struct RowHeight
    {
        double value = -1;    // < 0: never measured
        bool known = false;
        double estimate = -1; // < 0: not worked out yet
    };
    double estimateHeight(qsizetype row) const;
    void forgetHeights();
    void ensureTops() const;
    // The height of `row` (or a row below it) changed.
    void staleFrom(qsizetype row) { m_topsFrom = qMin(m_topsFrom, qMax(qsizetype(0), row)); }
    bool topsStale() const { return m_topsFrom != std::numeric_limits<qsizetype>::max(); }
    void updateLayout();
    void announceHeight();
    // Queues `call` on this model unless a call for `pending` is queued already.
    void callOnceLater(bool &pending, std::function<void()> call);
    // While an answer streams in a scrolling view, empty items are made
    // ahead, one at a time, a little after each change of the rows.
    void keepSparesLater();
    void keepSpares();
    void announceMoves();
    void chooseSeenRows();
    const Cache &cacheFor(qsizetype row) const;
    QList<const AnswerTextStyle *> contentChain(const MarkdownBlock &block) const;
    AnswerResolvedFont blockFont(const MarkdownBlock &block) const;
    MarkdownListMarker markerFor(const MarkdownBlock &block) const;
    MarkdownQuoteBars quoteBarsFor(qsizetype row) const;
    // The cells of the table at `row`, made when first asked for.
    MarkdownTableCells *tableAt(qsizetype row) const;
    // Gives the table's cells at `row` the block's text; `anew`: every
    // cell's text is written again (the look changed), not only those
    // whose runs changed.
    void fillTable(qsizetype row, bool anew) const;
    // The table cells kept for rows from `from` on, or for `row` alone, go.
    void dropTables(qsizetype from, qsizetype to = std::numeric_limits<qsizetype>::max()) const;
    QString imageSourceFor(const MarkdownBlock &block) const;

    QString m_prose;
    // Leading characters of m_prose known to be those of the prose the
    // preparer was given last (-1: not known).
    qsizetype m_proseKept = -1;
    bool m_proseFromStream = false; // the prose is the stream's shown text
    QList<CitationSource> m_sources;
    bool m_streaming = false;
    bool m_systemFace = false;
    double m_bodySize = 18;
    bool m_compact = false;
    bool m_reduceMotion = false;
    bool m_offlineImages = false;
    bool m_populated = false; // rows were shown before the current change
    bool m_building = false;  // between classBegin and componentComplete
    double m_textScale = 1.0;
    QPointer<QObject> m_palette;
    QPointer<QObject> m_stream;
    QMetaObject::Connection m_streamConnection;
    QMetaObject::Connection m_paletteConnection;
    AnswerTheme m_theme;
    MarkdownAnswerText::Preparer m_preparer;
    MarkdownBlockParser m_parser;
    QList<MarkdownBlock> m_blocks;
    mutable QList<std::shared_ptr<Cache>> m_cache;
    // Each table's cells, by row, and the runs of each cell they were written from.
    struct TableState
    {
        MarkdownTableCells *cells = nullptr;
        QList<QList<MarkdownInline>> runs;
        // The styles of the runs of its header cells and of its other cells
        // (see inlineHtml), kept while their fonts are.
        AnswerResolvedFont headerFont;
        AnswerResolvedFont cellFont;
        QHash<int, QString> headerStyles;
        QHash<int, QString> cellStyles;
    };
    mutable QHash<qsizetype, TableState> m_tables;
    mutable int m_runStylesWorkedOut = 0;
    mutable QList<RowHeight> m_heights; // estimates are worked out when first needed
    mutable QList<double> m_tops; // m_tops[i]: top of row i; one more entry: the height
    // Tops up to and including this row's are right; rows below it moved.
    mutable qsizetype m_topsFrom = 0;
    mutable bool m_topsMoved = false; // a row's top moved since items were last told
    // The rows the announced height counts while an answer streams (see contentHeight).
    mutable qsizetype m_countedRows = 0;
    double m_seenTop = 0;
    double m_seenBottom = 0; // nothing reported yet: only the first rows are made
    double m_layoutWidth = 0;
    double m_topInView = std::numeric_limits<double>::quiet_NaN();
    double m_viewHeight = 0;
    double m_lastHeight = 0;
    int m_reportingHeight = 0;   // inside setRowHeight: a list view is laying out its items
    bool m_choicePending = false; // rows to make are chosen again once it is done
    int m_seenDepth = 0;          // inside setSeen: the view is placing the answer
    bool m_heightPending = false; // a new height is announced once it is done
    bool m_sparePending = false;  // a spare item is due to be made
    // Rows above the seen part are made only as they come into sight (see
    // kStreamingMarginAbove): while the answer streams, and until a turn
    // after it ends, so that the rows the wider margin then asks for are not
    // made inside the refresh that shows the end.
    bool m_noRowsAheadAbove = false;
    bool m_rowsAheadAbovePending = false;
    bool m_handOverPending = false; // the turn of the last rows added given items is not over
    // Rows from this one on were added by the text and never given an item.
    qsizetype m_addedFrom = std::numeric_limits<qsizetype>::max();
    int m_layoutRevision = 0;
    int m_newRowsFrom = std::numeric_limits<int>::max();
    MarkdownAnswerRows m_seenRows{*this};
    std::shared_ptr<const MarkdownInlineImageProvider> m_inlineImages;
    std::shared_ptr<const MarkdownBlockImageProvider> m_blockImages;
};

// Tells an answer's model the height its item for a row measured whenever
// the item's height or row changes: connected in C++, so the growing block
// of a streaming answer reports its new height at every refresh without a
// script handler being called (each such call made script garbage, and the
// engine's collector then held the interface thread in the middle of a
// refresh). `item` is the block's item, with an int property "row" (the
// answer row it shows, -1 for none). Only changes are reported, as a
// handler of them would: what the item measures once it is complete is
// its own to report.
class MarkdownRowHeight : public QObject
{
    Q_OBJECT
    Q_PROPERTY(MarkdownAnswerModel *answer READ answer WRITE setAnswer NOTIFY answerChanged)
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY itemChanged)
public:
    explicit MarkdownRowHeight(QObject *parent = nullptr);

    MarkdownAnswerModel *answer() const { return m_answer; }
    void setAnswer(MarkdownAnswerModel *answer);
    QQuickItem *item() const { return m_item; }
    void setItem(QQuickItem *item);

signals:
    void answerChanged();
    void itemChanged();

public slots:
    // Tells the model the item's height for its row, unless the item is
    // between rows: hidden ("shown" false) while its row is one the model
    // shows, or its content not made yet ("measured" false).
    void report();

private:
    QPointer<MarkdownAnswerModel> m_answer;
    QPointer<QQuickItem> m_item;
    QMetaProperty m_row;
    QMetaProperty m_shown;
    QMetaProperty m_measured;
    QList<QMetaObject::Connection> m_connections;
    QMetaObject::Connection m_handedOver;
    // A report came while the item's slot was being handed another row.
    bool m_reportDue = false;
};
