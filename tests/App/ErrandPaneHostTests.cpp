// The errand pane in the main window: an errand chosen in the sidebar (or
// opened from a notice) shows in place of the chat, a fresh pane for each
// errand; a conversation or a new chat brings the chat back. The window's
// title and the Stop Errand command follow whichever shows.
#include "oru/App/AppServices.h"
#include "oru/App/AppShell.h"
#include "oru/App/ChatStopTask.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/App/FocusedStopTask.h"
#include "oru/App/OpenConversationHub.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/History/HistoryItem.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Interface/ChatWindow/ChatErrandViews.h"
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Interface/Errand/ErrandTurnView.h"
#include "oru/Interface/Errand/TaskResultCard.h"
#include "oru/Interface/Errand/StepCapsule.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/ModelStore.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QPointer>
#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>

namespace ErrandPaneHostTests {

using namespace AppTest;

namespace {

// Builds an errand without a conversation, which is what makes the sidebar list it as an entry of
// its own. It is only a value until a test saves it. The title is derived from the ask, so tests
// compare against `title` and not the ask.
OruTask errandOfNoConversation(const QString &ask, TaskStatus status)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = ask;
    task.title = OruTask::makeTitle(ask);
    task.status = status;
    task.createdAt = QDateTime::currentDateTimeUtc();
    task.updatedAt = task.createdAt;
    task.version = OruTask::kCurrentVersion;
    return task;
}

// Runs the application's real services over test doubles in a temporary home. The task store
// belongs to the services and is only borrowed here, so `store` must not be used once they are
// gone.
class ErrandPaneHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services = std::make_unique<AppServices>(testParts(doubles));
        services->start();
        // The chat store opens after start() has returned. The wait tells that the opening has
        // ended, and the check after it tells that it succeeded.
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady());
        ASSERT_NE(services->taskRunners(), nullptr);
        store = services->taskRunners()->store();
        ASSERT_NE(store, nullptr);
        // The task store loads separately from the chat store, so it needs a wait of its own.
        OruTest::run(store->whenLoaded());
    }
    void TearDown() override
    {
        // The window host uses the services, so it is settled and destroyed before them. In a test
        // that never made a host the pointer is null here.
        settleChatOpening(host.get());
        host.reset();
        OruTest::drainEvents();
        // Null when SetUp stopped early, or when a test has already shut the services down and
        // cleared the pointer.
        if (store)
            store->waitForDisk();
        services.reset();
    }
    // Saves straight into the store and returns when that is done, so the window and sidebar learn
    // of the errand from the store and not from the test.
    OruTask stored(const QString &ask, TaskStatus status)
    {
        const OruTask task = errandOfNoConversation(ask, status);
        EXPECT_TRUE(OruTest::run(store->save(task)));
        return task;
    }
    std::shared_ptr<Conversation> conversationWithQuestion(const QString &title)
    {
        ModelContext &context = services->container()->mainContext();
        auto conversation = Conversation::create(title, QUuid::createUuid());
        context.insert(conversation);
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Hello"), MessageStatus::Done);
        // The question is tied to its conversation before it is inserted, so the one save below
        // writes the two together.
        question->setConversation(conversation);
        context.insert(question);
        context.save();
        return conversation;
    }
    // A failed assertion in here only leaves this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to end the test as well.
    void makeHost()
    {
        host = std::make_unique<ChatWindowHost>(*services);
        ASSERT_NE(host->sidebar(), nullptr);
        ASSERT_NE(host->chatView(), nullptr);
    }
    void select(const QUuid &id) { host->sidebar()->setSelection(id); }

    TempHome home;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    TaskStore *store = nullptr;
    std::unique_ptr<ChatWindowHost> host;
};

TEST_F(ErrandPaneHostTest, ChoosingAnErrandShowsAFreshPaneAndAConversationOrNewChatBringsTheChatBack)
{
    const auto chat = conversationWithQuestion(QStringLiteral("Trip"));
    const OruTask first = stored(QStringLiteral("Find the tide tables"), TaskStatus::done);
    const OruTask second = stored(QStringLiteral("Sort the receipts"), TaskStatus::waiting);
    ASSERT_NO_FATAL_FAILURE(makeHost());
    host->showConversation(chat->id());
    // A guarded pointer turns null if the view is destroyed, so the later comparison can't match a
    // new view that happens to get the old address.
    const QPointer<ChatViewModel> chatView = host->chatView();
    EXPECT_EQ(host->windowTitle(), QStringLiteral("Trip"));

    // What shows after each step: the pane's errand (none: the chat) and the title.
    struct Step
    {
        const char *what;
        std::function<void()> act;
        std::optional<QUuid> pane;
        QString title;
        // The chat view that was shown before the panes comes back itself.
        bool sameChatView = false;
    };
    // Each step starts from what the one before it left behind, so their order matters. The
    // unknown id at the end still expects the second errand because the step before it opened that
    // one.
    const std::vector<Step> steps{
        {"an errand chosen", [&] { select(first.id); }, first.id, first.title + QStringLiteral(" \u2014 Done")},
        {"another errand", [&] { select(second.id); }, second.id, second.title + QStringLiteral(" \u2014 Needs you")},
        {"the conversation again", [&] { select(chat->id()); }, std::nullopt, QStringLiteral("Trip"), true},
        {"the errand from a notice", [&] { OpenConversationHub::postErrand(first.id); }, first.id,
         first.title + QStringLiteral(" \u2014 Done")},
        {"a new chat", [&] { host->newChat(); }, std::nullopt, QStringLiteral("New conversation")},
        {"the status menu's errand line", [&] { OpenConversationHub::post(second.id); }, second.id,
         second.title + QStringLiteral(" \u2014 Needs you")},
        {"an unknown id changes nothing", [&] { OpenConversationHub::post(QUuid::createUuid()); }, second.id,
         second.title + QStringLiteral(" \u2014 Needs you")},
    };
    // Changing panes may destroy the old one, and then this turns null by itself.
    QPointer<TaskDetail> previous;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        TaskDetail *pane = host->errandPane();
        // Has to stop the test on a mismatch, because the branches below use the pane or the chat
        // view according to what the step expects.
        ASSERT_EQ(pane != nullptr, step.pane.has_value());
        EXPECT_EQ(host->windowTitle(), step.title);
        EXPECT_FALSE(host->showsStartScreen());
        if (pane) {
            EXPECT_EQ(pane->id(), step.pane);
            ASSERT_NE(pane->screen(), nullptr);
            // The selection must follow also when the errand was opened through the hub and nobody
            // touched the sidebar.
            EXPECT_EQ(host->sidebar()->selection(), step.pane);
            // Another errand gets a pane of its own, never the old one's state.
            if (previous && previous->id() != step.pane) {
                // Compared only while the old pane still lives. Once it is destroyed its address
                // may be used again, and equal addresses would then prove nothing.
                EXPECT_NE(pane, previous.data());
            }
        } else {
            ASSERT_NE(host->chatView(), nullptr);
            EXPECT_EQ(host->sidebar()->selection(), host->chatView()->conversationId());
            if (step.sameChatView) {
                // Two errand panes came and went before this step, and the chat view behind them
                // must have been kept, not built again.
                EXPECT_EQ(host->chatView(), chatView.data());
            }
        }
        // After a step that shows the chat this becomes null, so the next pane has nothing to be
        // compared with.
        previous = pane;
    }
}

TEST_F(ErrandPaneHostTest, StopErrandStopsThePaneErrandAndTheChatActionComesBackWithTheChat)
{
    const OruTask waiting = stored(QStringLiteral("Book a table"), TaskStatus::waiting);
    const OruTask finished = stored(QStringLiteral("Write the summary"), TaskStatus::done);
    ASSERT_NO_FATAL_FAILURE(makeHost());
    QWindow window;
    // The slot asks this function for the window, so the test doesn't depend on which window the
    // desktop has given the focus.
    FocusedStopTask slot([&window] { return &window; }, nullptr);
    new ChatStopTask(slot, *host, window);
    // A fresh chat has no errand: nothing to stop.
    EXPECT_FALSE(slot.available());

    select(finished.id);
    EXPECT_FALSE(slot.available()) << "a finished errand offers no stop";

    select(waiting.id);
    ASSERT_TRUE(slot.available());
    // The pane's own button and the shared command have to agree about whether there is something
    // to stop.
    EXPECT_TRUE(host->errandPane()->screen()->stopShown());
    // Made after the errand was chosen, so it counts only title changes that follow from the stop.
    QSignalSpy titled(host.get(), &ChatWindowHost::windowTitleChanged);
    EXPECT_TRUE(slot.run());
    // The stop must have left a runner for this errand in the registry, and its task is where the
    // new status is read. No events are run in between, so everything below has to be true as soon
    // as run() returns.
    const std::shared_ptr<TaskRunnerControl> runner = services->taskRunners()->existingRunner(waiting.id);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->task().status, TaskStatus::stopped);
    // The stop withdraws the action, and the title says what happened.
    EXPECT_FALSE(slot.available());
    EXPECT_FALSE(host->errandPane()->screen()->stopShown());
    EXPECT_GE(titled.count(), 1);
    EXPECT_EQ(host->windowTitle(), waiting.title + QStringLiteral(" \u2014 Stopped"));

    // Back to the chat: its action (none here) is what the command reads.
    host->newChat();
    EXPECT_EQ(host->errandPane(), nullptr);
    EXPECT_FALSE(slot.available());
}

TEST_F(ErrandPaneHostTest, AnErrandDeletedWhileShownSaysItIsGoneAndOffersNoStop)
{
    const OruTask waiting = stored(QStringLiteral("Plan the week"), TaskStatus::waiting);
    ASSERT_NO_FATAL_FAILURE(makeHost());
    QWindow window;
    FocusedStopTask slot([&window] { return &window; }, nullptr);
    new ChatStopTask(slot, *host, window);
    select(waiting.id);
    ASSERT_TRUE(slot.available());

    // Deleted through the registry while its pane is in front. The pane stays but loses its
    // screen, so code that uses an errand pane has to check screen() for null.
    services->taskRunners()->deleteTask(waiting.id);
    ASSERT_NE(host->errandPane(), nullptr);
    EXPECT_EQ(host->errandPane()->screen(), nullptr);
    EXPECT_EQ(host->errandPane()->message(), QString::fromLatin1(TaskDetail::kErrandGone));
    EXPECT_FALSE(slot.available());
    // With the errand gone there is no title or status to show, so the window falls back to the
    // application's name.
    EXPECT_EQ(host->windowTitle(), QStringLiteral("O.ru"));
}

TEST_F(ErrandPaneHostTest, ThePaneTellsFailuresInTheWindowUntilDismissed)
{
    ASSERT_NO_FATAL_FAILURE(makeHost());
    // The local name hides the fixture's member, so `this->services` is needed to reach it. The
    // sentence function given here leads the pane's failures to the host.
    const ErrandPaneServices services = this->services->errandPaneServices(
        [this](const QString &sentence) { host->tell(sentence); });
    ASSERT_TRUE(services.tell);
    EXPECT_TRUE(services.offerFile);
    EXPECT_TRUE(services.actions.remember);
    EXPECT_TRUE(services.refreshUsage);
    // Undo needs both functions: one tells whether a step has a record, the other carries it out.
    EXPECT_TRUE(services.capsuleUndo.hasRecord && services.capsuleUndo.undo);
    EXPECT_TRUE(services.deliveryDesktop.openWithDefault && services.deliveryDesktop.copyFile);
    QSignalSpy told(host.get(), &ChatWindowHost::toldChanged);
    services.tell(QString::fromLatin1(ErrandActionServices::kShareFailed));
    EXPECT_EQ(host->told(), QString::fromLatin1(ErrandActionServices::kShareFailed));
    host->dismissTold();
    EXPECT_TRUE(host->told().isEmpty());
    // One change for the sentence that appeared and one for its dismissal.
    EXPECT_EQ(told.count(), 2);
}

// A capsule of a note write offers Undo in the pane; the undo puts things
// back only while the note still holds what the errand wrote.
TEST_F(ErrandPaneHostTest, ACapsuleOfANoteWriteUndoesItOnlyWhileTheNoteIsAsWritten)
{
    struct Case
    {
        const char *what;
        bool editedSince;
        const char *note;
        bool noteStays;
    };
    const Case cases[] = {
        {"as written", false, TaskStepCapsules::kUndoDone, false},
        {"edited since", true, TaskStepCapsules::kUndoRefused, true},
    };
    // This store is shared by the process, so each case writes a note under its own title, such as
    // "Tides as written" and "Tides edited since".
    MemoryStore &notes = MemoryStore::shared();
    const ErrandPaneServices pane = services->errandPaneServices({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString title = QStringLiteral("Tides %1").arg(QLatin1String(c.what));
        const QString written = QStringLiteral("High water at six.");
        notes.saveNote(title, written, std::optional<QString>{}, notes.washGeneration(), false);
        TaskStep step;
        step.id = QUuid::createUuid();
        step.kind = TaskStep::Kind::tool;
        step.toolName = QStringLiteral("memory_write");
        // The record is kept under the step's id, which is how the capsule finds it. It holds the
        // text as written, to be compared with the note at undo. The empty third value goes with a
        // note that didn't exist before, so a successful undo leaves no note.
        TaskMemoryUndos::shared().keep(step.id, {title, written, std::nullopt,
                                                  notes.location().storeIdentity(), notes.washGeneration()});
        // The edit names the text it replaces by its hash, and "at six" becomes "at seven". The
        // note then no longer matches the record, and the undo has to refuse.
        if (c.editedSince)
            notes.saveNote(title, QStringLiteral("High water at seven."), MemoryStore::Replacing{title, MemoryFiles::contentHash(written), std::nullopt},
                           notes.washGeneration(), false);

        TaskStepCapsules capsules(pane.capsuleUndo, {});
        OruTask task;
        task.steps = {step};
        capsules.update(task, task.steps);
        const QModelIndex row = capsules.index(0);
        // Expected in both cases: the offer depends on there being a record, and the edit only
        // shows when the undo is tried.
        ASSERT_TRUE(capsules.data(row, TaskStepCapsules::HasUndoRole).toBool());
        // The notes folder is touched off the interface thread: the answer may
        // come at once or a little later.
        capsules.undo(0);
        // Success and refusal both leave a sentence on the row, so waiting for any text covers
        // both outcomes without knowing which will come.
        ASSERT_TRUE(OruTest::spinUntil(
            [&] { return !capsules.data(row, TaskStepCapsules::UndoNoteRole).toString().isEmpty(); }));
        EXPECT_EQ(capsules.data(row, TaskStepCapsules::UndoNoteRole).toString(), QLatin1String(c.note));
        // A note that was new goes away with a successful undo, while a refusal must leave the
        // edited text alone.
        EXPECT_EQ(notes.withNotes(title).has_value(), c.noteStays);
        // A refused undo keeps its record, so it can be tried again.
        EXPECT_EQ(pane.capsuleUndo.hasRecord(step.id), c.noteStays);
    }
}

// The sidebar lists the errands of no conversation among the conversations,
// follows the store, and changes them through the registry.
TEST_F(ErrandPaneHostTest, TheSidebarListsStoredErrandsAndChangesThemThroughTheRegistry)
{
    conversationWithQuestion(QStringLiteral("Trip"));
    const OruTask errand = stored(QStringLiteral("Compare the quotes"), TaskStatus::done);
    ASSERT_NO_FATAL_FAILURE(makeHost());
    // Reads the list afresh on each call and returns a copy of the item, so a check never looks at
    // an entry from before a change.
    auto listed = [&](const QUuid &id) -> std::optional<HistoryItem> {
        for (const HistoryItem &item : host->sidebar()->itemList())
            if (item.id() == id)
                return item;
        return std::nullopt;
    };
    ASSERT_TRUE(listed(errand.id).has_value());
    EXPECT_EQ(listed(errand.id)->kind(), HistoryItem::Kind::errand);

    host->sidebar()->chooseMenuEntry(errand.id.toString(QUuid::WithoutBraces), QStringLiteral("errandPin"));
    // The pin is saved in its own time. The lookup may find no errand, so it is tested before it
    // is read.
    ASSERT_TRUE(OruTest::spinUntil([&] { return store->task(errand.id) && store->task(errand.id)->isPinned(); }));
    EXPECT_TRUE(listed(errand.id)->isPinned());
    EXPECT_FALSE(host->sidebar()->showsProblem());

    // A new errand appears without asking; a deleted one goes.
    const OruTask later = stored(QStringLiteral("Draft the letter"), TaskStatus::done);
    EXPECT_TRUE(listed(later.id).has_value());
    services->taskRunners()->deleteTask(errand.id);
    EXPECT_FALSE(listed(errand.id).has_value());
    // None of these changes may have put a failure sentence into the window.
    EXPECT_TRUE(host->told().isEmpty());
}

// A notice's errand opens in the main window, which is made and shown when
// a background launch had none yet; the window draws the pane and takes the
// errand's title.
TEST_F(ErrandPaneHostTest, ANoticesErrandOpensItsPaneInTheMainWindow)
{
    OruTask errand = errandOfNoConversation(QStringLiteral("Watch the screen for the download"), TaskStatus::done);
    errand.result = QStringLiteral("The download finished.");
    EXPECT_TRUE(OruTest::run(store->save(errand)));
    // Started with the background option, so the shell has no window until the notice asks for
    // one.
    auto shell = std::make_unique<AppShell>(LaunchOptions{true}, services.get());
    shell->start();
    ASSERT_EQ(shell->mainWindow(), nullptr);

    OpenConversationHub::postErrand(errand.id);
    // Read straight after the post, with no events run, so the window must be made and shown
    // within that call.
    QQuickWindow *window = shell->mainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The host has its pane before the window's scene has built the matching item, so there is one
    // wait for the pane and a second for the item.
    ASSERT_TRUE(OruTest::spinUntil([&] { return shell->chatHost()->errandPane() != nullptr; }));
    EXPECT_EQ(shell->chatHost()->errandPane()->id(), errand.id);
    ASSERT_TRUE(OruTest::spinUntil([&] { return findNamed(window->contentItem(), QStringLiteral("errandPane")); }));
    EXPECT_TRUE(findNamed(window->contentItem(), QStringLiteral("errandArea"))->isVisible());
    EXPECT_EQ(window->title(), errand.title + QStringLiteral(" \u2014 Done"));
    EXPECT_TRUE(saveSnapshot(*window, QStringLiteral("main-window-errand-pane")));
    store->waitForDisk();
    // shutDown is handed the services that own this store, so the pointer is cleared first and
    // TearDown leaves it alone.
    store = nullptr;
    shutDown(shell, services);
}

// A notice clicked while the chat store still opens shows the errand at
// once; the store opening afterwards makes the chat behind it and leaves the
// errand in front.
TEST(ErrandPaneHost, AnErrandOpenedBeforeTheStoreIsReadyStaysInFrontWhenItOpens)
{
    // Written without the fixture, which waits for the chat store and would miss the moment being
    // tested. The temporary home comes first so that the default task folder lies inside it.
    TempHome home;
    const OruTask errand = errandOfNoConversation(QStringLiteral("Rename the photos"), TaskStatus::done);
    {
        // Plays the part of an earlier run: the errand is on disk and this store is closed before
        // the services open the same folder.
        TaskStore earlier(TaskStore::defaultRoot());
        OruTest::run(earlier.whenLoaded());
        EXPECT_TRUE(OruTest::run(earlier.save(errand)));
        earlier.waitForDisk();
    }
    Doubles doubles;
    auto services = std::make_unique<AppServices>(testParts(doubles));
    services->start();
    auto host = std::make_unique<ChatWindowHost>(*services);
    // Checks that the test has its starting point. If the store were open already, the rest would
    // pass without testing the order.
    ASSERT_FALSE(services->storeReady());
    OpenConversationHub::postErrand(errand.id);
    ASSERT_NE(host->errandPane(), nullptr);
    // The pane is there at once, but its screen needs the errand's record, which may still be
    // loading.
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->errandPane()->screen() != nullptr; }));

    ASSERT_TRUE(waitForStore(*services));
    // Both must exist now: the chat view was made when the store opened, and the pane still stands
    // in front of it.
    ASSERT_NE(host->chatView(), nullptr);
    ASSERT_NE(host->errandPane(), nullptr);
    EXPECT_EQ(host->errandPane()->id(), errand.id);
    EXPECT_EQ(host->sidebar()->selection(), errand.id);
    EXPECT_EQ(host->windowTitle(), errand.title + QStringLiteral(" \u2014 Done"));
    settleChatOpening(host.get());
    // The same order as the fixture's TearDown: the host first, then its remaining events, the
    // disk, and the services last.
    host.reset();
    OruTest::drainEvents();
    services->taskRunners()->store()->waitForDisk();
    services.reset();
}

} // namespace

namespace {

// Gives the keys in the order the card lists them. Without a card the list is empty, so a
// comparison fails with a readable difference and not a crash.
QStringList actionKeys(const TaskResultCard *card)
{
    QStringList keys;
    if (card)
        for (const QVariant &action : card->actions())
            keys.append(action.toMap().value(QStringLiteral("key")).toString());
    return keys;
}

} // namespace

TEST_F(ErrandPaneHostTest, ErrandAnswersInTheChatAndThePaneShowTheResultCardWithTheSameActions)
{
    OruTask task = errandOfNoConversation(QStringLiteral("Find the tide tables"), TaskStatus::done);
    task.result = QStringLiteral("High tide is at 6:12.");
    task.lastStepKey = QStringLiteral("step-key-1");
    ASSERT_TRUE(OruTest::run(store->save(task)));
    OruTest::run(store->whenLoaded());
    makeHost();

    // The host put the errand views into the chat: an errand's answer is its turn.
    const std::shared_ptr<ChatErrandViews> views = ChatErrandViews::shared();
    ASSERT_NE(views, nullptr);
    auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Done);
    // The message has no text of its own; this id, written without braces, is what ties it to the
    // errand.
    answer->setTaskId(task.id.toString(QUuid::WithoutBraces));
    // Lives in the test and not in the host, so it is still valid when the views are asked again
    // after the host is gone.
    QObject owner;
    const ChatErrandView turn = views->turnView(answer, {}, &owner);
    // The view hands out its model as a general type; the cast gives null if the answer got
    // another kind of turn.
    auto *turnView = qobject_cast<ErrandTurnView *>(turn.model);
    ASSERT_NE(turnView, nullptr);
    EXPECT_TRUE(turn.component.toString().contains(QStringLiteral("ErrandChatTurn")));
    ASSERT_NE(turnView->body(), nullptr);
    // The order counts too, since whole lists are compared, and the chat and the pane are held to
    // this same one.
    const QStringList expected{QStringLiteral("share"), QStringLiteral("remember"), QStringLiteral("report")};
    EXPECT_EQ(actionKeys(turnView->body()->transcript()->resultCard()), expected);

    // The errand's pane shows the same card with the same actions.
    select(task.id);
    ASSERT_NE(host->errandPane(), nullptr);
    ASSERT_NE(host->errandPane()->screen(), nullptr);
    EXPECT_EQ(actionKeys(host->errandPane()->screen()->body()->transcript()->resultCard()), expected);

    // The host takes its views out with it.
    settleChatOpening(host.get());
    host.reset();
    OruTest::drainEvents();
    // shared() must still return an object once the host is gone, but one that has no view for the
    // very answer that had a turn before.
    EXPECT_FALSE(ChatErrandViews::shared()->turnView(answer, {}, &owner).present());
}

}  // namespace ErrandPaneHostTests
