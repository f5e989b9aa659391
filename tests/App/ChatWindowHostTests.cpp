// Which conversation the main window shows: the one open at the last run when
// it is still worth reopening, else an empty one that is reused rather than
// made again; another conversation always gets a new view.
#include "oru/App/AppServices.h"
#include "oru/App/ChatWindowHost.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/App/OpenConversationHub.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/History/HistoryRowsModel.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Platform/ModelStore.h"

#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ChatWindowHostTests {

using namespace AppTest;

namespace {

// Runs a ChatWindowHost over AppServices built from test doubles and checks which conversation it
// shows, what it saves and how the sidebar follows. A test seeds the store and the settings first
// and makes the host afterwards, because the host picks its conversation and tab from them while
// it is being constructed. It then acts on the host, its sidebar or project list, or one of the
// shared notices, and reads the outcome back from the current chat view, the store and the
// settings double. Work that reaches the host through the event loop is waited for by spinning,
// and an opening chat is settled before its host goes away.
class ChatWindowHostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        services = std::make_unique<AppServices>(testParts(doubles));
        services->start();
        // The store becomes ready some time after start() returns. Waiting here matters because
        // context() dereferences container() without a check, and a fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_TRUE(waitForStore(*services));
        ASSERT_TRUE(services->storeReady());
    }
    void TearDown() override
    {
        // Order matters: the opening is settled while its host still exists, and the host goes
        // before the services because it was made from a reference to them.
        settleChatOpening(host.get());
        host.reset();
        services.reset();
    }
    // The context the services themselves use, so what a test inserts or removes here is what the
    // host works with, without a second copy to keep in step.
    ModelContext &context() { return services->container()->mainContext(); }
    QList<std::shared_ptr<Conversation>> conversations()
    {
        // Fetches without a filter, so counts include the conversations the host made by itself as
        // well as the seeded ones.
        return context().fetch(FetchDescriptor<Conversation>(ModelPredicate<Conversation>::all()));
    }
    // Saves a conversation that already holds one user message. That message is what keeps it from
    // counting as an untouched chat that a request for a new one could take over.
    std::shared_ptr<Conversation> conversationWithQuestion(const QString &title)
    {
        auto conversation = Conversation::create(title, QUuid::createUuid());
        context().insert(conversation);
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Hello"), MessageStatus::Done);
        // The link is set from the message's side; the conversation is not told separately about
        // its question.
        question->setConversation(conversation);
        context().insert(question);
        context().save();
        return conversation;
    }

    // Members are destroyed in reverse order, so the temporary home and the doubles outlive the
    // services built on them, even if TearDown were cut short.
    TempHome home;
    Doubles doubles;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ChatWindowHost> host;
};

TEST_F(ChatWindowHostTest, ReopensTheConversationOfTheLastRun)
{
    const auto kept = conversationWithQuestion(QStringLiteral("Trip"));
    CurrentConversation::store(kept->id(), *doubles.defaults);
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_NE(host->chatView(), nullptr);
    EXPECT_EQ(host->chatView()->conversationId(), kept->id());
    // One record means that no empty conversation was made alongside the reopened one.
    EXPECT_EQ(conversations().size(), 1);
}

TEST_F(ChatWindowHostTest, WithoutAConversationToReopenAnEmptyOneIsMadeOnceAndReused)
{
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_NE(host->chatView(), nullptr);
    const QUuid first = host->chatView()->conversationId();
    EXPECT_EQ(host->chatView()->title(), QStringLiteral("New conversation"));
    // The id of a conversation the host made itself is also written to the settings, so the next
    // run can find it the same way as one the user picked.
    EXPECT_EQ(CurrentConversation::uuidText(first), doubles.defaults->stringValue(QLatin1String(CurrentConversation::kDefaultsKey)));

    // Asking for a new chat while the shown one is still empty makes nothing new.
    QSignalSpy changed(host.get(), &ChatWindowHost::chatViewChanged);
    host->newChat();
    // No signal means the view itself stayed, not merely that a new view shows the same
    // conversation.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(conversations().size(), 1);

    // A second launch reuses the unused empty conversation.
    CurrentConversation::store(std::nullopt, *doubles.defaults);
    // The new host is constructed before the assignment destroys the old one, so two hosts exist
    // for a moment. With the stored id cleared, the first conversation can only be found by
    // looking for an unused one in the store.
    host = std::make_unique<ChatWindowHost>(*services);
    EXPECT_EQ(host->chatView()->conversationId(), first);
    EXPECT_EQ(conversations().size(), 1);
}

TEST_F(ChatWindowHostTest, AnotherConversationGetsANewViewAndTheOldOneGoes)
{
    const auto asked = conversationWithQuestion(QStringLiteral("Trip"));
    CurrentConversation::store(asked->id(), *doubles.defaults);
    host = std::make_unique<ChatWindowHost>(*services);
    // A QPointer turns null when its object is destroyed, so the test can watch for the deletion
    // without keeping the view alive.
    QPointer<ChatViewModel> old = host->chatView();

    host->newChat();
    ASSERT_NE(host->chatView(), nullptr);
    // The old view has not been deleted yet, so the new one cannot have been given its address and
    // comparing the pointers is meaningful.
    EXPECT_NE(host->chatView(), old.data());
    EXPECT_NE(host->chatView()->conversationId(), asked->id());
    // The old view goes at the next turn of the event loop (QML may still hold it now).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // No event loop is running in the test body, which is why the posted deletion had to be
    // delivered by hand before this check.
    EXPECT_TRUE(old.isNull());

    EXPECT_TRUE(host->showConversation(asked->id()));
    EXPECT_EQ(host->chatView()->conversationId(), asked->id());
    // An id that is not in the store is refused with false, and the next check shows that the
    // current view survives the refusal.
    EXPECT_FALSE(host->showConversation(QUuid::createUuid()));
    EXPECT_EQ(host->chatView()->conversationId(), asked->id());
}

// Whatever shows a chat (another one chosen, a new chat, as the launch's
// reopened one), the view it announces already has its session and the
// transcript its rows: the window's items are made once, with the
// conversation in them.
TEST_F(ChatWindowHostTest, AnnouncedChatViewsComeWithTheirSessionAndRows)
{
    const auto reopened = conversationWithQuestion(QStringLiteral("Trip"));
    const auto chosen = conversationWithQuestion(QStringLiteral("Garden"));
    // Together with the question from the helper this makes two messages, hence the two rows
    // expected for the chosen conversation.
    auto answer = Message::create(QStringLiteral("assistant"), QStringLiteral("Plant in spring."), MessageStatus::Done);
    answer->setConversation(chosen);
    context().insert(answer);
    context().save();
    CurrentConversation::store(reopened->id(), *doubles.defaults);

    struct Seen
    {
        bool session = false;
        // No real count is negative, so -1 cannot be mistaken for an empty transcript, which has 0
        // rows.
        int rows = -1;
    };
    QList<Seen> seen;
    auto watch = [&seen](ChatWindowHost &watched) {
        // The values are read inside the signal handler, so they describe the view at the moment
        // it is announced. Reading them after showConversation() returned would also pass if the
        // session and rows were filled in late.
        return QObject::connect(&watched, &ChatWindowHost::chatViewChanged, &watched, [&seen, &watched] {
            if (ChatViewModel *view = watched.chatView())
                seen.append({view->session() != nullptr, view->transcript()->rows()->count()});
        });
    };
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_NE(host->chatView(), nullptr);
    EXPECT_EQ(host->chatView()->conversationId(), reopened->id());
    // Connected only after the host is constructed, so the launch's own view is not recorded and
    // the list holds just the two changes that follow.
    watch(*host);
    ASSERT_TRUE(host->showConversation(chosen->id()));
    host->newChat();

    const struct
    {
        const char *how;
        int rows;
    } expected[] = {{"chosen", 2}, {"new chat", 0}};
    // Must be fatal: the loop below uses the same index for both lists, and a surplus entry in
    // seen would read past the end of expected.
    ASSERT_EQ(seen.size(), std::size(expected));
    for (qsizetype i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].how);
        EXPECT_TRUE(seen[i].session);
        EXPECT_EQ(seen[i].rows, expected[i].rows);
    }
}

} // namespace

namespace {

// "Settings…" in the toolbar of every chat the host shows asks for Settings.
TEST_F(ChatWindowHostTest, TheToolbarsSettingsButtonAsksForSettingsInEveryChat)
{
    host = std::make_unique<ChatWindowHost>(*services);
    int asked = 0;
    QObject::connect(host.get(), &ChatWindowHost::settingsRequested, [&] { ++asked; });
    ASSERT_NE(host->chatView(), nullptr);
    host->chatView()->toolbar()->openSettings();
    // The count must be exact. If one press were passed on twice, it would read 2 here instead of
    // 1.
    EXPECT_EQ(asked, 1);
    host->newChat();
    host->chatView()->toolbar()->openSettings();
    EXPECT_EQ(asked, 2);
}

TEST_F(ChatWindowHostTest, ClosingTheChatRunsItsCloseWorkAndShowsNone)
{
    host = std::make_unique<ChatWindowHost>(*services);
    settleChatOpening(host.get());
    QPointer<ChatViewModel> shown = host->chatView();
    ASSERT_FALSE(shown.isNull());
    const QUuid id = shown->conversationId();
    // Nothing lets the event loop run between this and closeChat(), so a delayed save has no
    // chance to write the draft first.
    shown->setDraft(QStringLiteral("half a thought"));
    QSignalSpy changed(host.get(), &ChatWindowHost::chatViewChanged);
    host->closeChat();
    EXPECT_EQ(host->chatView(), nullptr);
    // Closing is announced once, even though there is no view to put in the old one's place.
    EXPECT_EQ(changed.count(), 1);
    // The draft typed last is in the settings at once, not after a timer.
    const auto drafts = doubles.defaults->dictionaryValue(QStringLiteral("oru.composerDrafts"));
    ASSERT_TRUE(drafts.has_value());
    // Drafts are keyed by the conversation's id in upper case without braces. QUuid::toString()
    // gives lower case, so without toUpper() the lookup would miss the entry.
    EXPECT_EQ(drafts->value(id.toString(QUuid::WithoutBraces).toUpper()).toString(),
              std::optional<QString>(QStringLiteral("half a thought")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(shown.isNull());
}

} // namespace

namespace {

TEST_F(ChatWindowHostTest, TheSidebarListsTheConversationsAndOpensTheOneChosen)
{
    const auto trip = conversationWithQuestion(QStringLiteral("Trip"));
    const auto recipes = conversationWithQuestion(QStringLiteral("Recipes"));
    CurrentConversation::store(trip->id(), *doubles.defaults);
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_NE(host->sidebar(), nullptr);
    EXPECT_EQ(host->sidebar()->selection(), trip->id());

    // Only the sidebar's selection is changed; the host has to follow it by itself and open the
    // conversation.
    host->sidebar()->setSelection(recipes->id());
    ASSERT_NE(host->chatView(), nullptr);
    EXPECT_EQ(host->chatView()->conversationId(), recipes->id());

    // A new chat shows up in the list once it is saved.
    host->newChat();
    const QUuid fresh = host->chatView()->conversationId();
    // The selection catches up through the event loop, so it is waited for rather than checked
    // directly after newChat().
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->sidebar()->rows()->rowCount() > 0 && host->sidebar()->selection() == fresh; }));
    settleChatOpening(host.get());
}

TEST_F(ChatWindowHostTest, DeletingTheShownConversationShowsTheStartScreenUntilSomethingIsChosen)
{
    const auto trip = conversationWithQuestion(QStringLiteral("Trip"));
    CurrentConversation::store(trip->id(), *doubles.defaults);
    host = std::make_unique<ChatWindowHost>(*services);
    settleChatOpening(host.get());
    ASSERT_EQ(host->chatView()->conversationId(), trip->id());
    EXPECT_FALSE(host->showsStartScreen());
    // Counted after the host is up, so that anything it made at launch is already included in the
    // number compared below.
    const int before = int(conversations().size());

    // The conversation is removed through the store and not through the host, which has to notice
    // the loss by itself; that is why the next step spins.
    context().remove(trip);
    context().save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->chatView() == nullptr; }));
    EXPECT_TRUE(host->showsStartScreen());
    EXPECT_TRUE(host->canStartChat());
    EXPECT_EQ(int(conversations().size()), before - 1) << "no conversation is made in its place";
    EXPECT_FALSE(host->startGreeting().isEmpty());

    // The start screen's New Chat opens an empty conversation.
    host->newChat();
    ASSERT_NE(host->chatView(), nullptr);
    EXPECT_EQ(host->chatView()->title(), QStringLiteral("New conversation"));
    EXPECT_FALSE(host->showsStartScreen());
}

} // namespace

namespace {

// A new chat reuses only an untouched "New conversation" of the same project.
TEST_F(ChatWindowHostTest, ANewChatReusesOnlyAnUntouchedNewConversationOfTheSameProject)
{
    const QUuid project = QUuid::createUuid();
    const struct
    {
        const char *what;
        QString title;
        bool asked;
        // The candidate's project and the requested one must be equal, and having none is a value
        // of its own. A project's chat therefore does not serve a plain request, nor a plain chat
        // a project request.
        std::optional<QUuid> candidateProject;
        std::optional<QUuid> requested;
        bool reused;
    } cases[] = {
        {"plain, untouched", QStringLiteral("New conversation"), false, std::nullopt, std::nullopt, true},
        {"same project", QStringLiteral("New conversation"), false, project, project, true},
        {"project's chat for a plain request", QStringLiteral("New conversation"), false, project, std::nullopt, false},
        {"plain chat for a project request", QStringLiteral("New conversation"), false, std::nullopt, project, false},
        {"renamed", QStringLiteral("Groceries"), false, std::nullopt, std::nullopt, false},
        {"asked in", QStringLiteral("New conversation"), true, std::nullopt, std::nullopt, false},
    };
    // One host serves all the cases, so each case begins with the chat left over from the one
    // before, whose record is then removed.
    host = std::make_unique<ChatWindowHost>(*services);
    for (const auto &c : cases) {
        // Only the candidate is left to choose from.
        for (const auto &old : conversations())
            context().remove(old);
        std::shared_ptr<Conversation> candidate;
        if (c.asked) {
            candidate = conversationWithQuestion(c.title);
        } else {
            candidate = Conversation::create(c.title, QUuid::createUuid());
            context().insert(candidate);
        }
        candidate->setProjectId(c.candidateProject);
        // For candidates without a question this single save carries out the removals and the
        // insertion together, so the store goes straight from the old records to the one
        // candidate.
        context().save();

        host->startNewConversation(c.requested);
        ASSERT_NE(host->chatView(), nullptr) << c.what;
        const auto shown = host->chatView()->conversation();
        EXPECT_EQ(shown->id() == candidate->id(), c.reused) << c.what;
        EXPECT_EQ(shown->projectId(), c.requested) << c.what;
        EXPECT_EQ(shown->title(), c.reused ? c.title : QStringLiteral("New conversation")) << c.what;
        // A reused candidate stays the only record. Otherwise there are two, the candidate passed
        // over and the conversation made instead.
        EXPECT_EQ(conversations().size(), c.reused ? 1 : 2) << c.what;
        // Asking again lands on the same record.
        host->startNewConversation(c.requested);
        // In the cases without reuse, the second request has to find the conversation the first
        // one just made, or the count below would rise to 3.
        EXPECT_EQ(host->chatView()->conversationId(), shown->id()) << c.what;
        EXPECT_EQ(conversations().size(), c.reused ? 1 : 2) << c.what;
        settleChatOpening(host.get());
    }
}

TEST_F(ChatWindowHostTest, TheSidebarTabIsKeptAndTheSearchTextStaysAcrossTabs)
{
    const QString key = QString::fromLatin1(RootSidebar::kTabDefaultsKey);
    doubles.defaults->set(key, DefaultsValue(QStringLiteral("notes")));
    host = std::make_unique<ChatWindowHost>(*services);
    // The stored value "notes" names no tab of this sidebar, so the host falls back to "chats".
    EXPECT_EQ(host->sidebarTabRaw(), QStringLiteral("chats"));
    EXPECT_EQ(host->searchPrompt(), QStringLiteral("Search history"));
    ASSERT_EQ(host->sidebarTabs().size(), 2);
    EXPECT_EQ(host->sidebarTabs().at(0).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("History"));
    EXPECT_EQ(host->sidebarTabs().at(1).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Memory"));

    host->setSearch(QStringLiteral("trip"));
    host->setSidebarTabRaw(QStringLiteral("memory"));
    EXPECT_TRUE(host->showsMemory());
    EXPECT_EQ(host->searchPrompt(), QStringLiteral("Search Memory"));
    EXPECT_EQ(doubles.defaults->stringValue(key), std::optional<QString>(QStringLiteral("memory")));
    host->setSidebarTabRaw(QStringLiteral("elsewhere"));
    // While running, an unknown tab name is ignored and the current tab stays. This differs from
    // launch, where an unknown stored name gives "chats".
    EXPECT_EQ(host->sidebarTabRaw(), QStringLiteral("memory"));
    host->setSidebarTabRaw(QStringLiteral("chats"));
    EXPECT_EQ(host->search(), QStringLiteral("trip"));
    // The text also has to reach the history list as its query, not just remain in the search
    // field.
    EXPECT_EQ(host->sidebar()->query(), QStringLiteral("trip"));

    // The next window opens on the tab shown last.
    host->setSidebarTabRaw(QStringLiteral("memory"));
    settleChatOpening(host.get());
    host = std::make_unique<ChatWindowHost>(*services);
    EXPECT_EQ(host->sidebarTabRaw(), QStringLiteral("memory"));
    // Only the tab outlives the window; the search text starts out empty again.
    EXPECT_EQ(host->search(), QString());
}

TEST_F(ChatWindowHostTest, TheComposerHandOverBringsBackTheHistoryTabAndANewChatIsNotMadeTwice)
{
    host = std::make_unique<ChatWindowHost>(*services);
    const QUuid shown = host->chatView()->conversationId();
    host->setSidebarTabRaw(QStringLiteral("memory"));
    // Posted on the shared hub and not on the host. The tab is checked straight afterwards without
    // spinning, so the host has to react before post() returns.
    ComposerFillHub::shared().post();
    EXPECT_EQ(host->sidebarTabRaw(), QStringLiteral("chats"));
    EXPECT_EQ(host->chatView()->conversationId(), shown);
    // The chat shown is still empty, so the hand-over can use it and no second record appears.
    EXPECT_EQ(conversations().size(), 1);
}

TEST_F(ChatWindowHostTest, AskingForAMemoryNoteShowsMemoryWithThatTitleSelected)
{
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_FALSE(host->showsMemory());
    EXPECT_EQ(host->selectedMemoryNote(), QString());

    // A title no note has is selected all the same; something that is not a
    // title asks for nothing.
    for (const QString &title : {QStringLiteral("Trains"), QStringLiteral("No such note")}) {
        // Going back to the history tab on each pass means that showsMemory() below proves this
        // request worked, not the one before it.
        host->setSidebarTabRaw(QStringLiteral("chats"));
        ASSERT_TRUE(MemoryNotices::postOpenMemoryNote(title));
        EXPECT_TRUE(host->showsMemory()) << title.toStdString();
        EXPECT_EQ(host->selectedMemoryNote(), title);
    }
    host->setSidebarTabRaw(QStringLiteral("chats"));
    EXPECT_FALSE(MemoryNotices::postOpenMemoryNote(QVariant(42)));
    EXPECT_FALSE(host->showsMemory());
    // The rejected request changes neither the tab nor the selection, so the title from the last
    // pass of the loop is still selected.
    EXPECT_EQ(host->selectedMemoryNote(), QStringLiteral("No such note"));

    // The plain notice, from wherever it is posted, shows Memory too.
    MemoryNotices::postOpenMemory();
    EXPECT_TRUE(host->showsMemory());
}

TEST_F(ChatWindowHostTest, AnOpenConversationRequestShowsItOnTheHistoryTab)
{
    const auto trip = conversationWithQuestion(QStringLiteral("Trip"));
    // The id of "Trip" was not stored as the current conversation, so the host opens on an empty
    // one and the later switch to "Trip" is a real change.
    host = std::make_unique<ChatWindowHost>(*services);
    host->setSidebarTabRaw(QStringLiteral("memory"));
    OpenConversationHub::post(trip->id());
    EXPECT_EQ(host->sidebarTabRaw(), QStringLiteral("chats"));
    EXPECT_EQ(host->chatView()->conversationId(), trip->id());
    EXPECT_EQ(host->sidebar()->selection(), trip->id());

    // An id the store does not know leaves the chat as it is.
    OpenConversationHub::post(QUuid::createUuid());
    EXPECT_EQ(host->chatView()->conversationId(), trip->id());
}

TEST_F(ChatWindowHostTest, AProjectRowStartsOneEmptyChatInsideTheProject)
{
    // A project is a LinkedConnection with its project flag set. It is saved before the host is
    // made, since the row count is checked without waiting.
    auto project = LinkedConnection::create(QStringLiteral("Thesis"), QStringLiteral("folder"), "/thesis");
    project->setIsProject(true);
    context().insert(project);
    context().save();
    host = std::make_unique<ChatWindowHost>(*services);
    ASSERT_NE(host->projects(), nullptr);
    ASSERT_EQ(host->projects()->rowCount(), 1);
    // The project list takes the id as text without braces, while the conversation keeps it as a
    // QUuid; both forms are used below.
    const QString uuid = project->uuid().toString(QUuid::WithoutBraces);

    host->projects()->startChat(uuid);
    const QUuid first = host->chatView()->conversationId();
    EXPECT_EQ(host->chatView()->conversation()->projectId(), std::optional<QUuid>(project->uuid()));
    host->projects()->startChat(uuid);
    EXPECT_EQ(host->chatView()->conversationId(), first);
    // The plain chat made at opening and the project's one.
    EXPECT_EQ(conversations().size(), 2);
}

} // namespace

namespace {

// An answer streaming in saves its text every few words: the history list is
// not rebuilt for each of those saves, yet its preview catches up; a new
// conversation shows at once.
TEST_F(ChatWindowHostTest, StreamingTextDoesNotRebuildTheListOnEverySave)
{
    const auto trip = conversationWithQuestion(QStringLiteral("Trip"));
    CurrentConversation::store(trip->id(), *doubles.defaults);
    host = std::make_unique<ChatWindowHost>(*services);
    settleChatOpening(host.get());
    auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
    answer->setConversation(trip);
    context().insert(answer);
    context().save();
    // Lets the host deal with the new message before the spy is attached, so a rebuild caused by
    // its arrival is not counted against the text updates.
    OruTest::drainEvents();

    QSignalSpy resets(host->sidebar()->rows(), &HistoryRowsModel::rowsReplaced);
    for (int i = 1; i <= 10; ++i) {
        answer->setContent(QStringLiteral("Lisbon in spring, part %1").arg(i));
        context().save();
        // Each save gets its own turn of the event loop. A list rebuilt on every save would
        // therefore reach a count of 10, where at most 1 is allowed.
        OruTest::drainEvents();
    }
    EXPECT_LE(resets.count(), 1);
    // The preview of the conversation follows the answer's text in the end.
    EXPECT_TRUE(OruTest::spinUntil([&] {
        // Looks through all rows, so the test does not depend on where the conversation is sorted.
        // "part 10" occurs only in the last text saved, so an earlier preview cannot match.
        for (int row = 0; row < host->sidebar()->rows()->rowCount(); ++row)
            if (host->sidebar()->rows()->data(host->sidebar()->rows()->index(row), HistoryRowsModel::SummaryRole)
                    .toString()
                    .contains(QLatin1String("part 10")))
                return true;
        return false;
    }));

    // Starts the count from zero again, so that a rebuild during the streaming cannot pass for the
    // one the new conversation must cause.
    resets.clear();
    auto other = Conversation::create(QStringLiteral("Recipes"), QUuid::createUuid());
    context().insert(other);
    context().save();
    // The short limit is part of the check: a new conversation must not be held back the way
    // streaming text is.
    EXPECT_TRUE(OruTest::spinUntil([&] { return resets.count() >= 1; }, 500));
}

} // namespace

}  // namespace ChatWindowHostTests
