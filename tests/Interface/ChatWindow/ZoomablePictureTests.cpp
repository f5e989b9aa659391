// Zoom and pan of one picture: the limits that keep the picture's edges at
// the view's edges, pinch, drag, double-click, and resizing while zoomed.
#include "oru/Interface/ChatWindow/Pictures/ZoomablePictureModel.h"
#include "oru/Interface/ChatWindow/Pictures/PictureFace.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ZoomablePictureTests {

namespace {

// Feeds gestures to a picture's zoom and pan model and compares the numbers that come out, with no
// window open. Each TEST_F gets a fresh model holding a 2000 x 1000 picture in a 1000 x 1000 view,
// so at 2x it may move 500 either way sideways and nothing up or down. A changed call works from
// the settled zoom or pan, and the matching ended call settles the live value for the next
// gesture. The two plain TESTs check clampPicturePan and PictureFace directly, without the model.
class ZoomablePicture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        zoom.setImageSize(QSizeF(2000, 1000));
        zoom.setViewport(1000, 1000);
    }
    ZoomablePictureModel zoom;
};

TEST(ZoomablePicturePan, LimitsFollowTheFittedZoomedPicture)
{
    // On each axis the limit is half of what the zoomed picture has beyond the view, or zero. In
    // the last row the fit is min(800/1000, 600/2000) = 0.3, giving 900 x 1800 at 3x, so the
    // limits are (900 - 800) / 2 = 50 and (1800 - 600) / 2 = 600.
    const struct
    {
        QPointF proposed;
        double zoom;
        QSizeF image;
        QSizeF viewport;
        QPointF expected;
    } cases[] = {
        {{900, 300}, 2, {2000, 1000}, {1000, 1000}, {500, 0}},   // fits at 1000 x 500, zoomed 2000 x 1000
        {{-900, -300}, 2, {2000, 1000}, {1000, 1000}, {-500, 0}},
        {{200, 100}, 1, {2000, 1000}, {1000, 1000}, {0, 0}},     // never moves at 1x
        {{50, 50}, 4, {0, 1000}, {1000, 1000}, {0, 0}},          // no width: no movement
        {{50, 50}, 4, {1000, 1000}, {0, 0}, {0, 0}},             // no viewport yet
        {{80, -2000}, 3, {1000, 2000}, {800, 600}, {50, -600}},  // fits 300 x 600, zoomed 900 x 1800
    };
    for (const auto &c : cases)
        EXPECT_EQ(clampPicturePan(c.proposed, c.zoom, c.image, c.viewport), c.expected)
            << c.proposed.x() << "," << c.proposed.y() << " at " << c.zoom;
}

TEST_F(ZoomablePicture, PinchStopsAtTheLimitsAndASecondPinchStartsWhereTheFirstEnded)
{
    zoom.pinchChanged(0.5);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.0);
    zoom.pinchChanged(1.5);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.5);
    EXPECT_FALSE(zoom.animates());
    zoom.pinchEnded();
    EXPECT_DOUBLE_EQ(zoom.settledZoom(), 1.5);
    EXPECT_TRUE(zoom.animates());

    zoom.pinchChanged(2.0);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 3.0);
    // The factor replaces the 2.0 and still multiplies the settled 1.5, so 15 is asked for and 4
    // is given.
    zoom.pinchChanged(10);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 4.0);
    zoom.pinchEnded();
    EXPECT_DOUBLE_EQ(zoom.settledZoom(), 4.0);
}

TEST_F(ZoomablePicture, APinchCountsOnlyOnceItHasChangedTheScaleByAHundredth)
{
    zoom.doubleClicked();
    zoom.dragChanged(-200, 0);
    zoom.dragEnded();
    // The spy starts after the double-click and drag, so it counts only what the pinch emits.
    QSignalSpy changed(&zoom, &ZoomablePictureModel::changed);
    zoom.pinchChanged(1.005);
    zoom.pinchEnded();
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(zoom.pan(), QPointF(-200, 0));
    zoom.pinchChanged(1.02);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2.04);
    zoom.pinchChanged(1.005); // once begun, small changes follow the fingers
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2.01);
}

TEST_F(ZoomablePicture, DraggingMovesOnlyAZoomedPictureAndOnlyWithinItsLimits)
{
    zoom.dragChanged(300, 200);
    zoom.dragEnded();
    EXPECT_EQ(zoom.pan(), QPointF(0, 0));

    zoom.doubleClicked(); // 2x: may move 500 sideways, not at all up or down
    zoom.dragChanged(300, 200);
    EXPECT_EQ(zoom.pan(), QPointF(300, 0));
    zoom.dragEnded();
    // 300 + 400 asks for 700 and is held at 500; the end of the drag settles the held value.
    zoom.dragChanged(400, 0); // from where the last drag ended
    EXPECT_EQ(zoom.pan(), QPointF(500, 0));
    zoom.dragEnded();
    EXPECT_EQ(zoom.settledPan(), QPointF(500, 0));
}

TEST_F(ZoomablePicture, DoubleClickTogglesBetweenOneAndTwoAndRecentres)
{
    zoom.doubleClicked();
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2.0);
    zoom.dragChanged(-400, 0);
    zoom.dragEnded();

    zoom.pinchChanged(0.75); // 1.5x
    zoom.pinchEnded();
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.5);
    // From 1.5x the toggle goes back to 1x, not on to 2x. The settled pan must be cleared too, or
    // the next drag would start from the old offset.
    zoom.doubleClicked();
    EXPECT_DOUBLE_EQ(zoom.zoom(), 1.0);
    EXPECT_EQ(zoom.pan(), QPointF(0, 0));
    EXPECT_EQ(zoom.settledPan(), QPointF(0, 0));
}

TEST_F(ZoomablePicture, ShrinkingTheViewPullsTheZoomedPictureBackAtOnce)
{
    zoom.doubleClicked();
    zoom.dragChanged(500, 0);
    zoom.dragEnded();
    zoom.setViewport(1400, 1000); // fits 1400 x 700, zoomed 2800 x 1400: limits 700 and 200
    EXPECT_EQ(zoom.pan(), QPointF(500, 0));
    zoom.setViewport(600, 600);   // fits 600 x 300, zoomed 1200 x 600: limit 300 and 0
    EXPECT_EQ(zoom.pan(), QPointF(300, 0));
    // The settled pan is pulled back with the live one, or the next drag would start outside the
    // new limit.
    EXPECT_EQ(zoom.settledPan(), QPointF(300, 0));
    EXPECT_FALSE(zoom.animates());
}

TEST_F(ZoomablePicture, ReducedMotionLandsAtOnce)
{
    zoom.setReduceMotion(true);
    zoom.doubleClicked();
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2.0);
    EXPECT_FALSE(zoom.animates());
    zoom.pinchChanged(1.2);
    zoom.pinchEnded();
    EXPECT_FALSE(zoom.animates());
}

TEST_F(ZoomablePicture, NonsenseGestureValuesChangeNothing)
{
    zoom.doubleClicked();
    zoom.pinchChanged(std::numeric_limits<double>::quiet_NaN());
    // Infinity is dropped, not clamped: clamping it would give a pan of 500 here.
    zoom.dragChanged(std::numeric_limits<double>::infinity(), 0);
    EXPECT_DOUBLE_EQ(zoom.zoom(), 2.0);
    EXPECT_EQ(zoom.pan(), QPointF(0, 0));
}

TEST(PictureFace, DrawsTheFittedPictureZoomedAboutItsCentreAndMoved)
{
    // Declared before the face, so the picture outlives the pointer the face is given.
    PictureImage picture(QImage(2000, 1000, QImage::Format_RGB32));
    PictureFace face;
    face.setSize(QSizeF(1000, 1000));
    face.setPicture(&picture);
    EXPECT_EQ(face.pictureRect(), QRectF(0, 250, 1000, 500));
    // Centred at 2x the left edge would be at -500; the pan of 500 brings it to 0.
    face.setZoom(2);
    face.setPan(QPointF(500, 0));
    EXPECT_EQ(face.pictureRect(), QRectF(0, 0, 2000, 1000));
    face.setStretch(true);
    face.setZoom(1);
    face.setPan(QPointF());
    EXPECT_EQ(face.pictureRect(), QRectF(0, 0, 1000, 1000));
}

} // namespace

}  // namespace ZoomablePictureTests
