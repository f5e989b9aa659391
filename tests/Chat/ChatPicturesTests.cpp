// Pictures of a chat: the store of eight, the carried picture, the JPEG form
// and lost borrowed pictures.
#include "oru/Chat/ChatPictures.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ChatPicturesTests {

namespace {

// Encodes a plain green picture of the given size. Tests that need bytes which decode call this;
// the short texts elsewhere, such as "x" or "held", stand where just the stored bytes matter.
// QBuffer writes straight into bytes, so that array has to outlive the buffer.
QByteArray png(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Bytes that don't decode record a failure without stopping the test, and the null image then
// gives 0 x 0, so the caller's size comparison fails as well.
QSize sizeOf(const QByteArray &bytes)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes));
    return image.size();
}

} // namespace

TEST(ChatPictures, StoreKeepsTheLastEightTurns)
{
    PictureStore store;
    EXPECT_EQ(store.limit, 8);
    QList<QUuid> ids;
    // Turn i stores a single letter, from "a" for 0 to "i" for 8. The ninth add goes one past the
    // limit and pushes out "a".
    for (int i = 0; i < 9; ++i) {
        const auto id = store.add({QByteArray(1, char('a' + i))});
        ASSERT_TRUE(id.has_value());
        ids.append(*id);
    }
    // The order runs from oldest to newest, and mid(1) is the nine ids without the first. The map
    // is checked too, since an evicted id has to leave both.
    EXPECT_EQ(store.order, ids.mid(1));
    EXPECT_FALSE(store.contains(ids.first()));
    EXPECT_EQ(store.byID.size(), 8);
    EXPECT_EQ(store.byID.value(ids.last()), QList<QByteArray>{QByteArray("i")});
}

TEST(ChatPictures, AddingNothingChangesNothing)
{
    PictureStore store;
    store.add({QByteArray("x")});
    // Comparing with a copy taken after one real add shows that the empty add left the store as it
    // was, beyond merely returning no id.
    const PictureStore before = store;
    EXPECT_FALSE(store.add({}).has_value());
    EXPECT_EQ(store, before);
}

TEST(ChatPictures, CarriedPictureAnnouncesOnlyChanges)
{
    ChatPictures pictures;
    QSignalSpy spy(&pictures, &ChatPictures::carriedPictureChanged);
    const QUuid id = QUuid::createUuid();
    // Nothing is carried at first, so clearing is no change and stays silent. The count then goes
    // 1 for the new id, still 1 for the same id again, and 2 for the clearing.
    pictures.setCarriedPicture(std::nullopt);
    EXPECT_EQ(spy.count(), 0);
    pictures.setCarriedPicture(id);
    EXPECT_EQ(spy.count(), 1);
    pictures.setCarriedPicture(id);
    EXPECT_EQ(spy.count(), 1);
    pictures.setCarriedPicture(std::nullopt);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(pictures.carriedPicture(), std::nullopt);
}

TEST(ChatPictures, PicturesBecomeSmallJpegs)
{
    struct Case { int w, h; QSize expected; };
    // The longer side is limited to 1024 and the other follows in proportion: 4000 x 1000 gives
    // 1000 * 1024 / 4000 = 256, and 1000 x 3000 gives 341.3, cut to 341. A picture already within
    // the limit, 500 x 300, is not enlarged.
    const Case cases[] = {{4000, 1000, {1024, 256}}, {500, 300, {500, 300}}, {1000, 3000, {341, 1024}}};
    for (const auto &c : cases) {
        ChatPictures pictures;
        const auto id = pictures.storePicture(png(c.w, c.h));
        ASSERT_TRUE(id.has_value());
        const QByteArray jpeg = pictures.pictures().byID.value(*id).value(0);
        EXPECT_EQ(PhotoIntake::imageMIMEType(jpeg), QStringLiteral("image/jpeg"));
        EXPECT_EQ(sizeOf(jpeg), c.expected);
        // Equal bytes pin the pixel limit and the quality factor together; a different quality
        // would pass the size check above.
        EXPECT_EQ(jpeg, *downscaledJPEG(png(c.w, c.h), 1024, 0.7)) << "1024 pixels, factor 0.7";
    }
    ChatPictures pictures;
    // Input that can't be decoded yields no id and must not leave an entry behind, or it would use
    // up one of the eight places.
    EXPECT_FALSE(pictures.storePicture(QByteArray("not a picture")).has_value());
    EXPECT_TRUE(pictures.pictures().order.isEmpty());
}

TEST(ChatPictures, AtMostSixPicturesRideWithAQuestion)
{
    QList<QByteArray> seven;
    for (int i = 0; i < 7; ++i)
        seven.append(png(10 + i, 10));
    // Widths 10 to 16 tell the seven pictures apart. The results have widths 10 to 15, so the
    // first six are kept in order and the last is dropped.
    const auto jpegs = questionPictureJPEGs(seven);
    ASSERT_EQ(jpegs.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sizeOf(jpegs[i]).width(), 10 + i);

    QList<QByteArray> mixed{png(8, 8), QByteArray("broken"), png(9, 9)};
    EXPECT_EQ(questionPictureJPEGs(mixed).size(), 2) << "a picture that cannot be encoded is left out";
}

TEST(ChatPictures, CarriedPictureDataAndBorrowing)
{
    ChatPictures pictures;
    EXPECT_FALSE(pictures.carriedPictureData().has_value());
    EXPECT_FALSE(pictures.borrowCarriedPicture().has_value());

    // These bytes are no real pictures, yet they come back unchanged below: this path stores what
    // it is given, while carryAnswerPicture encodes its input first.
    const auto id = pictures.carryQuestionPictures({QByteArray("one"), QByteArray("two")});
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(pictures.carriedPicture(), id);
    EXPECT_EQ(pictures.carriedPictureData(), QByteArray("one"));
    const auto borrowed = pictures.borrowCarriedPicture();
    ASSERT_TRUE(borrowed.has_value());
    EXPECT_EQ(borrowed->id, *id);
    // The inner parentheses keep the preprocessor from splitting the braced list at its comma into
    // further macro arguments.
    EXPECT_EQ(borrowed->jpegs, (QList<QByteArray>{QByteArray("one"), QByteArray("two")}));

    // Eight more turns evict the carried entry: borrowing clears it.
    for (int i = 0; i < 8; ++i)
        pictures.pictures().add({QByteArray("x")});
    EXPECT_EQ(pictures.carriedPicture(), id) << "the carried id may outlive its entry";
    EXPECT_FALSE(pictures.carriedPictureData().has_value());
    // Attached after the eviction, so the single signal belongs to the borrowing. It also shows
    // that carriedPictureData, called just before, left the stale id in place.
    QSignalSpy spy(&pictures, &ChatPictures::carriedPictureChanged);
    EXPECT_FALSE(pictures.borrowCarriedPicture().has_value());
    EXPECT_EQ(pictures.carriedPicture(), std::nullopt);
    EXPECT_EQ(spy.count(), 1);
}

TEST(ChatPictures, AnAnswerPictureBecomesTheCarriedPicture)
{
    ChatPictures pictures;
    EXPECT_FALSE(pictures.carryAnswerPicture(QByteArray("junk")).has_value());
    EXPECT_EQ(pictures.carriedPicture(), std::nullopt);
    // The wider side shrinks from 2000 to 1024 and the height from 1000 to 512. The junk before it
    // returned no id and left nothing carried.
    const auto id = pictures.carryAnswerPicture(png(2000, 1000));
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(pictures.carriedPicture(), id);
    EXPECT_EQ(sizeOf(*pictures.carriedPictureData()), QSize(1024, 512));
}

TEST(ChatPictures, LostBorrowedPictures)
{
    ChatPictures pictures;
    const auto held = pictures.pictures().add({QByteArray("held")});
    ASSERT_TRUE(held.has_value());
    // An id that was never added looks the same to the store as one pushed out, so no eight
    // further turns are needed.
    const QUuid evicted = QUuid::createUuid();

    struct Case { const char *name; QList<QByteArray> images; std::optional<QUuid> borrowed; bool lost; };
    // A picture counts as lost when the message has none of its own, borrowed one, and the store
    // no longer holds that id. Each of the first three rows breaks one of these conditions.
    const Case cases[] = {
        {"own pictures, evicted borrow", {QByteArray("mine")}, evicted, false},
        {"nothing borrowed", {}, std::nullopt, false},
        {"borrow still held", {}, held, false},
        {"borrow evicted", {}, evicted, true},
    };
    for (const auto &c : cases) {
        auto message = Message::create(QStringLiteral("user"), QStringLiteral("q"), MessageStatus::Done);
        message->setImages(c.images);
        message->setCarriedPicture(c.borrowed);
        EXPECT_EQ(pictures.carriedPictureIsLost(*message), c.lost) << c.name;
    }
    auto older = Message::create(QStringLiteral("user"), QStringLiteral("q"), MessageStatus::Done);
    older->setImageData(QByteArray("single"));
    older->setCarriedPicture(evicted);
    EXPECT_FALSE(pictures.carriedPictureIsLost(*older)) << "the older single-picture form counts as its own";

    int calls = 0;
    pictures.onCarriedPictureLost = [&] { ++calls; };
    pictures.onCarriedPictureLost();
    EXPECT_EQ(calls, 1);
    // A new object must already hold something callable here, so that code may call it without
    // testing it first.
    ChatPictures fresh;
    fresh.onCarriedPictureLost(); // the default does nothing
}

}  // namespace ChatPicturesTests
