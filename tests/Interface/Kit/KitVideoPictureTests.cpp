/*
 * Checks where a video picture lands inside its item and that frames pushed into the item's sink
 * get drawn. The first test is plain arithmetic on place(), which answers with a source rectangle
 * in the picture's coordinates and a target rectangle in the item's. The other two open a real
 * window, take the QVideoSink the item hands out, push a two-colour frame into it and spin the
 * event loop until the item reports a frame. Both release the window's items as their last step,
 * while the window still exists.
 */
#include "oru/Interface/Kit/KitVideoPicture.h"
#include "oru/Interface/Kit/KitMedia.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/Interface/Kit/KitVideoFrames.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QVideoSink>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace KitVideoPictureTests {

namespace {

using Mode = KitVideoPicture::FillMode;

// The tolerance is absolute, which suits sizes up to a few thousand: double rounding there stays
// far below 1e-6.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-6;
}

// Edges may touch or overshoot by 1e-6, because a fitted rectangle shares two edges with its
// bounds and rounding can push it a hair outside.
bool inside(const QRectF &inner, const QRectF &outer)
{
    return inner.left() >= outer.left() - 1e-6 && inner.top() >= outer.top() - 1e-6
           && inner.right() <= outer.right() + 1e-6 && inner.bottom() <= outer.bottom() + 1e-6;
}

bool centredOn(const QRectF &r, QPointF centre)
{
    return near(r.center().x(), centre.x()) && near(r.center().y(), centre.y());
}

// Needs a height other than zero, so the empty sizes at the end of the placement test are never
// passed here.
double aspect(QSizeF s)
{
    return s.width() / s.height();
}

} // namespace

TEST(KitVideoPictureTest, PlacesThePictureAsEachFillModeSays)
{
    const struct
    {
        QSizeF picture;
        QRectF bounds;
    } shapes[] = {
        {{1920, 1080}, {0, 0, 480, 270}},   // same shape
        {{640, 480}, {0, 0, 480, 270}},     // narrower than the bounds
        {{1920, 800}, {10, 20, 300, 300}},  // wider, bounds off the origin
        {{90, 160}, {0, 0, 720, 400}},      // standing picture
        {{3, 1}, {5, 5, 1, 7}},             // tiny and odd
    };
    for (const auto &s : shapes) {
        SCOPED_TRACE(QStringLiteral("%1x%2 in %3x%4")
                         .arg(s.picture.width()).arg(s.picture.height())
                         .arg(s.bounds.width()).arg(s.bounds.height()).toStdString());
        // Source rectangles count from the picture's own top left, so this starts at the origin
        // even where the bounds do not.
        const QRectF whole(QPointF(0, 0), s.picture);

        const auto stretch = KitVideoPicture::place(s.picture, s.bounds, Mode::Stretch);
        EXPECT_EQ(stretch.target, s.bounds);
        EXPECT_EQ(stretch.source, whole);

        // Fit: the whole picture, its shape kept, as large as fits, centred.
        const auto fit = KitVideoPicture::place(s.picture, s.bounds, Mode::PreserveAspectFit);
        EXPECT_EQ(fit.source, whole);
        EXPECT_TRUE(inside(fit.target, s.bounds));
        EXPECT_TRUE(centredOn(fit.target, s.bounds.center()));
        EXPECT_NEAR(aspect(fit.target.size()), aspect(s.picture), 1e-6);
        // One side has to reach the bounds, or any smaller centred picture would pass. 640x480 in
        // 480x270 scales by 0.5625 to 360x270, so the heights meet.
        EXPECT_TRUE(near(fit.target.width(), s.bounds.width()) || near(fit.target.height(), s.bounds.height()));

        // Crop: the bounds filled, by the largest centred part of the picture
        // with their shape.
        const auto crop = KitVideoPicture::place(s.picture, s.bounds, Mode::PreserveAspectCrop);
        EXPECT_EQ(crop.target, s.bounds);
        EXPECT_TRUE(inside(crop.source, whole));
        EXPECT_TRUE(centredOn(crop.source, whole.center()));
        EXPECT_NEAR(aspect(crop.source.size()), aspect(s.bounds.size()), 1e-6);
        // The same guard for crop: 640x480 shown in 480x270 keeps its full width and a 640x360
        // strip, starting 60 down.
        EXPECT_TRUE(near(crop.source.width(), s.picture.width()) || near(crop.source.height(), s.picture.height()));
    }
    // Nothing to draw, or nowhere to draw it: nothing is drawn.
    for (Mode mode : {Mode::Stretch, Mode::PreserveAspectFit, Mode::PreserveAspectCrop}) {
        // A default QSizeF is -1 by -1, so this is the invalid size; the next two lines take a
        // zero width and bounds without width.
        EXPECT_TRUE(KitVideoPicture::place({}, {0, 0, 100, 100}, mode).target.isEmpty());
        EXPECT_TRUE(KitVideoPicture::place({0, 50}, {0, 0, 100, 100}, mode).target.isEmpty());
        EXPECT_TRUE(KitVideoPicture::place({100, 50}, {0, 0, 0, 100}, mode).target.isEmpty());
    }
}

TEST(KitVideoPictureTest, AFramePushedIntoItsSinkIsDrawnByEachFillMode)
{
    // The test program runs Qt Quick in software, as the views then pick
    // this item.
    ASSERT_TRUE(KitScene::software());
    const QColor red(0xe0, 0x20, 0x20), blue(0x20, 0x40, 0xe0), background(Qt::white);
    // A 2:1 frame in a square item: fit leaves bands above and below, crop
    // and stretch fill the square.
    const struct
    {
        Mode mode;
        const char *name;
        bool bandAbove;
    } modes[] = {{Mode::PreserveAspectFit, "fit", true},
                 {Mode::PreserveAspectCrop, "crop", false},
                 {Mode::Stretch, "stretch", false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.name);
        QQuickWindow window;
        window.setColor(background);
        window.resize(200, 200);
        auto *picture = new KitVideoPicture(window.contentItem());
        picture->setSize(QSizeF(200, 200));
        picture->setFillMode(m.mode);
        window.show();
        // No frame may be there yet, or the wait below would prove nothing about the one pushed.
        ASSERT_FALSE(picture->hasFrame());
        auto *sink = qobject_cast<QVideoSink *>(picture->videoFrameSink());
        ASSERT_NE(sink, nullptr) << "the media module made the picture's sink";
        sink->setVideoFrame(kitTestVideoFrame(QSize(200, 100), red, blue));
        ASSERT_TRUE(OruTest::spinUntil([&] { return picture->hasFrame(); }));
        OruTest::drainEvents();
        const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
        // The points sampled below are image pixels, so a grab at another scale would read the
        // wrong places.
        ASSERT_EQ(shot.size(), QSize(200, 200));
        OruTest::saveRenderArtifact(shot, QStringLiteral("Kit"), QStringLiteral("video-picture-") + QLatin1String(m.name));
        auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
        // Up to 8 per channel is allowed for rounding in colour conversion and scaling; red, blue
        // and white differ by far more.
        auto same = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8
                   && std::abs(a.blue() - b.blue()) <= 8;
        };
        // Left half red, right half blue, through the middle.
        EXPECT_TRUE(same(at(40, 100), red)) << at(40, 100).name().toStdString();
        EXPECT_TRUE(same(at(160, 100), blue)) << at(160, 100).name().toStdString();
        // Fit draws the frame from y 50 to 150, so y 20 is in the upper band; crop and stretch
        // cover it with the red half.
        EXPECT_EQ(same(at(40, 20), background), m.bandAbove) << at(40, 20).name().toStdString();
        EXPECT_EQ(same(at(40, 20), red), !m.bandAbove) << at(40, 20).name().toStdString();
        kitReleaseWindowItems(window);
    }
}

TEST(KitVideoPictureTest, TheKitsPlayerDrawsIntoTheItemsSink)
{
    QQuickWindow window;
    window.resize(100, 100);
    auto *picture = new KitVideoPicture(window.contentItem());
    picture->setSize(QSizeF(100, 100));
    window.show();
    auto *sink = qobject_cast<QVideoSink *>(picture->videoFrameSink());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(picture->property("videoFrameSink").value<QObject *>(), sink);
    // A frame the player's sink is handed reaches the picture: the sink the
    // player draws into is the item's own.
    std::unique_ptr<KitMediaPlayer> player = makeKitMediaPlayer({});
    ASSERT_TRUE(player);
    player->setVideoOutput(picture);
    // Setting the output must not swap the sink, or the frame pushed next would go to one the item
    // no longer reads.
    EXPECT_EQ(picture->videoFrameSink(), sink);
    sink->setVideoFrame(kitTestVideoFrame(QSize(20, 10), Qt::red, Qt::blue));
    EXPECT_TRUE(OruTest::spinUntil([&] { return picture->hasFrame(); }));
    // The player goes first, so it never outlives the item it was given as its output.
    player.reset();
    kitReleaseWindowItems(window);
}

} // namespace KitVideoPictureTests
