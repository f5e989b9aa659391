// One permission row of the errand settings: the segments it offers, its
// title, accessibility label and note (this desktop's words first), a stored
// level it does not allow read as its default, picks it refuses, and the row
// drawn offscreen light and dark and used with the pointer.
// The pictures are kept with the run's artifacts.
#include "oru/Errands/Contract/TaskPermissions.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Interface/Settings/TaskPermissionRowView.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"

#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace PermissionRowTests {

namespace {

using Level = TaskPermissionLevel;

// An unknown tool is recorded as a failure and an empty row is returned, so the test goes on with
// further checks instead of reading an empty optional. A fatal assertion is not possible in a
// function that returns a value.
TaskPermissionRow tableRow(const char *tool)
{
    const std::optional<TaskPermissionRow> row = TaskPermissionRow::forTool(QString::fromUtf8(tool));
    if (!row)
        ADD_FAILURE() << "no row for " << tool;
    return row.value_or(TaskPermissionRow{});
}

// Built by hand, so its three levels and missing note do not depend on the table. It is the
// counterpart to the shell row, which has two levels and a note.
TaskPermissionRow webRow()
{
    TaskPermissionRow row;
    row.id = QStringLiteral("web");
    row.source = QStringLiteral("Web");
    row.action = QStringLiteral("Search and read pages");
    row.defaultLevel = Level::always;
    row.levels = {Level::always, Level::ask, Level::never};
    return row;
}

// With selectedOnly the list holds the titles of the selected segments. Comparing it with a list
// of one therefore also proves that no second segment is selected.
QStringList segmentTitles(const TaskPermissionRowView &view, bool selectedOnly = false)
{
    QStringList titles;
    for (const QVariant &s : view.segments()) {
        if (!selectedOnly || s.toMap().value(QStringLiteral("selected")).toBool())
            titles.append(s.toMap().value(QStringLiteral("title")).toString());
    }
    return titles;
}

// Every item under `item` (itself included), through the item tree: the
// repeated segments hang there, not among the QObject children.
void eachItem(QQuickItem *item, const std::function<void(QQuickItem *)> &visit)
{
    visit(item);
    for (QQuickItem *child : item->childItems())
        eachItem(child, visit);
}

// A row over a stored level, as the sections make it.
struct HeldRow
{
    // Stands before the view because the view's callbacks read it. It may hold a level the row
    // does not allow, which is how the fallback to the default is tested.
    Level stored;
    // Records each write in order, so a test can tell a refused pick from one that stored the same
    // level again.
    QList<Level> written;
    TaskPermissionRowView view;

    // Both callbacks capture this, so a HeldRow has to stay where it was constructed for as long
    // as its view is in use.
    HeldRow(TaskPermissionRow row, Level level)
        : stored(level), view(std::move(row), {[this] { return stored; }, [this](Level l) {
                                                    written.append(l);
                                                    // Must come before the view is told:
                                                    // levelMayHaveChanged() makes it look at the level
                                                    // again, and it would otherwise still find the old
                                                    // one.
                                                    stored = l;
                                                    view.levelMayHaveChanged();
                                                }})
    {
    }
};

TEST(TaskPermissionRowViewTest, ShowsTheLevelsTheRowAllowsAndItsWords)
{
    // Sets both wordings, so the case proves that the desktop title and note win over the general
    // ones rather than merely filling a gap.
    TaskPermissionRow desktopWords = webRow();
    desktopWords.note = QStringLiteral("Phone note");
    desktopWords.actionMac = QStringLiteral("Search the web and read pages");
    desktopWords.noteMac = QStringLiteral("Pages open in the background.");
    TaskPermissionRow blankNote = webRow();
    // A note of nothing but spaces has to count as no note; the matching case expects an empty
    // text.
    blankNote.note = QStringLiteral("  ");

    const struct
    {
        const char *name;
        TaskPermissionRow row;
        Level stored;
        QStringList segments;
        const char *selected;
        const char *title;
        const char *accessibleName;
        // Three meanings: a null pointer asks only that some note exists, an empty string expects
        // none, and other text must match exactly.
        const char *note;
    } cases[] = {
        {"shell", tableRow("run_shell"), Level::ask, {"Ask each time", "Never"}, "Ask each time", "Run commands",
         "Sandbox, Run commands", nullptr},
        {"shell stored always", tableRow("run_shell"), Level::always, {"Ask each time", "Never"}, "Ask each time",
         "Run commands", "Sandbox, Run commands", nullptr},
        {"web", webRow(), Level::never, {"Always", "Ask each time", "Never"}, "Never", "Search and read pages",
         "Web, Search and read pages", ""},
        {"desktop words", desktopWords, Level::ask, {"Always", "Ask each time", "Never"}, "Ask each time",
         "Search the web and read pages", "Web, Search the web and read pages", "Pages open in the background."},
        {"blank note", blankNote, Level::always, {"Always", "Ask each time", "Never"}, "Always",
         "Search and read pages", "Web, Search and read pages", ""},
    };
    // In "shell stored always" the stored level is not among ask and never, so "Ask each time"
    // must appear selected, while the web row with never stored keeps "Never".
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeldRow held(c.row, c.stored);
        EXPECT_EQ(segmentTitles(held.view), c.segments);
        EXPECT_EQ(segmentTitles(held.view, true), QStringList{QString::fromUtf8(c.selected)});
        EXPECT_EQ(held.view.title(), QString::fromUtf8(c.title));
        EXPECT_EQ(held.view.accessibleName(), QString::fromUtf8(c.accessibleName));
        if (c.note) {
            EXPECT_EQ(held.view.note(), QString::fromUtf8(c.note));
            // The expected flag comes from the first character: "" gives false, "Pages open in the
            // background." gives true.
            EXPECT_EQ(held.view.hasNote(), *c.note != '\0');
        } else {
            EXPECT_TRUE(held.view.hasNote()) << "the table's shell row carries a note";
        }
    }
}

TEST(TaskPermissionRowViewTest, StoresOnlyLevelsTheRowAllows)
{
    HeldRow shell(tableRow("run_shell"), Level::ask);
    // Four ways to be refused: a real level this row does not offer, a title in place of the
    // lower-case identifier, an empty string and an unknown word.
    for (const char *refused : {"always", "Never", "", "sometimes"})
        shell.view.choose(QString::fromUtf8(refused));
    EXPECT_TRUE(shell.written.isEmpty());
    shell.view.choose(QStringLiteral("never"));
    // Exactly one entry, so the accepted pick was written once and none of the refused ones
    // slipped in before it.
    EXPECT_EQ(shell.written, QList<Level>{Level::never});
    EXPECT_EQ(segmentTitles(shell.view, true), QStringList{"Never"});
    EXPECT_EQ(TaskPermissionRowView::levelTitle(Level::always), QStringLiteral("Always"));
}

class PermissionRowSceneTest : public ::testing::Test
{
protected:
    // The settings types have to be registered before a scene imports them, and the folder must
    // exist before onCard() writes into it.
    void SetUp() override
    {
        Appearance::install(&appearance);
        registerSettingsTypes();
        ASSERT_TRUE(folder.isValid());
    }

    // The row has no background of its own: it is drawn on a card as the
    // sections put it, and the card is as tall as the row.
    QUrl onCard()
    {
        const QString path = folder.filePath(QStringLiteral("RowOnCard.qml"));
        QFile file(path);
        // The row is a required property, so the caller has to pass it as an initial property. The
        // object name "rowView" is what the drawing test looks for to measure the height.
        const QByteArray text = R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Settings
Rectangle {
    id: card
    required property TaskPermissionRowModel row
    width: 480
    height: rowView.implicitHeight
    color: KitPalette.kitControlBackground
    TaskPermissionRowView { id: rowView; objectName: "rowView"; width: card.width; row: card.row }
})";
        // A short write counts as a failure as well. The file is closed when the function returns,
        // so its text is on disk before the caller loads the address.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            ADD_FAILURE() << "could not write " << path.toStdString();
        return QUrl::fromLocalFile(path);
    }

    QTemporaryDir folder;
    // Pending deletions run first, so leftover scene objects are gone before the appearance is
    // withdrawn and the members are destroyed.
    void TearDown() override
    {
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
    }
    TestAppearance appearance;
};

TEST_F(PermissionRowSceneTest, DrawsTheChoiceAndTheNoteOnlyWhenThereIsOne)
{
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const bool withNote : {false, true}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (withNote ? " note" : " plain"));
            // Both rows store ask, which each of them allows, so the pictures differ by the note
            // and the number of segments and not by a fallback.
            HeldRow held(withNote ? tableRow("run_shell") : webRow(), Level::ask);
            qreal choiceHeight = 0;
            qreal rowHeight = 0;
            int segments = 0;
            int notes = 0;
            QColor noteColor;
            const KitSnapshotResult shot = kitRenderQml(
                onCard(), {{QStringLiteral("row"), QVariant::fromValue<QObject *>(&held.view)}}, QSize(480, 0),
                [&](QQuickItem &root) {
                    // Sizes, counts and the colour are copied out during the visit; the checks
                    // below run on these values and not on the items.
                    eachItem(&root, [&](QQuickItem *item) {
                        if (item->objectName() == QLatin1String("rowView"))
                            rowHeight = item->height();
                        if (item->objectName() == QLatin1String("levelChoice"))
                            choiceHeight = item->height();
                        if (item->objectName() == QLatin1String("levelSegment"))
                            ++segments;
                        // The note item may exist and be hidden, so visibility decides whether it
                        // is counted.
                        if (item->objectName() == QLatin1String("rowNote") && item->isVisible()) {
                            ++notes;
                            noteColor = item->property("color").value<QColor>();
                        }
                    });
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            EXPECT_EQ(segments, withNote ? 2 : 3);
            EXPECT_EQ(notes, withNote ? 1 : 0);
            // With a note its colour must be the secondary label of the look being drawn. Without
            // one the row's height is compared, so a hidden note that still took up space would
            // fail: a choice 24 high must give a row of 28.
            if (withNote)
                EXPECT_EQ(noteColor.rgba(), kitColor(KitColor::kitSecondaryLabel, dark).rgba());
            else
                EXPECT_EQ(rowHeight, choiceHeight + 4) << "the choice and its 2-point insets";
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"),
                                        QStringLiteral("permission-row-%1-%2")
                                            .arg(withNote ? QStringLiteral("shell") : QStringLiteral("web"),
                                                 dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
    }
}

TEST_F(PermissionRowSceneTest, ClickingASegmentChoosesItsLevel)
{
    HeldRow held(webRow(), Level::always);
    // Declared before the window, so it runs after the window has been destroyed and clears what
    // that left for later deletion. The held row, declared earlier still, outlives both.
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    // Must precede setSource(), because the component is created there and needs its row from the
    // start.
    window.setInitialProperties({{QStringLiteral("row"), QVariant::fromValue<QObject *>(&held.view)}});
    window.setSource(settingsComponentUrl(QStringLiteral("TaskPermissionRowView")));
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.resize(480, 60);
    window.show();
    // The click goes through the window, so it has to be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QQuickItem *never = nullptr;
    // Segments share one object name, so the title picks out the right one.
    eachItem(window.rootObject(), [&](QQuickItem *item) {
        if (item->objectName() == QLatin1String("levelSegment") && item->property("title") == QStringLiteral("Never"))
            never = item;
    });
    ASSERT_NE(never, nullptr);
    // The centre is given in the segment's own coordinates and mapped to the scene, which is where
    // the window expects the click.
    QTest::mouseClick(&window, Qt::LeftButton, {}, never->mapToScene(QPointF(never->width() / 2, never->height() / 2)).toPoint());
    // The single entry shows that one click writes once; the next line shows that the selection
    // followed.
    EXPECT_EQ(held.written, QList<Level>{Level::never});
    EXPECT_EQ(segmentTitles(held.view, true), QStringList{"Never"});
}

} // namespace

}  // namespace PermissionRowTests
