// The transcript of the chat view on screen, moved as a person moves it: the
// wheel and the scroll bar's handle stop the follow of a growing answer at
// once, coming back to the end resumes it, and the list moving its content
// by itself never stops it.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/StreamingAnswerText.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Platform/Appearance.h"
#include "support/DrawnRegions.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QRegion>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace TranscriptReaderScrollTests {

namespace {

using Mode = FollowState::Mode;

using OruTest::DrawnRegions;

// Runs its action when a signal it is connected to (by name) is emitted.
class RunOnSignal : public QObject
{
    Q_OBJECT
public:
    std::function<void()> action;
public slots:
    void run()
    {
        if (action)
            action();
    }
};

class TranscriptReaderScroll : public ChatViewTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatViewTest::Fixture::SetUp();
        static std::once_flag software;
        std::call_once(software, [] { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); });
        Appearance::install(&appearance);
        appearance.setReduceMotion(true);
        registerChatWindowTypes();
    }
    void TearDown() override
    {
        if (window) {
            kitReleaseWindowItems(*window);
            window.reset();
        }
        view.reset();
        Appearance::install(nullptr);
        ChatViewTest::Fixture::TearDown();
    }

    // A long conversation of finished turns, open in the chat view on screen:
    // opened before the view is made, or, as a launch reopens it, by the
    // view as it is made.
    void openLongConversation(bool openedByTheView = false, int paragraphs = 30)
    {
        for (int i = 0; i < 12; ++i) {
            addMessage(QStringLiteral("user"), QStringLiteral("done"), 200 - 2 * i,
                       QStringLiteral("Question %1").arg(i));
            QStringList lines;
            for (int line = 0; line < paragraphs; ++line)
                lines << QStringLiteral("Paragraph %1 of answer %2, long enough to wrap once or twice in the "
                                        "transcript's column.")
                             .arg(line)
                             .arg(i);
            lastAnswer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 199 - 2 * i,
                                    lines.join(QStringLiteral("\n\n")));
        }
        context().save();
        balanceReply(12'000'000);
        view = makeView();
        if (!openedByTheView)
            openView(*view);
        window = std::make_unique<QQuickView>();
        registerKitEngine(*window->engine());
        // Rows made ahead are made in the program's slices, as at a launch.
        if (launchIncubation)
            installKitIncubation(*window->engine(), incubation);
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        QVariantMap initial{{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())}};
        // A launch's window has its size before the view is made in it, and
        // the view is made at that size (its loader fills the window's chat
        // area): the transcript knows its height as it is completed, before
        // the opening places its list.
        if (openedByTheView) {
            window->resize(720, 560);
            initial.insert(QStringLiteral("width"), 720);
            initial.insert(QStringLiteral("height"), 560);
        }
        window->setInitialProperties(initial);
        window->setSource(chatWindowComponentUrl(QStringLiteral("ChatView")));
        ASSERT_EQ(window->status(), QQuickView::Ready) << window->errors().value(0).toString().toStdString();
        if (openedByTheView) {
            ASSERT_TRUE(ClientTest::spinUntil([&] { return !view->opening()->isOpening(); }))
                << "the open work did not end";
        }
        window->resize(720, 560);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        scroll = kitFindItem(*window->contentItem(), QStringLiteral("transcriptScroll"));
        ASSERT_NE(scroll, nullptr);
        wheelClock.start();
    }

    // The list's item for row `index`, or none while it is not made.
    QQuickItem *rowItem(int index) const
    {
        QQuickItem *item = nullptr;
        QMetaObject::invokeMethod(scroll, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }
    // The transcript's scroll bar, or none.
    QQuickItem *scrollBar() const
    {
        QQuickItem *bar = nullptr;
        for (QQuickItem *child : scroll->childItems())
            if (child->inherits("QQuickScrollBar"))
                bar = child;
        return bar;
    }

    // The long conversation, then a new question and the start of its
    // answer, streaming, on screen.
    std::shared_ptr<Message> openWithAStreamingAnswer()
    {
        openLongConversation();
        addMessage(QStringLiteral("user"), QStringLiteral("done"), -1, QStringLiteral("A new question"));
        auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("streaming"), -2,
                                 QStringLiteral("The start of a long answer."));
        view->session()->saveChanges();
        frames();
        return answer;
    }

    // Opens the long conversation as a launch does and waits for the rows
    // ahead; when `listMovesItself`, the list lays its rows out anew and
    // moves its content, not by a reader, as the rows ahead are asked for,
    // before any is made.
    void expectRowsAboveTheEndMadeAhead(bool listMovesItself)
    {
        // Answers of a few paragraphs: several rows fit in a screen above the view.
        launchIncubation = true;
        openLongConversation(true, 3);
        QQuickItem *transcript = scroll->parentItem();
        ASSERT_NE(transcript, nullptr);
        RunOnSignal moveBy;
        // Narrower rows are taller: the list lays them out anew, estimates
        // anew where its rows start and moves its content by itself.
        moveBy.action = [this] { window->resize(window->width() - 120, window->height()); };
        if (listMovesItself) {
            ASSERT_TRUE(QObject::connect(transcript, SIGNAL(makesRowsAheadChanged()), &moveBy, SLOT(run())));
        }
        const auto stopMoving = qScopeGuard([&] { QObject::disconnect(transcript, nullptr, &moveBy, nullptr); });
        frames();
        ASSERT_TRUE(OruTest::spinUntil([&] { return transcript->property("makesRowsAhead").toBool(); }))
            << "the rows ahead were never asked for";
        TranscriptRowList &rows = *view->transcript()->rows();
        ASSERT_EQ(rows.count(), 24);
        // The first row in view, and the two above it: each shorter than the
        // screen the list keeps made ahead.
        const auto firstInView = [&] {
            for (int index = 0; index < rows.count(); ++index) {
                const QQuickItem *item = rowItem(index);
                if (item && item->y() + item->height() > contentY())
                    return index;
            }
            return -1;
        };
        // Made, and kept by the list (not made and then let go).
        const auto made = [&](int index) { return index >= 0 && rowItem(index) != nullptr; };
        int first = -1;
        EXPECT_TRUE(OruTest::spinUntil([&] {
            window->grabWindow();
            first = firstInView();
            return first >= 2 && made(first - 1) && made(first - 2);
        }, 3000)) << "the rows above the view were not made ahead (first in view " << first << ", the one above made "
                  << made(first - 1) << ", the next " << made(first - 2) << ")";
        EXPECT_GE(first, 20) << "the view is not at the conversation's end";
        // Still there a while later: kept, not made and let go.
        OruTest::spinFor(300);
        EXPECT_TRUE(made(first - 1) && made(first - 2)) << "the rows made ahead were let go";
        for (int index = 0; index < rows.count(); ++index)
            EXPECT_LE(rows.rowAt(index)->itemsMade(), 1) << "row " << index << " was made more than once";
    }

    TranscriptFollower &follower() const { return *view->follower(); }
    double contentY() const { return scroll->property("contentY").toDouble(); }
    // The furthest the list scrolls: the end marker at the bottom edge.
    double endY() const
    {
        return scroll->property("originY").toDouble() + scroll->property("contentHeight").toDouble()
               + scroll->property("bottomMargin").toDouble() - scroll->height();
    }
    bool moving() const { return scroll->property("moving").toBool(); }

    // A few frames drawn, with the events they bring handled.
    void frames()
    {
        for (int i = 0; i < 3; ++i) {
            window->grabWindow();
            OruTest::drainEvents();
        }
    }
    // The answer grows: the follow does what it does, and the frames follow.
    void grow()
    {
        view->transcript()->followDisplayGrowth();
        frames();
    }
    // One notch of the wheel over the transcript; toward older rows when `up`.
    void wheel(bool up)
    {
        const QPointF at = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, up ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Each notch later than the last, as a real wheel's are.
        event.setTimestamp(ulong(wheelClock.elapsed()) + 1000);
        QGuiApplication::sendEvent(window.get(), &event);
    }
    // One step of a touchpad gesture, in pixels; toward older rows when
    // `pixels` is positive.
    void touchpad(Qt::ScrollPhase phase, int pixels)
    {
        const QPointF at = scroll->mapToScene(QPointF(scroll->width() / 2, scroll->height() / 2));
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(0, pixels), QPoint(0, pixels), Qt::NoButton,
                          Qt::NoModifier, phase, false);
        event.setTimestamp(ulong(wheelClock.elapsed()) + 1000);
        QGuiApplication::sendEvent(window.get(), &event);
    }
    // The glide the wheel started has run out and the follow has judged it.
    bool glideEndsIn(Mode mode)
    {
        return OruTest::spinUntil([&] {
            window->grabWindow();
            return !moving() && follower().mode() == mode;
        });
    }

    TestAppearance appearance;
    bool launchIncubation = false;
    // Outlives the window's engine, which keeps a plain pointer to it.
    KitIncubationController incubation;
    std::unique_ptr<ChatViewModel> view;
    std::unique_ptr<QQuickView> window;
    QQuickItem *scroll = nullptr;
    QElapsedTimer wheelClock;
    std::shared_ptr<Message> lastAnswer;
};

// When the list moves (as it does at every line a followed answer grows
// by), the software renderer draws again the message stack's column over
// all the list shows, in one rectangle, and of the bare ground on either
// side of it (which looks the same wherever the list stands) no more than
// the few points that glyphs at the column's edges reach into; and the
// window drawn frame by frame shows what it shows drawn whole.
TEST_F(TranscriptReaderScroll, AMovingListDrawsAgainItsRowsColumnAndNotTheGroundBesideIt)
{
    openLongConversation();
    frames();
    QSignalSpy swapped(window.get(), &QQuickWindow::frameSwapped);
    const double stackX = scroll->property("stackX").toDouble();
    const double stackWidth = scroll->property("stackWidth").toDouble();
    const QRect column = scroll->mapRectToScene(QRectF(stackX, 0, stackWidth, scroll->height())).toAlignedRect();
    const QRect list = scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height())).toAlignedRect();
    ASSERT_GE(list.width() - column.width(), 30) << "the window leaves no ground beside the column";
    // What may be drawn: the column, and the points beside it an edge's
    // glyph reaches.
    constexpr int edgeReach = 4;
    const QRect reach = column.adjusted(-edgeReach, 0, edgeReach, 0);
    // Up by a few lines, by part of a pixel, down, and a long way up.
    for (double by : {-40.0, -7.5, 120.0, -300.0}) {
        SCOPED_TRACE(by);
        const double to = contentY() + by;
        DrawnRegions drawn;
        const int framesBefore = int(swapped.count());
        scroll->setProperty("contentY", to);
        ASSERT_TRUE(QTest::qWaitFor([&] { return swapped.count() > framesBefore; }));
        drawn.stop();
        ASSERT_DOUBLE_EQ(contentY(), to);
        ASSERT_FALSE(drawn.regions.isEmpty()) << "the move drew nothing";
        QRegion all;
        for (const QRegion &region : std::as_const(drawn.regions))
            all += region;
        EXPECT_TRUE((QRegion(column) - all).isEmpty()) << "part of the column the list shows was not drawn again";
        EXPECT_TRUE((all - QRegion(reach)).isEmpty())
            << "drawn beside the column: " << all.boundingRect().x() << "," << all.boundingRect().y() << " "
            << all.boundingRect().width() << "x" << all.boundingRect().height() << " over a column at " << column.x()
            << " " << column.width() << " wide";
        for (const QRegion &region : std::as_const(drawn.regions))
            EXPECT_EQ(region.rectCount(), 1) << "a frame drew the moved rows piece by piece";
        const QImage shown =
            window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = window->grabWindow().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_TRUE(kitImageLooksDrawn(whole, 4));
        EXPECT_TRUE(shown == whole) << "the frame drawn left something of an earlier one";
    }
}

// While the list follows a growing answer, each growth moves it once,
// straight to the end: never first to some other place on the way (every
// move places the rows again and tells each answer what can be seen).
TEST_F(TranscriptReaderScroll, FollowingAGrowingAnswerMovesTheListOnceStraightToTheEnd)
{
    openLongConversation();
    follower().stopReveal();
    grow();
    ASSERT_EQ(follower().mode(), Mode::pinned);
    ASSERT_NEAR(contentY(), endY(), 0.5);

    // One paragraph, another, then four at once, as an answer's refreshes
    // bring them.
    const QList<int> growths{1, 1, 4};
    for (int paragraphs : growths) {
        QStringList added;
        for (int p = 0; p < paragraphs; ++p)
            added << QStringLiteral("\n\nAnother paragraph of the growing answer, long enough to wrap once in the column.");
        // The answer takes its new text and its row grows (a frame lays
        // the row's column out); then the follow.
        lastAnswer->setContent(lastAnswer->content() + added.join(QString()));
        frames();
        QSignalSpy moves(scroll, SIGNAL(contentYChanged()));
        view->transcript()->followDisplayGrowth();
        // One move, and it ended at the end.
        EXPECT_EQ(moves.count(), 1) << paragraphs << " paragraph(s) added";
        EXPECT_NEAR(contentY(), endY(), 0.5) << paragraphs << " paragraph(s) added";
        frames();
        EXPECT_NEAR(contentY(), endY(), 0.5) << paragraphs << " paragraph(s) added";
        // Still that one move once the frames are drawn: the list was placed
        // at a whole pixel, where laying its rows out leaves it (placed
        // between two, it moved every row again to round its place).
        EXPECT_EQ(moves.count(), 1) << paragraphs << " paragraph(s) added, the list at " << contentY();
        EXPECT_EQ(contentY(), std::round(contentY())) << paragraphs << " paragraph(s) added";
        EXPECT_EQ(follower().mode(), Mode::pinned);
    }
    OruTest::saveRenderArtifact(window->grabWindow(), QStringLiteral("ChatWindow"),
                                QStringLiteral("transcript-followed-growth"));
}

// While a new question is kept raised as its answer grows, each growth
// places the list from C++, the question's row at the top edge, and never
// asks the script: each call into it made garbage for the engine's
// collector, which then stopped the interface for milliseconds in a refresh.
TEST_F(TranscriptReaderScroll, KeepingANewQuestionRaisedAsItsAnswerGrowsNeverAsksTheScript)
{
    openLongConversation();
    follower().stopReveal();
    grow();
    const auto asked = addMessage(QStringLiteral("user"), QStringLiteral("done"), -1, QStringLiteral("A new question"));
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("streaming"), -2, QStringLiteral("The start."));
    view->session()->saveChanges();
    frames();
    OruTest::drainEvents();
    frames();
    ASSERT_EQ(follower().mode(), Mode::raising);
    const QString identity = transcriptRowIdentity(asked->id());
    const auto questionTop = [&]() -> std::optional<double> {
        const int index = view->transcript()->rows()->indexOfIdentity(identity);
        const QQuickItem *row = rowItem(index);
        if (!row)
            return std::nullopt;
        return row->y() - contentY();
    };
    ASSERT_TRUE(questionTop().has_value());
    QSignalSpy asks(view->transcript(), &ChatTranscript::scrollRequested);
    for (int growth = 0; growth < 4; ++growth) {
        SCOPED_TRACE(growth);
        answer->setContent(answer->content()
                           + QStringLiteral("\n\nAnother paragraph of the growing answer, long enough to wrap once in the column."));
        frames();
        view->transcript()->followDisplayGrowth();
        const std::optional<double> top = questionTop();
        ASSERT_TRUE(top.has_value()) << "the question's row is made";
        // Raised as far as it goes: to the top edge, or as near it as the
        // list's end lets it.
        EXPECT_TRUE(std::abs(*top) < 0.5 || (*top > 0 && std::abs(contentY() - endY()) < 0.5))
            << "the question's row is " << *top << " below the top edge, the list " << endY() - contentY()
            << " above its end";
        frames();
    }
    EXPECT_EQ(asks.count(), 0) << "the script was asked to scroll";
    EXPECT_TRUE(follower().mode() == Mode::raising || follower().mode() == Mode::held);
}

// As an answer streams, each refresh of its shown text is drawn with the
// list's end at the bottom edge: the newest lines show in the frame that
// draws them. The rows' heights settle only as that frame is polished, so an
// end placed as the text grew left them below the edge until the next
// refresh. The list still moves once per refresh.
TEST_F(TranscriptReaderScroll, EachRefreshOfAStreamingAnswerIsDrawnWithItsEndInView)
{
    RecordingAnswerPlatform platform;
    AnswerPlatform::install(&platform);
    const auto uninstall = qScopeGuard([] { AnswerPlatform::install(nullptr); });
    const auto answer = openWithAStreamingAnswer();
    platform.advance(StreamingAnswerText::kRefreshMs);
    frames();
    ASSERT_TRUE(view->isAnswering());
    // The reader goes to the end and follows the answer from there.
    follower().handle(FollowEvent::jumpTapped);
    follower().stopReveal();
    grow();
    ASSERT_EQ(follower().mode(), Mode::pinned);
    ASSERT_NEAR(contentY(), endY(), 0.5);

    // Where the list stood, and where its end was, as each frame was drawn.
    std::optional<std::pair<double, double>> drawn;
    QObject::connect(
        window.get(), &QQuickWindow::afterSynchronizing, scroll,
        [&] { drawn = std::pair(contentY(), endY()); }, Qt::DirectConnection);
    // A line, a paragraph, then four paragraphs at once, as an answer's
    // refreshes bring them.
    const QList<int> paragraphs{0, 1, 4};
    for (int count : paragraphs) {
        SCOPED_TRACE(count);
        QString added = QStringLiteral(" More words on the same paragraph, enough to wrap it onto another line.");
        for (int p = 0; p < count; ++p)
            added += QStringLiteral("\n\nAnother paragraph of the growing answer, long enough to wrap once in the column.");
        answer->setContent(answer->content() + added);
        const double endBefore = endY();
        QSignalSpy moves(scroll, SIGNAL(contentYChanged()));
        // The reveal's refresh shows the new text, and the follow takes it
        // up, in one go; then the frame that draws it.
        platform.advance(StreamingAnswerText::kRefreshMs);
        drawn.reset();
        window->grabWindow();
        ASSERT_TRUE(drawn.has_value());
        EXPECT_GT(drawn->second, endBefore + 10) << "the answer did not grow";
        EXPECT_NEAR(drawn->first, drawn->second, 0.5) << "drawn " << drawn->second - drawn->first << " above its end";
        frames();
        EXPECT_NEAR(contentY(), endY(), 0.5);
        EXPECT_EQ(moves.count(), 1);
        EXPECT_EQ(follower().mode(), Mode::pinned);
    }
}

// While an answer streams and its end is followed in the frames that draw
// it, the reader's hand still stops the follow: the scroll bar's handle
// pulled up between two refreshes, and the wheel, leave the list where the
// reader put it, and growth no longer moves it.
TEST_F(TranscriptReaderScroll, TheReadersHandStopsTheFollowOfAStreamingAnswer)
{
    RecordingAnswerPlatform platform;
    AnswerPlatform::install(&platform);
    const auto uninstall = qScopeGuard([] { AnswerPlatform::install(nullptr); });
    const auto answer = openWithAStreamingAnswer();
    const auto refresh = [&] {
        answer->setContent(answer->content()
                           + QStringLiteral("\n\nAnother paragraph of the growing answer, long enough to wrap once."));
        platform.advance(StreamingAnswerText::kRefreshMs);
        frames();
    };
    QQuickItem *bar = scrollBar();
    ASSERT_NE(bar, nullptr);

    for (const bool byBar : {true, false}) {
        SCOPED_TRACE(byBar ? "the scroll bar" : "the wheel");
        // Back at the end, as the jump button brings the reader there.
        follower().handle(FollowEvent::jumpTapped);
        follower().stopReveal();
        view->transcript()->placeListAtEnd();
        frames();
        refresh();
        ASSERT_EQ(follower().mode(), Mode::pinned);
        ASSERT_NEAR(contentY(), endY(), 0.5);
        const int scrollsBefore = follower().readerScrolls();
        if (byBar) {
            const double handleMiddle =
                (bar->property("position").toDouble() + bar->property("size").toDouble() / 2) * bar->height();
            const QPoint grip = bar->mapToScene(QPointF(bar->width() / 2, handleMiddle)).toPoint();
            QTest::mousePress(window.get(), Qt::LeftButton, {}, grip);
            for (int step = 1; step <= 6; ++step) {
                QTest::mouseMove(window.get(), grip - QPoint(0, 2 * step));
                // The answer goes on growing under the reader's hand.
                refresh();
            }
            QTest::mouseRelease(window.get(), Qt::LeftButton, {}, grip - QPoint(0, 12));
            frames();
        } else {
            wheel(true);
            refresh();
            ASSERT_TRUE(glideEndsIn(Mode::away)) << "state " << follower().stateName().toStdString();
        }
        EXPECT_EQ(follower().mode(), Mode::away);
        EXPECT_GT(follower().readerScrolls(), scrollsBefore);
        const double readerAt = contentY();
        EXPECT_LT(readerAt, endY() - 20);
        refresh();
        refresh();
        // Where the reader left it (the list rounds a place the handle left
        // between two pixels).
        EXPECT_NEAR(contentY(), readerAt, 1.0);
    }
}

TEST_F(TranscriptReaderScroll, TheReadersHandStopsTheFollowTheListsOwnMovesDoNot)
{
    openLongConversation();
    // At the end, as a person reading the latest answer.
    follower().stopReveal();
    grow();
    ASSERT_EQ(follower().mode(), Mode::pinned);
    ASSERT_GT(endY(), 2000);
    EXPECT_NEAR(contentY(), endY(), 0.5);
    const int scrollsBefore = follower().readerScrolls();

    // The list moves its content by itself (as when it lays rows out anew):
    // nobody's hand is on it, so the follow holds and the next growth brings
    // the end back into view.
    scroll->setProperty("contentY", endY() - 300);
    frames();
    EXPECT_EQ(follower().mode(), Mode::pinned);
    EXPECT_EQ(follower().readerScrolls(), scrollsBefore);
    grow();
    EXPECT_NEAR(contentY(), endY(), 0.5);

    // The wheel toward older rows: the follow stops, and growth leaves the
    // reader where they are.
    wheel(true);
    ASSERT_TRUE(glideEndsIn(Mode::away)) << "state " << follower().stateName().toStdString();
    EXPECT_GT(follower().readerScrolls(), scrollsBefore);
    const double readerAt = contentY();
    EXPECT_LT(readerAt, endY() - 20);
    grow();
    EXPECT_DOUBLE_EQ(contentY(), readerAt);
    EXPECT_EQ(follower().mode(), Mode::away);
    OruTest::saveRenderArtifact(window->grabWindow(), QStringLiteral("ChatWindow"), QStringLiteral("transcript-reader-wheeled-away"));

    // A touchpad's gesture (pixel steps, no notches) back to the end and
    // then away again: it is the reader's hand as much as the wheel's.
    for (int step = 0; step < 200 && follower().mode() != Mode::pinned; ++step) {
        touchpad(step == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate, -60);
        frames();
    }
    touchpad(Qt::ScrollEnd, 0);
    ASSERT_TRUE(glideEndsIn(Mode::pinned)) << "state " << follower().stateName().toStdString();
    const int scrollsBeforePad = follower().readerScrolls();
    touchpad(Qt::ScrollBegin, 0);
    for (int step = 0; step < 8; ++step) {
        touchpad(Qt::ScrollUpdate, 40);
        frames();
    }
    touchpad(Qt::ScrollEnd, 0);
    ASSERT_TRUE(glideEndsIn(Mode::away)) << "state " << follower().stateName().toStdString();
    EXPECT_GT(follower().readerScrolls(), scrollsBeforePad);
    const double padAt = contentY();
    EXPECT_LT(padAt, endY() - 20);
    grow();
    EXPECT_DOUBLE_EQ(contentY(), padAt);

    // The wheel back down to the end: the follow resumes.
    for (int notch = 0; notch < 40 && follower().mode() != Mode::pinned; ++notch) {
        wheel(false);
        OruTest::spinUntil([&] {
            window->grabWindow();
            return !moving();
        });
    }
    ASSERT_EQ(follower().mode(), Mode::pinned);
    grow();
    EXPECT_NEAR(contentY(), endY(), 0.5);

    // The scroll bar's handle pulled up: the follow stops again.
    QQuickItem *bar = scrollBar();
    ASSERT_NE(bar, nullptr);
    const double handleMiddle =
        (bar->property("position").toDouble() + bar->property("size").toDouble() / 2) * bar->height();
    const QPoint grip = bar->mapToScene(QPointF(bar->width() / 2, handleMiddle)).toPoint();
    const int scrollsBeforeBar = follower().readerScrolls();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, grip);
    for (int step = 1; step <= 6; ++step)
        QTest::mouseMove(window.get(), grip - QPoint(0, 8 * step));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, grip - QPoint(0, 48));
    frames();
    EXPECT_EQ(follower().mode(), Mode::away);
    EXPECT_GT(follower().readerScrolls(), scrollsBeforeBar);
    EXPECT_LT(contentY(), endY() - 20);
    const double barAt = contentY();
    grow();
    EXPECT_DOUBLE_EQ(contentY(), barAt);
}

// A conversation opened at its end makes only the rows that show there (and,
// once drawn, those a screen away): never the rows at its top, which the list
// used to make as it was completed, keeping the first as its current row,
// before the opening moved it to the end.
TEST_F(TranscriptReaderScroll, AnOpenedConversationMakesNoRowAwayFromItsEnd)
{
    openLongConversation(true);
    frames();
    TranscriptRowList &rows = *view->transcript()->rows();
    ASSERT_EQ(rows.count(), 24);
    EXPECT_NEAR(contentY(), endY(), 1.0);
    ASSERT_NE(rows.rowAt(rows.count() - 1), nullptr);
    EXPECT_EQ(rows.rowAt(rows.count() - 1)->itemsMade(), 1);
    for (int index = 0; index < rows.count(); ++index) {
        const MessageRowModel *row = rows.rowAt(index);
        ASSERT_NE(row, nullptr) << index;
        // Made once at most: none made, dropped, and made again.
        EXPECT_LE(row->itemsMade(), 1) << "row " << index;
        if (index < 4) {
            EXPECT_EQ(row->itemsMade(), 0) << "row " << index << " at the conversation's top was made";
        }
    }
}

// A conversation reopened in a window already on screen, as a launch
// reopens it after the window's first frame: the first frame that shows it
// has its last answer at the height the answer measured as it was made, and
// the list at its end, so the frames after it move nothing. The answer's
// height found while the list placed it reached the list only after that
// frame, which drew the answer at its estimate; the next frame moved every
// row by the difference.
TEST_F(TranscriptReaderScroll, AReopenedConversationIsFirstDrawnWhereItSettles)
{
    // Answers of one long paragraph each, whose estimated height differs
    // from the one they measure, as a long chat's answers do.
    QString paragraph;
    while (paragraph.size() < 1500)
        paragraph += QStringLiteral("Oru explains café prices and naïve sets while the quick brown fox jumps over "
                                    "the lazy dog. ");
    for (int i = 0; i < 6; ++i) {
        addMessage(QStringLiteral("user"), QStringLiteral("done"), 100 - 2 * i, QStringLiteral("Question %1").arg(i));
        lastAnswer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 99 - 2 * i, paragraph);
    }
    context().save();
    balanceReply(12'000'000);
    view = makeView();
    window = std::make_unique<QQuickView>();
    registerKitEngine(*window->engine());
    window->setResizeMode(QQuickView::SizeRootObjectToView);
    window->resize(720, 560);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    OruTest::drainEvents();

    // What the first frame drawn with the conversation holds.
    struct Drawn
    {
        bool seen = false;
        double lastRowHeight = -1;
        double lastRowTop = 0; // in the list's visible frame
        double contentY = 0;
        double endY = 0;
    } first;
    const auto lastItem = [this]() -> QQuickItem * {
        const int count = scroll ? scroll->property("count").toInt() : 0;
        return count > 0 ? rowItem(count - 1) : nullptr;
    };
    const QMetaObject::Connection watch = QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        if (first.seen || !scroll)
            return;
        const QQuickItem *item = lastItem();
        if (!item)
            return;
        first.seen = true;
        first.lastRowHeight = item->height();
        first.lastRowTop = item->mapToItem(scroll, QPointF()).y();
        first.contentY = contentY();
        first.endY = endY();
    }, Qt::DirectConnection);
    const auto stopWatching = qScopeGuard([&] { QObject::disconnect(watch); });

    window->setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())},
                                  {QStringLiteral("width"), 720},
                                  {QStringLiteral("height"), 560}});
    // Made in a queued call, as a launch makes it when the store's opening
    // reports back, while the window has a frame asked for already (it
    // draws as soon as the call is over): what the call queues in turn runs
    // only after that frame.
    window->update();
    QThread::msleep(20);
    bool made = false;
    QMetaObject::invokeMethod(
        window.get(),
        [&] {
            window->setSource(chatWindowComponentUrl(QStringLiteral("ChatView")));
            scroll = kitFindItem(*window->contentItem(), QStringLiteral("transcriptScroll"));
            made = true;
        },
        Qt::QueuedConnection);
    // The window draws by itself, as it is asked to: no frame is forced here.
    ASSERT_TRUE(OruTest::spinUntil([&] { return made && first.seen; }, 5000)) << "the conversation was never drawn";
    ASSERT_EQ(window->status(), QQuickView::Ready) << window->errors().value(0).toString().toStdString();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(ClientTest::spinUntil([&] { return !view->opening()->isOpening(); })) << "the open work did not end";
    OruTest::spinFor(300);
    frames();

    const QQuickItem *item = lastItem();
    ASSERT_NE(item, nullptr) << "the last answer's row is gone";
    EXPECT_NEAR(first.contentY, first.endY, 1.0) << "the first frame did not show the conversation's end";
    EXPECT_EQ(first.lastRowHeight, item->height())
        << "the first frame drew the last answer at another height than it settles at";
    EXPECT_NEAR(contentY(), endY(), 1.0) << "the conversation did not stay at its end";
    EXPECT_NEAR(first.lastRowTop, item->mapToItem(scroll, QPointF()).y(), 1.0)
        << "the last answer moved after the first frame that showed it";
}

// Once the opened conversation is drawn, the rows just above its end are
// made ahead and kept, so a first scroll up meets them made, at every
// opening: also when the list moves its content by itself right after they
// are asked for (as it does when it estimates anew where its rows start),
// after which it kept rows ahead only below, where a conversation's end has
// none.
TEST_F(TranscriptReaderScroll, AnOpenedConversationMakesTheRowsAboveItsEndOnceDrawn)
{
    expectRowsAboveTheEndMadeAhead(false);
}

TEST_F(TranscriptReaderScroll, TheRowsAboveTheEndAreMadeAheadWhenTheListMovesItselfMeanwhile)
{
    expectRowsAboveTheEndMadeAhead(true);
}

// The jump button and the thinking wave are made the first time the
// transcript shows them, not with every conversation opened: the button is
// made hidden and fades in as it does at every later showing, brings the
// reader back to the end when clicked and fades out; the wave shows while a
// question waits for its answer and hides, kept, when the answer comes.
TEST_F(TranscriptReaderScroll, TheJumpButtonAndTheThinkingWaveAreMadeTheFirstTimeTheyShow)
{
    openLongConversation(true);
    frames();
    QQuickItem &root = *window->contentItem();
    const QString jumpName = QStringLiteral("jump-to-latest");
    const auto wave = [&] { return kitFindItem(root, QStringLiteral("thinkingWave")); };
    ASSERT_FALSE(view->transcript()->showsJumpButton());
    EXPECT_EQ(kitFindItem(root, jumpName), nullptr) << "the jump button was made before it showed";
    EXPECT_EQ(wave(), nullptr) << "the thinking wave was made before it showed";

    follower().handle(FollowEvent::userScrolledAway);
    ASSERT_TRUE(view->transcript()->showsJumpButton());
    QQuickItem *jump = kitFindItem(root, jumpName);
    ASSERT_NE(jump, nullptr) << "the jump button was not made when it first showed";
    // Made hidden: its first showing fades in like every later one.
    EXPECT_EQ(jump->opacity(), 0.0);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        window->grabWindow();
        return jump->opacity() == 1.0;
    })) << "the jump button did not fade in (opacity " << jump->opacity() << ")";
    EXPECT_TRUE(jump->isVisible());
    OruTest::saveRenderArtifact(window->grabWindow(), QStringLiteral("ChatWindow"), QStringLiteral("transcript-jump-button"));

    const QPointF middle = jump->mapToScene(QPointF(jump->width() / 2, jump->height() / 2));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, middle.toPoint());
    EXPECT_EQ(follower().mode(), Mode::pinned);
    EXPECT_FALSE(view->transcript()->showsJumpButton());
    ASSERT_TRUE(OruTest::spinUntil([&] {
        window->grabWindow();
        return !jump->isVisible();
    })) << "the jump button did not fade out (opacity " << jump->opacity() << ")";
    EXPECT_EQ(kitFindItem(root, jumpName), jump) << "the jump button is kept once made";

    view->session()->setAwaitingStart(true);
    ASSERT_TRUE(view->transcript()->showsThinkingWave());
    frames();
    QQuickItem *shown = wave();
    ASSERT_NE(shown, nullptr) << "the thinking wave was not made when it first showed";
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->size(), QSizeF(44, 14));
    OruTest::saveRenderArtifact(window->grabWindow(), QStringLiteral("ChatWindow"), QStringLiteral("transcript-thinking-wave"));
    view->session()->setAwaitingStart(false);
    frames();
    EXPECT_EQ(wave(), shown) << "the thinking wave is kept once made";
    EXPECT_FALSE(shown->isVisible());
}

// The scroll bar's thumb is clear and out of the scene while the list is
// still, shows while the wheel moves the list, and leaves again a moment
// after the list stops: each drawn where the bar is, as the window shows it.
// Held, it shows in the darker tone.
TEST_F(TranscriptReaderScroll, TheScrollThumbShowsWhileTheWheelMovesTheListAndLeavesOnceItIsStill)
{
    openLongConversation();
    QQuickItem *bar = scrollBar();
    ASSERT_NE(bar, nullptr);
    auto *thumb = bar->property("contentItem").value<QQuickItem *>();
    ASSERT_NE(thumb, nullptr);
    ASSERT_GT(bar->width(), 0);
    ASSERT_GT(bar->height(), 0);
    const QRect barArea = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).toAlignedRect();
    const auto barPixels = [&] { return window->grabWindow().copy(barArea); };
    // At the end, as a person reading the latest answer.
    follower().stopReveal();
    grow();
    ASSERT_EQ(follower().mode(), Mode::pinned);
    frames();
    EXPECT_FALSE(thumb->isVisible()) << "the thumb is in the scene while the list is still";
    const QImage still = barPixels();
    ASSERT_FALSE(still.isNull());

    // Up from the end, a notch at a time, the list moving all the while.
    for (int notch = 0; notch < 3; ++notch)
        wheel(true);
    window->grabWindow();
    ASSERT_TRUE(moving() || contentY() < endY() - 20) << "the wheel did not move the list";
    EXPECT_TRUE(thumb->isVisible()) << "no thumb while the wheel moves the list";
    EXPECT_GT(thumb->opacity(), 0.5);
    EXPECT_GT(thumb->height(), 0);
    const QImage moved = barPixels();
    OruTest::saveRenderArtifact(moved, QStringLiteral("ChatWindow"), QStringLiteral("transcript-scroll-thumb"));
    EXPECT_NE(moved, still) << "the thumb is not drawn while the wheel moves the list";

    // Still again, a moment later the thumb is gone, from the scene too.
    ASSERT_TRUE(glideEndsIn(Mode::away)) << "state " << follower().stateName().toStdString();
    ASSERT_TRUE(OruTest::spinUntil([&] {
        window->grabWindow();
        return !thumb->isVisible();
    })) << "the thumb stayed once the list was still, at opacity " << thumb->opacity();
    EXPECT_EQ(barPixels(), still) << "the bar's area is not as before once the thumb left";

    // Held, the thumb shows again, in the darker tone.
    const double handleMiddle =
        (bar->property("position").toDouble() + bar->property("size").toDouble() / 2) * bar->height();
    const QPoint grip = bar->mapToScene(QPointF(bar->width() / 2, handleMiddle)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, grip);
    QTest::mouseMove(window.get(), grip - QPoint(0, 10));
    window->grabWindow();
    EXPECT_TRUE(bar->property("pressed").toBool());
    EXPECT_TRUE(thumb->isVisible()) << "no thumb while the bar is held";
    const QObject *palette = bar->property("palette").value<QObject *>();
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(thumb->property("color").value<QColor>(), palette->property("dark").value<QColor>());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, grip - QPoint(0, 10));
    ASSERT_TRUE(OruTest::spinUntil([&] {
        window->grabWindow();
        return !thumb->isVisible();
    })) << "the thumb stayed once the bar was let go";
}

} // namespace

} // namespace TranscriptReaderScrollTests

#include "TranscriptReaderScrollTests.moc"
