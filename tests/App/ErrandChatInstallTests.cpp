// The chat's errand side as the application installs it: the composition
// root puts the errand route behind the chat session and the conversation
// errands behind the chat window, and takes both away again; the window's
// view stops the latest errand and takes an unsent follow-up out of it once.
#include "oru/App/AppServices.h"
#include "oru/App/ErrandChatInstall.h"
#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Errands/Chat/ErrandChat.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "tests/Errands/ErrandRecordFixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ErrandChatInstallTests {

namespace {

// Each test runs over defaults kept in memory, a task store in a temporary folder and a registry
// of runners, with the errand side installed on top. The install is shared by the whole process,
// so TearDown has to take it out before the next test.
class ErrandChatInstallTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        ASSERT_TRUE(folder.isValid());
        store = std::make_unique<TaskStore>(folder.path());
        // The store loads on its own time; the registry and the chat are only built once it has
        // its records.
        OruTest::run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.makeRunner = TaskRunner::maker({});
        registry = std::make_unique<TaskRunners>(std::move(services));
        ErrandChatServices chat;
        chat.runners = registry.get();
        chat.store = store.get();
        ErrandChatInstall::install(std::move(chat));
    }

    void TearDown() override
    {
        // The installed chat was given bare pointers to the registry and the store, so it goes
        // first. The registry holds a bare pointer to the store as well, so it goes before the
        // store does.
        ErrandChatInstall::uninstall();
        registry->stopAll();
        registry.reset();
        // Pending writes must land while the store and its folder still exist.
        store->waitForDisk();
        store.reset();
        // Gives events still queued by the runners or the store a turn before the defaults are
        // taken away.
        OruTest::spinFor(20);
        UserDefaults::install(nullptr);
    }

    // Returns only once the save has finished, so a caller can ask the chat window's view about
    // the errand on the next line.
    OruTask storeErrand(TaskStatus status, std::optional<QString> unsentFollowUp = std::nullopt)
    {
        OruTask task = ErrandRecordFixture::fresh(QStringLiteral("Plan the trip"), QDateTime::currentDateTimeUtc());
        task.status = status;
        task.conversationId = conversationId;
        task.unsentFollowUp = unsentFollowUp;
        EXPECT_TRUE(OruTest::run(store->save(task)));
        return task;
    }

    MemoryUserDefaults defaults;
    QTemporaryDir folder;
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<TaskRunners> registry;
    const QUuid conversationId = QUuid::createUuid();
};

TEST_F(ErrandChatInstallTest, TheRouteAndTheWindowsErrandsAreInPlaceUntilUninstalled)
{
    EXPECT_TRUE(ErrandRoute::shared()->isPresent());
    EXPECT_FALSE(ChatErrands::shared()->latestTask(conversationId));

    // A spy counts only what is emitted after it is made, so it has to stand before the save.
    QSignalSpy told(&ChatErrandsNotice::shared(), &ChatErrandsNotice::changed);
    const OruTask task = storeErrand(TaskStatus::running);
    EXPECT_GE(told.count(), 1);
    EXPECT_EQ(ChatErrands::shared()->latestTask(conversationId)->id, task.id);
    EXPECT_TRUE(ChatErrands::shared()->errandRouteIsActive(conversationId));
    EXPECT_TRUE(ChatErrands::shared()->errandAwaitsPerson(conversationId));
    // No open chat of the conversation: nothing to refuse.
    EXPECT_FALSE(ChatErrands::shared()->composerErrandRefusal(conversationId, QStringLiteral("hi")));

    // TearDown uninstalls once more after this, so a second uninstall must do no harm.
    ErrandChatInstall::uninstall();
    EXPECT_FALSE(ErrandRoute::shared()->isPresent());
    EXPECT_FALSE(ChatErrands::shared()->latestTask(conversationId));
}

TEST_F(ErrandChatInstallTest, StopEndsTheLatestErrandOfTheConversation)
{
    storeErrand(TaskStatus::done);
    ChatErrands::shared()->stopLatestErrand(conversationId);
    EXPECT_EQ(ChatErrands::shared()->latestTask(conversationId)->status, TaskStatus::done);

    // The older errand is done, so the wait below can only end when this newer one is both the
    // latest and stopped.
    storeErrand(TaskStatus::waiting);
    ChatErrands::shared()->stopLatestErrand(conversationId);
    ASSERT_TRUE(OruTest::spinUntil(
        [&] { return ChatErrands::shared()->latestTask(conversationId)->status == TaskStatus::stopped; }));
    // A conversation without errands has nothing to stop, and the call must simply return.
    ChatErrands::shared()->stopLatestErrand(QUuid::createUuid());
}

TEST_F(ErrandChatInstallTest, AnUnsentFollowUpGoesToTheWindowOnceAndLeavesTheRecord)
{
    const OruTask task = storeErrand(TaskStatus::done, QStringLiteral("And the hotel?"));
    EXPECT_EQ(ChatErrands::shared()->takeUnsentFollowUp(conversationId), QStringLiteral("And the hotel?"));
    // The second take comes up empty at once, while the stored record may still be waiting for its
    // change; the wait below is for the record.
    EXPECT_FALSE(ChatErrands::shared()->takeUnsentFollowUp(conversationId));
    ASSERT_TRUE(OruTest::spinUntil([&] {
        return std::all_of(store->tasks().begin(), store->tasks().end(),
                           [&](const OruTask &stored) { return stored.id != task.id || !stored.unsentFollowUp; });
    }));
    store->waitForDisk();

    // A new program over the same folder finds the errand without it.
    TaskStore reopened(folder.path());
    OruTest::run(reopened.whenLoaded());
    // An empty store would also pass the check above, so the count proves that the errand itself
    // survived.
    ASSERT_EQ(reopened.tasks().size(), 1);
    EXPECT_FALSE(reopened.tasks().first().unsentFollowUp);
}

TEST(ErrandChatInstall, TheCompositionRootInstallsTheErrandSide)
{
    TempHome home;
    AppTest::Doubles d;
    {
        AppServices services(AppTest::testParts(d));
        EXPECT_TRUE(ErrandRoute::shared()->isPresent());
        EXPECT_TRUE(std::dynamic_pointer_cast<ErrandChat>(ErrandRoute::shared()));
    }
    EXPECT_FALSE(ErrandRoute::shared()->isPresent());
}

} // namespace

}  // namespace ErrandChatInstallTests
