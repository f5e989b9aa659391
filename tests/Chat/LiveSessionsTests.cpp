// The live-session registry, stopping conversations (sessions disposed, turn
// tasks cancelled, answers acknowledged in one batch) and forgetting the side
// data other parts keep per conversation.
#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMeetings.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Chat/LiveSessions.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/TranscriptionJob.h"
#include "oru/Client/ContinuityHub.h"

#include "tests/Client/ClientFixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace LiveSessionsTests {

namespace {

using ClientTest::drainEvents;
using FakeService = ::FakeService;
namespace AT = AttachmentTranscription;

// The one instant that the chat and transcription clocks and the test data share, so ages and
// expiry come out the same on each run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Writes an id in upper case without braces. The drafts, the delivered results and the current
// conversation use this form in the user defaults, so a key in another form would not match.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Everything the forget routine tells the other parts, in order.
struct Journal
{
    // The recorders hold the same journal through a shared pointer, so calls to different parts
    // end up in one list and their order can be compared.
    QStringList entries;
    void add(const QString &entry) { entries.append(entry); }
};

// Stands in for the chat index. It keeps each set of ids it is told to forget and can run a check
// in the middle of that call.
class RecordingIndex : public ChatIndex
{
public:
    explicit RecordingIndex(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    // Tests set this to make the index report itself as inert, which holds back the launch
    // clean-up.
    bool inert = false;
    QList<QSet<QUuid>> forgotten;
    // What the live sessions of the forgotten conversations looked like at that moment.
    std::function<void()> onForget;

    bool isInert() const override { return inert; }
    void forgetConversations(const QSet<QUuid> &ids) override
    {
        // One entry per call, not per conversation, so a test can tell a single call with three
        // ids from three calls.
        forgotten.append(ids);
        m_journal->add(QStringLiteral("index"));
        if (onForget)
            onForget();
    }

private:
    std::shared_ptr<Journal> m_journal;
};

class RecordingMeetings : public MeetingHub
{
public:
    explicit RecordingMeetings(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    void conversationsDeleted(const QUuid &id) override { m_journal->add(QStringLiteral("meeting ") + upper(id)); }

private:
    std::shared_ptr<Journal> m_journal;
};

// Writes the two calls under different words, "hub" and "tray", so the journal shows which came
// first.
class RecordingAnswers : public AnswerServices
{
public:
    explicit RecordingAnswers(std::shared_ptr<Journal> journal) : m_journal(std::move(journal)) {}
    void cancelConversationJobs(const QUuid &id) override { m_journal->add(QStringLiteral("hub ") + upper(id)); }
    void dropConversation(const QUuid &id) override { m_journal->add(QStringLiteral("tray ") + upper(id)); }

private:
    std::shared_ptr<Journal> m_journal;
};

// Keeps the ids of the answers it is handed. They stay out of the journal, so they don't disturb
// the exact comparison of its entries.
class RecordingMemory : public ChatMemoryStore
{
public:
    QList<QUuid> collected;
    void collectWrittenTitles(const Message &answer) override { collected.append(answer.id()); }
};

// Sets up recorders for the index, meetings, answers and memory, fixed clocks and a fake service
// around a fresh store. Sessions, answer tasks, clocks and installed parts are shared by the whole
// process, so SetUp clears what an earlier test may have left and TearDown takes everything out
// again.
class LiveSessionsTest : public ClientTest::Fixture
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so what it provides, such as the
        // fake service, is there the whole time.
        ClientTest::Fixture::SetUp();
        ContinuityHub::reinstall();
        StoreContainer::resetHooks();
        ChatSession::liveSessionRegistry().clear();
        ChatSession::answerTasks().clear();
        ChatSession::setNowForTesting([] { return kNow; });
        AT::setNowForTesting([] { return kNow; });
        // The callback holds a pointer to this fixture and would outlive it, so TearDown has to
        // replace it with an empty one.
        AT::setAcknowledger([this](const QStringList &jobIds) { ackedJobIds.append(jobIds); });
        fake.on("POST", "/v1/messages/ack-batch", FakeService::Reply::json(200, nlohmann::json::object()));
        // A stream request gets no answer and stays open. A task that reattaches to an answer
        // therefore keeps running while the test looks at it.
        fake.on("GET", FakeService::PathMatch::regex("/v1/messages/([^/]+)/stream"), FakeService::Reply::hang());

        // Has to exist before the recorders are made, as each takes its own reference to it in the
        // constructor.
        journal = std::make_shared<Journal>();
        index = std::make_shared<RecordingIndex>(journal);
        memory = std::make_shared<RecordingMemory>();
        ChatIndex::install(index);
        MeetingHub::install(std::make_shared<RecordingMeetings>(journal));
        AnswerServices::install(std::make_shared<RecordingAnswers>(journal));
        ChatMemoryStore::install(memory);

        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
    }

    void TearDown() override
    {
        // Tasks are cancelled first, while the sessions and the store they may work with still
        // exist.
        for (const auto &task : ChatSession::answerTasks())
            if (task)
                task->cancel();
        // Each session was made with a reference to the container's context, so the sessions have
        // to go before the container is reset.
        sessions.clear();
        // Lets cancelled work wind down while the recorders and the container are still in place.
        drainEvents();
        ChatSession::answerTasks().clear();
        // Destroying a session can leave a dead entry in the registry, so it is cleared once the
        // sessions are gone.
        ChatSession::liveSessionRegistry().clear();
        ChatIndex::install(nullptr);
        MeetingHub::install(nullptr);
        AnswerServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
        StoreContainer::resetHooks();
        AT::setAcknowledger({});
        AT::setNowForTesting({});
        ChatSession::setNowForTesting({});
        ContinuityHub::reinstall();
        container.reset();
        ClientTest::Fixture::TearDown();
    }

    ModelContext &context() { return container->mainContext(); }

    std::shared_ptr<Conversation> addConversation(const QString &title)
    {
        // Each conversation gets a random id and is saved at once, so it counts as stored from
        // here on.
        auto conversation = Conversation::create(title, QUuid::createUuid(), [] { return kNow; });
        context().insert(conversation);
        context().save();
        return conversation;
    }

    // A finished question and answer; the answer carries `serverId` when given.
    std::shared_ptr<Message> addAnswer(const std::shared_ptr<Conversation> &conversation,
                                       const std::optional<QString> &serverId)
    {
        // The question is dated kNow and the answer one second later, so sorting by time puts them
        // in the right order. Answers of different conversations share the same time.
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Why?"), MessageStatus::Done,
                                        [] { return kNow; });
        question->setConversation(conversation);
        auto answer = Message::create(QStringLiteral("assistant"), QStringLiteral("Because."), MessageStatus::Done,
                                      [] { return kNow.addSecs(1); });
        answer->setConversation(conversation);
        // No value stands for an answer the service never gave an id, which leaves nothing to
        // acknowledge.
        answer->setServerId(serverId);
        context().insert(question);
        context().insert(answer);
        context().save();
        return answer;
    }

    ChatSession *openSession(const std::shared_ptr<Conversation> &conversation)
    {
        // The constructor enters the session in the live registry by itself. The fixture owns it,
        // and the returned pointer is valid until the session is erased from this list. Adding
        // more sessions doesn't move it.
        sessions.push_back(std::make_unique<ChatSession>(conversation, context()));
        return sessions.back().get();
    }

    // The ids of every "/v1/messages/ack-batch" request, in order.
    QStringList ackedAnswerIds() const
    {
        // Joins the ids of all batches into one list. A request without "ids" counts as an empty
        // one.
        QStringList ids;
        for (const auto &request : fake.requests("POST", "/v1/messages/ack-batch"))
            for (const auto &id : request.json().value("ids", nlohmann::json::array()))
                ids.append(QString::fromStdString(id.get<std::string>()));
        return ids;
    }

    // Sends a batch of its own and waits for it: an acknowledgement started
    // before it has been sent by then.
    void flushAcknowledgements()
    {
        // Lets a test show that something was not sent: if only the sentinel arrives, no earlier
        // acknowledgement was on its way.
        ClientTest::run(OruAPI::ackMessages({QStringLiteral("sentinel")}));
    }

    std::shared_ptr<ModelContainer> container;
    std::vector<std::unique_ptr<ChatSession>> sessions;
    std::shared_ptr<Journal> journal;
    std::shared_ptr<RecordingIndex> index;
    std::shared_ptr<RecordingMemory> memory;
    // Filled by the transcription acknowledger. These are job ids, separate from the answer ids
    // that go to the service in ack-batch requests.
    QStringList ackedJobIds;
};

} // namespace

// ---------------------------------------------------------------- the registry

TEST_F(LiveSessionsTest, SessionsAreFoundInRegistrationOrderAndReleasedOnesPruned)
{
    const auto conversation = addConversation(QStringLiteral("Two windows"));
    const auto other = addConversation(QStringLiteral("Elsewhere"));
    ChatSession *window = openSession(conversation);
    ChatSession *voice = openSession(conversation);
    ChatSession *elsewhere = openSession(other);

    EXPECT_EQ(ChatSession::liveSessions(conversation->id()), (QList<ChatSession *>{window, voice}));
    EXPECT_EQ(ChatSession::liveSessions(other->id()), (QList<ChatSession *>{elsewhere}));

    // Erasing the owner destroys the session. The registry must not keep it alive, and the next
    // lookup has to leave it out.
    sessions.erase(sessions.begin()); // the window goes away
    EXPECT_EQ(ChatSession::liveSessions(conversation->id()), (QList<ChatSession *>{voice}));
    // Looks at the stored list itself: the lookup above also removed the dead entry from it,
    // instead of just hiding it from the result.
    EXPECT_EQ(ChatSession::liveSessionRegistry().value(conversation->id()).size(), 1);

    // Extending a list drops its dead entries too.
    sessions.erase(sessions.begin()); // the voice session goes away
    // No lookup happens between the release and this new session, so registering has to do the
    // pruning. Without it the list would hold two entries, the dead voice session and the new one.
    ChatSession *again = openSession(conversation);
    ASSERT_EQ(ChatSession::liveSessionRegistry().value(conversation->id()).size(), 1);
    EXPECT_EQ(ChatSession::liveSessions(conversation->id()), (QList<ChatSession *>{again}));
}

// A lookup may shorten a list to nothing but doesn't remove its key. Code that reads the registry
// has to expect a conversation with an empty list. Only stopping a conversation takes the key
// away.
TEST_F(LiveSessionsTest, ReleasedOnlySessionLeavesAnEmptyListStored)
{
    const auto conversation = addConversation(QStringLiteral("Closed"));
    openSession(conversation);
    sessions.clear();

    EXPECT_TRUE(ChatSession::liveSessions(conversation->id()).isEmpty());
    ASSERT_TRUE(ChatSession::liveSessionRegistry().contains(conversation->id()));
    EXPECT_TRUE(ChatSession::liveSessionRegistry().value(conversation->id()).isEmpty());
}

TEST_F(LiveSessionsTest, WakingTheHubRechecksTheDroppedStreamsOfEveryLiveSession)
{
    const auto first = addConversation(QStringLiteral("First"));
    const auto second = addConversation(QStringLiteral("Second"));
    // Both answers are still finished when the sessions open, so opening starts no task. The
    // assertion below makes sure that the tasks found later come from the wake-up.
    const auto dropped1 = addAnswer(first, QStringLiteral("srv-1"));
    const auto dropped2 = addAnswer(second, QStringLiteral("srv-2"));
    openSession(first);
    openSession(second);
    ASSERT_TRUE(ChatSession::answerTasks().isEmpty());

    // The connection dropped while both answers streamed.
    dropped1->setStatus(MessageStatus::Streaming);
    dropped2->setStatus(MessageStatus::Streaming);
    context().save();

    // One call has to reach the sessions of both conversations.
    ContinuityHub::shared().wakeWaiters();

    // Checked without running the event loop first, so the task has to be entered during the
    // wake-up itself.
    EXPECT_TRUE(ChatSession::answerTasks().contains(dropped1->id()));
    EXPECT_TRUE(ChatSession::answerTasks().contains(dropped2->id()));
}

// ---------------------------------------------------------------- stopping conversations

TEST_F(LiveSessionsTest, StoppingDisposesEverySessionCancelsItsTurnsAndAcknowledgesTheAnswersOnce)
{
    const auto gone = addConversation(QStringLiteral("Deleted"));
    const auto kept = addConversation(QStringLiteral("Kept"));
    // The four answers cover the cases for the batch: two ids of their own, one id used twice and
    // one answer without an id.
    const auto a1 = addAnswer(gone, QStringLiteral("srv-a"));
    const auto a2 = addAnswer(gone, QStringLiteral("srv-b"));
    const auto a3 = addAnswer(gone, QStringLiteral("srv-a")); // the same server id again
    const auto unsent = addAnswer(gone, std::nullopt);
    const auto other = addAnswer(kept, QStringLiteral("srv-kept"));

    ChatSession *window = openSession(gone);
    ChatSession *voice = openSession(gone);
    ChatSession *bystander = openSession(kept);

    // Keeps a reference to each task, because a stopped session drops its own and the test still
    // has to ask whether the task was cancelled.
    struct Running
    {
        ChatSession *session;
        ChatTurnTaskRef task;
    };
    QList<Running> running;
    for (ChatSession *session : {window, voice, bystander}) {
        // The tasks are made without any work. Only their cancelled flag matters here.
        auto task = std::make_shared<ChatTurnTask>();
        session->setStreamTask(QUuid::createUuid(), task);
        session->setAwaitingStart(true);
        running.append({session, task});
    }
    auto answerTask = std::make_shared<ChatTurnTask>();
    auto otherTask = std::make_shared<ChatTurnTask>();
    // Answer tasks are kept per answer and not per session, so stopping has to find them through
    // the conversation's answers. One belongs to the stopped conversation, the other to the kept
    // one.
    ChatSession::answerTasks().insert(a2->id(), answerTask);
    ChatSession::answerTasks().insert(other->id(), otherTask);

    // The spies are attached after the preparation above, so they count only the signals that
    // stopping sends.
    QSignalSpy windowDisposed(window, &ChatSession::disposedChanged);
    QSignalSpy windowStreams(window, &ChatSession::streamTasksChanged);
    QSignalSpy windowAwaiting(window, &ChatSession::awaitingStartChanged);

    ChatSession::stopConversations({gone->id()}, context());

    for (ChatSession *session : {window, voice}) {
        EXPECT_TRUE(session->disposed());
        EXPECT_TRUE(session->streamTasks().isEmpty());
        EXPECT_FALSE(session->awaitingStart());
    }
    // One signal for each change. A second one would mean that observers are told of a state that
    // is already in place.
    EXPECT_EQ(windowDisposed.count(), 1);
    EXPECT_EQ(windowStreams.count(), 1);
    EXPECT_EQ(windowAwaiting.count(), 1);
    EXPECT_TRUE(running[0].task->isCancelled());
    EXPECT_TRUE(running[1].task->isCancelled());
    EXPECT_TRUE(answerTask->isCancelled());
    // A cancelled task also has to leave the shared table, or the answer would still seem to be in
    // progress.
    EXPECT_FALSE(ChatSession::answerTasks().contains(a2->id()));
    // The whole key goes, unlike with released sessions, whose empty list stays stored.
    EXPECT_FALSE(ChatSession::liveSessionRegistry().contains(gone->id()));

    // The other conversation is untouched.
    EXPECT_FALSE(bystander->disposed());
    // The entries follow the loop above: 0 is window, 1 is voice and 2 is bystander.
    EXPECT_FALSE(running[2].task->isCancelled());
    EXPECT_TRUE(bystander->awaitingStart());
    EXPECT_FALSE(otherTask->isCancelled());
    EXPECT_TRUE(ChatSession::answerTasks().contains(other->id()));
    EXPECT_EQ(ChatSession::liveSessions(kept->id()), (QList<ChatSession *>{bystander}));

    // Every answer's memory bookkeeping is forgotten, the other one's is not.
    EXPECT_EQ(QSet<QUuid>(memory->collected.begin(), memory->collected.end()),
              (QSet<QUuid>{a1->id(), a2->id(), a3->id(), unsent->id()}));

    // One batch with the distinct server ids.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/messages/ack-batch", 1));
    // The stored ids are srv-a, srv-b, srv-a and none, so the one batch holds two of them. The
    // kept conversation's srv-kept must not be in it.
    const auto batches = fake.requests("POST", "/v1/messages/ack-batch");
    ASSERT_EQ(batches.size(), 1);
    QStringList ids = ackedAnswerIds();
    // Sorted before comparing, as the order within the batch is not part of the rule.
    ids.sort();
    EXPECT_EQ(ids, (QStringList{QStringLiteral("srv-a"), QStringLiteral("srv-b")}));
}

TEST_F(LiveSessionsTest, AnswersThatNeverReachedTheServiceAreNotAcknowledged)
{
    const auto gone = addConversation(QStringLiteral("Offline only"));
    addAnswer(gone, std::nullopt);
    openSession(gone);

    ChatSession::stopConversations({gone->id()}, context());
    // Without this wait the check below could pass simply because a wrong request had not arrived
    // yet.
    flushAcknowledgements();

    EXPECT_EQ(ackedAnswerIds(), QStringList{QStringLiteral("sentinel")});
}

TEST_F(LiveSessionsTest, AcknowledgementFailureIsIgnored)
{
    // The service answers with an error this time. The conversation is being deleted, so stopping
    // it must not depend on the reply.
    fake.on("POST", "/v1/messages/ack-batch", FakeService::Reply::json(500, {{"error", "down"}}));
    const auto gone = addConversation(QStringLiteral("Refused"));
    addAnswer(gone, QStringLiteral("srv-x"));
    ChatSession *session = openSession(gone);

    // Covers just the part that runs at once. The error comes back later, which is why the test
    // waits for the request and drains the events before its last check.
    EXPECT_NO_THROW(ChatSession::stopConversations({gone->id()}, context()));
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/messages/ack-batch", 1));
    drainEvents();
    EXPECT_TRUE(session->disposed());
}

TEST_F(LiveSessionsTest, AnswersOfConversationsKeepFetchOrderAndSkipQuestionsAndOthers)
{
    const auto a = addConversation(QStringLiteral("A"));
    const auto b = addConversation(QStringLiteral("B"));
    const auto c = addConversation(QStringLiteral("C"));
    const auto a1 = addAnswer(a, QStringLiteral("1"));
    const auto b1 = addAnswer(b, QStringLiteral("2"));
    addAnswer(c, QStringLiteral("3"));
    // Added after the answers of B and C, so the answers of A don't stand next to each other in
    // the order of insertion.
    const auto a2 = addAnswer(a, QStringLiteral("4"));

    const auto answers = ChatSession::messagesOfConversations({a->id(), b->id()}, context());
    QList<QUuid> ids;
    for (const auto &m : answers)
        ids.append(m->id());
    // All answers carry the same time, so the test doesn't spell out an order of its own. It
    // filters the full list of answers and expects the function to keep that order.
    const auto all = ChatSession::assistantMessages(context());
    QList<QUuid> expected;
    for (const auto &m : all)
        if (m->id() == a1->id() || m->id() == b1->id() || m->id() == a2->id())
            expected.append(m->id());
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(ids.size(), 3);
    // No ids means no answers; an empty set is not taken as "all".
    EXPECT_TRUE(ChatSession::messagesOfConversations({}, context()).isEmpty());
}

// ---------------------------------------------------------------- forgetting side data

TEST_F(LiveSessionsTest, ForgettingAnEmptySetTouchesNothing)
{
    const auto conversation = addConversation(QStringLiteral("Stays"));
    ChatSession *session = openSession(conversation);
    UserDefaults::standard().set(QLatin1String(ComposerDrafts::kDefaultsKey),
                                 DefaultsDictionary{{upper(conversation->id()), QStringLiteral("draft")}});

    // The empty set has to return before it reaches any part: no call to the index, no journal
    // entry, and the session and the draft stay as they were.
    forgetConversationSideData({}, context());

    EXPECT_TRUE(index->forgotten.isEmpty());
    EXPECT_TRUE(journal->entries.isEmpty());
    EXPECT_FALSE(session->disposed());
    EXPECT_EQ(UserDefaults::standard().dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey))->size(), 1);
}

TEST_F(LiveSessionsTest, ForgettingConversationsClearsEveryPieceOfTheirSideData)
{
    // Each kind of side data is set up twice, for the deleted and for the kept conversation, so
    // forgetting too much fails just as forgetting too little does.
    const auto gone = addConversation(QStringLiteral("Deleted"));
    const auto kept = addConversation(QStringLiteral("Kept"));
    addAnswer(gone, QStringLiteral("srv-gone"));
    ChatSession *session = openSession(gone);
    ChatSession *keptSession = openSession(kept);

    // Starts as true so that the check fails if the index is never told. Only a call made while
    // the session is still running sets it to false.
    bool disposedWhenIndexTold = true;
    index->onForget = [&] { disposedWhenIndexTold = session->disposed(); };

    // Transcription jobs of both conversations, with cached transcripts.
    auto job = [](const QString &local, const QUuid &conversation, const QString &jobId) {
        TranscriptionJob j;
        j.localKey = local;
        j.clientJobId = local + QStringLiteral("-client");
        j.jobId = jobId;
        j.conversationID = conversation;
        j.name = local + QStringLiteral(".m4a");
        j.startedAt = kNow.addSecs(-60);
        return j;
    };
    const TranscriptionJob goneJob = job(QStringLiteral("rec1"), gone->id(), QStringLiteral("job-gone"));
    const TranscriptionJob keptJob = job(QStringLiteral("rec2"), kept->id(), QStringLiteral("job-kept"));
    // Jobs are stored under their own key, and the cached transcript below uses the same key. Both
    // have to go together.
    TranscriptionJob::saveAll({{goneJob.key(), goneJob}, {keptJob.key(), keptJob}});
    ASSERT_TRUE(AT::writeCachedText(goneJob.key(), QStringLiteral("hello")));
    ASSERT_TRUE(AT::writeCachedText(keptJob.key(), QStringLiteral("world")));

    // Delivered results: one of the deleted conversation, one of the kept one,
    // and one whose key merely contains the deleted id without the "|".
    const double at = double(kNow.toSecsSinceEpoch() - 60);
    const DefaultsDictionary entry{{QStringLiteral("at"), at}, {QStringLiteral("outcome"), QStringLiteral("delivered")}};
    // A delivered key ends in "|" and the conversation's id. The third key ends in the same id but
    // has no "|", so a match on the id alone would wrongly remove it.
    const QString goneKey = QStringLiteral("a|") + upper(gone->id());
    const QString keptKey = QStringLiteral("b|") + upper(kept->id());
    const QString lookalikeKey = QStringLiteral("c") + upper(gone->id());
    AT::saveDelivered({{goneKey, entry}, {keptKey, entry}, {lookalikeKey, entry}});

    UserDefaults::standard().set(QLatin1String(ComposerDrafts::kDefaultsKey),
                                 DefaultsDictionary{{upper(gone->id()), QStringLiteral("half a thought")},
                                                    {upper(kept->id()), QStringLiteral("keep me")}});
    // The conversation about to be forgotten is also the one stored as current, so that entry has
    // to be cleared too.
    CurrentConversation::store(gone->id());

    forgetConversationSideData({gone->id()}, context());

    // The index first, before any session stopped; then the hubs and the tray.
    ASSERT_EQ(index->forgotten.size(), 1);
    EXPECT_EQ(index->forgotten.first(), QSet<QUuid>{gone->id()});
    EXPECT_FALSE(disposedWhenIndexTold);
    // The comparison is exact: the four calls come in this order, once each, and the kept
    // conversation appears in none.
    EXPECT_EQ(journal->entries, (QStringList{QStringLiteral("index"), QStringLiteral("meeting ") + upper(gone->id()),
                                             QStringLiteral("hub ") + upper(gone->id()),
                                             QStringLiteral("tray ") + upper(gone->id())}));
    EXPECT_TRUE(session->disposed());
    EXPECT_FALSE(keptSession->disposed());

    // Transcription jobs and cached transcripts of the deleted conversation only.
    const auto jobs = TranscriptionJob::loadAll();
    EXPECT_FALSE(jobs.contains(goneJob.key()));
    EXPECT_TRUE(jobs.contains(keptJob.key()));
    EXPECT_FALSE(AT::readCachedText(goneJob.key()).has_value());
    EXPECT_EQ(AT::readCachedText(keptJob.key()), QStringLiteral("world"));
    // The job of the deleted conversation is acknowledged as well as removed. The kept job is not.
    EXPECT_EQ(ackedJobIds, QStringList{QStringLiteral("job-gone")});

    const auto delivered = AT::loadDelivered();
    EXPECT_FALSE(delivered.contains(goneKey));
    EXPECT_TRUE(delivered.contains(keptKey));
    EXPECT_TRUE(delivered.contains(lookalikeKey));

    const auto drafts = UserDefaults::standard().dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey));
    ASSERT_TRUE(drafts);
    EXPECT_EQ(drafts->keys(), QStringList{upper(kept->id())});
    // The entry itself is gone, not just set to an empty value.
    EXPECT_FALSE(UserDefaults::standard().contains(QLatin1String(CurrentConversation::kDefaultsKey)));

    // The request goes out on its own after the call returns, so the test has to wait for it.
    ASSERT_TRUE(fake.waitForRequests("POST", "/v1/messages/ack-batch", 1));
    EXPECT_EQ(ackedAnswerIds(), QStringList{QStringLiteral("srv-gone")});
}

TEST_F(LiveSessionsTest, CurrentConversationOfAnotherChatStays)
{
    const auto gone = addConversation(QStringLiteral("Deleted"));
    const auto current = addConversation(QStringLiteral("Open"));
    // The current conversation is a different one here, so forgetting the other must leave the
    // entry alone.
    CurrentConversation::store(current->id());

    forgetConversationSideData({gone->id()}, context());

    EXPECT_EQ(UserDefaults::standard().stringValue(QLatin1String(CurrentConversation::kDefaultsKey)),
              upper(current->id()));
}

TEST_F(LiveSessionsTest, ForgettingEveryConversationTakesStoredAndLiveOnes)
{
    const auto a = addConversation(QStringLiteral("A"));
    const auto b = addConversation(QStringLiteral("B"));
    // A conversation that only a live session knows (never saved in this store).
    auto loose = Conversation::create(QStringLiteral("Loose"), QUuid::createUuid(), [] { return kNow; });
    // This conversation was never inserted into the store, so the only way to find it is through
    // its live session.
    ChatSession *looseSession = openSession(loose);
    ChatSession *aSession = openSession(a);

    ChatSession::forgetAllConversations(context());

    // The ids from the store and from the registry are joined into one set and passed on in a
    // single call. A has both a row and a session but counts once.
    ASSERT_EQ(index->forgotten.size(), 1);
    EXPECT_EQ(index->forgotten.first(), (QSet<QUuid>{a->id(), b->id(), loose->id()}));
    EXPECT_TRUE(looseSession->disposed());
    EXPECT_TRUE(aSession->disposed());
    EXPECT_TRUE(ChatSession::liveSessionRegistry().isEmpty());
}

// ---------------------------------------------------------------- the launch clean-up

TEST_F(LiveSessionsTest, LaunchCleanUpForgetsTheSideDataOfExpiredConversations)
{
    // Connects the store's clean-up to the forgetting of side data. TearDown resets the hooks, so
    // other tests run without them.
    LiveSessions::installStoreContainerHooks();
    const auto expired = addConversation(QStringLiteral("Old"));
    // Expired one day before the time the clean-up is given. The other conversation keeps the
    // expiry it was created with.
    expired->setExpiresAt(kNow.addDays(-1));
    const auto fresh = addConversation(QStringLiteral("New"));
    context().save();
    UserDefaults::standard().set(QLatin1String(ComposerDrafts::kDefaultsKey),
                                 DefaultsDictionary{{upper(expired->id()), QStringLiteral("x")},
                                                    {upper(fresh->id()), QStringLiteral("y")},
                                                    {upper(QUuid::createUuid()), QStringLiteral("z")}});
    // Copied beforehand, because the clean-up is about to delete the conversation it belongs to.
    const QUuid expiredId = expired->id();

    StoreContainer::pruneExpiredConversations(context(), container, [] { return kNow; });
    // Run before the checks so that work the clean-up may leave to the event loop is finished too.
    drainEvents();

    ASSERT_EQ(index->forgotten.size(), 1);
    EXPECT_EQ(index->forgotten.first(), QSet<QUuid>{expiredId});
    const auto drafts = UserDefaults::standard().dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey));
    ASSERT_TRUE(drafts);
    // The draft under the random id goes as well, as no conversation has that id. Only the draft
    // of the conversation that is still stored remains.
    EXPECT_EQ(drafts->keys(), QStringList{upper(fresh->id())});
}

TEST_F(LiveSessionsTest, LaunchCleanUpWaitsWhileTheChatIndexIsInert)
{
    LiveSessions::installStoreContainerHooks();
    // An inert index holds up the whole clean-up, not just its own part of it.
    index->inert = true;
    const auto expired = addConversation(QStringLiteral("Old"));
    expired->setExpiresAt(kNow.addDays(-1));
    context().save();

    StoreContainer::pruneExpiredConversations(context(), container, [] { return kNow; });

    EXPECT_TRUE(index->forgotten.isEmpty());
    // The expired conversation is still stored, so its id remains known and a later clean-up can
    // handle the row and its side data together.
    EXPECT_EQ(context().fetchCount(FetchDescriptor<Conversation>()), 1);
}

}  // namespace LiveSessionsTests
