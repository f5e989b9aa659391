#pragma once
// The rows of the history sidebar in section order: a heading row opens each
// section that has items, followed by one row per history item (which also
// names its section's heading). The sidebar hands over each new list whole
// (a long one made off the interface thread); the rows change to it row by
// row (rows removed, inserted, changed), so the list's drawn rows and its
// scroll position stay while a save or a rename changes a few of them. A
// list changed through and through (a new search) replaces the rows at once.
// The highlight follows the selection without a replacement.
//
// The view is handed the rows a page at a time: it has the first page of a
// new list and asks for the next (fetchMore) as it is scrolled near the
// end of what it has, so no change makes it lay out more than a page of new
// rows at once. A new list keeps as many rows shown as the old one had,
// and only those are compared row by row; the rows after them change
// unseen and show as they are when fetched. A list changed through and
// through keeps the rows on screen that stay (a narrower search's), and the
// rest of it comes a slice at a time below them.
//
// A row holds a copy of its item's readings; what only the live
// conversation knows (the preview of its newest message) is read for the
// rows a view asks about, through the conversation the sidebar finds for it.
#include "oru/History/HistoryItem.h"
#include "oru/History/HistoryListBuilder.h"
#include "oru/Interface/Kit/KitListRow.h"
#include "oru/Platform/RelativeTime.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QQuickItem;
class QQuickWindow;

class HistoryRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the history sidebar")
    // The time the rows' relative dates are shown against (the minute
    // clock's tick); unset, the time they are read at.
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged FINAL)
    Q_PROPERTY(int sliceRows READ sliceRows WRITE setSliceRows NOTIFY sliceRowsChanged FINAL)
public:
    enum Role {
        ItemIdRole = Qt::UserRole + 1,
        TitleRole,
        SummaryRole,
        CategoryRole,
        BadgeRole,
        DateRole,
        PinnedRole,
        HighlightedRole,
        StatusRole,
        HintRole,
        SectionRole,
        IsErrandRole,
        IsHeadingRole,
        // Ready-made for the row's QML, so a row made or reused sets texts
        // and numbers rather than working them out in bindings.
        DateTextRole,
        SymbolRole,
        SymbolBoxRole,
        TintRole,
        CircleOpacityRole,
        SpokenLabelRole,
        // The summary as the row's single line lays it out (see shownSummary).
        ShownSummaryRole,
        // The category circle's whole picture (symbol, tint, fill and size in
        // one image source) for the light and the dark look, so a rebound row
        // asks for one picture, not one per reading as they change in turn.
        CircleLightRole,
        CircleDarkRole,
    };
    // The live conversation of an entry; nullptr when there is none (deleted).
    using ConversationFinder = std::function<std::shared_ptr<Conversation>(const HistoryEntry &entry)>;

    explicit HistoryRowsModel(QObject *parent = nullptr);

    // The rows handed to the view so far.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    // Hands the view the next page of rows.
    void fetchMore(const QModelIndex &parent) override;
    // A view made (or reused) the item of this row. The last row handed
    // over asks for the next page once the view's layout is done: a list
    // view asks by itself only when it makes a new item for that row, not
    // when it takes one from its pool of reused items. `rebound`: the item
    // was taken from the pool and bound to the row; only these are timed
    // for the slices (an item made anew is made when the pool is empty, as
    // the list is first shown, and takes far longer).
    Q_INVOKABLE void rowMade(int row, bool rebound = false);
    // Times the layout of every frame of the window `view` is shown in (the
    // window it moves to included, until it goes), for the slices: see
    // frameNanoseconds.
    Q_INVOKABLE void timeFramesOf(QQuickItem *view);
    // The window's hooks, called by the window timed (tests call them
    // themselves): its frame starts, and the frame's layout is done (its
    // polish, where the view makes its rows), before it is drawn.
    void frameStarted();
    void frameLaidOut();
    // The frame laid out last is drawn (on this thread: the software
    // render loop's, and tests'; see drawNanoseconds).
    void frameDrawn();
    QVariant data(const QModelIndex &index, int role) const override;
    // Every category circle a row can show in one look (each kind, chosen or
    // not), for the view to have the pictures drawn ahead: those of the look
    // the window shows, and of the other one only when it comes to show it.
    Q_INVOKABLE QStringList circleSources(bool dark) const;
    QHash<int, QByteArray> roleNames() const override;

    // Lists changed in more runs of rows than this replace the rows at once
    // (benchmarks set -1 to compare with replacing every list at once).
    static constexpr qsizetype kMostRuns = 16;
    void setMostRuns(qsizetype runs) { m_mostRuns = runs; }
    // The rows a view is handed at a time (tests set a few).
    static constexpr qsizetype kPageRows = 100;
    void setPageRows(qsizetype rows) { m_pageRows = std::max<qsizetype>(1, rows); }
    // The rows of a list replaced whole handed over at a time; 0 (unset):
    // the whole page at once. The sidebar's list sets it: only a view that
    // says which rows it made (rowMade) can take a page in slices.
    int sliceRows() const { return int(m_sliceRows); }
    void setSliceRows(int rows);
    // How long the view may leave the last row handed over unmade before
    // the rest of the page follows at once.
    static constexpr int kSliceWaitMs = 24;
    void setSliceWaitMs(int ms) { m_sliceWait.setInterval(std::max(0, ms)); }
    // The least time between two slices, about a frame: a row made between
    // frames (incubated ahead of the view) must not bring a second slice
    // into the same frame.
    static constexpr int kSliceGapMs = 16;
    void setSliceGapMs(int ms) { m_sliceGapMs = std::max(0, ms); }
    // A slice holds `sliceRows` at most, and fewer when the view took long
    // over the rows it made last: as many as a frame lays out and draws in
    // this time, at the pace it made and drew them, once what the frame's
    // layout takes on top of its rows is spent (frameNanoseconds,
    // drawNanoseconds). A frame then spends about as long on its rows on a
    // busy machine as on a quiet one, while a quick view still takes larger
    // slices. A row's drawing counts as its layout does: left out, a slice
    // of three rows drawn for the first time after the old rows left (the
    // frame that draws the most) took a search's frames to 3 ms and more on
    // a busy machine, where slices sized by their drawing too keep them near
    // 2 ms, with a row or two a frame there and whole slices on a quiet one.
    // 0: whole slices always.
    static constexpr double kSliceBudgetMs = 1.5;
    void setSliceBudgetMs(double ms) { m_sliceBudgetMs = std::max(0.0, ms); }
    // The last row the view shows while it shows the list from its top
    // (row 0 at the top of the view), else -1. A list of many changed rows
    // keeps the rows of that screen that stay (the view keeps their items
    // and what they drew) and hands the rest over in slices, rather than
    // taking every row away and rebinding the screen anew. Unset, it is read
    // from the view whose frames are timed (timeFramesOf), or taken as -1.
    using ShownFromTop = std::function<int()>;
    void setShownFromTop(ShownFromTop shown) { m_shownFromTop = std::move(shown); }
    // The clock the rows' making is timed by, in nanoseconds (tests step their own).
    void setClock(std::function<qint64()> nanoseconds) { m_clock = std::move(nanoseconds); }
    // The rows the next slice holds (`afterEmptied`: the first slice of a
    // list whose old rows all left the view).
    qsizetype nextSliceRows(bool afterEmptied = false) const;
    // The time the view took over one row, as last timed; 0 before any.
    qint64 rowNanoseconds() const { return m_rowNs; }
    // What a frame's layout takes on top of its rows' own time, as last
    // timed (0 before any, and without a window timed): the view's own
    // layout, and the first row of a frame taking far longer than the
    // next (the interface thread comes back to it from other work, its
    // caches cold). The rows a frame makes one after the other time a
    // row; the whole frame's layout, less its rows' time, times this.
    qint64 frameNanoseconds() const { return m_frameNs; }
    // What drawing a frame takes for each row it laid out, as last timed
    // (0 before any, and where the frames are drawn on another thread):
    // from the end of its layout until it is drawn, shared among its rows.
    // A row's text and pictures are drawn anew wherever it was rebound, so
    // a frame's drawing grows with its rows as its layout does, and a
    // slice's rows must fit in its time with their drawing.
    qint64 drawNanoseconds() const { return m_drawNs; }
    // A list replaced whole is still being handed over a slice at a time.
    bool growing() const { return m_growTo > m_shown; }

    // The part of a summary a row can show: a row elides its one line some
    // thirty characters in, so the text past `kShownCharacters` (wider than
    // a row even in the narrowest glyphs) never shows, yet laying it out
    // would cost each time a row is made or rebound. A summary over several
    // lines is left whole, so it elides as before.
    static constexpr qsizetype kShownCharacters = 96;
    static QString shownSummary(const QString &summary);

    // The sections' items, flattened in order.
    void reset(const QList<HistorySection> &sections);
    // Rows already flattened (HistoryList::rows); `live` names the live
    // conversations already at hand, the finder is asked for the others.
    // With `sameStore` nothing was saved since the last rows (only the
    // filter or the search changed), so the previews read for them still
    // hold and are not read again.
    // Returns the rows it replaced, for the caller to free where it likes.
    QList<HistoryListRow> reset(QList<HistoryListRow> rows, QHash<QUuid, std::shared_ptr<Conversation>> live = {},
                                bool sameStore = false);
    void setConversationFinder(ConversationFinder finder) { m_finder = std::move(finder); }
    void setSelection(const std::optional<QUuid> &selection);
    QDateTime now() const { return m_now; }
    void setNow(const QDateTime &now);

    // The row's item; nothing for a heading row, a row not handed to the
    // view yet, out of range, or a conversation that is gone.
    std::optional<HistoryItem> itemAt(int row) const;
    // The item listed under this id, if any.
    std::optional<HistoryItem> item(const QUuid &id) const;
    // Every row of the list, those not handed to the view yet included.
    const QList<HistoryListRow> &listRows() const { return m_rows; }

signals:
    // A new list was taken in (row by row or at once).
    void rowsReplaced();
    void nowChanged();
    void sliceRowsChanged();

private:
    // Makes `rows` the rows, row by row where the change is small; the old
    // rows are left in `rows`. `readingsChanged`: what the rows read from
    // their live conversations (their previews) may have changed too.
    void replaceRows(QList<HistoryListRow> &rows, bool readingsChanged);
    // Keeps the rows on screen that stay in `rows` (see setShownFromTop),
    // the others taken away, and has the rest of `rows` come in slices;
    // false (nothing done) when none of them stays. The old list is left
    // in `rows`.
    bool keepScreenRows(QList<HistoryListRow> &rows, bool readingsChanged);
    int lastShownFromTop() const;
    // Hands the view up to `count` more rows of the page being grown.
    void grow(qsizetype count);
    // Times the view's making of the slice's rows (see kSliceBudgetMs).
    void timeRowMade(int row, bool rebound);
    void keepRowTime(qint64 ns);
    void keepFrameTime(qint64 ns);
    qint64 clockNow() const;
    void watchWindow(QQuickWindow *window);
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The row's second line: the errand's subtitle or the conversation's preview.
    QString summaryOf(const HistoryEntry &entry) const;
    // The relative date against the clock's time.
    QString dateTextOf(const HistoryEntry &entry) const;
    // A new list reads the person's time zone again: the dates written
    // for the old one are dropped if it moved.
    void checkTimeZone();
    // What a row shows of its errand (a conversation without one stands in
    // empty): its category's look, badge, status and hint.
    struct ErrandReadings
    {
        HistoryItem::Kind kind;
        // Held, so the record cannot be freed and another made in its place
        // while its readings are kept.
        std::shared_ptr<const OruTask> errand;
        HistoryItem item;
        KitCategoryLook look;
    };
    const ErrandReadings &errandReadingsOf(const HistoryEntry &entry) const;
    // The category circle's picture source for a kind's look.
    QString circleSource(const KitCategoryLook &kind, bool dark, bool chosen) const;
    std::shared_ptr<Conversation> conversationOf(const HistoryEntry &entry) const;
    std::optional<HistoryItem> itemOf(const HistoryEntry &entry) const;

    QList<HistoryListRow> m_rows;
    // The first rows, handed to the view.
    qsizetype m_shown = 0;
    qsizetype m_pageRows = kPageRows;
    bool m_fetchQueued = false;
    // Live conversations at hand, and those found for the rows asked about.
    mutable QHash<QUuid, std::shared_ptr<Conversation>> m_live;
    // Previews read since the store last changed, by conversation (only
    // kept for rows made elsewhere: a list made here reads them afresh).
    mutable QHash<QUuid, QString> m_previews;
    bool m_keepsPreviews = false;
    ConversationFinder m_finder;
    std::optional<QUuid> m_selection;
    QDateTime m_now;
    // The relative dates written against `m_now` in `m_calendar`, by the
    // date's milliseconds: a row made or rebound reads its date twice (the
    // text and the spoken label), and reading the time zone and formatting
    // each time was a good part of a row's rebinding. Dropped when the
    // clock ticks or the zone moves.
    DisplayCalendar m_calendar = DisplayCalendar::current();
    mutable QHash<qint64, QString> m_dateTexts;
    // The errand readings of the row read last: a view reads a row's roles
    // one at a time, and six of them read the errand (its record copied and
    // its steps' tools looked through each time).
    mutable std::optional<ErrandReadings> m_errandReadings;
    // The category circles' picture sources, by symbol, colours and size.
    mutable QHash<QString, QString> m_circleSources;
    qsizetype m_mostRuns = kMostRuns;
    qsizetype m_sliceRows = 0;
    // The rows the page being handed over a slice at a time ends at.
    qsizetype m_growTo = 0;
    QTimer m_sliceWait;
    // Brings the next slice once the view made the last row it has.
    QTimer m_nextSlice;
    // The slice due next is the first of a list replaced whole.
    bool m_firstSliceDue = false;
    int m_sliceGapMs = kSliceGapMs;
    QElapsedTimer m_sinceSlice;
    double m_sliceBudgetMs = kSliceBudgetMs;
    std::function<qint64()> m_clock;
    ShownFromTop m_shownFromTop;
    QElapsedTimer m_clockStart;
    // The view's time over one row: the middle of the last few rows timed
    // (before any, a frame of a single rebound row counts whole as its row),
    // so one slow row (a pause of the machine, a mark made for the first
    // time) does not shrink the slices that follow. Slices too small to be
    // timed (single rows), two in a row, halve the times kept, so the
    // slices grow again until they can be timed and the view, quick again,
    // gets whole ones.
    static constexpr qsizetype kRowsTimed = 8;
    QList<qint64> m_rowTimes;
    qint64 m_rowNs = 0;
    // The same for what a frame's layout takes on top of its rows.
    QList<qint64> m_frameTimes;
    qint64 m_frameNs = 0;
    // The same for a frame's drawing, by the row.
    QList<qint64> m_drawTimes;
    qint64 m_drawNs = 0;
    // The view whose frames are timed, its window, and the frame under way:
    // when it started and the rows it made so far (`m_frameMadeAnew`: one
    // of them made anew, not rebound, which is not timed).
    QPointer<QQuickItem> m_timedView;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_viewWindowChanged;
    QMetaObject::Connection m_viewGone;
    QMetaObject::Connection m_frameLaidOut;
    QMetaObject::Connection m_frameDrawn;
    // The frame laid out last waits to be drawn: when its layout ended and
    // the rows it made.
    bool m_drawDue = false;
    qint64 m_laidOutAt = 0;
    int m_drawRows = 0;
    bool m_inFrame = false;
    qint64 m_frameStartAt = 0;
    int m_frameRows = 0;
    bool m_frameMadeAnew = false;
    bool m_sliceTimed = false;
    int m_untimedSlices = 0;
    // The view has rebound a row from its pool (see nextSliceRows).
    bool m_rebinds = false;
    // The first row of the slice handed over last, and the last of its
    // rows the view made (-1: none yet) and when.
    qsizetype m_sliceFrom = 0;
    int m_lastMadeRow = -1;
    qint64 m_lastMadeAt = 0;
};
