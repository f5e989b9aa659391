#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"

#include "oru/Interface/Kit/NextPageAsk.h"

#include "oru/Chat/Conversation.h"
#include "oru/Client/ToolCategories.h"
#include "oru/History/ErrandSummaries.h"
#include "oru/Interface/Kit/KitListRow.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Interface/Kit/ListChanges.h"

#include "oru/Platform/LineSplitting.h"

#include <QEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextBoundaryFinder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {
// The category circle's side in points.
constexpr double kCirclePoints = 44.0;

// A row's identity: a heading by its section, an item by its id.
using RowKey = std::pair<int, QUuid>;

// The keys of the first `count` rows.
QList<RowKey> rowKeys(const QList<HistoryListRow> &rows, qsizetype count)
{
    QList<RowKey> keys;
    keys.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const HistoryListRow &row = rows[i];
        keys.append(row.entry ? RowKey{-1, row.entry->id} : RowKey{int(row.section), QUuid()});
    }
    return keys;
}

// Whether a row that stays shows the same readings. An errand is compared by
// its record's identity: a new record of it counts as a change.
bool sameRow(const HistoryListRow &a, const HistoryListRow &b)
{
    if (a.section != b.section || a.entry.has_value() != b.entry.has_value())
        return false;
    if (!a.entry)
        return true;
    const HistoryEntry &x = *a.entry;
    const HistoryEntry &y = *b.entry;
    return x.kind == y.kind && x.id == y.id && x.persistentId == y.persistentId && x.saved == y.saved
           && x.errand == y.errand && x.title == y.title && x.activity == y.activity && x.preview == y.preview;
}

// The rows a plan removes and inserts.
qsizetype movedRows(const ListChanges::Plan &plan)
{
    qsizetype rows = 0;
    for (const ListChanges::Run &run : plan.removals)
        rows += run.count;
    for (const ListChanges::Run &run : plan.insertions)
        rows += run.count;
    return rows;
}

// The middle of the times kept (0 for none).
qint64 middleOf(QList<qint64> times)
{
    if (times.isEmpty())
        return 0;
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

} // namespace

HistoryRowsModel::HistoryRowsModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_sliceWait.setSingleShot(true);
    m_sliceWait.setInterval(kSliceWaitMs);
    connect(&m_sliceWait, &QTimer::timeout, this, [this] { grow(m_growTo - m_shown); });
    m_nextSlice.setSingleShot(true);
    m_nextSlice.setTimerType(Qt::PreciseTimer);
    connect(&m_nextSlice, &QTimer::timeout, this, [this] {
        // Until the view has rebound a row its pace is unknown: a new view's
        // first slice is a single row.
        const bool first = std::exchange(m_firstSliceDue, false);
        grow(first && m_rowTimes.isEmpty() && m_sliceBudgetMs > 0 ? std::min<qsizetype>(1, m_sliceRows)
                                                                 : nextSliceRows(first));
    });
    m_clockStart.start();
}

int HistoryRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown);
}

bool HistoryRowsModel::canFetchMore(const QModelIndex &parent) const
{
    // A page being grown is handed over by slices, not on the view's asking.
    return !parent.isValid() && !growing() && m_shown < m_rows.size();
}

void HistoryRowsModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    const qsizetype more = std::min(m_pageRows, m_rows.size() - m_shown);
    beginInsertRows({}, int(m_shown), int(m_shown + more - 1));
    m_shown += more;
    endInsertRows();
}

void HistoryRowsModel::rowMade(int row, bool rebound)
{
    if (growing()) {
        timeRowMade(row, rebound);
        if (m_inFrame) {
            ++m_frameRows;
            m_frameMadeAnew = m_frameMadeAnew || !rebound;
        }
        // The view is still making the slice: the rest waits for it.
        m_sliceWait.start();
        if (row < m_shown - 1 || m_nextSlice.isActive())
            return;
        // Never inside the view's own layout, and a frame after the last slice.
        const qint64 since = m_sinceSlice.isValid() ? m_sinceSlice.elapsed() : m_sliceGapMs;
        m_nextSlice.start(int(std::max<qint64>(0, m_sliceGapMs - since)));
        return;
    }
    if (row < m_shown - 1 || !canFetchMore({}))
        return;
    askForNextPageOnce(*this, m_fetchQueued);
}

qint64 HistoryRowsModel::clockNow() const
{
    return m_clock ? m_clock() : m_clockStart.nsecsElapsed();
}

void HistoryRowsModel::timeFramesOf(QQuickItem *view)
{
    disconnect(m_viewWindowChanged);
    disconnect(m_viewGone);
    m_timedView = view;
    if (view) {
        m_viewWindowChanged = connect(view, &QQuickItem::windowChanged, this, &HistoryRowsModel::watchWindow);
        m_viewGone = connect(view, &QObject::destroyed, this, [this] { watchWindow(nullptr); });
    }
    watchWindow(view ? view->window() : nullptr);
}

void HistoryRowsModel::watchWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    disconnect(m_frameLaidOut);
    disconnect(m_frameDrawn);
    m_window = window;
    m_inFrame = false;
    m_drawDue = false;
    if (!window)
        return;
    // A frame starts with the window's update request (every render loop
    // polishes in it, on this thread); its layout is done once the window
    // says it has advanced its animations, which every render loop says on
    // this thread right after the polish.
    window->installEventFilter(this);
    m_frameLaidOut = connect(window, &QQuickWindow::afterAnimating, this, &HistoryRowsModel::frameLaidOut,
                             Qt::DirectConnection);
    // The software render loop then draws the frame on this thread too; a
    // render loop drawing on a thread of its own says so there, untimed.
    m_frameDrawn = connect(window, &QQuickWindow::afterRendering, this, &HistoryRowsModel::frameDrawn,
                           Qt::DirectConnection);
}

bool HistoryRowsModel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::UpdateRequest)
        frameStarted();
    return QAbstractListModel::eventFilter(watched, event);
}

void HistoryRowsModel::frameStarted()
{
    // A frame laid out but never drawn (nothing on it changed) leaves no
    // drawing to time: the next frame's is its own.
    m_drawDue = false;
    m_inFrame = true;
    m_frameStartAt = clockNow();
    m_frameRows = 0;
    m_frameMadeAnew = false;
}

void HistoryRowsModel::frameLaidOut()
{
    if (!m_inFrame || QThread::currentThread() != thread())
        return;
    m_inFrame = false;
    const qint64 at = clockNow();
    const qint64 took = at - m_frameStartAt;
    // Only a frame of rows rebound (none made anew) says what the view's
    // rows take, and one longer than a frame's gap was the machine's pause.
    if (m_frameRows < 1 || m_frameMadeAnew || took <= 0 || took >= qint64(kSliceGapMs) * 1000000)
        return;
    // Its drawing is timed as it ends, for as many rows.
    m_drawDue = true;
    m_laidOutAt = at;
    m_drawRows = m_frameRows;
    // Timed once the rows' own pace is known: what is left of the frame's
    // layout is what it takes beside them. A frame of a single row times it
    // too (it is what the slices of a slow view are made of), at the pace
    // its rows were last timed.
    if (m_rowNs <= 0) {
        // No row was timed yet (a single row cannot be): the first frame of
        // a single rebound row times a row at its whole layout, the most a
        // row can take, so the next slice holds the rows that fit at that
        // pace. Handed two rows at a pace nobody knew instead, a view whose
        // rows were slow (the first rebinds of a new list, cold) took a
        // search's first letter past its frame's time.
        if (m_frameRows == 1 && m_rowTimes.isEmpty())
            keepRowTime(took);
        return;
    }
    keepFrameTime(std::max<qint64>(0, took - qint64(m_frameRows) * m_rowNs));
}

void HistoryRowsModel::frameDrawn()
{
    if (QThread::currentThread() != thread() || !m_drawDue)
        return;
    m_drawDue = false;
    const qint64 took = clockNow() - m_laidOutAt;
    if (took <= 0 || took >= qint64(kSliceGapMs) * 1000000)
        return;
    // All of the frame's drawing is put to its rows: a frame draws little
    // beside the rows that changed.
    m_drawTimes.append(took / m_drawRows);
    if (m_drawTimes.size() > kRowsTimed)
        m_drawTimes.removeFirst();
    m_drawNs = middleOf(m_drawTimes);
}

void HistoryRowsModel::keepFrameTime(qint64 ns)
{
    m_frameTimes.append(ns);
    if (m_frameTimes.size() > kRowsTimed)
        m_frameTimes.removeFirst();
    m_frameNs = middleOf(m_frameTimes);
}

void HistoryRowsModel::timeRowMade(int row, bool rebound)
{
    const qint64 now = clockNow();
    // Two rows of the slice made one after the other: the time between is
    // what the view took over the second (rebinding it, laying it out and
    // placing it). The first row's time is mixed with the rest of the
    // view's layout and is not taken; a pause longer than a frame is the
    // event loop's, not a row's.
    if (rebound && row >= m_sliceFrom && m_lastMadeRow >= m_sliceFrom && row == m_lastMadeRow + 1) {
        const qint64 took = now - m_lastMadeAt;
        if (took > 0 && took < qint64(kSliceGapMs) * 1000000) {
            keepRowTime(took);
            m_sliceTimed = true;
        }
    }
    m_lastMadeRow = row;
    m_lastMadeAt = now;
    m_rebinds = m_rebinds || rebound;
}

void HistoryRowsModel::keepRowTime(qint64 ns)
{
    if (ns > 0) {
        m_rowTimes.append(ns);
        if (m_rowTimes.size() > kRowsTimed)
            m_rowTimes.removeFirst();
    }
    m_rowNs = middleOf(m_rowTimes);
}

qsizetype HistoryRowsModel::nextSliceRows(bool afterEmptied) const
{
    if (m_sliceRows <= 0 || m_sliceBudgetMs <= 0)
        return m_sliceRows;
    if (m_rowTimes.isEmpty() || (m_rowNs <= 0 && m_drawNs <= 0)) {
        // The view rebinds rows from its pool but none was timed yet (a
        // single row cannot be): two rows, the fewest that can be timed,
        // rather than a whole slice at a pace nobody knows. A whole slice
        // of rows rebound for the first time was a typed letter's longest
        // frame. Rows made anew (no pool yet: the list first shown) come in
        // whole slices, as before.
        return m_rebinds ? std::min<qsizetype>(2, m_sliceRows) : m_sliceRows;
    }
    // A row always fits: a frame whose own layout takes the whole budget
    // still takes a row, or the list would never fill.
    // The first rows after the old ones left are drawn about twice as long
    // as a later slice's (the frame's longest, before they were counted).
    const qint64 drawNs = afterEmptied ? 2 * m_drawNs : m_drawNs;
    const auto fits = qsizetype((m_sliceBudgetMs * 1e6 - double(m_frameNs)) / double(m_rowNs + drawNs));
    return std::clamp<qsizetype>(fits, 1, m_sliceRows);
}

QVariant HistoryRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_shown)
        return {};
    const HistoryListRow &row = m_rows.at(index.row());
    if (!row.entry) {
        // A heading row gives empty texts for the item texts a delegate
        // binds, and nothing for any other role: a view asking it for a size
        // hint, a font or a check state must not be handed a string.
        switch (role) {
        case IsHeadingRole: return true;
        case SectionRole:
        case TitleRole: return listSectionHeading(row.section);
        case PinnedRole:
        case HighlightedRole:
        case IsErrandRole: return false;
        case ItemIdRole:
        case SummaryRole:
        case ShownSummaryRole:
        case CategoryRole:
        case BadgeRole:
        case HintRole:
        case DateTextRole:
        case SymbolRole:
        case TintRole:
        case CircleLightRole:
        case CircleDarkRole:
        case SpokenLabelRole: return QString();
        case SymbolBoxRole:
        case CircleOpacityRole: return 0.0;
        default: return {};
        }
    }
    const HistoryEntry &entry = *row.entry;
    const auto errandReadings = [&]() -> const HistoryItem & { return errandReadingsOf(entry).item; };
    const auto look = [&]() -> const KitCategoryLook & { return errandReadingsOf(entry).look; };
    switch (role) {
    case ItemIdRole: return entry.id.toString(QUuid::WithoutBraces);
    case TitleRole: return entry.displayTitle();
    case SummaryRole: return summaryOf(entry);
    case ShownSummaryRole: return shownSummary(summaryOf(entry));
    case CategoryRole: return errandReadings().category();
    case BadgeRole: return errandReadings().badge();
    case DateRole: return entry.lastActivity();
    case PinnedRole: return entry.isPinned();
    case HighlightedRole: return m_selection && *m_selection == entry.id;
    case StatusRole: {
        const auto word = errandReadings().statusWord();
        return word ? QVariant(*word) : QVariant();
    }
    case HintRole: return errandReadings().accessibilityHint();
    case SectionRole: return listSectionHeading(row.section);
    case IsErrandRole: return !entry.isConversation();
    case IsHeadingRole: return false;
    case DateTextRole: return dateTextOf(entry);
    case SymbolRole: return look().symbol;
    case SymbolBoxRole: return kitSymbolBoxSize(look().symbolSize);
    case TintRole: return look().tintName;
    case CircleOpacityRole: return kitCircleFillOpacity(m_selection && *m_selection == entry.id);
    case CircleLightRole:
    case CircleDarkRole:
        return circleSource(look(), role == CircleDarkRole, m_selection && *m_selection == entry.id);
    case SpokenLabelRole: {
        const HistoryItem &readings = errandReadings();
        return kitRowAccessibilityLabel(entry.displayTitle(), entry.isPinned(), kitRowBadgeFromRaw(readings.badge()),
                                        readings.statusWord(), summaryOf(entry), dateTextOf(entry));
    }
    default: return {};
    }
}

QString HistoryRowsModel::circleSource(const KitCategoryLook &kind, bool dark, bool chosen) const
{
    if (kind.symbol.isEmpty())
        return QString();
    const QColor tint = kitNamedColor(kind.tintName, dark);
    QColor fill = tint;
    fill.setAlphaF(static_cast<float>(fill.alphaF() * kitCircleFillOpacity(chosen)));
    const double box = kitSymbolBoxSize(kind.symbolSize);
    // Rows show a handful of looks: each one's source is written once,
    // not again for every row made or rebound.
    const QString key = kind.symbol + QChar(0) + QString::number(quint64(tint.rgba64()), 16) + QChar(0)
                        + QString::number(quint64(fill.rgba64()), 16) + QChar(0) + QString::number(box);
    if (const auto kept = m_circleSources.constFind(key); kept != m_circleSources.cend())
        return *kept;
    constexpr qsizetype kMostLooks = 256;
    if (m_circleSources.size() >= kMostLooks)
        m_circleSources.clear();
    QString source = kitDiscSource(kind.symbol, tint, fill, box, kCirclePoints);
    m_circleSources.insert(key, source);
    return source;
}

QStringList HistoryRowsModel::circleSources(bool dark) const
{
    QStringList sources;
    for (const TaskCategory category : ToolCategories::all()) {
        const KitCategoryLook kind = kitCategoryLook(category);
        for (const bool chosen : {false, true})
            if (QString source = circleSource(kind, dark, chosen); !source.isEmpty() && !sources.contains(source))
                sources.append(std::move(source));
    }
    return sources;
}

const HistoryRowsModel::ErrandReadings &HistoryRowsModel::errandReadingsOf(const HistoryEntry &entry) const
{
    if (!m_errandReadings || m_errandReadings->kind != entry.kind || m_errandReadings->errand != entry.errand) {
        // The readings that need only the errand: a conversation stands in empty.
        HistoryItem item = entry.isConversation() ? HistoryItem::forConversation(nullptr, entry.errandCopy())
                                                  : HistoryItem::forErrand(*entry.errand);
        KitCategoryLook look = kitCategoryLook(taskCategoryFromRaw(item.category()));
        m_errandReadings = ErrandReadings{entry.kind, entry.errand, std::move(item), std::move(look)};
    }
    return *m_errandReadings;
}

QString HistoryRowsModel::summaryOf(const HistoryEntry &entry) const
{
    if (entry.errand)
        return ErrandSummaries::historySubtitle(*entry.errand);
    // Read already by the list builder for the first rows; else read
    // from the live conversation for the rows shown.
    if (entry.preview)
        return *entry.preview;
    if (m_keepsPreviews) {
        if (const auto kept = m_previews.constFind(entry.id); kept != m_previews.cend())
            return *kept;
    }
    const auto item = itemOf(entry);
    QString preview = item ? item->summary() : ErrandSummaries::historyPreviewText(std::nullopt);
    if (m_keepsPreviews)
        m_previews.insert(entry.id, preview);
    return preview;
}

QString HistoryRowsModel::shownSummary(const QString &summary)
{
    if (summary.size() <= kShownCharacters)
        return summary;
    // Most summaries are plain text of one unit per character: cut at once.
    qsizetype end = kShownCharacters;
    bool plain = true;
    for (qsizetype i = 0; i <= end && plain; ++i)
        plain = summary.at(i).unicode() < 0x300;
    if (!plain) {
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, summary);
        for (qsizetype count = 0; count < kShownCharacters; ++count)
            if (graphemes.toNextBoundary() < 0)
                return summary;
        end = graphemes.position();
        if (end < 0 || end >= summary.size())
            return summary;
    }
    const QStringView shown = QStringView(summary).left(end);
    for (const QChar c : shown)
        if (LineSplitting::isLineBreak(c))
            return summary;
    return shown.toString();
}

QString HistoryRowsModel::dateTextOf(const HistoryEntry &entry) const
{
    const QDateTime date = entry.lastActivity();
    if (!date.isValid())
        return {};
    // Without the clock's time the dates are written against the moment
    // they are read, which moves: nothing is kept.
    if (!m_now.isValid())
        return relativeTimeText(date, QDateTime::currentDateTimeUtc(), m_calendar, QLocale());
    const qint64 key = date.toMSecsSinceEpoch();
    if (const auto kept = m_dateTexts.constFind(key); kept != m_dateTexts.cend())
        return *kept;
    // A list shows a few hundred dates; one scrolled through thousands
    // starts afresh rather than growing without end.
    constexpr qsizetype kMostDates = 4096;
    if (m_dateTexts.size() >= kMostDates)
        m_dateTexts.clear();
    QString text = relativeTimeText(date, m_now, m_calendar, QLocale());
    m_dateTexts.insert(key, text);
    return text;
}

void HistoryRowsModel::checkTimeZone()
{
    DisplayCalendar calendar = DisplayCalendar::current();
    if (calendar == m_calendar)
        return;
    m_calendar = std::move(calendar);
    m_dateTexts.clear();
}

void HistoryRowsModel::setNow(const QDateTime &now)
{
    if (m_now == now)
        return;
    m_now = now;
    m_dateTexts.clear();
    checkTimeZone();
    if (m_shown > 0)
        emit dataChanged(index(0), index(int(m_shown) - 1), {DateTextRole, SpokenLabelRole});
    emit nowChanged();
}

QHash<int, QByteArray> HistoryRowsModel::roleNames() const
{
    return {
        {ItemIdRole, "itemId"},   {TitleRole, "title"},         {SummaryRole, "summary"},
        {CategoryRole, "category"}, {BadgeRole, "badge"},       {DateRole, "date"},
        {PinnedRole, "pinned"},   {HighlightedRole, "highlighted"}, {StatusRole, "status"},
        {HintRole, "hint"},       {SectionRole, "heading"},     {IsErrandRole, "isErrand"},
        {IsHeadingRole, "isHeading"}, {DateTextRole, "dateText"}, {SymbolRole, "symbol"},
        {SymbolBoxRole, "symbolBox"}, {TintRole, "tint"},       {CircleOpacityRole, "circleOpacity"},
        {SpokenLabelRole, "spokenLabel"}, {ShownSummaryRole, "shownSummary"}, {CircleLightRole, "circleLight"},
        {CircleDarkRole, "circleDark"},
    };
}

void HistoryRowsModel::reset(const QList<HistorySection> &sections)
{
    QList<HistoryListRow> rows;
    QHash<QUuid, std::shared_ptr<Conversation>> live;
    for (const HistorySection &section : sections) {
        rows.append({section.section, std::nullopt});
        for (const HistoryItem &item : section.items) {
            HistoryEntry entry;
            if (item.isConversation()) {
                entry = HistoryEntry::of(*item.conversation());
                live.insert(entry.id, item.conversation());
            } else {
                entry.kind = HistoryItem::Kind::errand;
                entry.id = item.id();
            }
            if (item.errand())
                entry.errand = std::make_shared<const OruTask>(*item.errand());
            rows.append({section.section, std::move(entry)});
        }
    }
    m_keepsPreviews = false;
    m_previews.clear();
    // The live conversations the new rows read go in first: a row inserted
    // or changed is read as soon as it is told.
    m_live.swap(live);
    // Rows made here read their previews from the live conversations, whose
    // messages may have changed since the last list.
    replaceRows(rows, true);
}

QList<HistoryListRow> HistoryRowsModel::reset(QList<HistoryListRow> rows,
                                              QHash<QUuid, std::shared_ptr<Conversation>> live, bool sameStore)
{
    // The conversations found for the rows drawn last are likely drawn again:
    // they stay at hand (a few hundred at most) rather than being read anew.
    constexpr qsizetype kKeptConversations = 512;
    if (live.size() < kKeptConversations) {
        for (auto found = m_live.cbegin(); found != m_live.cend() && live.size() < kKeptConversations; ++found)
            if (!live.contains(found.key()))
                live.insert(found.key(), found.value());
    }
    const bool readingsChanged = !sameStore || !m_keepsPreviews;
    if (readingsChanged)
        m_previews.clear();
    m_keepsPreviews = true;
    m_live.swap(live);
    replaceRows(rows, readingsChanged);
    return rows;
}

void HistoryRowsModel::replaceRows(QList<HistoryListRow> &rows, bool readingsChanged)
{
    checkTimeZone();
    // The view keeps as many rows as it had (at least a page): only those
    // are compared and told; the rows after them wait for a fetch.
    // A page still being grown keeps growing from where it is.
    const qsizetype shown = std::min(rows.size(), growing() ? m_shown : std::max(m_shown, m_pageRows));
    auto plan = m_mostRuns < 0 || m_shown == 0
                    ? std::nullopt
                    : ListChanges::plan(rowKeys(m_rows, m_shown), rowKeys(rows, shown), m_mostRuns);
    if (plan && m_sliceRows > 0 && movedRows(*plan) > m_sliceRows) {
        // Many rows leaving or arriving would have the view make as many
        // at once (those coming into view, and as many shifted into view by
        // the rows leaving): more than a slice's worth in one frame, the
        // list comes in slices instead.
        plan.reset();
    }
    if (!plan && m_firstSliceDue && m_shown == 0) {
        // The old rows are gone and the first slice of the list that
        // replaced them is still due: this list takes that list's place,
        // slice and all. A reset here would have the view throw away the
        // rows it just pooled.
        m_rows.swap(rows);
        m_growTo = std::min(m_rows.size(), m_pageRows);
        emit rowsReplaced();
        return;
    }
    if (!plan && m_sliceRows > 0 && m_shown > 0 && m_mostRuns >= 0 && keepScreenRows(rows, readingsChanged))
        return;
    if (!plan && m_sliceRows > 0 && m_shown > 0) {
        // A view that takes lists in slices has its rows removed rather than
        // the model reset: a reset has it destroy every row it made, removed
        // rows go to its pool and are rebound for the rows that come next.
        beginRemoveRows({}, 0, int(m_shown - 1));
        m_shown = 0;
        m_rows.swap(rows);
        m_growTo = std::min(m_rows.size(), m_pageRows);
        m_nextSlice.stop();
        m_sliceWait.stop();
        endRemoveRows();
        // The first slice follows a frame later, not with the removal: the
        // rows taken away reach the view's pool only once its layout is
        // done, so a slice in the same frame had its rows made anew while
        // the frame also took the old rows off the screen, the longest
        // frame of a search. A frame later they are rebound from the pool.
        m_firstSliceDue = true;
        m_sinceSlice.start();
        m_nextSlice.start(m_sliceGapMs);
        emit rowsReplaced();
        return;
    }
    if (!plan) {
        beginResetModel();
        m_rows.swap(rows);
        m_growTo = std::min(m_rows.size(), m_pageRows);
        m_shown = m_sliceRows > 0 ? std::min(m_growTo, nextSliceRows()) : m_growTo;
        m_sliceFrom = 0;
        m_lastMadeRow = -1;
        m_nextSlice.stop();
        m_firstSliceDue = false;
        endResetModel();
        grow(0);
        emit rowsReplaced();
        return;
    }
    // The shown rows are changed in a copy of their own, so the view reads
    // rows that agree with what it was told at every step; the old list
    // goes back to the caller whole.
    QList<HistoryListRow> old(m_rows.cbegin(), m_rows.cbegin() + m_shown);
    m_rows.swap(old);
    for (const ListChanges::Run &run : plan->removals) {
        beginRemoveRows({}, int(run.first), int(run.first + run.count - 1));
        m_rows.remove(run.first, run.count);
        m_shown -= run.count;
        endRemoveRows();
    }
    for (const ListChanges::Run &run : plan->insertions) {
        beginInsertRows({}, int(run.first), int(run.first + run.count - 1));
        m_rows.insert(run.first, run.count, HistoryListRow{});
        for (qsizetype k = run.first; k < run.first + run.count; ++k)
            m_rows[k] = rows[k];
        m_shown += run.count;
        endInsertRows();
    }
    Q_ASSERT(m_shown == shown && m_rows.size() == shown);
    // The rows that stayed: those whose readings changed are told so. The
    // previews a row reads from its live conversation may have changed
    // with any save: those rows are told to read them again.
    const QList<ListChanges::Run> changed =
        ListChanges::changedRuns(shown, [&](qsizetype i) { return !sameRow(m_rows[i], rows[i]); });
    m_rows.swap(rows);
    rows = std::move(old);
    for (const ListChanges::Run &run : changed)
        emit dataChanged(index(int(run.first)), index(int(run.first + run.count - 1)));
    if (readingsChanged && m_shown > 0)
        emit dataChanged(index(0), index(int(m_shown) - 1), {SummaryRole, ShownSummaryRole, SpokenLabelRole});
    if (growing())
        m_growTo = std::min(m_rows.size(), m_pageRows);
    grow(0);
    emit rowsReplaced();
}

bool HistoryRowsModel::keepScreenRows(QList<HistoryListRow> &rows, bool readingsChanged)
{
    const int last = std::min(lastShownFromTop(), int(m_shown) - 1);
    if (last < 0)
        return false;
    QHash<RowKey, qsizetype> onScreen;
    const QList<RowKey> screenKeys = rowKeys(m_rows, last + 1);
    onScreen.reserve(screenKeys.size());
    for (qsizetype i = 0; i < screenKeys.size(); ++i) {
        if (onScreen.contains(screenKeys[i]))
            return false;
        onScreen.insert(screenKeys[i], i);
    }
    // The new list's first rows, as long as each is a row on screen, in the
    // same order: the view has their items where they are wanted, and the
    // rows between them leaving only moves them up. The first row that is
    // not on screen (one arriving, or one from further down) and all after
    // it come in slices, so no frame makes more than a slice of rows.
    const qsizetype growTo = std::min(rows.size(), m_pageRows);
    std::vector<char> stays(size_t(m_shown), 0);
    qsizetype kept = 0;
    qsizetype after = -1;
    for (; kept < growTo; ++kept) {
        const HistoryListRow &row = rows[kept];
        const auto found =
            onScreen.constFind(row.entry ? RowKey{-1, row.entry->id} : RowKey{int(row.section), QUuid()});
        if (found == onScreen.cend() || *found <= after)
            break;
        after = *found;
        stays[size_t(after)] = 1;
    }
    if (kept == 0)
        return false;
    // The shown rows are changed in a copy of their own, as a plan's are.
    QList<HistoryListRow> old(m_rows.cbegin(), m_rows.cbegin() + m_shown);
    m_rows.swap(old);
    m_growTo = 0;
    m_nextSlice.stop();
    m_sliceWait.stop();
    for (qsizetype k = m_shown - 1; k >= 0;) {
        if (stays[size_t(k)]) {
            --k;
            continue;
        }
        qsizetype first = k;
        while (first > 0 && !stays[size_t(first - 1)])
            --first;
        beginRemoveRows({}, int(first), int(k));
        m_rows.remove(first, k - first + 1);
        m_shown -= k - first + 1;
        endRemoveRows();
        k = first - 1;
    }
    Q_ASSERT(m_shown == kept && m_rows.size() == kept);
    const QList<ListChanges::Run> changed =
        ListChanges::changedRuns(kept, [&](qsizetype i) { return !sameRow(m_rows[i], rows[i]); });
    m_rows.swap(rows);
    rows = std::move(old);
    for (const ListChanges::Run &run : changed)
        emit dataChanged(index(int(run.first)), index(int(run.first + run.count - 1)));
    if (readingsChanged)
        emit dataChanged(index(0), index(int(m_shown) - 1), {SummaryRole, ShownSummaryRole, SpokenLabelRole});
    m_growTo = growTo;
    // Its first slice is sized as that of a list taken away whole: the rows
    // it rebinds are drawn where the rows that left were.
    m_firstSliceDue = true;
    m_sliceFrom = m_shown;
    m_lastMadeRow = -1;
    if (growing()) {
        // As after a list taken away whole: the next rows follow a frame
        // later, once the rows that left are in the view's pool.
        m_sinceSlice.start();
        m_nextSlice.start(m_sliceGapMs);
    } else {
        grow(0);
    }
    emit rowsReplaced();
    return true;
}

int HistoryRowsModel::lastShownFromTop() const
{
    if (m_shownFromTop)
        return m_shownFromTop();
    QQuickItem *view = m_timedView;
    if (!view || m_shown == 0)
        return -1;
    bool known = false;
    const qreal top = view->property("contentY").toReal(&known);
    if (!known || std::abs(top - view->property("originY").toReal()) > 0.5)
        return -1;
    const qreal x = view->width() / 2;
    int first = -1;
    if (!QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, first), Q_ARG(qreal, x), Q_ARG(qreal, top + 0.5))
        || first != 0)
        return -1;
    int last = -1;
    if (!QMetaObject::invokeMethod(view, "indexAt", Q_RETURN_ARG(int, last), Q_ARG(qreal, x),
                                   Q_ARG(qreal, top + view->height() - 0.5)))
        return -1;
    // No row at the view's bottom: the rows end above it, all on screen.
    return last < 0 ? int(m_shown) - 1 : last;
}

void HistoryRowsModel::setSliceRows(int rows)
{
    if (std::max(0, rows) == m_sliceRows)
        return;
    m_sliceRows = std::max(0, rows);
    // The rows' times were the view's that set the slices before (a view
    // going away sets none): a new view starts untimed, its pool empty.
    m_rowTimes.clear();
    m_rowNs = 0;
    m_frameTimes.clear();
    m_frameNs = 0;
    m_drawTimes.clear();
    m_drawNs = 0;
    m_drawDue = false;
    m_sliceTimed = false;
    m_untimedSlices = 0;
    m_rebinds = false;
    emit sliceRowsChanged();
}

void HistoryRowsModel::grow(qsizetype count)
{
    count = std::min(count, m_growTo - m_shown);
    if (count > 0) {
        // Only a single row the view made is too small to be timed: a slice
        // whose rows the view left unmade (below the end of the screen, or
        // the rest of a page handed over at once) says nothing of its pace,
        // and counting it halved the times at the start of nearly every
        // list, whose first slices then came too large.
        const bool singleRowMade = m_shown - m_sliceFrom == 1 && m_lastMadeRow == m_shown - 1;
        m_untimedSlices = m_sliceTimed || !singleRowMade ? 0 : m_untimedSlices + 1;
        if (m_untimedSlices >= 2 && !m_rowTimes.isEmpty()) {
            for (qint64 &time : m_rowTimes)
                time /= 2;
            keepRowTime(0);
            // What a frame takes beside its rows is not halved: its single
            // rows keep timing it, against the rows' halved time, so the
            // slices grow only as far as the frames they are made in allow.
            m_untimedSlices = 0;
        }
        m_sliceTimed = false;
        m_sliceFrom = m_shown;
        m_lastMadeRow = -1;
        beginInsertRows({}, int(m_shown), int(m_shown + count - 1));
        m_shown += count;
        endInsertRows();
    }
    if (growing()) {
        m_sinceSlice.start();
        m_sliceWait.start();
        return;
    }
    m_growTo = 0;
    m_sliceWait.stop();
    m_nextSlice.stop();
    m_firstSliceDue = false;
}

void HistoryRowsModel::setSelection(const std::optional<QUuid> &selection)
{
    if (m_selection == selection)
        return;
    m_selection = selection;
    if (m_shown > 0)
        emit dataChanged(index(0), index(int(m_shown) - 1), {HighlightedRole, CircleOpacityRole, CircleLightRole, CircleDarkRole});
}

std::shared_ptr<Conversation> HistoryRowsModel::conversationOf(const HistoryEntry &entry) const
{
    if (const auto known = m_live.constFind(entry.id); known != m_live.cend())
        return *known;
    auto found = m_finder ? m_finder(entry) : nullptr;
    // Kept for the next reading of the same row (a view reads several roles).
    if (found)
        m_live.insert(entry.id, found);
    return found;
}

std::optional<HistoryItem> HistoryRowsModel::itemOf(const HistoryEntry &entry) const
{
    if (!entry.isConversation())
        return HistoryItem::forErrand(*entry.errand);
    auto conversation = conversationOf(entry);
    if (!conversation)
        return std::nullopt;
    return HistoryItem::forConversation(std::move(conversation), entry.errandCopy());
}

std::optional<HistoryItem> HistoryRowsModel::itemAt(int row) const
{
    if (row < 0 || row >= m_shown || !m_rows.at(row).entry)
        return std::nullopt;
    return itemOf(*m_rows.at(row).entry);
}

std::optional<HistoryItem> HistoryRowsModel::item(const QUuid &id) const
{
    for (const HistoryListRow &row : m_rows)
        if (row.entry && row.entry->id == id)
            return itemOf(*row.entry);
    return std::nullopt;
}
