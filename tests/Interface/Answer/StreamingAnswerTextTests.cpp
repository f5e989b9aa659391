#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace StreamingAnswerTextTests {

namespace {

// A message as the view reads it: `content` and `statusRaw`.
class FakeMessage : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString content MEMBER content NOTIFY changed)
    Q_PROPERTY(QString statusRaw MEMBER statusRaw NOTIFY changed)
public:
    QString content;
    QString statusRaw = QStringLiteral("streaming");
signals:
    void changed();
};

class StreamingText : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }
    RecordingAnswerPlatform platform;
    FakeMessage message;
};

TEST_F(StreamingText, FinishedMessageShowsOnceAndStops)
{
    message.content = QStringLiteral("All done.");
    message.statusRaw = QStringLiteral("done");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    EXPECT_TRUE(view.showsPlaceholder());
    view.setActive(true);
    EXPECT_EQ(view.shown(), QStringLiteral("All done."));
    EXPECT_FALSE(view.showsPlaceholder());
    EXPECT_EQ(grew.count(), 1);
    EXPECT_EQ(platform.pendingCount(), 0); // no wait after the last pass
    EXPECT_FALSE(view.refreshing());
}

TEST_F(StreamingText, EmptyFinishedMessageKeepsPlaceholder)
{
    message.statusRaw = QStringLiteral("error");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_TRUE(view.showsPlaceholder());
    EXPECT_EQ(grew.count(), 0);
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, UnknownStatusStopsLikeDone)
{
    message.content = QStringLiteral("x");
    message.statusRaw = QStringLiteral("something-new");
    StreamingAnswerText view;
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_EQ(platform.pendingCount(), 0);
    EXPECT_EQ(StreamingAnswerText::statusFromRaw(QStringLiteral("queued")), StreamingAnswerText::Status::queued);
    EXPECT_EQ(StreamingAnswerText::statusFromRaw(QStringLiteral("Streaming")), StreamingAnswerText::Status::done);
}

TEST_F(StreamingText, TenEventsInOneIntervalGiveOneRefresh)
{
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    EXPECT_EQ(grew.count(), 0); // nothing yet
    EXPECT_EQ(platform.lastDelay(), 100);
    for (int i = 0; i < 10; ++i)
        message.content += QStringLiteral("word ");
    EXPECT_TRUE(view.showsPlaceholder());
    platform.advance(100);
    EXPECT_EQ(grew.count(), 1);
    EXPECT_EQ(view.shown(), message.content);
    // A pass that finds the same text changes nothing.
    platform.advance(100);
    EXPECT_EQ(grew.count(), 1);
}

TEST_F(StreamingText, LastTextShownWhenStreamingEnds)
{
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    message.content = QStringLiteral("partial");
    platform.advance(100);
    message.content = QStringLiteral("partial and final");
    message.statusRaw = QStringLiteral("done");
    platform.advance(100);
    EXPECT_EQ(view.shown(), QStringLiteral("partial and final"));
    EXPECT_EQ(grew.count(), 2);
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, ReplacedContentIsShownInFull)
{
    message.content = QStringLiteral("A long first attempt");
    StreamingAnswerText view;
    QSignalSpy grew(&view, &StreamingAnswerText::displayGrew);
    view.setMessage(&message);
    view.setActive(true);
    message.content = QStringLiteral("Retry");
    platform.advance(100);
    EXPECT_EQ(view.shown(), QStringLiteral("Retry"));
    EXPECT_EQ(grew.count(), 2);
}

TEST_F(StreamingText, LeavingTheScreenStopsAndComingBackCopiesAtOnce)
{
    StreamingAnswerText view;
    view.setMessage(&message);
    view.setActive(true);
    view.setActive(false);
    message.content = QStringLiteral("while away");
    platform.advance(1000);
    EXPECT_TRUE(view.showsPlaceholder()); // the cancelled wait did nothing
    view.setActive(true);
    EXPECT_EQ(view.shown(), QStringLiteral("while away"));
}

TEST_F(StreamingText, DeletedMessageStopsTheRefresh)
{
    auto *gone = new FakeMessage;
    StreamingAnswerText view;
    view.setMessage(gone);
    view.setActive(true);
    delete gone;
    platform.advance(100);
    EXPECT_FALSE(view.refreshing());
    EXPECT_EQ(platform.pendingCount(), 0);
}

TEST_F(StreamingText, AnswerModelFollowsTheShownText)
{
    message.content = QStringLiteral("# Title\n\nFirst");
    StreamingAnswerText view;
    view.setMessage(&message);
    MarkdownAnswerModel answer;
    answer.setStream(&view);
    EXPECT_EQ(answer.rowCount(), 0); // nothing shown yet
    view.setActive(true);
    EXPECT_EQ(answer.rowCount(), 2);
    message.content += QStringLiteral(" words\n\n- item");
    EXPECT_EQ(answer.rowCount(), 2); // not before the next refresh
    platform.advance(100);
    EXPECT_EQ(answer.rowCount(), 3);
    EXPECT_EQ(answer.prose(), message.content);
}

} // namespace

}  // namespace StreamingAnswerTextTests

#include "StreamingAnswerTextTests.moc"
