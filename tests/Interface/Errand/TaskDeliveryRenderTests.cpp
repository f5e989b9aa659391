// Delivered files drawn as the person sees them, light and dark: a folded
// and an opened list of seven with a note under one row, and O.ru's own
// preview of a picture and of a text. The pictures are kept with the run's
// artifacts.
#include "oru/Interface/Errand/StepDetailSheet.h"
#include "oru/Interface/Errand/TaskDeliveryList.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include "ErrandSeamsTestsScene.h"
#include "TaskDeliveryFixture.h"

#include <QBuffer>
#include <QPainter>
#include <QQuickWindow>

namespace TaskDeliveryRenderTests {

using TaskDeliveryTest::Errand;

namespace {

using TaskDeliveryRenderTest = ErrandSceneTest;

// Searches depth first and returns the first match in child order. A hidden item ends the search
// of its whole branch, so a match always has visible ancestors up to the item the search began at.
// Null comes back for a null or hidden start as well as for no match.
QQuickItem *firstVisible(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = firstVisible(child, name))
            return found;
    }
    return nullptr;
}

TEST_F(TaskDeliveryRenderTest, DrawsASevenFileListFoldedAndOpen)
{
    // The card is as tall as the list plus its padding, and the root follows the card, so folding
    // and unfolding change the height of the drawn scene.
    const QUrl url = scene(QStringLiteral("List.qml"), R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property TaskDeliveryListModel list
    width: 460
    height: card.height + 40
    color: KitPalette.kitWindowBackground
    ErrandCard {
        id: card
        x: 20; y: 20
        width: root.width - 40
        padding: 16
        TaskDeliveryList { width: parent.width; list: root.list }
    }
})");
    Errand errand;
    // Seven entries put two behind the fold. They mix short and very long names, rows with and
    // without a caption, and sizes from 812 bytes to 3.45 GB, so wrapping and eliding show up in
    // the pictures.
    const struct
    {
        const char *name;
        const char *type;
        qint64 bytes;
        const char *caption;
    } files[] = {
        {"flights.pdf", "application/pdf", 48'200, "Three options under $400, sorted by arrival."},
        {"Quarterly figures for the whole northern region, revised after the audit (final).xlsx",
         "application/vnd.ms-excel", 1'234'567, nullptr},
        {"team.vcf", "text/vcard", 812, "Everyone on the launch"},
        {"chart.png", "image/png", 220'400, nullptr},
        {"walkthrough.mp4", "video/mp4", 31'500'000, "Two minutes"},
        {"notes.txt", "text/plain", 2'100, nullptr},
        {"site.zip", "application/zip", 3'450'000'000, nullptr},
    };
    OruTask task = errand.task;
    // The list must be set before anything is appended to it, because a new errand's deliveries
    // may be unset.
    task.deliveries = QList<TaskDelivery>{};
    int i = 0;
    for (const auto &f : files) {
        // The paths run from deliveries/1-file to deliveries/7-file, and no such files are
        // written: drawing a row needs the record alone. The increment sits in the last but one
        // initializer, and braces evaluate their parts left to right, so it disturbs nothing else.
        TaskDelivery delivery{QString::fromUtf8(f.name), f.bytes, QString::fromLatin1(f.type),
                              f.caption ? std::optional<QString>(QString::fromUtf8(f.caption)) : std::nullopt,
                              QStringLiteral("deliveries/%1-file").arg(++i), task.createdAt};
        task.deliveries->append(delivery);
    }
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        // A new list for each appearance starts without the toggles and notes of the pass before.
        TaskDeliveryList list(task, errand.services());
        // The third row is among the first five, so its note is on screen both folded and open.
        // That is why one note is expected in either state.
        list.allRows().at(2)->setNote(QStringLiteral("Saved."));
        for (const bool open : {false, true}) {
            // Toggles only when the list is not yet in the wanted state, so the pass does not
            // depend on which state it starts in.
            if (open != list.open())
                list.toggle();
            int rows = 0;
            int notes = 0;
            QString fold;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("list"), QVariant::fromValue<QObject *>(&list)}}, QSize(460, 600),
                [&](QQuickItem &root) {
                    // Counted inside the callback, while the scene's root is at hand; the checks
                    // after the render use only these copied values.
                    rows = visibleItemsNamed(&root, QStringLiteral("deliveryOpen"));
                    notes = visibleItemsNamed(&root, QStringLiteral("deliveryNote"));
                    if (QQuickItem *title = firstVisible(&root, QStringLiteral("deliveryFoldTitle")))
                        fold = title->property("text").toString();
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // Folded, five of the seven rows are drawn and the fold reads "2 more"; open, all
            // seven are drawn and it offers to show fewer.
            EXPECT_EQ(rows, open ? 7 : 5);
            EXPECT_EQ(notes, 1);
            EXPECT_EQ(fold, open ? QStringLiteral("Show fewer") : QStringLiteral("2 more"));
            keep(shot.image, open ? QStringLiteral("delivery-list-open") : QStringLiteral("delivery-list-folded"), dark);
        }
    }

    // With no deliveries the list takes no room at all.
    OruTask none = errand.task;
    TaskDeliveryList empty(none, errand.services());
    // Starts as true so that a callback that never ran fails the test instead of passing for an
    // empty list.
    bool shown = true;
    // Looks for both the fold control and any file row, since either one would mean that the list
    // still draws something.
    const KitSnapshotResult blank = kitRenderQml(
        url, {{QStringLiteral("list"), QVariant::fromValue<QObject *>(&empty)}}, QSize(460, 200),
        [&](QQuickItem &root) { shown = firstVisible(&root, QStringLiteral("deliveryFold")) != nullptr
                                        || visibleItemsNamed(&root, QStringLiteral("deliveryOpen")) > 0; });
    ASSERT_TRUE(blank.ok()) << blank.errors.toStdString();
    EXPECT_FALSE(shown);
    // The loop above ended on dark, so this picture is filed under whatever appearance is still
    // set.
    keep(blank.image, QStringLiteral("delivery-list-none"), appearance.isDark());
}

TEST_F(TaskDeliveryRenderTest, DrawsThePreviewOfAPictureAndOfAText)
{
    const QUrl url = scene(QStringLiteral("Preview.qml"), R"(
import QtQuick
import Oru.Interface.Errand
TaskDeliveryPreview {
    width: 560
    height: 420
})");
    Errand errand;
    // A small chart as the picture.
    QImage chart(480, 300, QImage::Format_RGB32);
    chart.fill(QColor(QStringLiteral("#f4f1ea")));
    {
        // The painter lives in its own block because it must be finished with the image before the
        // image is saved below.
        QPainter painter(&chart);
        const QColor bars[] = {QColor(QStringLiteral("#2f6fde")), QColor(QStringLiteral("#e0813a")),
                               QColor(QStringLiteral("#3aa776")), QColor(QStringLiteral("#b04ad6"))};
        // Each bar stands on y = 260 and is 40 taller than the one before. The first starts at x =
        // 40 with its top at 180 and height 80, the fourth at x = 355 with its top at 60 and
        // height 200.
        for (int i = 0; i < 4; ++i)
            painter.fillRect(40 + i * 105, 260 - (i + 2) * 40, 70, (i + 2) * 40, bars[i]);
        // The axis runs from x = 30 to 450, so it reaches past the first and the last bar on both
        // sides.
        painter.fillRect(30, 260, 420, 3, Qt::black);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoded as a real PNG because the preview has to decode it; placeholder bytes would do for
    // tests that only copy files.
    ASSERT_TRUE(chart.save(&buffer, "PNG"));
    // Stored name and shown name differ on purpose: the record carries "chart.png" while the file
    // on disk is "1-chart.png".
    const TaskDelivery picture =
        errand.deliver(QStringLiteral("1-chart.png"), QStringLiteral("image/png"), png, QStringLiteral("chart.png"));
    const TaskDelivery text = errand.deliver(
        QStringLiteral("2-notes.txt"), QStringLiteral("text/plain"),
        QByteArray("Tide times for Saturday\n\nHigh water  06:12  4.8 m\nLow water   12:31  0.9 m\n"
                   "High water  18:40  4.6 m\n\nBest window for the walk: 11:00 to 14:00."),
        QStringLiteral("notes.txt"));
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const TaskDelivery &delivery : {picture, text}) {
            TaskDeliveryRow row(errand.task.id, delivery, errand.services());
            // The preview is awaited before anything is rendered, so the row already knows its
            // kind and content when the scene is built.
            OruTest::run(row.preview());
            const bool isPicture = delivery.type == u"image/png";
            // Fatal on a mismatch, because the item looked for below is chosen by the same
            // distinction.
            ASSERT_EQ(row.previewKind(), isPicture ? QStringLiteral("picture") : QStringLiteral("text"));
            const QString shown = isPicture ? QStringLiteral("previewPicture") : QStringLiteral("previewText");
            int found = 0;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("row"), QVariant::fromValue<QObject *>(&row)}}, QSize(560, 420),
                [&](QQuickItem &root) { found = visibleItemsNamed(&root, shown); },
                [&](QQuickItem &root) {
                    // The render waits until this holds. A picture counts as ready once its status
                    // is 1, Image.Ready in Qt Quick; a text preview shows no picture item, so it
                    // is ready at once. Without the wait the shot could be taken before the
                    // picture had loaded.
                    QQuickItem *image = firstVisible(&root, QStringLiteral("previewPicture"));
                    return !image || image->property("status").toInt() == 1; // loaded
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // Exactly one item of the expected kind is visible, so a preview that drew its content
            // twice would fail as well.
            EXPECT_EQ(found, 1);
            if (isPicture) {
                // The blue of the first bar has to turn up in the shot, which shows that the
                // picture's own pixels were drawn and not just its frame.
                EXPECT_TRUE(kitImageShowsColor(shot.image, QColor(QStringLiteral("#2f6fde")), 12));
            }
            keep(shot.image, isPicture ? QStringLiteral("delivery-preview-picture") : QStringLiteral("delivery-preview-text"),
                 dark);
        }
    }
}

// The detail sheet of a step that delivered a file shows the full row, its
// menu and its note, on the result tab.
TEST_F(TaskDeliveryRenderTest, DrawsTheDetailSheetsDeliveredFile)
{
    Errand errand;
    OruTask task = errand.task;
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = TaskStep::Kind::tool;
    // The tool's name marks the step as one that hands over a file; the sheet has a delivery row
    // for such a step and none for, say, a shell step.
    step.toolName = QStringLiteral("deliver_file");
    step.toolTitle = QStringLiteral("Hand over the tide table");
    step.outcome = TaskStepOutcome::done;
    step.startedAt = task.createdAt;
    step.durationMs = 2'000;
    // One delivering step and one delivery, so there is no doubt which file belongs to the step.
    task.steps = {step};
    // The size comes from the bytes really written, 48'200 of them, so record and file agree.
    TaskDelivery delivery = errand.deliver(QStringLiteral("1-tides.csv"), QStringLiteral("text/csv"),
                                           QByteArray(48'200, 'x'), QStringLiteral("tides-saturday.csv"));
    delivery.caption = QStringLiteral("High and low water for the weekend");
    task.deliveries = QList<TaskDelivery>{delivery};
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        TaskStepDetailSheet::Services services;
        // Copying is no part of this test, so the service is filled with a function that does
        // nothing.
        services.copy = [](const QString &) {};
        services.deliveries = errand.services();
        // The index 0 opens the sheet on the only step.
        TaskStepDetailSheet sheet(task, task.steps, std::nullopt, 0, services);
        sheet.setTab(QStringLiteral("Result"));
        // Fatal, because the next line uses the row through this pointer.
        ASSERT_NE(sheet.deliveryRow(), nullptr);
        // Set on the sheet's own row, so the note found in the drawing shows that the scene uses
        // that same object.
        sheet.deliveryRow()->setNote(QStringLiteral("Saved."));
        int rows = 0;
        QString note;
        const KitSnapshotResult shot = kitRenderQml(
            errandComponentUrl(QStringLiteral("StepDetailSheet")),
            {{QStringLiteral("sheet"), QVariant::fromValue<QObject *>(&sheet)}}, QSize(480, 520),
            [&](QQuickItem &root) {
                rows = visibleItemsNamed(&root, QStringLiteral("deliveryOpen"));
                // The text stays empty if no visible note is found, and the comparison below then
                // fails without touching a null item.
                if (QQuickItem *shown = firstVisible(&root, QStringLiteral("deliveryNote")))
                    note = shown->property("text").toString();
            });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(note, QStringLiteral("Saved."));
        keep(shot.image, QStringLiteral("delivery-sheet"), dark);
    }
}

// The menu beside a picture: Save, Share (with its desktop entries) and
// Save to Pictures; beside a file with no known place, only Save.
TEST_F(TaskDeliveryRenderTest, DrawsTheActionsMenu)
{
    const QUrl url = scene(QStringLiteral("Menu.qml"), R"(
import QtQuick
import QtQuick.Window
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property TaskDeliveryRowModel row
    // The menu opens once the scene stands in its window.
    readonly property bool placed: Window.window !== null
    onPlacedChanged: if (placed) button.openMenu()
    width: 360
    height: 240
    color: KitPalette.kitWindowBackground
    TaskDeliveryActionsButton {
        id: button
        x: 20; y: 10
        actions: root.row.actions
    }
})");
    Errand errand;
    const TaskDelivery picture = errand.deliver(QStringLiteral("1-chart.png"), QStringLiteral("image/png"),
                                                QByteArray("png"), QStringLiteral("chart.png"));
    // A copy that differs in path and type. The path outside the deliveries folder takes away
    // Share, and the PDF type takes away Save to Pictures, which leaves Save alone.
    TaskDelivery elsewhere = picture;
    elsewhere.path = QStringLiteral("workspace/chart.pdf");
    elsewhere.type = QStringLiteral("application/pdf");
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const TaskDelivery &delivery : {picture, elsewhere}) {
            // Told apart by path, since both records keep the same name.
            const bool full = delivery.path == picture.path;
            TaskDeliveryRow row(errand.task.id, delivery, errand.services());
            QStringList entries;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("row"), QVariant::fromValue<QObject *>(&row)}}, QSize(360, 240),
                [&](QQuickItem &root) {
                    // A std::function, because the lambda has to call itself by name. Hidden items
                    // are skipped together with all they contain, and so are items without height,
                    // so an entry that is collapsed rather than removed does not count as offered.
                    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
                        if (!item->isVisible() || item->height() <= 0)
                            return;
                        // Asked by class name, which needs no private Qt Quick header.
                        if (item->inherits("QQuickMenuItem"))
                            entries << item->property("text").toString();
                        for (QQuickItem *child : item->childItems())
                            walk(child);
                    };
                    // The walk starts at the window's content item rather than the scene's root,
                    // because a popup is placed in the window's overlay and is not a child of the
                    // button that opened it.
                    walk(root.window()->contentItem());
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // Compared as a whole list, so the order of the entries counts as well as their
            // presence.
            EXPECT_EQ(entries, full ? (QStringList{QStringLiteral("Save"), QStringLiteral("Share"),
                                                   QStringLiteral("Save to Pictures")})
                                    : QStringList{QStringLiteral("Save")});
            // Only the full menu is kept as a picture; the short one is checked by its entries.
            if (full)
                keep(shot.image, QStringLiteral("delivery-menu"), dark);
        }
    }
}

} // namespace

}  // namespace TaskDeliveryRenderTests
