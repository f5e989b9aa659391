// The errand pane of the main window: what it shows for the chosen errand,
// the window's title and status word, the stop action the menu command
// reads, and the top-up sheet.
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace ErrandPaneTests {

using ErrandPaneTest::record;
using ErrandPaneTest::Registry;

namespace {

// Checks the model behind the errand pane without drawing it. A test builds its own registry,
// usually stores one record, and creates a TaskDetail for that record's id, then reads the
// message, the screen and the stop action. Message and screen exclude each other: without an
// errand to show, the screen is null and the message says why. Stopping, sharing and refreshing
// the balance finish on the event loop, so those tests spin it before they check. The last test
// stands apart and follows the guide's "try one" step into the chat composer.
TEST(ErrandPane, WithoutAnErrandItAsksForOne)
{
    Registry r;
    TaskDetail detail(*r.runners, std::nullopt, {});
    EXPECT_EQ(detail.message(), QStringLiteral("Choose an errand."));
    EXPECT_EQ(detail.screen(), nullptr);
    EXPECT_FALSE(detail.stopTask());
}

// A fresh id that was never stored. It gets a different message from no id at all, though the
// screen is null in both cases.
TEST(ErrandPane, AnErrandNotStoredIsGone)
{
    Registry r;
    TaskDetail detail(*r.runners, QUuid::createUuid(), {});
    EXPECT_EQ(detail.message(), QStringLiteral("This errand is no longer on this computer."));
    EXPECT_EQ(detail.screen(), nullptr);
}

TEST(ErrandPane, TheShownErrandLeavingTheStoreShowsItIsGone)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::running));
    TaskDetail detail(*r.runners, task.id, {});
    ASSERT_NE(detail.screen(), nullptr);
    EXPECT_TRUE(detail.message().isEmpty());
    EXPECT_EQ(detail.windowTitle(), QStringLiteral("Tidy my downloads"));
    // Created before the deletion, so the signal sent during it is counted.
    QSignalSpy stops(&detail, &TaskDetail::stopTaskChanged);

    // The checks follow without spinning the event loop, so the open pane has to let go of the
    // errand within this call.
    r.runners->deleteTask(task.id);
    EXPECT_EQ(detail.screen(), nullptr);
    EXPECT_EQ(detail.message(), QStringLiteral("This errand is no longer on this computer."));
    EXPECT_FALSE(detail.stopTask());
    // At least one signal is required; the exact number is left open.
    EXPECT_GE(stops.count(), 1);
}

TEST(ErrandPane, TheSubtitleNamesTheStatus)
{
    const std::vector<std::pair<TaskStatus, QString>> words{
        {TaskStatus::running, QStringLiteral("Running")},     {TaskStatus::waiting, QStringLiteral("Needs you")},
        {TaskStatus::approving, QStringLiteral("Needs your OK")}, {TaskStatus::done, QStringLiteral("Done")},
        {TaskStatus::stopped, QStringLiteral("Stopped")},     {TaskStatus::failed, QStringLiteral("Failed")},
        {TaskStatus::paused, QStringLiteral("Paused")}};
    // One expectation serves all statuses, so the raw status is added to tell which pair failed.
    for (const auto &[status, word] : words)
        EXPECT_EQ(TaskScreen::statusWord(status), word) << toRaw(status).toStdString();
}

TEST(ErrandPane, StopIsOfferedExactlyWhileTheErrandIsNotFinished)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::paused));
    TaskDetail detail(*r.runners, task.id, {});
    TaskScreen *screen = detail.screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(screen->stopShown());
    EXPECT_EQ(detail.windowSubtitle(), QStringLiteral("Paused"));
    // An empty action means there is nothing to stop, so it is asserted before it is called.
    TaskScreen::StopAction stop = detail.stopTask();
    ASSERT_TRUE(stop);

    // Created once the pane is set up, so the single signal expected below comes from the stop and
    // not from building the detail.
    QSignalSpy changed(&detail, &TaskDetail::stopTaskChanged);
    stop(); // the menu command
    // The call above only starts the stop; the record reaches its final status later, on the event
    // loop.
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.runner(task.id)->task().status == TaskStatus::stopped; }));
    EXPECT_FALSE(screen->stopShown());
    EXPECT_FALSE(detail.stopTask());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(detail.windowSubtitle(), QStringLiteral("Stopped"));
}

TEST(ErrandPane, AFinishedErrandOffersNoStop)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::done));
    TaskDetail detail(*r.runners, task.id, {});
    ASSERT_NE(detail.screen(), nullptr);
    EXPECT_FALSE(detail.screen()->stopShown());
    EXPECT_FALSE(detail.stopTask());
}

// Counts at the call itself, since a QCoro task runs at once up to its first suspension. The
// pointer is copied into the coroutine, but the counter it points to has to outlive it.
QCoro::Task<void> counted(int *count)
{
    ++*count;
    co_return;
}

TEST(ErrandPane, ClosingTheTopUpRefreshesTheBalance)
{
    Registry r;
    const OruTask task = r.stored(record(TaskStatus::failed));
    int refreshes = 0;
    ErrandPaneServices services;
    services.refreshUsage = [&refreshes] { return counted(&refreshes); };
    TaskDetail detail(*r.runners, task.id, services);
    TaskScreen *screen = detail.screen();
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->showTopUp());
    // Views inside the transcript reach the top-up through the handed-down key.
    screen->body()->transcript()->addCredits()->addCredits();
    EXPECT_TRUE(screen->showTopUp());
    // The sheet's own Done (or Escape) closes it through its model.
    ASSERT_NE(screen->topUp(), nullptr);
    // The sheet closes at once, while the refresh it sets off is awaited separately below.
    screen->topUp()->close();
    EXPECT_FALSE(screen->showTopUp());
    ASSERT_TRUE(OruTest::spinUntil([&] { return refreshes == 1; }));
    // Closing what is already closed refreshes nothing more.
    screen->topUpClosed();
    // Gives a wrongly started second refresh the chance to run, so that the count below would show
    // it.
    OruTest::drainEvents();
    EXPECT_EQ(refreshes, 1);
}

} // namespace

namespace {

// With the desktop's share picker given, the pane's menu shares the result
// as a file in the errand's own folder, which goes with the errand.
TEST(ErrandPane, ShareWritesIntoTheErrandsFolder)
{
    Registry r;
    OruTask task = record(TaskStatus::done);
    task.result = QStringLiteral("All tidy.");
    task = r.stored(task);
    QList<QUrl> offered;
    ErrandPaneServices services;
    services.offerFile = [&](const QUrl &file) { offered.append(file); };
    TaskDetail detail(*r.runners, task.id, services);
    ASSERT_NE(detail.screen(), nullptr);
    ASSERT_TRUE(detail.screen()->actions()->trigger(QStringLiteral("share")));
    // The file is offered from the event loop after trigger has returned, so the list may still be
    // empty at first.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !offered.isEmpty(); }));
    // The added slash keeps out a neighbouring folder whose name merely begins with the same
    // characters.
    EXPECT_TRUE(offered.first().toLocalFile().startsWith(r.store->folder(task.id) + u'/'));
}

} // namespace

namespace {

TEST(ErrandPane, TryOneFrontsTheMainWindowFillsTheComposerAndClosesTheGuide)
{
    QStringList steps;
    QObject listening; // the connection ends with the test
    // Sender and receiver live in the same thread, so the slot runs inside the emission and
    // "posted" lands in its true place between "front" and "close". `steps` is declared before
    // `listening` and so outlives the connection.
    QObject::connect(&ComposerFillHub::shared(), &ComposerFillHub::fillComposer, &listening,
                     [&] { steps.append("posted"); });
    ErrandTryOneSeams seams;
    seams.frontMainWindow = [&] { steps.append("front"); };
    seams.closeGuide = [&] { steps.append("close"); };
    // 5000 characters go in and 4000 are expected in the composer, so a long example is cut and
    // not refused.
    errandGuideTryOne(QString(5000, u'e'), seams);
    EXPECT_EQ(steps, (QStringList{"front", "posted", "close"}));
    EXPECT_EQ(ChatViewModel::pendingFill(), std::optional<QString>(QString(4000, u'e')));
    // The pending fill is static and would otherwise still be there for a later test in the same
    // process.
    ChatViewModel::pendingFill().reset();
}

} // namespace

}  // namespace ErrandPaneTests
