// The texts and numbers the history list's rows are handed ready-made (the
// circle's symbol, tint and fill, the relative date, the spoken label) agree
// with the kit's own decisions for the row's readings, follow the clock and
// the selection, and tell the view when they change.
#include "oru/Interface/ChatWindow/History/HistoryRowItem.h"
#include "oru/Interface/Kit/KitListRow.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Platform/RelativeTime.h"
#include "tests/Interface/ChatWindow/HistorySidebarFixture.h"
#include "tests/support/ModelTester.h"

#include <QDeadlineTimer>
#include <QDynamicPropertyChangeEvent>
#include <QQmlParserStatus>
#include <QSignalSpy>
#include <QThread>
#include <QTimeZone>

#include <cstdlib>

namespace HistoryRowReadingsTests {

using namespace HistorySidebarTest;

namespace {

class HistoryRowReadings : public SidebarFixture
{
protected:
    // A history of every kind of row: pinned, running and waiting errands
    // of several kinds, an errand riding with a conversation, plain chats
    // from minutes to months old.
    HistorySidebarModel &build()
    {
        const auto recent = conversation(QStringLiteral("Trip plans"), kNow.addSecs(-1800));
        message(recent, QStringLiteral("user"), QStringLiteral("Plan three days in Lisbon"), kNow.addSecs(-1900));
        const auto pinned = conversation(QStringLiteral("Reading list"), kNow.addDays(-40), true);
        const auto yesterday = conversation(QStringLiteral("Tax questions"), kNow.addDays(-1));
        const auto week = conversation(QStringLiteral("Dinner ideas"), kNow.addDays(-4));
        const auto old = conversation(QStringLiteral("Bike repair"), kNow.addDays(-400));

        auto done = errand(QStringLiteral("Weekly report"), TaskStatus::done, kNow.addDays(-3), week->id());
        done.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("file_write"))};
        auto failed = errand(QStringLiteral("Renew the passport"), TaskStatus::failed, kNow.addDays(-2));
        errands->list = runningAndWaitingErrands() << done << failed;
        return makeSidebar({recent, pinned, yesterday, week, old});
    }

    static QVariant read(const HistoryRowsModel &rows, int row, int role)
    {
        return rows.data(rows.index(row), role);
    }

    // The row of the conversation of that title, or -1.
    static int rowTitled(const HistoryRowsModel &rows, const QString &title)
    {
        for (int row = 0; row < rows.rowCount(); ++row)
            if (read(rows, row, HistoryRowsModel::TitleRole).toString() == title)
                return row;
        return -1;
    }

    // The picture a row's circle role asks the icon provider for.
    static std::optional<KitIconRequest> circleOf(const HistoryRowsModel &rows, int row, bool dark)
    {
        const QString source =
            read(rows, row, dark ? HistoryRowsModel::CircleDarkRole : HistoryRowsModel::CircleLightRole).toString();
        const QString prefix = QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + u'/';
        if (!source.startsWith(prefix))
            return std::nullopt;
        return parseKitIconId(source.mid(prefix.size()));
    }
};

} // namespace

// Every item row's ready-made readings are what the kit's row decides from
// the row's own category, badge, date, status, title, summary and pin.
TEST_F(HistoryRowReadings, AgreeWithTheKitRowForEveryRow)
{
    HistorySidebarModel &sidebar = build();
    HistoryRowsModel &rows = *sidebar.rows();
    OruTest::ModelTester checked(&rows);
    for (const QDateTime &now : {kNow, kNow.addSecs(3 * 3600), kNow.addDays(9)}) {
        rows.setNow(now);
        int items = 0;
        QSet<QString> symbols;
        // Some tint differs between the light and the dark look (gray does not).
        bool looksDiffer = false;
        for (int row = 0; row < rows.rowCount(); ++row) {
            SCOPED_TRACE(row);
            if (read(rows, row, HistoryRowsModel::IsHeadingRole).toBool())
                continue;
            ++items;
            KitListRowModel kit;
            kit.setCategory(read(rows, row, HistoryRowsModel::CategoryRole).toString());
            kit.setBadge(read(rows, row, HistoryRowsModel::BadgeRole).toString());
            kit.setHighlighted(read(rows, row, HistoryRowsModel::HighlightedRole).toBool());
            kit.setDate(read(rows, row, HistoryRowsModel::DateRole).toDateTime());
            kit.setStatus(read(rows, row, HistoryRowsModel::StatusRole));
            kit.setNow(now);
            EXPECT_EQ(read(rows, row, HistoryRowsModel::SymbolRole).toString(), kit.symbol());
            EXPECT_DOUBLE_EQ(read(rows, row, HistoryRowsModel::SymbolBoxRole).toDouble(),
                             kitSymbolBoxSize(kit.symbolSize()));
            EXPECT_EQ(read(rows, row, HistoryRowsModel::TintRole).toString(), kit.tintName());
            EXPECT_DOUBLE_EQ(read(rows, row, HistoryRowsModel::CircleOpacityRole).toDouble(), kit.fillOpacity());
            // The circle's picture holds the same symbol, tint, fill and
            // size in both looks.
            for (const bool dark : {false, true}) {
                SCOPED_TRACE(dark);
                const auto circle = circleOf(rows, row, dark);
                ASSERT_TRUE(circle.has_value());
                const QColor tint = kitNamedColor(kit.tintName(), dark);
                EXPECT_EQ(circle->name, kit.symbol());
                EXPECT_EQ(circle->color.rgba(), tint.rgba());
                ASSERT_TRUE(circle->disc.has_value());
                EXPECT_EQ(circle->disc->rgb(), tint.rgb());
                EXPECT_NEAR(circle->disc->alphaF(), tint.alphaF() * kit.fillOpacity(), 1.0 / 255);
                EXPECT_NEAR(circle->glyph, kitSymbolBoxSize(kit.symbolSize()) / 44.0, 1e-3);
                EXPECT_EQ(circle->weight, KitWeight::regular);
            }
            looksDiffer = looksDiffer || circleOf(rows, row, false)->color != circleOf(rows, row, true)->color;
            EXPECT_EQ(read(rows, row, HistoryRowsModel::DateTextRole).toString(), kit.dateText());
            EXPECT_FALSE(kit.dateText().isEmpty());
            const auto status = read(rows, row, HistoryRowsModel::StatusRole);
            EXPECT_EQ(read(rows, row, HistoryRowsModel::SpokenLabelRole).toString(),
                      kitRowAccessibilityLabel(read(rows, row, HistoryRowsModel::TitleRole).toString(),
                                               read(rows, row, HistoryRowsModel::PinnedRole).toBool(),
                                               kit.badgeValue(),
                                               status.isValid() ? std::optional<QString>(status.toString())
                                                                : std::nullopt,
                                               read(rows, row, HistoryRowsModel::SummaryRole).toString(),
                                               kit.dateText()));
            symbols.insert(kit.symbol());
        }
        // Five conversations and three errands (the weekly report rides
        // with its conversation's row).
        EXPECT_EQ(items, 8);
        // The table reaches more than one kind of circle.
        EXPECT_GE(symbols.size(), 3);
        EXPECT_TRUE(looksDiffer);
    }
}

// The circles the view has drawn ahead for a look include every circle a row
// shows in that look, with any row chosen or none, and none of the other
// look's: those are drawn only when the window comes to show that look.
TEST_F(HistoryRowReadings, EveryCircleARowShowsInALookIsAmongThoseDrawnAheadForIt)
{
    HistorySidebarModel &sidebar = build();
    HistoryRowsModel &rows = *sidebar.rows();
    const QString prefix = QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + u'/';
    std::vector<std::optional<QUuid>> selections{std::nullopt};
    for (int row = 0; row < rows.rowCount(); ++row)
        if (!read(rows, row, HistoryRowsModel::IsHeadingRole).toBool())
            selections.push_back(QUuid::fromString(read(rows, row, HistoryRowsModel::ItemIdRole).toString()));
    ASSERT_GE(selections.size(), 4u);
    const QStringList lightAhead = rows.circleSources(false);
    const QStringList darkAhead = rows.circleSources(true);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const QStringList &ahead = dark ? darkAhead : lightAhead;
        const QStringList &otherAhead = dark ? lightAhead : darkAhead;
        EXPECT_EQ(QSet<QString>(ahead.cbegin(), ahead.cend()).size(), ahead.size());
        for (const QString &source : ahead) {
            ASSERT_TRUE(source.startsWith(prefix)) << source.toStdString();
            const auto circle = parseKitIconId(source.mid(prefix.size()));
            ASSERT_TRUE(circle.has_value());
            EXPECT_TRUE(circle->disc.has_value());
        }
        QSet<QString> shown;
        int differing = 0;
        for (const auto &selection : selections) {
            rows.setSelection(selection);
            for (int row = 0; row < rows.rowCount(); ++row) {
                if (read(rows, row, HistoryRowsModel::IsHeadingRole).toBool())
                    continue;
                const QString source =
                    read(rows, row, dark ? HistoryRowsModel::CircleDarkRole : HistoryRowsModel::CircleLightRole)
                        .toString();
                EXPECT_TRUE(ahead.contains(source)) << "row " << row << " shows " << source.toStdString();
                shown.insert(source);
                // The row's circle in the other look, where its tint differs
                // (a neutral kind looks the same in both), is left to that look.
                const QString other =
                    read(rows, row, dark ? HistoryRowsModel::CircleLightRole : HistoryRowsModel::CircleDarkRole)
                        .toString();
                if (other != source) {
                    EXPECT_TRUE(otherAhead.contains(other)) << "row " << row << " shows " << other.toStdString();
                    EXPECT_FALSE(ahead.contains(other)) << "row " << row << " shows " << other.toStdString();
                    ++differing;
                }
            }
        }
        // The rows reach several kinds, chosen and not, some of them tinted
        // differently in the two looks.
        EXPECT_GE(shown.size(), 4);
        EXPECT_GT(differing, 0);
        // Each picture drawn ahead is the one the provider draws when asked
        // cold, pixel for pixel.
        const QSize side(44, 44);
        kitPrepareIcons(ahead, side);
        QDeadlineTimer deadline(20000);
        for (const QString &source : ahead) {
            while (!kitIconPrepared(source, side) && !deadline.hasExpired())
                QThread::msleep(2);
            ASSERT_TRUE(kitIconPrepared(source, side)) << source.toStdString();
            const QString id = source.mid(prefix.size());
            const auto circle = parseKitIconId(id);
            ASSERT_TRUE(circle && circle->disc);
            KitIconProvider provider;
            EXPECT_EQ(provider.requestImage(id, nullptr, side),
                      renderKitDiscSymbol(circle->name, side, circle->color, *circle->disc, circle->glyph,
                                          circle->weight))
                << source.toStdString();
        }
    }
}

// A row's errand readings are worked out once for the row read last: an
// errand's new record (it finished, with another kind of tool) reads anew
// on the same row, the one read just before it included.
TEST_F(HistoryRowReadings, AnErrandsNewRecordReadsAnew)
{
    HistorySidebarModel &sidebar = build();
    HistoryRowsModel &rows = *sidebar.rows();
    const auto symbolOf = [](const OruTask &record) {
        return kitCategoryLook(taskCategoryFromRaw(HistoryItem::forErrand(record).category())).symbol;
    };
    int plumber = rowTitled(rows, QStringLiteral("Find a plumber"));
    ASSERT_GE(plumber, 0);
    OruTask record = errands->list.at(0);
    ASSERT_EQ(record.title, QStringLiteral("Find a plumber"));
    EXPECT_EQ(read(rows, plumber, HistoryRowsModel::BadgeRole).toString(), QStringLiteral("running"));
    EXPECT_EQ(read(rows, plumber, HistoryRowsModel::SymbolRole).toString(), symbolOf(record));
    const QString runningLabel = read(rows, plumber, HistoryRowsModel::SpokenLabelRole).toString();

    record.status = TaskStatus::done;
    record.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("file_write"))};
    ASSERT_NE(symbolOf(record), symbolOf(errands->list.at(0))) << "the new tool draws the same circle";
    errands->list[0] = record;
    QSignalSpy replaced(&rows, &HistoryRowsModel::rowsReplaced);
    emit errands->tasksChanged();
    ASSERT_EQ(replaced.count(), 1);
    plumber = rowTitled(rows, QStringLiteral("Find a plumber"));
    ASSERT_GE(plumber, 0);
    // The row read last is this very row, read from its old record.
    EXPECT_EQ(read(rows, plumber, HistoryRowsModel::BadgeRole).toString(), QStringLiteral("none"));
    EXPECT_EQ(read(rows, plumber, HistoryRowsModel::SymbolRole).toString(), symbolOf(record));
    EXPECT_EQ(read(rows, plumber, HistoryRowsModel::StatusRole).toString(),
              HistoryItem::forErrand(record).statusWord().value_or(QString()));
    EXPECT_NE(read(rows, plumber, HistoryRowsModel::SpokenLabelRole).toString(), runningLabel);
    // Rows read in turn each read their own errand.
    for (int row = 0; row < rows.rowCount(); ++row) {
        const auto item = rows.itemAt(row);
        if (!item)
            continue;
        EXPECT_EQ(read(rows, row, HistoryRowsModel::BadgeRole).toString(), item->badge()) << row;
        EXPECT_EQ(read(rows, row, HistoryRowsModel::CategoryRole).toString(), item->category()) << row;
    }
}

// A heading row hands empty texts and zero sizes for the row's readings.
TEST_F(HistoryRowReadings, AHeadingHandsNothingToDraw)
{
    HistoryRowsModel &rows = *build().rows();
    ASSERT_TRUE(read(rows, 0, HistoryRowsModel::IsHeadingRole).toBool());
    for (int role : {HistoryRowsModel::DateTextRole, HistoryRowsModel::SymbolRole, HistoryRowsModel::TintRole,
                     HistoryRowsModel::SpokenLabelRole, HistoryRowsModel::CircleLightRole,
                     HistoryRowsModel::CircleDarkRole}) {
        const QVariant value = read(rows, 0, role);
        EXPECT_EQ(value.typeId(), QMetaType::QString) << role;
        EXPECT_TRUE(value.toString().isEmpty()) << role;
    }
    for (int role : {HistoryRowsModel::SymbolBoxRole, HistoryRowsModel::CircleOpacityRole})
        EXPECT_EQ(read(rows, 0, role).toDouble(), 0.0) << role;
}

// The minute clock's tick changes every shown row's date and spoken label,
// and tells the view so; the selection changes the circles' fill.
TEST_F(HistoryRowReadings, FollowTheClockAndTheSelection)
{
    HistorySidebarModel &sidebar = build();
    HistoryRowsModel &rows = *sidebar.rows();
    OruTest::ModelTester checked(&rows);
    rows.setNow(kNow);
    const int recent = rowTitled(rows, QStringLiteral("Trip plans"));
    ASSERT_GE(recent, 0);
    EXPECT_EQ(read(rows, recent, HistoryRowsModel::DateTextRole).toString(), QStringLiteral("30 min ago"));
    EXPECT_TRUE(read(rows, recent, HistoryRowsModel::SpokenLabelRole).toString().endsWith(QStringLiteral("30 min ago")));

    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy nowChanged(&rows, &HistoryRowsModel::nowChanged);
    rows.setNow(kNow.addSecs(25 * 60));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(nowChanged.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), rows.rowCount() - 1);
    const auto roles = changed.at(0).at(2).value<QList<int>>();
    EXPECT_TRUE(roles.contains(HistoryRowsModel::DateTextRole));
    EXPECT_TRUE(roles.contains(HistoryRowsModel::SpokenLabelRole));
    EXPECT_EQ(read(rows, recent, HistoryRowsModel::DateTextRole).toString(), QStringLiteral("55 min ago"));
    // The same time again changes nothing.
    rows.setNow(kNow.addSecs(25 * 60));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(nowChanged.count(), 1);

    changed.clear();
    const QString id = read(rows, recent, HistoryRowsModel::ItemIdRole).toString();
    sidebar.setSelectionText(id);
    ASSERT_FALSE(changed.isEmpty());
    bool toldOpacity = false;
    for (const auto &signal : changed)
        toldOpacity = toldOpacity || (signal.at(2).value<QList<int>>().contains(HistoryRowsModel::CircleOpacityRole)
                                      && signal.at(2).value<QList<int>>().contains(HistoryRowsModel::CircleLightRole)
                                      && signal.at(2).value<QList<int>>().contains(HistoryRowsModel::CircleDarkRole));
    EXPECT_TRUE(toldOpacity);
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (read(rows, row, HistoryRowsModel::IsHeadingRole).toBool())
            continue;
        const bool selected = row == recent;
        EXPECT_DOUBLE_EQ(read(rows, row, HistoryRowsModel::CircleOpacityRole).toDouble(),
                         kitCircleFillOpacity(selected))
            << row;
        for (const bool dark : {false, true}) {
            const auto circle = circleOf(rows, row, dark);
            ASSERT_TRUE(circle && circle->disc) << row;
            EXPECT_NEAR(circle->disc->alphaF(), circle->color.alphaF() * kitCircleFillOpacity(selected), 1.0 / 255)
                << row << dark;
        }
    }
}

// A row's relative date is written in the person's time zone, read again
// for each new list: the same moment two hours back reads "2 hr ago" in a
// zone whose midnight did not fall in between and "Yesterday" in one whose
// did, and a list made after the zone moved reads the new zone's words
// rather than those kept for the rows already written.
TEST_F(HistoryRowReadings, DatesFollowTheTimeZoneOfEachNewList)
{
    struct ZoneGuard
    {
        bool had = qEnvironmentVariableIsSet("TZ");
        QByteArray was = qgetenv("TZ");
        ~ZoneGuard()
        {
            if (had)
                qputenv("TZ", was);
            else
                qunsetenv("TZ");
        }
    } guard;
    const QDateTime date = kNow.addSecs(-1800); // "Trip plans"
    const QDateTime now = date.addSecs(2 * 3600);
    // A zone of each reading, among the whole-hour zones.
    QByteArray sameDay;
    QByteArray dayBefore;
    for (int hours = -12; hours <= 14; ++hours) {
        // The Etc zones' signs run against the offset: Etc/GMT-9 is nine hours ahead.
        const QByteArray id = hours == 0 ? QByteArray("UTC")
                                         : "Etc/GMT" + QByteArray(hours > 0 ? "-" : "+")
                                               + QByteArray::number(std::abs(hours));
        const QTimeZone zone(id);
        if (!zone.isValid())
            continue;
        const QString text = relativeTimeText(date, now, DisplayCalendar{zone}, QLocale());
        if (text == QStringLiteral("2 hr ago") && sameDay.isEmpty())
            sameDay = id;
        else if (text == QStringLiteral("Yesterday") && dayBefore.isEmpty())
            dayBefore = id;
    }
    ASSERT_FALSE(sameDay.isEmpty());
    ASSERT_FALSE(dayBefore.isEmpty());

    const auto tripDate = [](const HistoryRowsModel &rows) {
        const int row = rowTitled(rows, QStringLiteral("Trip plans"));
        if (row < 0)
            return std::pair{QStringLiteral("(no row)"), QString()};
        return std::pair{read(rows, row, HistoryRowsModel::DateTextRole).toString(),
                         read(rows, row, HistoryRowsModel::SpokenLabelRole).toString()};
    };
    const struct
    {
        const QByteArray &zone;
        const char *query;
        QString expected;
    } lists[] = {
        {sameDay, "", QStringLiteral("2 hr ago")},
        {dayBefore, "Trip", QStringLiteral("Yesterday")},
        {sameDay, "", QStringLiteral("2 hr ago")},
    };
    qputenv("TZ", lists[0].zone);
    HistorySidebarModel &sidebar = build();
    HistoryRowsModel &rows = *sidebar.rows();
    rows.setNow(now);
    for (const auto &list : lists) {
        SCOPED_TRACE(list.zone.toStdString());
        qputenv("TZ", list.zone);
        sidebar.setQuery(QString::fromLatin1(list.query));
        waitForSearch(sidebar);
        const auto [text, spoken] = tripDate(rows);
        EXPECT_EQ(text, list.expected);
        EXPECT_TRUE(spoken.endsWith(list.expected)) << spoken.toStdString();
    }
}

// The summary a row lays out: a summary that fits is whole; a longer one
// keeps its first characters (a pair of code units or a letter with its
// marks counted as one, never split) and drops the rest, unless it runs
// over lines, which stays whole; the summary read by the row's spoken label
// and by everyone else stays whole.
TEST(HistoryShownSummary, KeepsTheCharactersARowCanShow)
{
    constexpr qsizetype kKept = HistoryRowsModel::kShownCharacters;
    const auto repeated = [](const QString &piece, qsizetype times) {
        QString text;
        for (qsizetype i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    struct Case
    {
        const char *what;
        QString text;
        QString shown;
    };
    const QString plain = repeated(QStringLiteral("abcd "), 40);
    const QString marked = repeated(QStringLiteral("e\u0301"), 130);
    const QString paired = repeated(QString::fromUcs4(U"\U0001F642"), 130);
    const QString mixed = repeated(QStringLiteral("a"), kKept - 1) + QString::fromUcs4(U"\U0001F642") + QStringLiteral("tail");
    const Case cases[] = {
        {"empty", QString(), QString()},
        {"short", QStringLiteral("Plan three days"), QStringLiteral("Plan three days")},
        {"exactly as many units as kept", plain.left(kKept), plain.left(kKept)},
        {"one unit over", plain.left(kKept + 1), plain.left(kKept)},
        {"plain and long", plain, plain.left(kKept)},
        {"letters with marks", marked, marked.left(2 * kKept)},
        {"pairs of units", paired, paired.left(2 * kKept)},
        {"a pair where the cut falls", mixed, mixed.left(kKept + 1)},
        {"a line break before the cut", QStringLiteral("First line\n") + plain, QStringLiteral("First line\n") + plain},
        {"a line break after the cut", plain.left(kKept + 10) + QStringLiteral("\nmore"),
         plain.left(kKept)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HistoryRowsModel::shownSummary(c.text), c.shown);
    }
}

TEST_F(HistoryRowReadings, TheRowLaysOutTheShownSummaryAndSaysTheWholeOne)
{
    const auto chat = conversation(QStringLiteral("Long answer"), kNow.addSecs(-600));
    QString answer;
    for (int i = 0; i < 40; ++i)
        answer += QStringLiteral("Word%1 ").arg(i);
    message(chat, QStringLiteral("assistant"), answer, kNow.addSecs(-600));
    HistorySidebarModel &sidebar = makeSidebar({chat});
    const HistoryRowsModel &rows = *sidebar.rows();
    const int found = rowTitled(rows, QStringLiteral("Long answer"));
    ASSERT_GE(found, 0);
    const QString summary = read(rows, found, HistoryRowsModel::SummaryRole).toString();
    ASSERT_GT(summary.size(), HistoryRowsModel::kShownCharacters);
    EXPECT_EQ(read(rows, found, HistoryRowsModel::ShownSummaryRole).toString(), HistoryRowsModel::shownSummary(summary));
    EXPECT_LT(read(rows, found, HistoryRowsModel::ShownSummaryRole).toString().size(), summary.size());
    EXPECT_TRUE(read(rows, found, HistoryRowsModel::SpokenLabelRole).toString().contains(summary));
}

// An answer's words arrive after its row was drawn (meanwhile the row showed
// the question): when the rows are read again after the save, the view is
// told of every reading that changed, the shortened summary the row draws
// among them, and the row reads the answer.
TEST_F(HistoryRowReadings, RowsReadAgainTellTheViewOfEveryReadingThatChanged)
{
    const auto chat = conversation(QStringLiteral("Jokes"), kNow.addSecs(-60));
    message(chat, QStringLiteral("user"), QStringLiteral("Tell me a joke"), kNow.addSecs(-60));
    const auto answer = message(chat, QStringLiteral("assistant"), QString(), kNow.addSecs(-59));
    HistorySidebarModel &sidebar = makeSidebar({chat});
    HistoryRowsModel &rows = *sidebar.rows();
    OruTest::ModelTester checked(&rows);
    const int row = rowTitled(rows, QStringLiteral("Jokes"));
    ASSERT_GE(row, 0);
    ASSERT_EQ(read(rows, row, HistoryRowsModel::ShownSummaryRole).toString(), QStringLiteral("Tell me a joke"));
    const QList<int> roles = rows.roleNames().keys();
    QHash<int, QVariant> before;
    for (int role : roles)
        before.insert(role, read(rows, row, role));

    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    answer->setContent(QStringLiteral("Why did the scarecrow win an award? He was outstanding in his field."));
    context().save();
    // As the window's host does after a save: the list is read again.
    sidebar.setConversations({chat});
    QCoreApplication::processEvents();

    QSet<int> told;
    bool toldAll = false;
    for (const auto &signal : changed) {
        const int first = signal.at(0).toModelIndex().row();
        const int last = signal.at(1).toModelIndex().row();
        if (row < first || row > last)
            continue;
        const auto named = signal.at(2).value<QList<int>>();
        toldAll = toldAll || named.isEmpty();
        for (int role : named)
            told.insert(role);
    }
    EXPECT_TRUE(read(rows, row, HistoryRowsModel::ShownSummaryRole).toString().startsWith(QStringLiteral("Why did")));
    for (int role : roles) {
        if (read(rows, row, role) != before.value(role)) {
            EXPECT_TRUE(toldAll || told.contains(role))
                << "the view was not told that " << rows.roleNames().value(role).toStdString() << " changed";
        }
    }
}

namespace {

// What the row hands its circle's image and its arc: each value written,
// in order.
class Written : public QObject
{
public:
    QList<QVariant> values;
    const char *name = nullptr;

    explicit Written(const char *property)
        : name(property)
    {
        installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange
            && static_cast<QDynamicPropertyChangeEvent *>(event)->propertyName() == name)
            values.append(property(name));
        return false;
    }
};

struct Readings
{
    QString light;
    QString dark;
    QString badge;
    QString tint;
};

// A row made with these readings, its circle's image and its arc watched.
struct MadeRow
{
    HistoryRowItem row;
    Written image{"source"};
    Written arc{"color"};

    MadeRow(const Readings &readings, bool dark)
    {
        auto *status = static_cast<QQmlParserStatus *>(&row);
        status->classBegin();
        row.setCircleImage(&image);
        row.setArcItem(&arc);
        row.setDark(dark);
        row.setCircleLight(readings.light);
        row.setCircleDark(readings.dark);
        row.setBadge(readings.badge);
        row.setTint(readings.tint);
        // Nothing is handed over before the row is made.
        made = image.values.isEmpty() && arc.values.isEmpty();
        status->componentComplete();
    }
    bool made = false;
};

} // namespace

// A row hands its circle the picture of the look shown and a running row's
// arc its tint's colour itself: once made, and once a rebound row has all
// its readings, each a single time however its readings change on the way
// (a row resting in the pool, then rebound); the arc of a row that is not
// running keeps its colour, and the look changing hands both anew.
TEST(HistoryRowItemShows, TheCircleAndTheArcOnceARowHasItsReadings)
{
    struct Case
    {
        const char *what;
        Readings made;
        Readings rebound;
        bool dark;
        QList<QVariant> sources;
        QList<QVariant> colours;
    };
    const Readings calendar{QStringLiteral("image://a/light-calendar"), QStringLiteral("image://a/dark-calendar"),
                            QStringLiteral("running"), QStringLiteral("red")};
    const Readings web{QStringLiteral("image://a/light-web"), QStringLiteral("image://a/dark-web"),
                       QStringLiteral("running"), QStringLiteral("blue")};
    const Readings chat{QStringLiteral("image://a/light-chat"), QStringLiteral("image://a/dark-chat"),
                        QStringLiteral("none"), QStringLiteral("gray")};
    const QColor red = kitNamedColor(QStringLiteral("red"), false);
    const QColor blue = kitNamedColor(QStringLiteral("blue"), false);
    const Case cases[] = {
        {"running to running", calendar, web, false, {QUrl(calendar.light), QUrl(web.light)}, {red, blue}},
        {"running to a chat", calendar, chat, false, {QUrl(calendar.light), QUrl(chat.light)}, {red}},
        {"a chat to running", chat, web, false, {QUrl(chat.light), QUrl(web.light)}, {blue}},
        {"the same readings", web, web, false, {QUrl(web.light)}, {blue}},
        {"in the dark look", calendar, web, true, {QUrl(calendar.dark), QUrl(web.dark)},
         {kitNamedColor(QStringLiteral("red"), true), kitNamedColor(QStringLiteral("blue"), true)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MadeRow made(c.made, c.dark);
        EXPECT_TRUE(made.made) << "a picture or a colour was handed over before the row was made";
        // Pooled, then rebound: its readings change one after the other,
        // the picture of one reading with the colour of another on the way.
        HistoryRowItem &row = made.row;
        row.setResting(true);
        row.setCircleLight(c.rebound.light);
        row.setTint(c.rebound.tint);
        row.setBadge(c.rebound.badge);
        row.setCircleDark(c.rebound.dark);
        row.setResting(false);
        EXPECT_EQ(made.image.values, c.sources);
        EXPECT_EQ(made.arc.values, c.colours);
    }

    // The look changing hands the picture and the colour of the other look.
    MadeRow made(web, false);
    made.row.setDark(true);
    EXPECT_EQ(made.image.values, QList<QVariant>({QUrl(web.light), QUrl(web.dark)}));
    EXPECT_EQ(made.arc.values, QList<QVariant>({blue, kitNamedColor(QStringLiteral("blue"), true)}));
}

} // namespace HistoryRowReadingsTests
