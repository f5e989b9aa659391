// The strip of pictures under a message: which tiles show, their labels and
// caption bands, the cache they share, and opening the viewer.
#include "oru/Chat/Message.h"
#include "oru/Chat/PictureUtilities.h"
#include "oru/Interface/ChatWindow/Pictures/AnswerPicturesModel.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>

#include <functional>

#include <gtest/gtest.h>

namespace AnswerPicturesTests {

namespace {

using namespace PictureTestData;

class AnswerPictures : public ::testing::Test
{
protected:
    // The picture cache is shared by all strips and outlives a single test, so tiles left by an
    // earlier test are removed first.
    void SetUp() override { pictureCache().clear(); }
    // Declared before the checker, which holds its address: members are destroyed in reverse
    // order, so the checker goes first.
    AnswerPicturesModel strip;
    // Every test's resets of the strip go past the model checker.
    OruTest::ModelTester checked{&strip};
    // Part of the cache key, so strips configured with this id share tiles within a test, while a
    // new fixture gets a new id.
    QUuid id = QUuid::createUuid();
};

// One label for each visible row. The number inside a label counts the message's pictures, so it
// can differ from the row when a picture was left out.
QStringList labels(const AnswerPicturesModel &strip)
{
    QStringList out;
    for (int row = 0; row < strip.rowCount(); ++row)
        out << strip.data(strip.index(row), AnswerPicturesModel::LabelRole).toString();
    return out;
}

TEST_F(AnswerPictures, AComparisonKeepsACorruptPictureAsAGreyTileWithItsBand)
{
    const ComparisonCard card{{QStringLiteral("Apple"), QStringLiteral("Pear"), QStringLiteral("Plum")}};
    // The card's captions belong to pictures by position. Dropping the corrupt second picture
    // would put "Pear" on the third, so with a card it keeps its tile.
    strip.configure({png(40, 30), corrupt(), png(30, 40)}, id, false, card);
    ASSERT_EQ(strip.count(), 3);
    EXPECT_EQ(strip.summary(), QStringLiteral("Comparison of 3 pictures"));
    const QModelIndex grey = strip.index(1);
    EXPECT_EQ(strip.data(grey, AnswerPicturesModel::PictureRole).value<PictureImage *>(), nullptr);
    // Without a decoded picture there is no size to work from, and the tile falls back to 4:3. The
    // third picture shows the usual way: 30 / 40 = 0.75.
    EXPECT_DOUBLE_EQ(strip.data(grey, AnswerPicturesModel::AspectRole).toDouble(), 4.0 / 3.0);
    EXPECT_EQ(strip.data(grey, AnswerPicturesModel::BandTextRole).toString(), QStringLiteral("2  Pear"));
    EXPECT_EQ(labels(strip), (QStringList{QStringLiteral("Panel 1 of 3: Apple"), QStringLiteral("Panel 2 of 3: Pear"),
                                          QStringLiteral("Panel 3 of 3: Plum")}));
    auto *tall = strip.data(strip.index(2), AnswerPicturesModel::PictureRole).value<PictureImage *>();
    ASSERT_NE(tall, nullptr);
    EXPECT_EQ(tall->pixelSize(), QSizeF(30, 40));
    EXPECT_DOUBLE_EQ(strip.data(strip.index(2), AnswerPicturesModel::AspectRole).toDouble(), 0.75);
}

// Two tiles remain of three pictures, yet the labels say "1 of 3" and "3 of 3": numbering follows
// the message and not the visible rows.
TEST_F(AnswerPictures, WithoutACardACorruptPictureIsLeftOutButTheCountStays)
{
    strip.configure({png(40, 30), corrupt(), png(30, 40)}, id, false, std::nullopt);
    ASSERT_EQ(strip.count(), 2);
    EXPECT_TRUE(strip.summary().isEmpty());
    EXPECT_EQ(labels(strip), (QStringList{QStringLiteral("Picture 1 of 3"), QStringLiteral("Picture 3 of 3")}));
    EXPECT_TRUE(strip.data(strip.index(0), AnswerPicturesModel::BandTextRole).toString().isEmpty());
    // Positions count from zero over all the message's pictures, so row 1 has position 2 and the
    // label "Picture 3 of 3".
    EXPECT_EQ(strip.data(strip.index(1), AnswerPicturesModel::PositionRole).toInt(), 2);

    QSignalSpy opened(&strip, &AnswerPicturesModel::openRequested);
    // open() takes such a position, not a row: 2 is valid even though there are just two rows. The
    // calls with 3 and -1 are out of range and send no signal, which leaves one request in total.
    strip.open(2);
    strip.open(3);
    strip.open(-1);
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.at(0).at(0).toInt(), 2);
}

TEST_F(AnswerPictures, LabelsOfOneAndOfAttachedPictures)
{
    strip.configure({png(10, 10)}, id, false, std::nullopt);
    EXPECT_EQ(labels(strip), QStringList{QStringLiteral("Picture")});
    // The same picture with the third argument set to true is labelled as the person's own
    // attachment. A single picture gets no number in either case.
    strip.configure({png(10, 10)}, id, true, std::nullopt);
    EXPECT_EQ(labels(strip), QStringList{QStringLiteral("Photo you attached")});
    strip.configure({}, id, true, std::nullopt);
    EXPECT_EQ(strip.count(), 0);
}

TEST_F(AnswerPictures, TilesAreDecodedAtMost1024PixelsAndSharedThroughTheCache)
{
    strip.configure({png(3000, 1500)}, id, false, std::nullopt);
    auto *tile = strip.data(strip.index(0), AnswerPicturesModel::PictureRole).value<PictureImage *>();
    ASSERT_NE(tile, nullptr);
    // The longer side is brought down to 1024 and the other follows in proportion: 1500 × 1024 /
    // 3000 = 512.
    EXPECT_EQ(tile->pixelSize(), QSizeF(1024, 512));
    // The key is made of the message id, the picture's position and the size limit.
    const auto cached = pictureCache().object(imageCacheKey(id, 0, 1024));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->size(), QSize(1024, 512));

    // A second strip of the same message takes the cached tile, not the data.
    pictureCache().insert(imageCacheKey(id, 0, 1024), solid(7, 9));
    AnswerPicturesModel again;
    again.configure({png(3000, 1500)}, id, false, std::nullopt);
    auto *reused = again.data(again.index(0), AnswerPicturesModel::PictureRole).value<PictureImage *>();
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->pixelSize(), QSizeF(7, 9));
}

TEST_F(AnswerPictures, FollowsTheMessageAndItsCard)
{
    // The two numbered lines of the text supply the captions "Apple" and "Pear" once the answer is
    // done.
    auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("1. Apple\n2. Pear"), MessageStatus::Streaming);
    message->setImages({png(20, 20), png(20, 20)});
    strip.setMessage(message.get());
    EXPECT_EQ(strip.count(), 2);
    EXPECT_FALSE(strip.isComparison()); // still streaming

    QSignalSpy changed(&strip, &AnswerPicturesModel::tilesChanged);
    // Nothing but the status changes here: the strip hears of it by itself and turns the same two
    // pictures into a comparison.
    message->setStatus(MessageStatus::Done);
    EXPECT_TRUE(strip.isComparison());
    EXPECT_EQ(strip.data(strip.index(1), AnswerPicturesModel::BandTextRole).toString(), QStringLiteral("2  Pear"));
    EXPECT_GE(changed.count(), 1);

    message->setImages({png(20, 20), png(20, 20), png(20, 20)});
    EXPECT_EQ(strip.count(), 3);
    EXPECT_FALSE(strip.isComparison()); // two captions cannot caption three pictures
}

// A streaming answer's text changes with every piece that arrives: the strip
// starts over (and its view with it) only when what it shows changed, with
// or without pictures.
TEST_F(AnswerPictures, StartsOverOnlyWhenWhatItShowsChanged)
{
    // Each case names a change and whether the strip should reset for it. The numbered lines in
    // the text would make a card for two pictures, but "finished without a card" has no pictures
    // to caption.
    struct Case
    {
        const char *name;
        QList<QByteArray> pictures;
        std::function<void(Message &)> change;
        bool startsOver;
    };
    const QList<Case> cases{
        {"text grows, no pictures", {}, [](Message &m) { m.appendContent(QStringLiteral(" more")); }, false},
        {"text grows, two pictures", {png(20, 20), png(20, 20)},
         [](Message &m) { m.appendContent(QStringLiteral(" more")); }, false},
        {"text rewritten, no pictures", {}, [](Message &m) { m.setContent(QStringLiteral("other")); }, false},
        {"finished without a card", {}, [](Message &m) { m.setStatus(MessageStatus::Done); }, false},
        {"a picture arrives", {}, [](Message &m) { m.setImages({png(20, 20)}); }, true},
        {"a picture goes", {png(20, 20)}, [](Message &m) { m.setImages({}); }, true},
        {"now the person's own", {png(20, 20)}, [](Message &m) { m.setRole(QStringLiteral("user")); }, true},
        {"finished with a card", {png(20, 20), png(20, 20)}, [](Message &m) { m.setStatus(MessageStatus::Done); },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("1. Apple\n2. Pear"),
                                       MessageStatus::Streaming);
        message->setImages(c.pictures);
        AnswerPicturesModel shown;
        shown.setMessage(message.get());
        const QStringList before = labels(shown);
        QSignalSpy resets(&shown, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&shown, &AnswerPicturesModel::tilesChanged);
        // Repeats the change: text that is appended grows each time, while the other changes make
        // no difference after the first round.
        for (int i = 0; i < 3; ++i)
            c.change(*message);
        // Only whether a reset happened matters, not how often. The model's reset and the strip's
        // own signal have to agree, since a view may listen to either.
        EXPECT_EQ(resets.count() > 0, c.startsOver);
        EXPECT_EQ(changed.count() > 0, c.startsOver);
        // What it shows is what a strip made afresh for the message shows.
        AnswerPicturesModel fresh;
        fresh.setMessage(message.get());
        EXPECT_EQ(labels(shown), labels(fresh));
        EXPECT_EQ(shown.isComparison(), fresh.isComparison());
        // Without a reset a view would keep its old tiles, so the labels must not have changed
        // either.
        if (!c.startsOver) {
            EXPECT_EQ(labels(shown), before);
        }
    }
}

} // namespace

}  // namespace AnswerPicturesTests
