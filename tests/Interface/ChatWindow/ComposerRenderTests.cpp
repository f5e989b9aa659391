// The composer column drawn offscreen in the states a person meets: empty,
// with a long draft, while an answer streams, with the More menu or the add menu open, with
// two attachments, and with the slash popup open. Each picture must come out
// without QML warnings and show what its state promises; the pictures are
// kept with the run's artifacts.
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Client/OruBalance.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Composer/AttachmentRowModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "ComposerTestSupport.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/EventLoopHelpers.h"
#include "support/QmlFilesRead.h"
#include "support/RenderArtifacts.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QGuiApplication>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace ComposerRenderTests {

namespace {

using namespace ComposerTest;

// A page of the canvas colour holding the column (or, for the open menu, the
// ask box with room above it for the menu).
constexpr const char *kPage = R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.ChatWindow

Rectangle {
    id: page
    required property ChatViewModel view
    // The menu shown open: "more" (the ask box's), "add" (the attachment
    // row's), or none.
    property string menu: ""
    width: 640
    height: page.menu === "" ? column.implicitHeight : menuHolder.implicitHeight + 260
    color: KitPalette.canvas
    ComposerColumn {
        id: column
        visible: page.menu === ""
        width: page.width
        view: page.view
    }
    Item {
        id: menuHolder
        visible: page.menu !== ""
        x: 12
        width: page.width - 24
        implicitHeight: page.menu === "add" ? addRow.implicitHeight : bar.implicitHeight
        height: implicitHeight
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        ComposerBar {
            id: bar
            visible: page.menu === "more"
            width: parent.width
            view: page.view
        }
        AttachmentRow {
            id: addRow
            visible: page.menu === "add"
            width: parent.width
            view: page.view
        }
    }
    // The menu opens once the page is in its shown window.
    readonly property bool shown: Window.window !== null && Window.window.visible
    onShownChanged: {
        if (page.shown && page.menu === "more")
            bar.openMoreMenu();
        if (page.shown && page.menu === "add")
            addRow.openAddMenu();
    }
}
)";

class ComposerRenderTest : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        Appearance::install(&appearance);
        registerChatWindowTypes();
        ASSERT_TRUE(folder.isValid());
        QFile page(folder.filePath(QStringLiteral("ComposerPage.qml")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(kPage);
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        Fixture::TearDown();
    }

    // Draws the page; leaves the texts its window showed (the menu included)
    // in `shown` and the symbol of the Send/Stop button in `actionGlyph`.
    KitSnapshotResult render(const QString &name, const QString &menu = {},
                             const std::function<void(QQuickItem &)> &inspect = {})
    {
        shown.clear();
        actionGlyph.clear();
        KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("ComposerPage.qml"))),
            {{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())}, {QStringLiteral("menu"), menu}},
            QSize(640, 240), [&](QQuickItem &root) {
                shown = kitVisibleTexts(*root.window()->contentItem());
                for (QQuickItem *glyph : root.findChildren<QQuickItem *>(QStringLiteral("composerActionGlyph"))) {
                    if (kitItemShown(glyph))
                        actionGlyph = glyph->property("name").toString();
                }
                if (inspect)
                    inspect(root);
            });
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"), QStringLiteral("composer-") + name);
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_FALSE(shot.image.isNull());
        EXPECT_EQ(shot.image.width(), 640);
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 8));
        EXPECT_EQ(shot.image.pixelColor(2, 2).rgb(), paletteColor(PaletteRole::canvas, appearance.isDark()).rgb());
        return shot;
    }

    void attach(const QString &name, bool isFolder, int secondsAgo)
    {
        context().insert(WorkspaceItem::create(conversation->id(), name, isFolder, QByteArray("b"),
                                               QDateTime::currentDateTimeUtc().addSecs(-secondsAgo)));
        context().save();
    }

    bool shows(const QString &text) const { return !text.isEmpty() && shown.contains(text); }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }

    TestAppearance appearance;
    QTemporaryDir folder;
    QStringList shown;
    QString actionGlyph;
};

TEST_F(ComposerRenderTest, EmptyAndWithAMultiLineDraft)
{
    openSession();
    const QString placeholder = view->composer()->placeholder();
    const KitSnapshotResult empty = render(QStringLiteral("empty"));
    EXPECT_TRUE(shows(placeholder)) << "an empty field says what to ask: " << shownList();
    view->setDraft(QStringLiteral("First line of the question\nsecond line\nthird line\nfourth line"));
    const KitSnapshotResult typed = render(QStringLiteral("draft"));
    EXPECT_TRUE(shows(view->draft())) << shownList();
    EXPECT_FALSE(shows(placeholder)) << shownList();
    EXPECT_GT(typed.image.height(), empty.image.height()) << "the field grows with its lines";
    view->setDraft(QString(400, u'x').replace(QRegularExpression(QStringLiteral("x{40}")), QStringLiteral("a line\n")));
    const KitSnapshotResult tall = render(QStringLiteral("draft-long"));
    const KitSnapshotResult taller = [&] {
        view->setDraft(view->draft() + view->draft());
        return render(QStringLiteral("draft-longer"));
    }();
    EXPECT_EQ(tall.image.height(), taller.image.height()) << "past eight lines the field scrolls";
}

TEST_F(ComposerRenderTest, StreamingShowsStopAndTheNote)
{
    ChatSession &session = openSession();
    view->setDraft(QStringLiteral("Next question"));
    view->setComposerNote(QStringLiteral("Oru is still working on this errand."));
    const KitSnapshotResult idle = render(QStringLiteral("idle-with-note"));
    EXPECT_TRUE(shows(view->composerNote().value_or(QString()))) << shownList();
    EXPECT_EQ(view->composer()->actionLabel(), QStringLiteral("Send question"));
    const QString sendGlyph = actionGlyph;
    EXPECT_EQ(sendGlyph, view->composer()->actionSymbol());
    session.setAwaitingStart(true);
    const KitSnapshotResult streaming = render(QStringLiteral("streaming"));
    EXPECT_TRUE(shows(view->composerNote().value_or(QString()))) << shownList();
    // Stop replaces Send: the model says so and the button draws its symbol.
    EXPECT_EQ(view->composer()->actionLabel(), QStringLiteral("Stop answering"));
    EXPECT_EQ(actionGlyph, view->composer()->actionSymbol());
    EXPECT_FALSE(actionGlyph.isEmpty());
    EXPECT_NE(actionGlyph, sendGlyph);
    EXPECT_NE(streaming.image, idle.image) << "Stop replaces Send";
    session.setAwaitingStart(false);
}

TEST_F(ComposerRenderTest, MoreMenuOpen)
{
    openSession();
    view->setDraft(QStringLiteral("Something to clear"));
    bool menuOpen = false;
    render(QStringLiteral("more-menu"), QStringLiteral("more"), [&](QQuickItem &root) {
        // The page holds a hidden column with a bar of its own; the menu
        // that counts is the shown bar's.
        for (QQuickItem *child : root.childItems()) {
            const QObject *menu = kitItemShown(child) ? kitFindObject(*child, QStringLiteral("moreMenu")) : nullptr;
            menuOpen = menuOpen || (menu && menu->property("visible").toBool());
        }
    });
    EXPECT_TRUE(menuOpen);
    // Every edit item the composer offers, then adding files and a folder.
    const QVariantList items = view->composer()->editItems();
    ASSERT_FALSE(items.isEmpty());
    for (const QVariant &item : items) {
        const QString title = item.toMap().value(QStringLiteral("title")).toString();
        EXPECT_TRUE(shows(title)) << title.toStdString() << " not in: " << shownList();
    }
    EXPECT_TRUE(shows(view->composer()->attachmentRow()->addFilesTitle())) << shownList();
    EXPECT_TRUE(shows(view->composer()->attachmentRow()->addFolderTitle())) << shownList();
}

// The add menu, made the first time it opens, opens with both its rows.
TEST_F(ComposerRenderTest, TheAddMenuOpensWithItsTwoRows)
{
    openSession();
    bool menuOpen = false;
    render(QStringLiteral("add-menu"), QStringLiteral("add"), [&](QQuickItem &root) {
        const QObject *menu = kitFindObject(root, QStringLiteral("addMenu"));
        menuOpen = menu && menu->property("visible").toBool() && menu->property("count").toInt() == 2;
    });
    EXPECT_TRUE(menuOpen);
    EXPECT_TRUE(shows(view->composer()->attachmentRow()->addFilesTitle())) << shownList();
    EXPECT_TRUE(shows(view->composer()->attachmentRow()->addFolderTitle())) << shownList();
}

// The model mode capsule's menu is made the first time it opens, not with
// the column, and opens with every mode the model offers; opened again, it
// is the same menu.
TEST_F(ComposerRenderTest, TheModelModeMenuIsMadeTheFirstTimeItOpens)
{
    openSession();
    QObject *mode = view->composer()->property("modelMode").value<QObject *>();
    ASSERT_NE(mode, nullptr);
    const QVariantList items = mode->property("items").toList();
    ASSERT_FALSE(items.isEmpty());
    render(QStringLiteral("model-mode-menu"), {}, [&](QQuickItem &root) {
        QQuickItem *capsule = nullptr;
        for (QQuickItem *child : root.childItems()) {
            if (kitItemShown(child) && !capsule)
                capsule = kitFindItem(*child, QStringLiteral("modelMode"));
        }
        ASSERT_NE(capsule, nullptr);
        EXPECT_EQ(kitFindObject(root, QStringLiteral("modelModeMenu")), nullptr) << "the menu was made with the column";
        QObject *first = nullptr;
        for (int time = 0; time < 2; ++time) {
            ASSERT_TRUE(QMetaObject::invokeMethod(capsule, "openMenu"));
            QObject *menu = capsule->property("menu").value<QObject *>();
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(OruTest::spinUntil([&] { return menu->property("opened").toBool(); })) << "time " << time;
            if (!first)
                first = menu;
            EXPECT_EQ(menu, first) << "the menu was made again";
            EXPECT_EQ(menu->property("count").toInt(), items.size());
            const QStringList texts = kitVisibleTexts(*root.window()->contentItem());
            for (const QVariant &item : items) {
                const QString title = item.toMap().value(QStringLiteral("title")).toString();
                EXPECT_TRUE(texts.contains(title)) << title.toStdString();
            }
            QMetaObject::invokeMethod(menu, "close");
            ASSERT_TRUE(OruTest::spinUntil([&] { return !menu->property("visible").toBool(); })) << "time " << time;
        }
    });
}

TEST_F(ComposerRenderTest, TwoAttachmentsAndTheModelMode)
{
    openSession();
    defaults.set(QString::fromLatin1(kOruModelModeKey), QStringLiteral("max"));
    attach(QStringLiteral("Quarterly report.pdf"), false, 30);
    attach(QStringLiteral("Garden plans"), true, 10);
    view->bumpWorkspaceRevision();
    const QString mode = view->composer()->property("modelMode").value<QObject *>()->property("title").toString();
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        render(dark ? QStringLiteral("attachments-dark") : QStringLiteral("attachments"));
        // Both chips, and the capsule naming the chosen model mode.
        EXPECT_TRUE(shows(QStringLiteral("Quarterly report.pdf"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Garden plans"))) << shownList();
        EXPECT_TRUE(shows(mode)) << shownList();
    }
    EXPECT_EQ(view->composer()->property("modelMode").value<QObject *>()->property("current").toString(),
              QStringLiteral("max"));
    appearance.setDark(false);
}

TEST_F(ComposerRenderTest, SlashPopupOpenWithTheMemorySwitchBoundToTheSetting)
{
    openSession();
    view->setCommandsOpen(true);
    QString memoryTitle;
    render(QStringLiteral("slash-popup"), {}, [&](QQuickItem &root) {
        const auto models = root.findChildren<KitCommandPopupModel *>();
        ASSERT_EQ(models.size(), 1);
        EXPECT_TRUE(models.first()->memoryOn());
        ASSERT_TRUE(models.first()->showsMemoryRow());
        memoryTitle = models.first()->memoryTitle();
        models.first()->toggleMemory();
    });
    EXPECT_TRUE(shows(memoryTitle)) << "the popup's Memory switch: " << shownList();
    EXPECT_EQ(defaults.boolValue(QString::fromLatin1(kMemoryOnKey)), false);
    view->setCommandsOpen(false);
    view->setDraft(QStringLiteral("/wri"));
    QString filter;
    render(QStringLiteral("slash-typed"), {}, [&](QQuickItem &root) {
        const auto models = root.findChildren<KitCommandPopupModel *>();
        ASSERT_EQ(models.size(), 1) << "typing a command opens the popup";
        filter = models.first()->filter();
    });
    EXPECT_EQ(filter, QStringLiteral("wri")) << "the popup is narrowed by what was typed";
    EXPECT_TRUE(shows(QStringLiteral("/wri"))) << shownList();
}

TEST_F(ComposerRenderTest, TheSlashPopupAndTheNoticesAreMadeTheFirstTimeTheyShow)
{
    ChatSession &session = openSession();
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(QColor(0xE0, 0x60, 0x20));
    QByteArray data;
    QBuffer buffer(&data);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
    const auto carried = session.pictureState().storePicture(data);
    ASSERT_TRUE(carried.has_value());
    QObject &notices = *view->toolbar()->notices();
    const QStringList holders{QStringLiteral("pictureNoticeHolder"), QStringLiteral("lowBalanceNoticeHolder")};
    QStringList shownWhenDue;
    render(QStringLiteral("nothing-due"), {}, [&](QQuickItem &root) {
        EXPECT_TRUE(root.findChildren<KitCommandPopupModel *>().isEmpty()) << "the slash popup was made with the column";
        for (const QString &name : holders) {
            QQuickItem *holder = kitFindItem(root, name);
            ASSERT_NE(holder, nullptr) << name.toStdString();
            // Loader.Null: neither read nor made with the column.
            EXPECT_EQ(holder->property("status").toInt(), 0) << name.toStdString() << " was made with the column";
            EXPECT_FALSE(kitItemShown(holder)) << name.toStdString();
        }
        // Each is made once it shows, while the column is up.
        view->setCommandsOpen(true);
        session.setCarriedPicture(carried);
        OruBalance::shared().apply(true, QDateTime::currentDateTimeUtc());
        EXPECT_EQ(root.findChildren<KitCommandPopupModel *>().size(), 1) << "the slash popup is made when it shows";
        for (const QString &name : holders) {
            QQuickItem *holder = kitFindItem(root, name);
            ASSERT_NE(holder, nullptr) << name.toStdString();
            EXPECT_EQ(holder->property("status").toInt(), 1) << name.toStdString() << " is made when it shows"; // Loader.Ready
            EXPECT_TRUE(kitItemShown(holder)) << name.toStdString();
            EXPECT_GT(holder->height(), 20) << name.toStdString() << " takes its room in the column";
        }
        shownWhenDue = kitVisibleTexts(root);
        // Hidden again, the notices are kept but take no room.
        session.setCarriedPicture(std::nullopt);
        QQuickItem *pictureHolder = kitFindItem(root, holders.first());
        ASSERT_NE(pictureHolder, nullptr);
        EXPECT_FALSE(kitItemShown(pictureHolder));
        EXPECT_EQ(pictureHolder->property("status").toInt(), 1) << "a notice hidden again is kept";
        view->setCommandsOpen(false);
    });
    const auto listed = shownWhenDue.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(shownWhenDue.contains(notices.property("pictureText").toString())) << listed;
    EXPECT_TRUE(shownWhenDue.contains(notices.property("lowBalanceText").toString())) << listed;
}

// The composer's two rows place their parts as a row layout places them, at
// every width the column is given, with chips and without: each part as
// wide and as high as it asks, rounded up, on whole pixels of the window
// and centred on its row's height (the glyphs fall on the pixels they were
// drawn on); the start's parts one after the other, the end's ending at
// the row's end (the Send button, the model mode).
TEST_F(ComposerRenderTest, TheRowsPartsSitOnWholePixelsAtEveryWidth)
{
    openSession();
    const struct
    {
        double width;
        QStringList attached; // the chips, added before the drawing
    } cases[] = {
        {640, {}},
        {301, {}},
        {640, {QStringLiteral("Quarterly report.pdf"), QStringLiteral("Garden plans")}},
        {423.5, {}},
        {517.25, {QStringLiteral("Notes")}},
    };
    int secondsAgo = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        for (const QString &name : c.attached)
            attach(name, false, --secondsAgo);
        view->bumpWorkspaceRevision();
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("ComposerPage.qml"))),
            {{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())}, {QStringLiteral("width"), c.width}},
            QSize(640, 240), [&](QQuickItem &root) {
                // The page holds a hidden attachment row too (for its menu):
                // the parts are looked for among the shown items only.
                const std::function<void(QQuickItem *, const QString &, QList<QQuickItem *> &)> collect =
                    [&](QQuickItem *item, const QString &name, QList<QQuickItem *> &found) {
                        if (!item->isVisible())
                            return;
                        if (item->objectName() == name)
                            found.append(item);
                        for (QQuickItem *child : item->childItems())
                            collect(child, name, found);
                    };
                const auto named = [&](const char *name) {
                    QList<QQuickItem *> found;
                    collect(&root, QString::fromLatin1(name), found);
                    return found.value(0);
                };
                const auto check = [](QQuickItem *row, const QList<QQuickItem *> &start, const QList<QQuickItem *> &end,
                                      double spacing, const char *what) {
                    SCOPED_TRACE(what);
                    ASSERT_NE(row, nullptr);
                    double tallest = 0;
                    for (QQuickItem *part : start + end) {
                        ASSERT_NE(part, nullptr);
                        ASSERT_TRUE(kitItemShown(part));
                        tallest = std::max(tallest, std::ceil(part->implicitHeight()));
                    }
                    EXPECT_DOUBLE_EQ(row->height(), tallest);
                    const auto place = [row](QQuickItem *part) {
                        return part->mapRectToItem(row, QRectF(0, 0, part->width(), part->height()));
                    };
                    for (QQuickItem *part : start + end) {
                        const QRectF at = place(part);
                        const QPointF inWindow = part->mapToScene(QPointF(0, 0));
                        EXPECT_DOUBLE_EQ(inWindow.x(), std::round(inWindow.x())) << part->objectName().toStdString();
                        EXPECT_DOUBLE_EQ(inWindow.y(), std::round(inWindow.y())) << part->objectName().toStdString();
                        EXPECT_DOUBLE_EQ(at.width(), std::ceil(part->implicitWidth())) << part->objectName().toStdString();
                        EXPECT_DOUBLE_EQ(at.height(), std::ceil(part->implicitHeight())) << part->objectName().toStdString();
                        EXPECT_DOUBLE_EQ(at.y(), std::round((tallest - at.height()) / 2)) << part->objectName().toStdString();
                    }
                    double x = 0;
                    for (QQuickItem *part : start) {
                        EXPECT_DOUBLE_EQ(place(part).x(), x) << part->objectName().toStdString();
                        x = place(part).right() + spacing;
                    }
                    const double lastEnd = place(end.last()).right();
                    EXPECT_LE(std::abs(lastEnd - row->width()), 0.5);
                    for (qsizetype i = end.size() - 1; i > 0; --i)
                        EXPECT_DOUBLE_EQ(place(end[i - 1]).right() + spacing, place(end[i]).x())
                            << end[i]->objectName().toStdString();
                    EXPECT_GE(place(end.first()).x(), x + spacing) << "the end's parts lie over the start's";
                };
                check(named("composerControls"), {named("composerMore"), named("composerSlash")},
                      {named("composerDictation"), named("composerVoice"), named("composerAction")}, 10, "controls");
                QList<QQuickItem *> leading{named("attachmentAdd")};
                // A repeater's items are items of the row, not its children.
                collect(&root, QStringLiteral("attachmentChip"), leading);
                std::sort(leading.begin() + 1, leading.end(),
                          [](QQuickItem *a, QQuickItem *b) { return a->mapToScene({}).x() < b->mapToScene({}).x(); });
                EXPECT_EQ(leading.size(), 1 + view->composer()->attachmentRow()->rowCount());
                check(named("attachmentRow"), leading, {named("modelMode")}, 6, "attachments");
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    }
}

// A draft past eight lines scrolls in the ask field: its thumb is clear and
// out of the scene until the wheel scrolls the field, shows while it moves,
// and leaves a moment after, the field's side drawn as before.
TEST_F(ComposerRenderTest, TheAskFieldsThumbShowsWhileTheWheelScrollsALongDraft)
{
    openSession();
    QStringList lines;
    for (int line = 0; line < 30; ++line)
        lines << QStringLiteral("line %1 of a long question").arg(line);
    view->setDraft(lines.join(u'\n'));
    bool inspected = false;
    render(QStringLiteral("draft-scrolled"), {}, [&](QQuickItem &root) {
        inspected = true;
        QQuickWindow *window = root.window();
        ASSERT_NE(window, nullptr);
        QQuickItem *fieldScroll = nullptr;
        for (QQuickItem *item : root.findChildren<QQuickItem *>())
            if (item->inherits("QQuickScrollView") && item->isVisible())
                fieldScroll = item;
        ASSERT_NE(fieldScroll, nullptr);
        QQuickItem *bar = nullptr;
        for (QQuickItem *child : fieldScroll->childItems())
            if (child->inherits("QQuickScrollBar") && child->property("orientation").toInt() == Qt::Vertical)
                bar = child;
        ASSERT_NE(bar, nullptr) << "the field has no scroll bar";
        // The bar follows the field's scrolling area: it knows how much of
        // the draft shows.
        const double shown = bar->property("size").toDouble();
        EXPECT_GT(shown, 0.0) << "the bar does not follow the field";
        ASSERT_LT(shown, 1.0) << "the draft does not scroll";
        auto *thumb = bar->property("contentItem").value<QQuickItem *>();
        ASSERT_NE(thumb, nullptr);
        ASSERT_GT(bar->width() * bar->height(), 0);
        EXPECT_EQ(bar->x() + bar->width(), fieldScroll->width()) << "the bar is not at the field's side";
        const QRect barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toAlignedRect();
        EXPECT_FALSE(thumb->isVisible()) << "the thumb is in the scene before the field scrolls";
        const QImage still = window->grabWindow().copy(barArea);

        const QPointF at = fieldScroll->mapToScene(QPointF(fieldScroll->width() / 2, fieldScroll->height() / 2));
        QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // A notch some time after the window showed, as a real wheel's is.
        wheel.setTimestamp(ulong(QDateTime::currentMSecsSinceEpoch() % 100'000'000) + 1000);
        QGuiApplication::sendEvent(window, &wheel);
        window->grabWindow();
        EXPECT_TRUE(thumb->isVisible()) << "no thumb while the wheel scrolls the field";
        EXPECT_GT(thumb->opacity(), 0.5);
        const QImage moving = window->grabWindow().copy(barArea);
        OruTest::saveRenderArtifact(moving, QStringLiteral("ChatWindow"), QStringLiteral("composer-field-thumb"));
        EXPECT_NE(moving, still) << "the thumb is not drawn";
        // The field glides down, its thumb with it.
        EXPECT_TRUE(OruTest::spinUntil([&] {
            window->grabWindow();
            return bar->property("position").toDouble() > 0.0;
        })) << "the wheel did not scroll the field";

        EXPECT_TRUE(OruTest::spinUntil([&] {
            window->grabWindow();
            return !thumb->isVisible();
        })) << "the thumb stayed once the field was still, at opacity " << thumb->opacity();
    });
    EXPECT_TRUE(inspected);
}

// The composer drawn reads none of the style's files: its menus are read
// from their own files when they first open, its tips attach through the
// controls' own type, and the ask field scrolls in the controls' own view with
// the kit's bar. Its More menu opened reads the style's menu files.
// Each file of the chat window's own the column reads as it is made at rest
// is one of a part the person sees there: a part that only hides (a holder
// of what shows later, a popup's host) is read and compiled on the engine's
// loading thread the conversation's frame waits for, and made with every
// chat, for nothing. What shows later is read from its own file then.
TEST_F(ComposerRenderTest, EveryFileTheColumnReadsAtRestMakesAPartShownThere)
{
    openSession();
    OruTest::QmlFilesRead read;
    QStringList ownFiles;
    QStringList readButNotShown;
    render(QStringLiteral("files-at-rest"), {}, [&](QQuickItem &root) {
        // A file's type is named after the file: its made objects' classes
        // are "<file name>_QMLTYPE_<n>" (and so on, for a type made on it).
        QSet<QString> shownTypes;
        for (const QPointer<QQuickItem> &item : kitItemsUnder(*root.window()->contentItem())) {
            if (item && kitItemShown(item)) {
                for (const QMetaObject *meta = item->metaObject(); meta; meta = meta->superClass())
                    shownTypes.insert(QString::fromLatin1(meta->className()).section(QStringLiteral("_QMLTYPE_"), 0, 0));
            }
        }
        for (const QString &file : read.files()) {
            if (!file.contains(QStringLiteral("/Oru/Interface/ChatWindow/")))
                continue;
            const QString type = file.section(QLatin1Char('/'), -1).section(QLatin1Char('.'), 0, 0);
            ownFiles << type;
            if (!shownTypes.contains(type))
                readButNotShown << type;
        }
    });
    // The log is heard: it names the column's own file and the rows' parts.
    EXPECT_TRUE(ownFiles.contains(QStringLiteral("ComposerColumn"))) << ownFiles.join(u' ').toStdString();
    EXPECT_TRUE(ownFiles.contains(QStringLiteral("ComposerBar"))) << ownFiles.join(u' ').toStdString();
    EXPECT_EQ(readButNotShown.join(u' ').toStdString(), "") << "read with the column, but nothing of theirs shows";
    // What was not read then is read once it shows.
    view->setCommandsOpen(true);
    read.clear();
    render(QStringLiteral("files-slash-open"), {}, [&](QQuickItem &root) {
        EXPECT_EQ(root.findChildren<KitCommandPopupModel *>().size(), 1) << "the slash popup does not show";
    });
    EXPECT_FALSE(read.files().filter(QStringLiteral("/ComposerSlashPopupRise.qml")).isEmpty())
        << "the slash popup shown was not read from its own file";
    view->setCommandsOpen(false);
}

TEST_F(ComposerRenderTest, TheStylesMenuAndTipFilesAreReadOnlyOnceAMenuOpens)
{
    openSession();
    static const QRegularExpression menuOrTip(
        QStringLiteral("/QtQuick/Controls/[A-Za-z]+/(Menu|MenuItem|MenuSeparator|ToolTip)\\.qml$"));
    static const QRegularExpression styleFile(QStringLiteral("/QtQuick/Controls/[A-Za-z]+/[A-Za-z]+\\.qml$"));
    OruTest::QmlFilesRead read;
    render(QStringLiteral("files-closed"));
    const QStringList closed = read.files();
    // The log is heard: it names the composer's own files.
    EXPECT_FALSE(closed.filter(QStringLiteral("/ComposerBar.qml")).isEmpty())
        << "the composer's own file not heard: " << closed.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(closed.filter(styleFile).join(QStringLiteral(", ")).toStdString(), "") << "read with the composer";
    read.clear();
    render(QStringLiteral("files-more-menu"), QStringLiteral("more"));
    QStringList opened;
    for (const QString &file : read.files().filter(menuOrTip))
        opened << file.section(QLatin1Char('/'), -1);
    opened.sort();
    EXPECT_EQ(opened.join(QStringLiteral(", ")).toStdString(), "Menu.qml, MenuItem.qml, MenuSeparator.qml")
        << "the More menu opened reads the style's menu, its rows and its line";
}

} // namespace

}  // namespace ComposerRenderTests
