// Offscreen renders of the picture views: the viewer with one and with
// several pictures, a zoomed picture, and the pictures under an answer with
// their caption bands. Each render must be clean QML and show what it is
// about; the pictures are kept with the run's artifacts.
#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Pictures/AnswerPicturesModel.h"
#include "oru/Interface/ChatWindow/Pictures/ImageViewer.h"
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"
#include "oru/Interface/ChatWindow/Pictures/PicturesRegistration.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace PictureRenderTests {

namespace {

using namespace PictureTestData;

// Renders the picture components offscreen and checks the result in two ways: by sampling pixels
// of the finished image, and by a callback that reads the live QML root for values such as the
// counter or the number of tiles. A test builds a Message with pictures, hands it to
// kitRenderQml() as a property and passes the shot to expectClean(), which checks it and keeps the
// image. The pictures are generated in known sizes and colours, so the expected pixel positions
// can be worked out by hand. The last test goes further and opens real viewer windows from the
// strip under an answer.
class PictureRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerChatWindowTypes();
        // The cache is shared by the tests in this process, so it is emptied to keep pictures
        // decoded by an earlier test out of this one.
        pictureCache().clear();
        ASSERT_TRUE(folder.isValid());
    }

    // The caller has to keep the returned pointer until the render is over, because the QML side
    // is given only the raw m.get().
    std::shared_ptr<Message> message(const QString &role, const QString &text, QList<QByteArray> pictures)
    {
        auto m = Message::create(role, text, MessageStatus::Done);
        m->setImages(std::move(pictures));
        return m;
    }
    // A small QML file that wraps a component for rendering.
    QUrl wrapper(const QString &name, const QByteArray &qml)
    {
        // The file lies in the fixture's temporary folder, so the URL is good until the test ends.
        // Leaving the function closes the file, which writes out its content before anything loads
        // it.
        const QString path = folder.path() + QLatin1Char('/') + name + QStringLiteral(".qml");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qml);
        return QUrl::fromLocalFile(path);
    }
    // The ASSERT leaves only this helper, and only when there is no image to examine or save; the
    // checks that follow the call in the test still run.
    static void expectClean(const KitSnapshotResult &shot, const QString &name)
    {
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        saveRender(shot.image, name);
    }

    QTemporaryDir folder;
};

// In the order the tests caption them: tomato, lime, plum. The shapes differ on purpose, 3:2,
// square and 2:3, and the middle one is a JPEG among PNGs.
QList<QByteArray> fruit()
{
    return {encode(twoTone(1200, 800, QColor(0xd9, 0x3b, 0x2b), QColor(0x7a, 0x1f, 0x17)), "png"),
            encode(twoTone(800, 800, QColor(0x9c, 0xc1, 0x3a), QColor(0x4e, 0x6b, 0x12)), "jpeg"),
            encode(twoTone(600, 900, QColor(0x5b, 0x3a, 0x8e), QColor(0x2d, 0x1a, 0x4a)), "png")};
}

TEST_F(PictureRender, ViewerWithOnePicture)
{
    const auto m = message(QStringLiteral("user"), QStringLiteral("What is this?"), {fruit().at(0)});
    // Starts as the failing value, so the test cannot pass if the callback never runs.
    bool stepperShown = true;
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("PictureViewer")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("width"), 960},
                                    {QStringLiteral("height"), 500}},
                                   QSize(960, 500), [&](QQuickItem &root) {
                                       auto *viewer = root.property("viewer").value<ImageViewer *>();
                                       // A root without a viewer counts as showing the stepper,
                                       // which fails the check below instead of slipping through.
                                       stepperShown = !viewer || viewer->showsStepper();
                                   });
    expectClean(shot, QStringLiteral("viewer-one-picture"));
    EXPECT_FALSE(stepperShown);
    // The 3:2 picture fitted into a wider area leaves black at the sides and shows in the middle.
    EXPECT_EQ(shot.image.pixelColor(20, 300), QColor(Qt::black));
    // At the full height of 500 the picture would be only 750 wide, which leaves at least 105
    // black columns on either side: x 20 lies within them, and x 480 is the middle.
    EXPECT_NE(shot.image.pixelColor(480, 300), QColor(Qt::black));
}

TEST_F(PictureRender, ViewerWithSeveralPicturesOfAComparison)
{
    // The numbered lines give the three pictures their captions; the closing sentence belongs to
    // none of them.
    const auto m = message(QStringLiteral("assistant"),
                           QStringLiteral("1. Tomato\n2. Lime\n3. Plum\n\nThe plum is ripest."), fruit());
    QString counter;
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("PictureViewer")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("startIndex"), 1},
                                    {QStringLiteral("width"), 960},
                                    {QStringLiteral("height"), 720}},
                                   QSize(960, 720), [&](QQuickItem &root) {
                                       if (auto *viewer = root.property("viewer").value<ImageViewer *>())
                                           counter = viewer->counterText() + QLatin1Char('|') + viewer->bandText();
                                   });
    expectClean(shot, QStringLiteral("viewer-comparison"));
    // startIndex counts from 0 and the counter from 1, so 1 reads as picture 2, with the second
    // caption in the band. A missing viewer would leave the string empty and fail here.
    EXPECT_EQ(counter, QStringLiteral("Picture 2 of 3|2  Lime"));
}

TEST_F(PictureRender, ViewerWithAPictureThatCannotBeShown)
{
    const auto m = message(QStringLiteral("assistant"), QStringLiteral("Here."), {corrupt(), fruit().at(1)});
    QStringList texts;
    // Begins as true so that only a viewer that was really found and has no current image can turn
    // it false.
    bool hasImage = true;
    QString counter;
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("PictureViewer")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("width"), 800},
                                    {QStringLiteral("height"), 500}},
                                   QSize(800, 500), [&](QQuickItem &root) {
                                       // The texts are gathered while the QML tree is still alive;
                                       // only the copies are used after the render.
                                       texts = kitVisibleTexts(root);
                                       if (auto *viewer = root.property("viewer").value<ImageViewer *>()) {
                                           hasImage = viewer->currentImage() != nullptr;
                                           counter = viewer->counterText();
                                       }
                                   });
    expectClean(shot, QStringLiteral("viewer-unreadable"));
    // The first picture cannot be read: the viewer says so in its place and
    // still counts it, so the readable one is one step on.
    EXPECT_FALSE(hasImage);
    EXPECT_TRUE(texts.contains(QString::fromLatin1(ViewerNotes::kUnreadable))) << texts.join(u'|').toStdString();
    EXPECT_EQ(counter, QStringLiteral("Picture 1 of 2"));
}

TEST_F(PictureRender, AZoomedPicture)
{
    // Only the address of this object goes into the QML property, so it has to outlive the render
    // call below.
    PictureImage picture(twoTone(1600, 900, QColor(0x1f, 0x6f, 0xb2), QColor(0xf2, 0xb1, 0x34)));
    // The wrapper asks for the zoom as soon as the component is complete, so no click has to be
    // simulated, and reduces motion so that the shot does not depend on an animation.
    const QUrl url = wrapper(QStringLiteral("Zoomed"), R"(
import QtQuick
import Oru.Interface.ChatWindow.Pictures
ZoomablePicture {
    id: zoomed
    width: 640
    height: 480
    reduceMotion: true
    Component.onCompleted: zoomed.toggleZoom()
}
)");
    const auto shot = kitRenderQml(url, {{QStringLiteral("picture"), QVariant::fromValue(&picture)}}, QSize(640, 480));
    expectClean(shot, QStringLiteral("zoomed-picture"));
    // Fitted, the 16:9 picture would leave black bars above and below; at 2x it fills the view.
    const QColor top = shot.image.pixelColor(320, 2);
    // Fitted into 640 by 480, the picture would be 640 by 360 with bars of 60 rows, and rows 2 and
    // 477 would both be black. At 2x it is 1280 by 720 and covers them.
    const QColor bottom = shot.image.pixelColor(320, 477);
    // The top colour has a blue part of 178 and the bottom one a red part of 242. A black bar
    // would miss either by far more than 30, while scaling may shift them a little.
    EXPECT_LT(std::abs(top.blue() - 0xb2), 30) << top.name().toStdString();
    EXPECT_LT(std::abs(bottom.red() - 0xf2), 30) << bottom.name().toStdString();
}

TEST_F(PictureRender, AnswerPicturesWithTheirCaptionBands)
{
    QList<QByteArray> pictures = fruit();
    // The unreadable entry goes in second, so the list now lines up with the four numbered
    // captions, "Missing picture" being its own.
    pictures.insert(1, corrupt());
    const auto m = message(QStringLiteral("assistant"),
                           QStringLiteral("1. Tomato, sliced\n2. Missing picture\n3. Lime\n4. Plum with a rather long "
                                          "caption that has to be cut short at the end of the band"),
                           pictures);
    int tiles = 0;
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("AnswerPictures")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("availableWidth"), 420},
                                    {QStringLiteral("opensViewer"), false}},
                                   QSize(420, 1600), [&](QQuickItem &root) {
                                       // A tile is recognised by its position property; other
                                       // children of the root, which lack it, are not counted.
                                       for (QQuickItem *child : root.childItems())
                                           tiles += child->property("position").isValid() ? 1 : 0;
                                   });
    expectClean(shot, QStringLiteral("answer-pictures-comparison"));
    EXPECT_EQ(tiles, 4);
    // The grey stand-in keeps the second place.
    const int greyTop = 280 + 8;
    // The first picture is 420 wide at 3:2 and so 280 high; 8 further on the second place begins,
    // at 288. The sample at row 488 is well inside it.
    EXPECT_EQ(shot.image.pixelColor(300, greyTop + 200), QColor(229, 231, 235));
}

TEST_F(PictureRender, AnswerPicturesWithoutACard)
{
    // The text has no numbered captions, unlike the comparison above, where an unreadable picture
    // keeps its place.
    const auto m = message(QStringLiteral("user"), QStringLiteral("Which is ripe?"), {fruit().at(0), corrupt()});
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("AnswerPictures")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("availableWidth"), 300},
                                    {QStringLiteral("opensViewer"), false}},
                                   QSize(300, 400));
    expectClean(shot, QStringLiteral("answer-pictures-plain"));
    // The readable picture is 300 wide at 3:2, which makes 200 high. The image is shorter than the
    // 400 asked for, so its height comes from the content, and a second tile would show up here.
    EXPECT_NEAR(shot.image.height(), 200, 1); // the unreadable picture takes no space
}

// The viewer is read from its own file only when a picture opens; it must
// still open, as a window of its own, on the picture clicked, and the strip
// must open it again after it was closed.
TEST_F(PictureRender, APictureOpenedUnderAnAnswerShowsInTheViewerAtThatPicture)
{
    const auto m = message(QStringLiteral("assistant"), QStringLiteral("1. Tomato\n2. Lime\n3. Plum"), fruit());
    // The strip is asked for position 2 below, which needs three pictures.
    ASSERT_GE(m->images().size(), 3);
    // The defaults stand for a viewer that did not open, and each of them fails a check at the
    // end.
    struct Opened
    {
        bool shown = false;
        int startIndex = -1;
        QString title;
    };
    QList<Opened> opened;
    const auto shot = kitRenderQml(picturesComponentUrl(QStringLiteral("AnswerPictures")),
                                   {{QStringLiteral("message"), QVariant::fromValue(m.get())},
                                    {QStringLiteral("availableWidth"), 420}},
                                   QSize(420, 1600), [&](QQuickItem &root) {
                                       auto *strip = root.findChild<AnswerPicturesModel *>();
                                       // Leaves only the callback. The list then stays empty, and
                                       // the size check after the render stops the test.
                                       ASSERT_NE(strip, nullptr);
                                       // Last picture first, then the first one: the second round
                                       // shows both that the strip opens again after a close and
                                       // that it does not keep the old position.
                                       for (const int position : {2, 0}) {
                                           // The viewer is a window of its own and not a child of
                                           // root, so it is found as the top-level window that was
                                           // not there before.
                                           const QWindowList before = QGuiApplication::topLevelWindows();
                                           strip->open(position);
                                           QQuickWindow *viewer = nullptr;
                                           for (QWindow *window : QGuiApplication::topLevelWindows()) {
                                               if (!before.contains(window))
                                                   viewer = qobject_cast<QQuickWindow *>(window);
                                           }
                                           if (!viewer) {
                                               // Records the miss so that the entries still match
                                               // the positions asked for.
                                               opened.append(Opened{});
                                               continue;
                                           }
                                           // Everything is read before close(), since the window
                                           // may be gone once the deferred deletes have run.
                                           opened.append(Opened{viewer->isVisible(), viewer->property("startIndex").toInt(),
                                                          viewer->title()});
                                           viewer->close();
                                           // Clears away the closed window now, so that the next
                                           // round starts without it and has to open a fresh one.
                                           kitRunDeferredDeletes();
                                       }
                                   });
    // Only the errors matter in this test, so the shot is neither sampled nor saved.
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_EQ(opened.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(opened[i].shown) << i;
        EXPECT_EQ(opened[i].title, QStringLiteral("Pictures")) << i;
    }
    EXPECT_EQ(opened[0].startIndex, 2);
    EXPECT_EQ(opened[1].startIndex, 0);
}

} // namespace

}  // namespace PictureRenderTests
