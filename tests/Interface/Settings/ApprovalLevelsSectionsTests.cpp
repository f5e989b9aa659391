// The approval levels in the errand pane of Settings: which rows show on
// this desktop, the texts and segments of each row, the set-all confirmation
// and the reset, and the sections drawn offscreen and used with the pointer.
// The pictures are kept with the run's artifacts.
#include "oru/Errands/Contract/TaskPermissions.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Settings/ApprovalLevelsSections.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Interface/Settings/TaskPermissionRowView.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace ApprovalLevelsSectionsTests {

namespace {

// Checks the approval levels from the stored keys up to mouse clicks in a window. Each test builds
// sections over an in-memory store, writes or reads `oru-permission-` keys followed by the row id,
// and compares them with what the model, the objects QML binds to, or the drawn items say. A
// second in-memory store is installed as the standard one, so a write that went past the given
// store would show there. Both it and the test appearance are installed by pointer, so they must
// be uninstalled before the fixture's members go.
class ApprovalLevelsSectionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&standard);
        Appearance::install(&appearance);
        registerSettingsTypes();
    }
    void TearDown() override
    {
        // Pending QML deletions run while the appearance and the defaults are still installed;
        // only then are the two taken away.
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }

    // Takes ownership of the raw pointer that forThisDesktop returns. The sections work on the
    // fixture's `store`, so they must not outlive the test. `screenCanWork` decides whether the
    // two screen rows are there and which ending the alert has.
    std::unique_ptr<TaskPermissionsSections> make(bool screenCanWork)
    {
        return std::unique_ptr<TaskPermissionsSections>(TaskPermissionsSections::forThisDesktop(screenCanWork, &store));
    }

    // The sections reach QML as a plain QObject pointer in the property `sections`. The scene
    // doesn't own them, so they have to stay alive until it is gone.
    static QVariantMap properties(TaskPermissionsSections &sections)
    {
        return {{QStringLiteral("sections"), QVariant::fromValue<QObject *>(&sections)}};
    }

    // Stands in for the application's own defaults and should stay empty; the test that picks
    // levels checks that no key landed here.
    MemoryUserDefaults standard;
    MemoryUserDefaults store;
    TestAppearance appearance;
};

// Ids in the model's own order, so comparing with a literal list checks the order of the rows as
// well as their presence.
QStringList rowIds(const TaskPermissionsSections &sections)
{
    QStringList ids;
    for (const TaskPermissionRow &row : sections.model()->allRows())
        ids.append(row.id);
    return ids;
}

// What the pane shows of one row, as QML reads it.
QVariantMap rowView(const TaskPermissionsSections &sections, const QString &id)
{
    for (const QVariant &g : sections.groups()) {
        for (const QVariant &r : g.toMap().value(QStringLiteral("rows")).toList()) {
            // Rows are objects inside variants; the cast gives null for anything that isn't a row
            // view, and such an entry is passed over.
            const auto *row = qobject_cast<const TaskPermissionRowView *>(r.value<QObject *>());
            if (row && row->id() == id) {
                // Values are read by property name through the meta-object, as QML does. A
                // property that is renamed or no longer exposed comes back invalid and fails the
                // comparison, where a C++ getter would still work.
                QVariantMap shown;
                for (const char *name : {"id", "title", "accessibleName", "note", "hasNote", "segments"})
                    shown.insert(QString::fromLatin1(name), row->property(name));
                return shown;
            }
        }
    }
    // Records the failure and goes on with an empty map, so the caller's comparisons fail with
    // readable values instead of crashing.
    ADD_FAILURE() << "no row " << id.toStdString();
    return {};
}

// Gives the titles in segment order. With `selectedOnly`, comparing with a list of one also proves
// that no second segment is selected.
QStringList segmentTitles(const QVariantMap &row, bool selectedOnly = false)
{
    QStringList titles;
    for (const QVariant &s : row.value(QStringLiteral("segments")).toList()) {
        if (!selectedOnly || s.toMap().value(QStringLiteral("selected")).toBool())
            titles.append(s.toMap().value(QStringLiteral("title")).toString());
    }
    return titles;
}

// Every item under `root` named `name` that is drawn, top to bottom, left to right.
QList<QQuickItem *> itemsNamed(QQuickItem &root, const QString &name)
{
    QList<QQuickItem *> found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        // In Qt Quick, isVisible() is false as soon as an ancestor is hidden, so items in a closed
        // alert drop out. Items merely scrolled out of view still count.
        if (item->objectName() == name && item->isVisible())
            found.append(item);
        // Walks the visual children, not the QObject children, because items made by a Repeater or
        // a view hang in the visual tree.
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    // An item's own x and y are relative to its parent, so positions are mapped to `root` before
    // they are compared. Segments of one row share a y and come out left to right, which lets the
    // click test take index 2 as the third choice.
    std::stable_sort(found.begin(), found.end(), [&root](QQuickItem *a, QQuickItem *b) {
        const QPointF pa = a->mapToItem(&root, QPointF()), pb = b->mapToItem(&root, QPointF());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return found;
}

QStringList textsOf(const QList<QQuickItem *> &items)
{
    QStringList texts;
    for (QQuickItem *item : items)
        texts.append(item->property("text").toString());
    return texts;
}

void saveShot(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("Settings"), name);
}

// ---------------------------------------------------------------- the model

TEST_F(ApprovalLevelsSectionsTest, ShowsTheRowsOfTheToolsThisDesktopOffers)
{
    // The 17 rows that need no screen control; with it, the two screen rows follow at the end and
    // nothing else moves.
    const QStringList general{"web", "calendar.read", "calendar.write", "reminders.read", "reminders.write",
                              "memory.read", "memory.write", "clipboard.read", "clipboard.write", "files", "shell",
                              "location", "contacts", "photos", "bluetooth", "schedules.read",
                              "schedules.write"};
    EXPECT_EQ(rowIds(*make(false)), general);
    EXPECT_EQ(rowIds(*make(true)), general + QStringList({"screen.read", "screen.act"}));
    EXPECT_TRUE(make(true)->titled());
}

TEST_F(ApprovalLevelsSectionsTest, EachRowShowsItsWordsItsLevelsAndItsNote)
{
    store.set(QStringLiteral("oru-permission-shell"), QStringLiteral("always")); // not offered: shows ask
    store.set(QStringLiteral("oru-permission-bluetooth"), QStringLiteral("never"));
    auto sections = make(true);
    // Each case gives the exact segments in order and the one selected. Web has nothing stored, so
    // "Always" is its default; Bluetooth shows the level stored above.
    const struct
    {
        const char *id;
        const char *title;
        const char *accessibleName;
        QStringList segments;
        const char *selected;
        bool hasNote;
    } cases[] = {
        {"web", "Search and read pages", "Web, Search and read pages", {"Always", "Ask each time", "Never"}, "Always", false},
        {"shell", "Run commands", "Sandbox, Run commands", {"Ask each time", "Never"}, "Ask each time", true},
        {"bluetooth", "Scan for nearby devices", "Bluetooth, Scan for nearby devices", {"Always", "Ask each time", "Never"}, "Never", false},
        {"screen.act", "Click, type and scroll", "Screen, Click, type and scroll", {"Ask each time", "Never"}, "Ask each time", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        const QVariantMap row = rowView(*sections, QString::fromUtf8(c.id));
        EXPECT_EQ(row.value("title").toString(), QString::fromUtf8(c.title));
        EXPECT_EQ(row.value("accessibleName").toString(), QString::fromUtf8(c.accessibleName));
        EXPECT_EQ(segmentTitles(row), c.segments);
        // One title in the list means exactly one selected segment, also for the shell row, whose
        // stored level isn't among its choices.
        EXPECT_EQ(segmentTitles(row, true), QStringList{QString::fromUtf8(c.selected)});
        EXPECT_EQ(row.value("hasNote").toBool(), c.hasNote);
    }
    // This desktop's words where the table has them.
    const auto act = TaskPermissionRow::forTool(QStringLiteral("screen_tap"));
    // The screen row has a desktop wording of its own in `noteMac`, and that is the one that must
    // show; the shell row shows the common `note`.
    EXPECT_EQ(rowView(*sections, "screen.act").value("note").toString(), act->noteMac.value());
    const auto shell = TaskPermissionRow::forTool(QStringLiteral("run_shell"));
    EXPECT_EQ(rowView(*sections, "shell").value("note").toString(), shell->note.value());
}

TEST_F(ApprovalLevelsSectionsTest, GroupsFollowTheSourcesInTableOrder)
{
    auto sections = make(true);
    QStringList sources;
    // 19 rows fall into 13 groups, since read and write rows of one source share a header:
    // calendar.read and calendar.write both stand under "Calendar".
    for (const QVariant &g : sections->groups())
        sources.append(g.toMap().value("source").toString());
    EXPECT_EQ(sources, (QStringList{"Web", "Calendar", "Reminders", "Memory", "Clipboard", "Workspace files", "Sandbox",
                                    "Location", "Contacts", "Photos", "Bluetooth", "Schedules", "Screen"}));
}

TEST_F(ApprovalLevelsSectionsTest, PickingALevelStoresItAndShowsIt)
{
    auto sections = make(false);
    const auto memoryWrite = std::find_if(sections->rows().begin(), sections->rows().end(),
                                          [](const TaskPermissionRowView *row) { return row->id() == "memory.write"; });
    ASSERT_NE(memoryWrite, sections->rows().end());
    // Counts the level changes of this one row object, despite the name `groups`. It also shows
    // that choosing a level updates the row in place, since a replaced object would leave the
    // count at 0.
    QSignalSpy groups(*memoryWrite, &TaskPermissionRowView::levelChanged);
    sections->choose(QStringLiteral("memory.write"), QStringLiteral("never"));
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-memory.write")), QStringLiteral("never"));
    EXPECT_EQ(segmentTitles(rowView(*sections, "memory.write"), true), QStringList{"Never"});
    EXPECT_EQ(groups.count(), 1);
    // The same again, a level the row does not offer, junk, a row not shown: nothing new.
    sections->choose(QStringLiteral("memory.write"), QStringLiteral("never"));
    // The shell row offers only "Ask each time" and "Never", so this is refused before anything is
    // stored.
    sections->choose(QStringLiteral("shell"), QStringLiteral("always"));
    // Levels are stored as lower-case words; "Never" is the segment's title, and the match is
    // exact, so it counts as unknown.
    sections->choose(QStringLiteral("web"), QStringLiteral("Never"));
    sections->choose(QStringLiteral("health"), QStringLiteral("never"));
    EXPECT_EQ(groups.count(), 1);
    // The spy watches memory.write only, so the refused calls on other rows have to be checked in
    // the store.
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-shell")));
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-web")));
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-health")));
    EXPECT_TRUE(standard.keys().isEmpty());
}

TEST_F(ApprovalLevelsSectionsTest, SetAllAsksFirstAndTouchesOnlyTheRowsShown)
{
    store.set(QStringLiteral("oru-permission-health"), QStringLiteral("never")); // not shown here
    auto sections = make(false);
    // Counts each opening and closing of the alert. A confirm with no alert up must not add to it.
    QSignalSpy confirming(sections.get(), &TaskPermissionsSections::confirmingSetAllChanged);

    // The alert's button does nothing while no alert is up.
    sections->confirmSetAll();
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-web")));

    sections->askToSetAll();
    EXPECT_TRUE(sections->confirmingSetAll());
    // Asking only raises the alert; no level is written until it is confirmed.
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-web")));
    sections->cancelSetAll();
    EXPECT_FALSE(sections->confirmingSetAll());
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-web")));

    sections->askToSetAll();
    sections->confirmSetAll();
    EXPECT_FALSE(sections->confirmingSetAll());
    // Two openings, one cancel and one confirm make four. The early confirm without an alert added
    // nothing.
    EXPECT_EQ(confirming.count(), 4);
    for (const TaskPermissionRow &row : sections->model()->allRows()) {
        SCOPED_TRACE(row.id.toStdString());
        // "Always" applies where the row offers it; other rows are set to ask, not left as they
        // were. A shell row at "never" would therefore become "ask".
        const auto expected = row.allows(TaskPermissionLevel::always) ? TaskPermissionLevel::always : TaskPermissionLevel::ask;
        EXPECT_EQ(sections->model()->levelOf(row), expected);
        // The level is written out for every shown row, even where it equals the row's default, so
        // each key exists afterwards.
        EXPECT_EQ(store.stringValue(TaskPermissions::key(row)), TaskPermissionLevels::toRaw(expected));
    }
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-health")), QStringLiteral("never"));

    // Reset asks nothing and brings every shown row back to its default.
    sections->resetAll();
    // Reset removes the keys instead of writing default levels, so a row falls back to its default
    // because nothing is stored.
    for (const TaskPermissionRow &row : sections->model()->allRows())
        EXPECT_FALSE(store.contains(TaskPermissions::key(row))) << row.id.toStdString();
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-health")), QStringLiteral("never"));
    EXPECT_EQ(confirming.count(), 4);
}

TEST_F(ApprovalLevelsSectionsTest, TheAlertNamesTheScreenOnlyWhereScreenControlCanWork)
{
    // Ends with a space because a closing sentence is joined on. That sentence depends on the
    // screen: with screen control both the sandbox and the screen keep their cards, without it
    // only the sandbox is named.
    const QString common = QStringLiteral(
        "Oru will add and change calendar events, write Memory notes, read and set the clipboard, read your location, "
        "contacts and photos, scan for Bluetooth devices and add and remove schedules without a card. ");
    EXPECT_EQ(make(true)->alertMessage(), common + QStringLiteral("The sandbox and the screen keep their cards."));
    EXPECT_EQ(make(false)->alertMessage(), common + QStringLiteral("The sandbox keeps its card."));
    EXPECT_EQ(make(false)->alertTitle(), QStringLiteral("Let Oru act without asking?"));
}

// ---------------------------------------------------------------- drawn

TEST_F(ApprovalLevelsSectionsTest, DrawsTheGroupsRowsAndChoicesAsTheModelSays)
{
    // Each case is one picture: the full set in light and dark, the set without screen rows, and
    // the set-all alert on top.
    const struct
    {
        const char *name;
        bool screen;
        bool dark;
        bool alert;
    } cases[] = {
        {"approval-levels", true, false, false},
        {"approval-levels-dark", true, true, false},
        {"approval-levels-no-screen", false, false, false},
        {"approval-levels-set-all-alert", true, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        appearance.setDark(c.dark);
        // Web is "Always" when nothing is stored, so storing "ask" makes the drawn selection
        // differ from the default. The check on `selected.first()` depends on this.
        store.set(QStringLiteral("oru-permission-web"), QStringLiteral("ask"));
        auto sections = make(c.screen);
        if (c.alert)
            sections->askToSetAll();

        QStringList headers, titles, notes, selected, alertTexts;
        int segments = 0;
        QSizeF implicit;
        QList<qreal> buttonHeights;
        QColor noteColor;
        // A height of 0 leaves the height to the content, which is why the image must match the
        // implicit size below. The alert case asks for a fixed 700 instead, and its size isn't
        // compared.
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("ApprovalLevelsSections")), properties(*sections), QSize(600, c.alert ? 700 : 0),
            [&](QQuickItem &root) {
                // Everything is copied out as plain values here, because the items exist only
                // while the callback runs.
                implicit = QSizeF(root.implicitWidth(), root.implicitHeight());
                headers = textsOf(itemsNamed(root, QStringLiteral("groupHeader")));
                titles = textsOf(itemsNamed(root, QStringLiteral("rowTitle")));
                const auto noteItems = itemsNamed(root, QStringLiteral("rowNote"));
                notes = textsOf(noteItems);
                // The colour is taken from the first note alone, and only if one was found.
                if (!noteItems.isEmpty())
                    noteColor = noteItems.first()->property("color").value<QColor>();
                for (QQuickItem *s : itemsNamed(root, QStringLiteral("levelSegment"))) {
                    ++segments;
                    if (s->property("selected").toBool())
                        selected.append(s->property("title").toString());
                }
                for (const char *b : {"setAllButton", "resetButton"})
                    for (QQuickItem *item : itemsNamed(root, QString::fromUtf8(b)))
                        buttonHeights.append(item->height());
                alertTexts = textsOf(itemsNamed(root, QStringLiteral("alertTitle")))
                             + textsOf(itemsNamed(root, QStringLiteral("alertMessage")));
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        if (!c.alert) {
            EXPECT_EQ(shot.image.size(), implicit.toSize());
        }

        QStringList wantHeaders, wantTitles, wantNotes, wantSelected;
        int wantSegments = 0;
        // The wanted lists are built by walking the model in order, while the drawn ones are
        // sorted by position on screen. Equal lists therefore prove the layout order too, not just
        // the contents.
        for (const TaskPermissionsModel::Group &g : sections->model()->groups()) {
            wantHeaders.append(g.source);
            for (const TaskPermissionRow &row : g.rows) {
                wantTitles.append(row.shownAction());
                // A row without a note must draw no visible note item at all; an empty one would
                // lengthen `notes` and break the comparison.
                if (row.shownNote())
                    wantNotes.append(*row.shownNote());
                // Segments are counted over all rows, so a row drawn with a choice too many or too
                // few changes the sum.
                wantSegments += int(row.levels.size());
                wantSelected.append(TaskPermissionRowView::levelTitle(sections->model()->levelOf(row)));
            }
        }
        EXPECT_EQ(headers, wantHeaders);
        EXPECT_EQ(titles, wantTitles);
        EXPECT_EQ(notes, wantNotes);
        EXPECT_EQ(segments, wantSegments);
        EXPECT_EQ(selected, wantSelected);
        EXPECT_EQ(selected.first(), QStringLiteral("Ask each time")); // web, as stored
        // Compared as 8-bit values with alpha, because QColor's own equality also looks at the
        // colour model and its 16-bit parts and can differ for the same visible colour.
        EXPECT_EQ(noteColor.rgba(), kitColor(KitColor::kitSecondaryLabel, c.dark).rgba());
        // Checked before the loop, which would pass without testing anything if neither button
        // were found.
        EXPECT_EQ(buttonHeights.size(), 2);
        for (qreal h : buttonHeights)
            EXPECT_GE(h, 44);
        // Without an alert the list must be empty: itemsNamed skips hidden items, so the alert's
        // texts count only while it is up.
        EXPECT_EQ(alertTexts, c.alert ? QStringList({sections->alertTitle(), sections->alertMessage()}) : QStringList());
        saveShot(shot.image, QString::fromLatin1(c.name));
    }
}

// Untitled sections (hosted under another header) show the explanation
// without their own header.
TEST_F(ApprovalLevelsSectionsTest, OnlyTitledSectionsShowTheirHeader)
{
    for (bool titled : {true, false}) {
        SCOPED_TRACE(titled);
        // One tool is enough here, since only the header and the explanation are compared. The
        // constructor is used directly because it takes `titled` as an argument.
        TaskPermissionsSections sections(new TaskPermissionsModel(TaskPermissions::rowsForTools({"web_search"}), &store),
                                         titled, false);
        QStringList headers, explanations;
        const KitSnapshotResult shot = kitRenderQml(settingsComponentUrl(QStringLiteral("ApprovalLevelsSections")),
                                                    properties(sections), QSize(), [&](QQuickItem &root) {
                                                        headers = textsOf(itemsNamed(root, QStringLiteral("sectionsHeader")));
                                                        explanations = textsOf(itemsNamed(root, QStringLiteral("explanation")));
                                                    });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        saveShot(shot.image, titled ? QStringLiteral("approval-levels-titled") : QStringLiteral("approval-levels-untitled"));
        // header() has its text in both cases, as the last check shows; being untitled only keeps
        // it from being drawn. The explanation is drawn either way.
        EXPECT_EQ(headers, titled ? QStringList{sections.header()} : QStringList());
        EXPECT_EQ(explanations, QStringList{sections.explanation()});
        EXPECT_EQ(sections.header(), QStringLiteral("What Oru may do"));
    }
}

// The sections as a person uses them: a click on a segment stores the level,
// "Set all to Always" asks and its alert sets, "Reset to defaults" resets.
TEST_F(ApprovalLevelsSectionsTest, ClicksChooseLevelsConfirmAndReset)
{
    auto sections = make(false);
    // Declared after `sections` and before `window`, so on any exit, a failed ASSERT included, the
    // window goes first, then the pending deletions run, and the sections go last.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    // Initial properties count only for a root object created after them, so this has to come
    // before setSource.
    window.setInitialProperties(properties(*sections));
    window.setSource(settingsComponentUrl(QStringLiteral("ApprovalLevelsSections")));
    // Stops here on a QML error, since rootObject() is null then and is dereferenced next.
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    QQuickItem &root = *window.rootObject();
    window.resize(600, 700);
    window.show();
    // The window must be on screen before clicks are sent, as its items are laid out and drawn
    // only from then on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // The ASSERT leaves only this lambda: a missing item is reported and its click skipped, while
    // the test goes on with the next line.
    auto click = [&](QQuickItem *item) {
        ASSERT_NE(item, nullptr);
        // The centre is mapped to scene coordinates, which are the window's own here, after any
        // scrolling. It is worked out at the moment of the click.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    };
    // value(0) gives null when nothing is found, where first() on an empty list would be
    // undefined; click() then reports it.
    auto first = [&](const char *name) { return itemsNamed(root, QString::fromUtf8(name)).value(0); };

    // The first row is web: Always, Ask each time, Never. Pick Never.
    const auto segments = itemsNamed(root, QStringLiteral("levelSegment"));
    ASSERT_GE(segments.size(), 3);
    ASSERT_EQ(segments.at(2)->property("title").toString(), QStringLiteral("Never"));
    click(segments.at(2));
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-web")), QStringLiteral("never"));
    // The items are looked up again rather than taken from `segments`, so the check holds even if
    // the click made the row build new ones.
    EXPECT_TRUE(itemsNamed(root, QStringLiteral("levelSegment")).at(2)->property("selected").toBool());

    // "Set all to Always" lives at the bottom: scroll to it.
    auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("levelsScroll"));
    ASSERT_NE(scroll, nullptr);
    // The furthest scroll is the content height less the visible height: content of 1500 in a view
    // of 700 gives 800. The lower bound of 0 covers content that fits already.
    scroll->setProperty("contentY", std::max<qreal>(0, scroll->property("contentHeight").toReal() - scroll->height()));
    click(first("setAllButton"));
    EXPECT_TRUE(sections->confirmingSetAll());
    // The click has only raised the alert, so the level picked before is still stored.
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-web")), QStringLiteral("never"));
    saveShot(window.grabWindow(), QStringLiteral("approval-levels-alert-in-window"));
    click(first("alertConfirm"));
    EXPECT_FALSE(sections->confirmingSetAll());
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-web")), QStringLiteral("always"));
    // Shell offers no "Always", so confirming stores "ask" for it, the same rule the model test
    // checks for every row.
    EXPECT_EQ(store.stringValue(QStringLiteral("oru-permission-shell")), QStringLiteral("ask"));

    // A second round through the alert, this time ended by its cancel button.
    click(first("setAllButton"));
    click(first("alertCancel"));
    EXPECT_FALSE(sections->confirmingSetAll());

    // Reset works on the first click: the key is gone at once and no alert comes up.
    click(first("resetButton"));
    EXPECT_FALSE(store.contains(QStringLiteral("oru-permission-web")));
    EXPECT_FALSE(sections->confirmingSetAll());

    // An empty source deletes the root item while `sections` is still alive, and the grab then
    // renders one frame without it before the window is hidden.
    window.setSource(QUrl());
    window.grabWindow();
    window.hide();
}

} // namespace

}  // namespace ApprovalLevelsSectionsTests
