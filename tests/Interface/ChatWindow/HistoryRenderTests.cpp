// Offscreen pictures of the history sidebar: its sections in the light and
// the dark appearance, a row's menu, the rename and delete dialogs, the "Not
// saved" alert, the schedule sheet and the search placeholder. Each picture is
// checked for the words it must show and kept with the run's artifacts.
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/History/HistoryRowItem.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Platform/Appearance.h"
#include "support/DrawnRegions.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Interface/ChatWindow/HistorySidebarFixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QPointer>
#include <QQuickItem>
#include <QSet>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>
#include <optional>

namespace HistoryRenderTests {

using namespace HistorySidebarTest;

namespace {

// A popup made and open (or still closing).
bool isOpen(const QObject *popup)
{
    return popup && (popup->property("opened").toBool() || popup->property("visible").toBool());
}

// The row of the item `itemId` in the sidebar under `root`: the list's rows
// are items of the list, not its children. Null when there is none.
QQuickItem *rowOf(QQuickItem &root, const QString &itemId)
{
    QList<QQuickItem *> items{&root};
    while (!items.isEmpty()) {
        QQuickItem *item = items.takeLast();
        items.append(item->childItems());
        if (item->property("itemId").toString() == itemId
            && item->metaObject()->indexOfSignal("menuRequested(QString,double,double)") >= 0)
            return item;
    }
    return nullptr;
}

int differingPixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size())
        return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

class HistoryRender : public SidebarFixture
{
protected:
    void SetUp() override
    {
        SidebarFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        Appearance::install(&appearance);
        registerChatWindowTypes();
        build();
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        SidebarFixture::TearDown();
    }

    // A history of every kind of row: pinned, running, waiting, today,
    // yesterday, this week and earlier.
    void build()
    {
        trip = conversation(QStringLiteral("Trip plans for Lisbon"), kNow.addSecs(-1800));
        message(trip, QStringLiteral("user"), QStringLiteral("Plan three days in Lisbon"), kNow.addSecs(-1900));
        message(trip, QStringLiteral("assistant"), QStringLiteral("Day one: Alfama and the castle.\n<<<ORUMEMORY Lisbon>>>\n"
                                                                  "Prefers walking tours\n<<<RUDUZEREDIZO>>>"),
                kNow.addSecs(-1800));
        const auto pinned = conversation(QStringLiteral("Reading list"), kNow.addDays(-40), true);
        message(pinned, QStringLiteral("user"), QStringLiteral("Books like Piranesi"), kNow.addDays(-40));
        const auto yesterday = conversation(QStringLiteral("Tax questions"), kNow.addDays(-1));
        message(yesterday, QStringLiteral("user"), QStringLiteral("Which forms do I need?"), kNow.addDays(-1));
        const auto week = conversation(QStringLiteral("Dinner ideas"), kNow.addDays(-4));
        const auto old = conversation(QStringLiteral("Bike repair"), kNow.addDays(-70));

        auto done = errand(QStringLiteral("Weekly report"), TaskStatus::done, kNow.addDays(-3), week->id());
        done.result = QStringLiteral("Saved the report to your files. Three items need a look.");
        done.steps = {step(TaskStep::Kind::tool, std::nullopt, QStringLiteral("file_write"))};
        errands->list = runningAndWaitingErrands() << done;
        makeSidebar({trip, pinned, yesterday, week, old});
    }

    // A QML file in the test's folder importing the kit and the history sidebar.
    QString holder(const QString &name, const QByteArray &body)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow.History\n" + body);
        return path;
    }

    // The sidebar in a holder 340 by 640, its clock fixed at the holder's `now`.
    QString sidebarHolder(const QString &name)
    {
        return holder(name, "Item {\n  id: holder\n  required property HistorySidebarModel model\n"
                            "  required property var now\n  width: 340\n  height: 640\n"
                            "  Component.onCompleted: KitClock.setFixedTime(holder.now)\n"
                            "  HistorySidebar { anchors.fill: parent; model: holder.model }\n}\n");
    }

    KitSnapshotResult render(bool dark = false)
    {
        appearance.setDark(dark);
        const QString path = sidebarHolder(QStringLiteral("SidebarHolder.qml"));
        shown.clear();
        return kitRenderQml(QUrl::fromLocalFile(path),
                            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())},
                             {QStringLiteral("now"), kNow}},
                            QSize(640, 480), [this](QQuickItem &root) {
                                // The dialogs are popups in the window's overlay.
                                shown = kitVisibleTexts(*root.window()->contentItem());
                            });
    }

    // The sidebar drawn, with the trip's row and the window handed to
    // `check` (which clicks and types into it), and the rows' menu popup
    // when made (the first time a row asks for it), else null.
    KitSnapshotResult renderAtTheTripsRow(
        const std::function<void(QQuickWindow &, const std::function<QObject *()> &, QQuickItem &)> &check)
    {
        return kitRenderQml(
            QUrl::fromLocalFile(sidebarHolder(QStringLiteral("SidebarHolder.qml"))),
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
            QSize(640, 480), [&](QQuickItem &root) {
                QQuickItem *row = rowOf(root, trip->id().toString(QUuid::WithoutBraces));
                ASSERT_NE(row, nullptr) << "no row for the trip";
                ASSERT_NE(root.window(), nullptr);
                check(*root.window(), [&root] { return kitFindObject(root, QStringLiteral("historyRowMenuPopup")); },
                      *row);
            });
    }

    KitSnapshotResult renderMenu(const QUuid &itemId)
    {
        const QString path = holder(QStringLiteral("MenuHolder.qml"),
                                    "Rectangle {\n  id: holder\n  required property var entries\n"
                                    "  color: KitPalette.kitWindowBackground\n  width: menu.width + 24\n"
                                    "  height: menu.height + 24\n"
                                    "  HistoryRowMenu { id: menu; x: 12; y: 12; entries: holder.entries }\n}\n");
        shown.clear();
        return kitRenderQml(QUrl::fromLocalFile(path),
                            {{QStringLiteral("entries"), sidebar->menuEntries(itemId.toString(QUuid::WithoutBraces))}},
                            QSize(640, 480), [this](QQuickItem &root) { shown = kitVisibleTexts(root); });
    }

    void keep(const KitSnapshotResult &shot, const QString &name)
    {
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"), QStringLiteral("history-") + name);
    }

    bool shows(const QString &text) const { return !text.isEmpty() && shown.contains(text); }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }
    QString said(const char *property) const { return sidebar->property(property).toString(); }

    static void expectClean(const KitSnapshotResult &shot)
    {
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
    }

    QTemporaryDir dir;
    TestAppearance appearance;
    std::shared_ptr<Conversation> trip;
    QStringList shown; // the texts the last picture drew
};

} // namespace

TEST_F(HistoryRender, SectionsInLightAndDark)
{
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto shot = render(dark);
        expectClean(shot);
        EXPECT_EQ(shot.image.size(), QSize(340, 640));
        // The rows near the top of the list, pinned, errands and today's.
        for (const char *title : {"Reading list", "Trip plans for Lisbon", "Find a plumber", "Book the dentist"})
            EXPECT_TRUE(shows(QString::fromUtf8(title))) << title << " not in: " << shownList();
        // The current chip wears the accent.
        EXPECT_TRUE(kitImageShowsColor(shot.image, kitColor(KitColor::kitLink, dark), 8));
        keep(shot, dark ? QStringLiteral("sections-dark") : QStringLiteral("sections-light"));
    }
}

// The sidebar has the circles of the look shown drawn ahead, and not the
// other look's; when the window comes to show the other look, the sidebar
// has that look's drawn then, so its rows and the first search find them
// ready. (Asking is noted whether or not a picture was drawn already.)
TEST_F(HistoryRender, TheCirclesDrawnAheadAreThoseOfTheLookShown)
{
    appearance.setDark(false);
    const QSize side(44, 44);
    const auto prefix = QStringLiteral("image://") + QLatin1String(KitIconProvider::kProviderName) + u'/';
    const auto circlesOf = [&](bool dark) {
        QSet<QString> ids;
        for (const QString &source : sidebar->rows()->circleSources(dark))
            ids.insert(source.mid(prefix.size()));
        return ids;
    };
    const QSet<QString> light = circlesOf(false);
    const QSet<QString> dark = circlesOf(true);
    // A neutral kind's circle looks the same in both.
    const QSet<QString> darkOnly = QSet<QString>(dark).subtract(light);
    ASSERT_FALSE(light.isEmpty());
    ASSERT_FALSE(darkOnly.isEmpty());
    const auto askedFor = [&] {
        QSet<QString> ids;
        for (const KitIconUse &use : kitNotedIconUses())
            if (use.size == side)
                ids.insert(use.id);
        return ids;
    };
    kitNoteIconUses(true, 1000);
    const auto shot = kitRenderQml(
        QUrl::fromLocalFile(sidebarHolder(QStringLiteral("SidebarHolder.qml"))),
        {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
        QSize(640, 480), [&](QQuickItem &) {
            const QSet<QString> atFirst = askedFor();
            EXPECT_TRUE(atFirst.contains(light));
            EXPECT_FALSE(atFirst.intersects(darkOnly));
            appearance.setDark(true);
            const QSet<QString> later = askedFor();
            EXPECT_TRUE(later.contains(dark));
            QDeadlineTimer deadline(20000);
            for (const QString &id : dark) {
                while (!kitIconPrepared(prefix + id, side) && !deadline.hasExpired())
                    QTest::qWait(2);
                EXPECT_TRUE(kitIconPrepared(prefix + id, side)) << id.toStdString();
            }
        });
    kitNoteIconUses(false);
    expectClean(shot);
    appearance.setDark(false);
}

// A history of a few hundred conversations, read from the store and made on
// the list builder's thread, as the running app lists it.
TEST_F(HistoryRender, ALongHistoryReadOnItsOwnThread)
{
    for (int i = 0; i < 300; ++i) {
        const auto c = conversation(QStringLiteral("Conversation %1").arg(i), kNow.addSecs(-3600 - qint64(i) * 7200));
        if (i % 50 == 0)
            message(c, QStringLiteral("user"), QStringLiteral("Question number %1").arg(i), kNow.addSecs(-3600));
    }
    sidebar->followStore({});
    sidebar->reload();
    EXPECT_TRUE(sidebar->building());
    QDeadlineTimer deadline(10000);
    while ((sidebar->building() || sidebar->searching()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(sidebar->building());
    // Every item under its heading, as the list made whole has them.
    qsizetype rows = 0;
    for (const HistorySection &section : sidebar->sections())
        rows += section.items.size() + 1;
    // The view is handed the first page of them, the rest as it scrolls.
    EXPECT_EQ(sidebar->rows()->listRows().size(), rows);
    EXPECT_EQ(sidebar->rows()->rowCount(), std::min<qsizetype>(rows, HistoryRowsModel::kPageRows));
    EXPECT_GT(rows, 300);
    const auto shot = render();
    expectClean(shot);
    for (const char *text : {"Pinned", "Reading list", "Running", "Find a plumber", "Today", "Trip plans for Lisbon",
                             "Conversation 0", "Question number 0"})
        EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shownList();
    keep(shot, QStringLiteral("long-history"));
}

// Scrolled to its end again and again, the list of a long history is handed
// its rows a page at a time until it shows the oldest conversation: every
// row is reached.
TEST_F(HistoryRender, ScrollingALongHistoryReachesItsOldestRow)
{
    for (int i = 0; i < 340; ++i)
        conversation(QStringLiteral("Conversation %1").arg(i), kNow.addSecs(-3600 - qint64(i) * 7200));
    sidebar->followStore({});
    sidebar->reload();
    QDeadlineTimer deadline(10000);
    while ((sidebar->building() || sidebar->searching()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(sidebar->building());
    const qsizetype listed = sidebar->rows()->listRows().size();
    ASSERT_GT(listed, 3 * HistoryRowsModel::kPageRows);
    ASSERT_LT(sidebar->rows()->rowCount(), listed);

    int scrolls = 0;
    int largestStep = 0;
    int steps = 0;
    int count = 0;
    QObject::connect(sidebar->rows(), &QAbstractItemModel::rowsInserted, sidebar.get(),
                     [&](const QModelIndex &, int first, int last) {
                         ++steps;
                         largestStep = std::max(largestStep, last - first + 1);
                     });
    const QString path = sidebarHolder(QStringLiteral("EndHolder.qml"));
    const auto shot = kitRenderQml(
        QUrl::fromLocalFile(path),
        {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
        QSize(340, 640), [&](QQuickItem &root) { shown = kitVisibleTexts(root); },
        [&](QQuickItem &root) {
            QQuickItem *list = nullptr;
            for (QQuickItem *item : root.findChildren<QQuickItem *>())
                if (QByteArray(item->metaObject()->className()).startsWith("QQuickListView"))
                    list = item;
            if (!list)
                return true;
            count = list->property("count").toInt();
            if (count == listed && list->property("atYEnd").toBool())
                return true;
            // The person drags to the end of what the list holds.
            ++scrolls;
            QMetaObject::invokeMethod(list, "positionViewAtEnd");
            return scrolls > 200;
        });
    expectClean(shot);
    EXPECT_EQ(count, listed) << "the list never held every row";
    // The rows after the first page came a page at a time, as it scrolled.
    EXPECT_GE(steps, int((listed - 1) / HistoryRowsModel::kPageRows));
    EXPECT_LE(largestStep, HistoryRowsModel::kPageRows);
    EXPECT_GE(scrolls, 2);
    for (const char *text : {"Conversation 338", "Conversation 339"})
        EXPECT_TRUE(shows(QString::fromUtf8(text))) << text << " not in: " << shownList();
    EXPECT_FALSE(shows(QStringLiteral("Conversation 0")));
    keep(shot, QStringLiteral("long-history-end"));
}

// The person has scrolled down a long history when a save changes rows
// above the view, or brings a row from below to the top, or adds or
// deletes one. The list changes row by row: the row at the top of the view
// stays there, rather than the list jumping back to its own top.
TEST_F(HistoryRender, AStoreChangeKeepsTheListWhereThePersonScrolledIt)
{
    QList<std::shared_ptr<Conversation>> long_;
    for (int i = 0; i < 300; ++i)
        long_.append(conversation(QStringLiteral("Conversation %1").arg(i), kNow.addSecs(-3600 - qint64(i) * 7200)));
    sidebar->followStore({});
    const auto settleList = [this] {
        sidebar->reload();
        QDeadlineTimer deadline(10000);
        while ((sidebar->building() || sidebar->searching()) && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !sidebar->building();
    };
    ASSERT_TRUE(settleList());

    struct Change
    {
        const char *what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a row above the view renamed", [&] { long_[4]->setTitle(QStringLiteral("Renamed above")); }},
        {"a row from below pinned to the top", [&] { long_[250]->setSaved(true); }},
        {"a row above the view deleted", [&] { context().remove(long_[2]); }},
        {"a new conversation", [&] { context().insert(Conversation::create(QStringLiteral("Fresh"), QUuid::createUuid(),
                                                                          [] { return kNow.addSecs(-60); })); }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        // What the row at the top of the view is, and where the list is scrolled.
        QString topBefore, topAfter;
        qreal scrolledTo = 0;
        qreal shownAt = -1;
        int step = 0;
        const auto topRow = [this](QQuickItem &list) {
            int index = -1;
            QMetaObject::invokeMethod(&list, "indexAt", Q_RETURN_ARG(int, index), Q_ARG(qreal, 20),
                                      Q_ARG(qreal, list.property("contentY").toReal() + 1));
            return sidebar->rows()->data(sidebar->rows()->index(index), HistoryRowsModel::TitleRole).toString();
        };
        const auto listOf = [](QQuickItem &root) -> QQuickItem * {
            for (QQuickItem *item : root.findChildren<QQuickItem *>())
                if (QByteArray(item->metaObject()->className()).startsWith("QQuickListView"))
                    return item;
            return nullptr;
        };
        const QString path = sidebarHolder(QStringLiteral("ScrollHolder.qml"));
        const auto shot = kitRenderQml(
            QUrl::fromLocalFile(path),
            {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
            QSize(340, 640), {}, [&](QQuickItem &root) {
                QQuickItem *list = listOf(root);
                if (!list)
                    return true;
                switch (step++) {
                case 0:
                    // The person scrolls a few screens down.
                    list->setProperty("contentY", 2000);
                    return false;
                case 1:
                    topBefore = topRow(*list);
                    scrolledTo = list->property("contentY").toReal();
                    change.make();
                    context().save();
                    if (!settleList())
                        ADD_FAILURE() << "the list was never made again";
                    return false;
                default:
                    topAfter = topRow(*list);
                    shownAt = list->property("contentY").toReal();
                    return true;
                }
            });
        expectClean(shot);
        EXPECT_GE(scrolledTo, 1500);
        EXPECT_FALSE(topBefore.isEmpty());
        EXPECT_EQ(topAfter, topBefore);
        EXPECT_GT(shownAt, 1000) << "the list went back to its top";
        keep(shot, QStringLiteral("scroll-kept-%1").arg(int(&change - changes)));
    }
}

// A search replacing the shown list whole reaches the real sidebar a few
// rows at a time (the first slice a frame after the old rows left, the next
// ones as its rows are made), every row item rebound from those that left
// rather than made anew, the no-results note never shown meanwhile; once
// they came the sidebar looks exactly as it does when the same list is there
// before the view is made.
TEST_F(HistoryRender, AListReplacedWholeComesInSlicesAndEndsAsIfWhole)
{
    for (int i = 0; i < 60; ++i)
        conversation(i % 2 ? QStringLiteral("Garden notes %1").arg(i) : QStringLiteral("Conversation %1").arg(i),
                     kNow.addSecs(-3600 - qint64(i) * 7200));
    sidebar->followStore({});
    sidebar->reload();
    const QString path = sidebarHolder(QStringLiteral("SliceHolder.qml"));
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())},
                                 {QStringLiteral("now"), kNow}};

    sidebar->setQuery(QStringLiteral("Garden"));
    const auto whole = kitRenderQml(QUrl::fromLocalFile(path), properties, QSize(340, 640));
    expectClean(whole);
    EXPECT_EQ(sidebar->rows()->sliceRows(), 0) << "a model without its view still hands lists over in slices";

    sidebar->setQuery(QString());
    HistoryRowsModel &rows = *sidebar->rows();
    QList<int> inserts;
    int resets = 0;
    const auto reset = QObject::connect(&rows, &QAbstractItemModel::modelReset, &rows, [&] { ++resets; });
    const auto inserted = QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &rows,
                                           [&](const QModelIndex &, int first, int last) { inserts.append(last - first + 1); });
    // The row items the list shows before the search, and those it shows
    // once the search's rows came: the rows that left are rebound for the
    // new ones rather than thrown away and made again.
    const auto rowItems = [](QQuickItem &root) {
        QList<QPointer<QQuickItem>> found;
        // The list's row items hang from its content item, not from its children.
        QList<QQuickItem *> walk{&root};
        while (!walk.isEmpty()) {
            QQuickItem *item = walk.takeLast();
            if (QByteArray(item->metaObject()->className()).startsWith("HistoryRow_") && item->isVisible())
                found.append(item);
            else
                walk.append(item->childItems());
        }
        return found;
    };
    // Every row item the list made, shown, pooled or kept out of view.
    const auto allRowItems = [](QQuickItem &root) {
        QSet<QQuickItem *> found;
        for (const QPointer<QQuickItem> &item : kitItemsUnder(root))
            if (item && QByteArray(item->metaObject()->className()).startsWith("HistoryRow_"))
                found.insert(item.data());
        return found;
    };
    QList<QPointer<QQuickItem>> before;
    // The row items on screen showing a row the search keeps, and how often
    // any of them went to the pool or was rebound meanwhile.
    QList<QPointer<QQuickItem>> staying;
    QStringList stayingIds;
    int stayingShown = 0;
    int stayingRested = 0;
    QList<QMetaObject::Connection> restings;
    QSet<QQuickItem *> madeBefore;
    int madeAnew = -1;
    bool noResultsShown = false;
    QStringList beforeIds;
    int reused = 0;
    bool asked = false;
    int slice = 0;
    // The time the list took over a rebound row, as the model had it once
    // the search's rows came (the view that timed them still there).
    qint64 rowTime = 0;
    const auto sliced = kitRenderQml(QUrl::fromLocalFile(path), properties, QSize(340, 640), {}, [&](QQuickItem &root) {
        if (!asked) {
            asked = true;
            before = rowItems(root);
            madeBefore = allRowItems(root);
            for (const QPointer<QQuickItem> &item : before) {
                beforeIds.append(item->property("itemId").toString());
                // On screen: the list shows from the window's top to its bottom.
                const bool onScreen = item->mapToScene(QPointF(0, 0)).y() < root.window()->height() - 1;
                auto *row = qobject_cast<HistoryRowItem *>(item.data());
                if (row && onScreen && item->property("title").toString().startsWith(QStringLiteral("Garden"))) {
                    staying.append(item);
                    stayingIds.append(item->property("itemId").toString());
                    restings.append(QObject::connect(row, &HistoryRowItem::restingChanged, row,
                                                     [&stayingRested] { ++stayingRested; }));
                }
            }
            slice = rows.sliceRows();
            inserts.clear();
            sidebar->setQuery(QStringLiteral("Garden"));
            return false;
        }
        noResultsShown = noResultsShown || sidebar->showsNoResults();
        if (rows.growing())
            return false;
        rowTime = rows.rowNanoseconds();
        madeAnew = int((allRowItems(root) - madeBefore).size());
        for (qsizetype i = 0; i < staying.size(); ++i)
            stayingShown += staying.at(i) && staying.at(i)->isVisible()
                            && staying.at(i)->property("itemId").toString() == stayingIds.at(i);
        // Rebound: a row item that showed another row now shows one of the search's.
        for (qsizetype i = 0; i < before.size(); ++i) {
            const QPointer<QQuickItem> &item = before.at(i);
            reused += item && item->isVisible() && item->property("itemId").toString() != beforeIds.at(i)
                      && item->property("title").toString().startsWith(QStringLiteral("Garden"));
        }
        return true;
    });
    QObject::disconnect(reset);
    QObject::disconnect(inserted);
    for (const QMetaObject::Connection &connection : restings)
        QObject::disconnect(connection);
    expectClean(sliced);
    // The rows on screen that the search keeps stay as they were drawn:
    // not taken away and rebound, only moved up as the rows between leave.
    EXPECT_GE(staying.size(), 2);
    EXPECT_EQ(stayingShown, staying.size()) << "a row on screen that the search keeps is not shown by its item";
    EXPECT_EQ(stayingRested, 0) << "a row on screen that the search keeps was taken away and rebound";
    ASSERT_GT(slice, 0) << "the sidebar's list does not take lists in slices";
    ASSERT_GE(inserts.size(), 2);
    // The list's first replacement: how long it takes over a rebound row is
    // not known yet, so the first slice is a single row.
    EXPECT_EQ(inserts.at(0), 1) << "the first slice was not a single row";
    // The next ones hold as many rows as the list rebinds in a slice's time
    // (fewer on a slow machine), the last brings the rows left out of view.
    for (qsizetype i = 1; i + 1 < inserts.size(); ++i) {
        EXPECT_GE(inserts.at(i), 1);
        EXPECT_LE(inserts.at(i), slice) << "slice " << i << " was more than a slice";
    }
    EXPECT_GT(rowTime, 0) << "the list's rebound rows were not timed";
    EXPECT_EQ(resets, 0) << "the list was reset, which throws its row items away";
    EXPECT_GE(before.size(), 2 * slice);
    EXPECT_GE(reused, slice) << "the search's rows were made anew instead of taking the rows that left";
    EXPECT_EQ(madeAnew, 0) << "row items were made for the search while those that left waited in the pool";
    EXPECT_FALSE(noResultsShown) << "the no-results note showed while the search's rows were still coming";
    EXPECT_EQ(rows.rowCount(), rows.listRows().size());
    EXPECT_EQ(differingPixels(whole.image, sliced.image), 0);
    keep(whole, QStringLiteral("search-whole"));
    keep(sliced, QStringLiteral("search-sliced"));
}

// A search's frames repaint each row that changes (shown, rebound, moved up
// or taken away) as one rectangle the row's size: the picture renderer
// keeps what it repaints as a region of rectangles, and a row marking one
// per text, circle and date had a screenful of them united in every frame
// of a search.
TEST_F(HistoryRender, ASearchRepaintsEachRowAsOneRectangle)
{
    for (int i = 0; i < 60; ++i)
        conversation(i % 2 ? QStringLiteral("Garden notes %1").arg(i) : QStringLiteral("Conversation %1").arg(i),
                     kNow.addSecs(-3600 - qint64(i) * 7200));
    sidebar->followStore({});
    sidebar->reload();
    const QString path = sidebarHolder(QStringLiteral("RepaintHolder.qml"));
    std::optional<OruTest::DrawnRegions> regions;
    int rowsShown = 0;
    bool asked = false;
    const auto shot = kitRenderQml(
        QUrl::fromLocalFile(path),
        {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
        QSize(340, 640), {}, [&](QQuickItem &root) {
            if (!asked) {
                asked = true;
                for (const QPointer<QQuickItem> &item : kitItemsUnder(root))
                    rowsShown += item && item->isVisible()
                                 && QByteArray(item->metaObject()->className()).startsWith("HistoryRow_")
                                 && item->mapToScene(QPointF(0, 0)).y() < root.window()->height();
                regions.emplace();
                sidebar->setQuery(QStringLiteral("Garden"));
                return false;
            }
            return !sidebar->rows()->growing() && !sidebar->building();
        });
    ASSERT_TRUE(regions.has_value());
    const QList<int> rectangles = regions->rectangles;
    regions.reset();
    expectClean(shot);
    ASSERT_GE(rowsShown, 8);
    ASSERT_FALSE(rectangles.isEmpty()) << "no frame of the search was drawn to the window";
    // At most one rectangle per row on screen, and one for the running
    // errand's arc turning in its circle.
    EXPECT_LE(*std::max_element(rectangles.cbegin(), rectangles.cend()), rowsShown + 1)
        << "a frame repainted its rows piece by piece: "
        << testing::PrintToString(std::vector<int>(rectangles.cbegin(), rectangles.cend()));
}

// A row lays out its summary cut where no row reaches, and shows exactly
// what it shows with the whole summary: for texts of wide, narrow, joined,
// paired, right-to-left and East Asian characters, at the widths the
// summary takes beside the shortest and the longest dates, in the row's
// font, light and dark.
TEST_F(HistoryRender, ASummaryCutForItsRowShowsAsTheWholeSummary)
{
    const auto repeated = [](const QString &piece, int times) {
        QString text;
        for (int i = 0; i < times; ++i)
            text += piece;
        return text;
    };
    const QString texts[] = {
        QStringLiteral("Day one: Alfama and the castle, then a tram up to the viewpoint and dinner by the river; "
                       "day two: Belem, the tower and the monastery, pastries on the way back to the centre."),
        repeated(QStringLiteral("i"), 200),
        repeated(QStringLiteral("l.,:;|!' "), 30),
        repeated(QStringLiteral("e\u0301\u0323"), 120),
        repeated(QString::fromUcs4(U"\U0001F642\U0001F44D\U0001F3FD"), 60),
        repeated(QStringLiteral("\u6F22\u5B57\u304B\u306A"), 60),
        repeated(QStringLiteral("\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 "), 20),
        QStringLiteral("Short") + repeated(QStringLiteral(" "), 150) + QStringLiteral("end"),
    };
    const QString path = holder(QStringLiteral("SummaryHolder.qml"),
                                "Rectangle {\n  id: holder\n  required property string text\n"
                                "  color: KitPalette.kitWindowBackground\n  width: 320\n  height: column.height\n"
                                "  Column {\n    id: column\n"
                                "    Repeater {\n      model: [120, 150, 180, 200, 224, 300]\n"
                                "      Text {\n        required property int modelData\n        width: modelData\n"
                                "        text: holder.text\n        font: KitType.system(14, KitType.Regular)\n"
                                "        color: KitPalette.kitSecondaryLabel\n        elide: Text.ElideRight\n"
                                "        maximumLineCount: 1\n        textFormat: Text.PlainText\n      }\n    }\n  }\n}\n");
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &text : texts) {
            SCOPED_TRACE(text.left(24).toStdString() + (dark ? " (dark)" : " (light)"));
            const QString shown = HistoryRowsModel::shownSummary(text);
            ASSERT_TRUE(text.startsWith(shown));
            const auto whole = kitRenderQml(QUrl::fromLocalFile(path), {{QStringLiteral("text"), text}}, QSize(320, 400));
            const auto cut = kitRenderQml(QUrl::fromLocalFile(path), {{QStringLiteral("text"), shown}}, QSize(320, 400));
            expectClean(whole);
            expectClean(cut);
            EXPECT_EQ(differingPixels(whole.image, cut.image), 0)
                << "cut to " << shown.size() << " of " << text.size() << " units";
        }
    }
}

// A search's results: only the matching rows, on the sidebar's own colour.
TEST_F(HistoryRender, SearchResultsInLightAndDark)
{
    sidebar->setQuery(QStringLiteral("lisbon"));
    QDeadlineTimer deadline(10000);
    while ((sidebar->building() || sidebar->searching()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_FALSE(sidebar->building() || sidebar->searching()) << "the search never answered";
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const auto shot = render(dark);
        expectClean(shot);
        EXPECT_TRUE(shows(QStringLiteral("Trip plans for Lisbon"))) << shownList();
        for (const char *title : {"Reading list", "Tax questions", "Find a plumber"})
            EXPECT_FALSE(shows(QString::fromUtf8(title))) << title << " in: " << shownList();
        // Left of the rows' highlight and circles, from under the chips to
        // the bottom: the sidebar's colour all the way, over rows and below.
        const QColor background = kitColor(KitColor::kitWindowBackground, dark);
        int off = 0;
        for (int y = 80; y < shot.image.height(); ++y) {
            const QColor at = shot.image.pixelColor(2, y);
            off += std::abs(at.red() - background.red()) > 2 || std::abs(at.green() - background.green()) > 2
                   || std::abs(at.blue() - background.blue()) > 2;
        }
        EXPECT_EQ(off, 0);
        keep(shot, dark ? QStringLiteral("search-dark") : QStringLiteral("search-light"));
    }
}

TEST_F(HistoryRender, RowMenu)
{
    const auto shot = renderMenu(trip->id());
    expectClean(shot);
    const QVariantList entries = sidebar->menuEntries(trip->id().toString(QUuid::WithoutBraces));
    ASSERT_FALSE(entries.isEmpty());
    for (const QVariant &entry : entries) {
        const QString label = entry.toMap().value(QStringLiteral("label")).toString();
        if (!label.isEmpty()) {
            EXPECT_TRUE(shows(label)) << label.toStdString() << " not in: " << shownList();
        }
    }
    EXPECT_TRUE(kitImageShowsColor(shot.image, kitColor(KitColor::kitRed, false), 8)); // the delete entry
    keep(shot, QStringLiteral("menu"));
}

TEST_F(HistoryRender, ARowsMenuAndTheDialogsAreMadeTheFirstTimeTheyAreDue)
{
    const QString tripId = trip->id().toString(QUuid::WithoutBraces);
    QStringList menuShown;
    QStringList renameShown;
    const auto shot = kitRenderQml(
        QUrl::fromLocalFile(sidebarHolder(QStringLiteral("SidebarHolder.qml"))),
        {{QStringLiteral("model"), QVariant::fromValue<QObject *>(sidebar.get())}, {QStringLiteral("now"), kNow}},
        QSize(640, 480), [&](QQuickItem &root) {
            QObject *dialogs = kitFindObject(root, QStringLiteral("historyDialogs"));
            ASSERT_NE(dialogs, nullptr);
            // Loader.Null: neither read nor made with the sidebar.
            EXPECT_EQ(dialogs->property("status").toInt(), 0) << "the dialogs were made with the sidebar";
            EXPECT_EQ(kitFindObject(root, QStringLiteral("historyRowMenuPopup")), nullptr)
                << "the row menu was made with the sidebar";

            QQuickItem *row = rowOf(root, tripId);
            ASSERT_NE(row, nullptr) << "no row for the trip";
            ASSERT_TRUE(QMetaObject::invokeMethod(row, "menuRequested", Q_ARG(QString, tripId), Q_ARG(double, 12),
                                                  Q_ARG(double, 12)));
            // The row menu's holder sits in the menu's popup.
            QObject *popup = kitFindObject(root, QStringLiteral("historyRowMenuPopup"));
            ASSERT_NE(popup, nullptr) << "the row's menu is not made when a row asks for it";
            QObject *menu = popup->findChild<QObject *>(QStringLiteral("historyRowMenu"));
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->property("status").toInt(), 1) << "the row's menu is made when a row asks for it"; // Loader.Ready
            auto *panel = qvariant_cast<QQuickItem *>(menu->property("item"));
            ASSERT_NE(panel, nullptr);
            // Placed with its size known: the menu is as wide as its panel.
            EXPECT_EQ(panel->implicitWidth(), 220);
            menuShown = kitVisibleTexts(*root.window()->contentItem());

            // Choosing Rename in the menu closes it and asks for the name.
            ASSERT_TRUE(QMetaObject::invokeMethod(panel, "chosen", Q_ARG(QString, QStringLiteral("rename"))));
            EXPECT_TRUE(sidebar->renaming());
            EXPECT_EQ(dialogs->property("status").toInt(), 1) << "the dialogs are made when one is due";
            renameShown = kitVisibleTexts(*root.window()->contentItem());
            sidebar->cancelRename();
        });
    expectClean(shot);
    const QVariantList entries = sidebar->menuEntries(tripId);
    ASSERT_FALSE(entries.isEmpty());
    for (const QVariant &entry : entries) {
        const QString label = entry.toMap().value(QStringLiteral("label")).toString();
        if (!label.isEmpty()) {
            EXPECT_TRUE(menuShown.contains(label)) << label.toStdString() << " not in: "
                                                   << menuShown.join(QStringLiteral(" | ")).toStdString();
        }
    }
    EXPECT_TRUE(renameShown.contains(QStringLiteral("Rename"))) << renameShown.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(renameShown.count(trip->title()), 2) << "the row and the field: "
                                                   << renameShown.join(QStringLiteral(" | ")).toStdString();
}

// A row is chosen with the left button and asks for its menu with the right
// one, through the clicks a person makes (the buttons the row's area takes
// are the kit's; another button does neither).
TEST_F(HistoryRender, ARowIsChosenWithTheLeftButtonAndOpensItsMenuWithTheRight)
{
    const auto shot = renderAtTheTripsRow([&](QQuickWindow &window, const std::function<QObject *()> &popup,
                                              QQuickItem &row) {
        const auto menuOpen = [&] { return isOpen(popup()); };
        const auto closeMenu = [&] {
            if (QObject *made = popup())
                QMetaObject::invokeMethod(made, "close");
        };
        const QPoint middle = row.mapToScene(QPointF(row.width() / 2, row.height() / 2)).toPoint();
        struct Case
        {
            Qt::MouseButton button;
            bool chosen;
            bool menuOpen;
        };
        for (const Case &c : {Case{Qt::MiddleButton, false, false}, Case{Qt::RightButton, false, true},
                              Case{Qt::LeftButton, true, false}}) {
            SCOPED_TRACE(int(c.button));
            closeMenu();
            sidebar->setSelectionText(QString());
            QTest::mouseClick(&window, c.button, {}, middle);
            EXPECT_EQ(sidebar->selection() == trip->id(), c.chosen);
            EXPECT_EQ(menuOpen(), c.menuOpen);
        }
    });
    expectClean(shot);
}

// A row's menu opened with a right click closes on Escape, as any menu does,
// and the row is not chosen by it.
TEST_F(HistoryRender, ARowsMenuClosesOnEscape)
{
    const auto shot = renderAtTheTripsRow([&](QQuickWindow &window, const std::function<QObject *()> &popup,
                                              QQuickItem &row) {
        const auto menuOpen = [&] { return isOpen(popup()); };
        sidebar->setSelectionText(QString());
        const QPoint middle = row.mapToScene(QPointF(row.width() / 2, row.height() / 2)).toPoint();
        EXPECT_FALSE(menuOpen());
        QTest::mouseClick(&window, Qt::RightButton, {}, middle);
        ASSERT_TRUE(menuOpen());
        QTest::keyClick(&window, Qt::Key_Escape);
        for (int turn = 0; turn < 50 && menuOpen(); ++turn)
            QTest::qWait(10);
        EXPECT_FALSE(menuOpen());
        EXPECT_NE(sidebar->selection(), trip->id());
    });
    expectClean(shot);
}

TEST_F(HistoryRender, DialogsDrawOverTheList)
{
    const auto plain = render();
    expectClean(plain);
    EXPECT_FALSE(shows(QStringLiteral("Rename"))) << shownList();

    sidebar->chooseMenuEntry(trip->id().toString(QUuid::WithoutBraces), QStringLiteral("rename"));
    ASSERT_TRUE(sidebar->renaming());
    const auto rename = render();
    expectClean(rename);
    // The field starts with the chat's title, under the dialog's own title.
    EXPECT_TRUE(shows(QStringLiteral("Rename"))) << shownList();
    EXPECT_EQ(said("renameText"), trip->title());
    EXPECT_EQ(shown.count(trip->title()), 2) << "the row and the field: " << shownList();
    EXPECT_GT(differingPixels(plain.image, rename.image), 2000);
    keep(rename, QStringLiteral("rename"));
    sidebar->cancelRename();

    sidebar->chooseMenuEntry(trip->id().toString(QUuid::WithoutBraces), QStringLiteral("delete"));
    const auto remove = render();
    expectClean(remove);
    EXPECT_TRUE(shows(said("deleteTitle"))) << shownList();
    EXPECT_TRUE(shows(said("deleteMessage"))) << shownList();
    EXPECT_TRUE(shows(QStringLiteral("Delete"))) << shownList();
    EXPECT_TRUE(kitImageShowsColor(remove.image, kitColor(KitColor::kitRed, false), 8));
    keep(remove, QStringLiteral("delete"));
    sidebar->cancelDelete();

    failSaves();
    sidebar->chooseMenuEntry(trip->id().toString(QUuid::WithoutBraces), QStringLiteral("pin"));
    ASSERT_TRUE(sidebar->showsProblem());
    const auto problem = render();
    expectClean(problem);
    EXPECT_TRUE(shows(QStringLiteral("Not saved"))) << shownList();
    EXPECT_TRUE(shows(said("problemText"))) << shownList();
    EXPECT_GT(differingPixels(plain.image, problem.image), 2000);
    keep(problem, QStringLiteral("not-saved"));
    sidebar->dismissProblem();

    sidebar->chooseMenuEntry(trip->id().toString(QUuid::WithoutBraces), QStringLiteral("schedule"));
    ASSERT_TRUE(sidebar->scheduling());
    const auto schedule = render();
    expectClean(schedule);
    EXPECT_TRUE(shows(QStringLiteral("Schedule"))) << shownList();
    EXPECT_TRUE(shows(said("schedulingMessage"))) << shownList();
    keep(schedule, QStringLiteral("schedule"));
    sidebar->closeSchedule();

    sidebar->setQuery(QStringLiteral("volcano"));
    waitForSearch(*sidebar);
    ASSERT_TRUE(sidebar->showsNoResults());
    const auto none = render();
    expectClean(none);
    EXPECT_TRUE(shows(said("noResultsTitle"))) << shownList();
    EXPECT_TRUE(shows(said("noResultsMessage"))) << shownList();
    EXPECT_FALSE(shows(trip->title())) << "no row matches: " << shownList();
    EXPECT_GT(differingPixels(plain.image, none.image), 2000);
    keep(none, QStringLiteral("no-results"));
}

}  // namespace HistoryRenderTests
