// The composer column drawn offscreen in the states a person meets: empty,
// with a long draft, while an answer streams, with the More menu open, with
// two attachments, and with the slash popup open. Each picture must come out
// without QML warnings; with ORU_RENDER_DIR set they are also written there
// as PNG files to be looked at.
#include "OruMac/Chat/WorkspaceItem.h"
#include "OruMac/Interface/ChatWindow/ChatWindowRegistration.h"
#include "OruMac/Interface/ChatWindow/Composer/ChatComposer.h"
#include "OruMac/Interface/Kit/KitCommandPopup.h"
#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Platform/Appearance.h"
#include "ComposerTestSupport.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    required property MacChatView view
    property bool openMenu: false
    width: 640
    height: openMenu ? bar.implicitHeight + 260 : column.implicitHeight
    color: KitPalette.canvas
    ComposerColumn {
        id: column
        visible: !page.openMenu
        width: page.width
        view: page.view
    }
    ComposerBar {
        id: bar
        visible: page.openMenu
        x: 12
        width: page.width - 24
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 12
        view: page.view
    }
    // The menu opens once the page is in its shown window.
    readonly property bool shown: Window.window !== null && Window.window.visible
    onShownChanged: if (page.shown && page.openMenu) bar.openMoreMenu()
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

    KitSnapshotResult render(const QString &name, bool openMenu = false,
                             const std::function<void(QQuickItem &)> &inspect = {})
    {
        KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("ComposerPage.qml"))),
            {{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())}, {QStringLiteral("openMenu"), openMenu}},
            QSize(640, 240), inspect);
        const QString out = qEnvironmentVariable("ORU_RENDER_DIR");
        if (!out.isEmpty() && !shot.image.isNull()) {
            QDir().mkpath(out);
            shot.image.save(QDir(out).filePath(QStringLiteral("composer-%1.png").arg(name)));
        }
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

    TestAppearance appearance;
    QTemporaryDir folder;
};

TEST_F(ComposerRenderTest, EmptyAndWithAMultiLineDraft)
{
    openSession();
    const KitSnapshotResult empty = render(QStringLiteral("empty"));
    view->setDraft(QStringLiteral("First line of the question\nsecond line\nthird line\nfourth line"));
    const KitSnapshotResult typed = render(QStringLiteral("draft"));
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
    session.setAwaitingStart(true);
    const KitSnapshotResult streaming = render(QStringLiteral("streaming"));
    EXPECT_NE(streaming.image, idle.image) << "Stop replaces Send";
    session.setAwaitingStart(false);
}

TEST_F(ComposerRenderTest, MoreMenuOpen)
{
    openSession();
    view->setDraft(QStringLiteral("Something to clear"));
    render(QStringLiteral("more-menu"), true);
}

TEST_F(ComposerRenderTest, TwoAttachmentsAndTheModelMode)
{
    openSession();
    defaults.set(QString::fromLatin1(kOruModelModeKey), QStringLiteral("max"));
    attach(QStringLiteral("Quarterly report.pdf"), false, 30);
    attach(QStringLiteral("Garden plans"), true, 10);
    view->bumpWorkspaceRevision();
    render(QStringLiteral("attachments"));
    appearance.setDark(true);
    render(QStringLiteral("attachments-dark"));
    appearance.setDark(false);
}

TEST_F(ComposerRenderTest, SlashPopupOpenWithTheMemorySwitchBoundToTheSetting)
{
    openSession();
    view->setCommandsOpen(true);
    render(QStringLiteral("slash-popup"), false, [](QQuickItem &root) {
        const auto models = root.findChildren<KitCommandPopupModel *>();
        ASSERT_EQ(models.size(), 1);
        EXPECT_TRUE(models.first()->memoryOn());
        models.first()->toggleMemory();
    });
    EXPECT_EQ(defaults.boolValue(QString::fromLatin1(kMemoryOnKey)), false);
    view->setCommandsOpen(false);
    view->setDraft(QStringLiteral("/wri"));
    render(QStringLiteral("slash-typed"));
}

} // namespace
