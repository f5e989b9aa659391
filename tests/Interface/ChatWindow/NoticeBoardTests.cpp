// The composer's notices: the carried picture and the low balance.
#include "oru/Client/OruBalance.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace NoticeBoardTests {

namespace {

// Tests the notices above the composer and the round thumbnail one of them shows. The picture
// notice is driven through the session: a picture is stored, its id is set as the carried one, and
// the board must show it until stopUsingPicture() clears that id again. The balance notice is
// driven through the shared OruBalance, which takes timestamped reports and reaches the boards of
// all views in a test at once. Pictures are made in memory as PNG data, so no files are needed.
QByteArray pngOf(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

class NoticeBoardTest : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    void TearDown() override
    {
        // The view was built on the base fixture's conversation and context, so it goes before the
        // base takes its own things down.
        view.reset();
        ChatSessionTest::Fixture::TearDown();
    }
    NoticeBoard &notices() { return *view->toolbar()->notices(); }
    ChatSession &openSession()
    {
        // The view takes ownership of the session; the returned reference holds only until another
        // session is set or the view is reset.
        view->setSession(std::make_unique<ChatSession>(conversation, context()));
        return *view->session();
    }

    std::unique_ptr<ChatViewModel> view;
};

TEST(NoticeThumbnail, FillsARoundCutAndRefusesWhatIsNoPicture)
{
    // A wide picture: the square is cut from its middle.
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::red);
    // Blue fills columns 50 to 149, exactly the middle 100 by 100 square of the 200 by 100
    // picture, so a centred cut holds no red.
    for (int x = 50; x < 150; ++x)
        for (int y = 0; y < 100; ++y)
            wide.setPixelColor(x, y, Qt::blue);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "PNG");
    const QImage thumb = noticeThumbnail(data, 56);
    ASSERT_FALSE(thumb.isNull());
    EXPECT_EQ(thumb.size(), QSize(56, 56));
    EXPECT_EQ(thumb.pixelColor(28, 28), QColor(Qt::blue));
    // Squeezing the whole width into 56 pixels would put x 4 at about source column 14, which is
    // red; blue here shows the sides were cut off.
    EXPECT_EQ(thumb.pixelColor(4, 28), QColor(Qt::blue));
    // Outside the circle nothing is drawn.
    EXPECT_EQ(thumb.pixelColor(1, 1).alpha(), 0);
    // The circle has a radius of 28 around the centre, and both corner points lie about 37 away
    // from it.
    EXPECT_EQ(thumb.pixelColor(54, 54).alpha(), 0);

    EXPECT_TRUE(noticeThumbnail(QByteArray("not a picture at all"), 56).isNull());
    EXPECT_TRUE(noticeThumbnail(QByteArray(), 56).isNull());
}

TEST_F(NoticeBoardTest, PictureNoticeFollowsTheCarriedPicture)
{
    EXPECT_FALSE(notices().showsPicture()); // no session yet
    ChatSession &session = openSession();
    EXPECT_FALSE(notices().showsPicture());
    // Attached after the session is set, so the count of 2 below is one for the picture arriving
    // and one for its being stopped.
    QSignalSpy changed(&notices(), &NoticeBoard::pictureChanged);

    const auto id = session.pictureState().storePicture(pngOf(80, 60, Qt::green));
    ASSERT_TRUE(id.has_value());
    session.setCarriedPicture(id);
    EXPECT_TRUE(notices().showsPicture());
    EXPECT_EQ(notices().picture().size(), QSize(NoticeBoard::kThumbnailPixels, NoticeBoard::kThumbnailPixels));
    EXPECT_EQ(notices().pictureText(), QStringLiteral("This picture goes with your questions"));
    EXPECT_EQ(notices().pictureStopLabel(), QStringLiteral("Stop using this picture"));

    notices().stopUsingPicture();
    EXPECT_FALSE(session.carriedPicture().has_value());
    EXPECT_FALSE(notices().showsPicture());
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(NoticeBoardTest, NoPictureNoticeForAnEmptyEntryOrUnreadableData)
{
    ChatSession &session = openSession();
    // An id the store holds nothing under.
    session.setCarriedPicture(QUuid::createUuid());
    EXPECT_FALSE(notices().showsPicture());
    // An entry whose data no longer decodes: no notice, and nothing is cleared.
    const auto broken = session.pictures().add({QByteArray("garbage bytes")});
    ASSERT_TRUE(broken.has_value());
    session.setCarriedPicture(broken);
    EXPECT_FALSE(notices().showsPicture());
    EXPECT_EQ(session.carriedPicture(), broken);
}

TEST_F(NoticeBoardTest, LowBalanceNoticeFollowsTheNewestReport)
{
    QSignalSpy changed(&notices(), &NoticeBoard::lowBalanceChanged);
    EXPECT_FALSE(notices().showsLowBalance());
    // One base time places the later reports exactly 10 seconds before and after the first,
    // however long the test takes.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    OruBalance::shared().apply(true, now);
    EXPECT_TRUE(notices().showsLowBalance());
    // An older report changes nothing.
    OruBalance::shared().apply(false, now.addSecs(-10));
    EXPECT_TRUE(notices().showsLowBalance());
    OruBalance::shared().apply(false, now.addSecs(10));
    EXPECT_FALSE(notices().showsLowBalance());
    // One signal for the notice appearing and one for it going; the older report in between adds
    // none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(notices().lowBalanceText(), QStringLiteral("Balance is under $1"));
}

TEST_F(NoticeBoardTest, EveryOpenChatShowsTheLowBalanceAtOnce)
{
    ChatViewModel other(conversation, context());
    // Both views exist before the report comes in, and neither is told about it directly.
    OruBalance::shared().apply(true, QDateTime::currentDateTimeUtc());
    EXPECT_TRUE(notices().showsLowBalance());
    EXPECT_TRUE(other.toolbar()->notices()->showsLowBalance());
}

TEST_F(NoticeBoardTest, TopUpOpensTheSheet)
{
    EXPECT_EQ(notices().topUpLabel(), QStringLiteral("Top up"));
    notices().openTopUp();
    EXPECT_TRUE(view->outOfCredit());
}

} // namespace

}  // namespace NoticeBoardTests
