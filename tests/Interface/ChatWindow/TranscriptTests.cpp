// The message list of a chat view (rows, errand turns, thinking wave, row
// callbacks) and its follow wiring (which scroll each trigger makes).
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"
#include "tests/support/ModelTester.h"

#include <gtest/gtest.h>

namespace TranscriptTests {

namespace {

using ClientTest::drainEvents;

struct Scroll
{
    QString identity;
    ScrollEdge edge;
    bool animated;
    bool operator==(const Scroll &) const = default;
};

class RecordingScroll : public TranscriptScrollProxy
{
public:
    void scrollTo(const QString &identity, ScrollEdge edge, bool animated) override
    {
        scrolls.append({identity, edge, animated});
    }
    QList<Scroll> scrolls;
};

// Whatever lists of messages follow one another, after each sync the rows
// are exactly those messages in order, a message that stays keeps its row
// object, each row's kind and latest-question mark follow its message, and
// every insert, move, removal and data change is one the views can follow.
// A list that names a message twice is shown as it is, and leaves no row
// behind when it no longer does.
TEST(TranscriptRowListSync, RowsAreTheMessagesAfterEverySyncAndKeepTheirObjects)
{
    QList<std::shared_ptr<Message>> pool;
    for (int i = 0; i < 5; ++i)
        pool.append(Message::create(QString::fromLatin1(i % 2 ? Message::kRoleAssistant : Message::kRoleUser),
                                    QStringLiteral("message %1").arg(i), MessageStatus::Done));
    struct Step
    {
        QList<int> messages;
        int latest = -1;    // the latest question (an answer's id is never marked)
        int errandTurn = -1; // the answer that belongs to an errand
    };
    const QList<Step> sequence{
        {{0, 1, 2}, 2, -1},    {{2, 0, 1}, 0, 1},     {{1, 3, 2, 0}, 2, 1}, {{4}, -1, -1},
        {{}, -1, -1},          {{0, 1, 2, 3, 4}, 4, 3}, {{4, 3, 2, 1, 0}, 1, 3}, {{1, 0, 4, 2, 3}, 2, -1},
        {{0, 0, 1}, 0, 1},     {{0}, 0, -1},          {{1, 1, 1}, -1, 1},   {{2, 1}, 2, -1},
        {{}, -1, -1},
    };
    TranscriptRowList rows([](const std::shared_ptr<Message> &message, QObject *parent) {
        return new MessageRowModel(message, MessageRowCallbacks{}, parent);
    });
    OruTest::ModelTester checked(&rows);
    QHash<QUuid, MessageRowModel *> before;
    for (qsizetype at = 0; at < sequence.size(); ++at) {
        SCOPED_TRACE("sync " + std::to_string(at));
        const Step &step = sequence[at];
        QList<std::shared_ptr<Message>> messages;
        for (int i : step.messages)
            messages.append(pool[i]);
        for (int i = 0; i < pool.size(); ++i)
            pool[i]->setTaskId(i == step.errandTurn ? std::optional<QString>(QStringLiteral("errand-1")) : std::nullopt);
        const std::optional<QUuid> latest = step.latest >= 0 ? std::optional<QUuid>(pool[step.latest]->id()) : std::nullopt;
        rows.sync(messages, latest);

        ASSERT_EQ(rows.count(), messages.size());
        ASSERT_EQ(rows.rowCount(), messages.size());
        QHash<QUuid, MessageRowModel *> now;
        for (int i = 0; i < rows.count(); ++i) {
            const int which = step.messages[i];
            MessageRowModel *row = rows.rowAt(i);
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->message(), pool[which]) << "row " << i;
            const QModelIndex index = rows.index(i);
            EXPECT_EQ(rows.data(index, TranscriptRowList::KindRole).toString(),
                      QLatin1String(which == step.errandTurn ? "errandTurn" : "row"))
                << "row " << i;
            EXPECT_EQ(rows.data(index, TranscriptRowList::LatestQuestionRole).toBool(),
                      which == step.latest && which % 2 == 0)
                << "row " << i;
            EXPECT_EQ(rows.indexOfIdentity(transcriptRowIdentity(pool[which]->id())), step.messages.indexOf(which));
            if (now.contains(pool[which]->id()))
                continue; // a repeated message gets a row of its own
            now.insert(pool[which]->id(), row);
            if (before.contains(pool[which]->id())) {
                EXPECT_EQ(row, before.value(pool[which]->id())) << "row " << i << " was made again";
            }
        }
        before = now;
    }
}

// A row's object is made only when the view (or a caller) first asks for
// it, once, for the message at that place: a long conversation opened makes
// objects for the rows it shows, not for all its messages. Rows moved,
// removed or added by later syncs keep that: a row made stays the same
// object, and one asked for after its message moved is made for that
// message.
TEST(TranscriptRowListSync, RowObjectsAreMadeWhenFirstAskedFor)
{
    constexpr int kMessages = 200;
    QList<std::shared_ptr<Message>> pool;
    for (int i = 0; i < kMessages + 1; ++i)
        pool.append(Message::create(QString::fromLatin1(i % 2 ? Message::kRoleAssistant : Message::kRoleUser),
                                    QStringLiteral("message %1").arg(i), MessageStatus::Done));
    QList<std::shared_ptr<Message>> madeFor;
    TranscriptRowList rows([&madeFor](const std::shared_ptr<Message> &message, QObject *parent) {
        madeFor.append(message);
        return new MessageRowModel(message, MessageRowCallbacks{}, parent);
    });
    const auto rowRole = [&rows](int i) {
        return rows.data(rows.index(i), TranscriptRowList::RowRole).value<MessageRowModel *>();
    };

    rows.sync(pool.mid(0, kMessages), pool[kMessages - 2]->id());
    ASSERT_EQ(rows.count(), kMessages);
    EXPECT_TRUE(madeFor.isEmpty()) << "rows were made before any was asked for";
    // What the list tells of a row without its object makes none.
    for (int i = 0; i < rows.count(); ++i) {
        (void)rows.data(rows.index(i), TranscriptRowList::KindRole);
        (void)rows.data(rows.index(i), TranscriptRowList::IdentityRole);
        (void)rows.data(rows.index(i), TranscriptRowList::LatestQuestionRole);
    }
    EXPECT_EQ(rows.indexOfIdentity(transcriptRowIdentity(pool[10]->id())), 10);
    EXPECT_TRUE(madeFor.isEmpty());

    // The view shows the end: the last rows are made, each once.
    MessageRowModel *last = rowRole(kMessages - 1);
    MessageRowModel *beforeLast = rowRole(kMessages - 2);
    ASSERT_NE(last, nullptr);
    ASSERT_NE(beforeLast, nullptr);
    EXPECT_EQ(rowRole(kMessages - 1), last);
    EXPECT_EQ(rows.rowAt(kMessages - 1), last);
    EXPECT_EQ(last->message(), pool[kMessages - 1]);
    EXPECT_EQ(beforeLast->message(), pool[kMessages - 2]);
    EXPECT_EQ(madeFor, (QList<std::shared_ptr<Message>>{pool[kMessages - 1], pool[kMessages - 2]}));

    // The first message goes, a new one comes, the second and third swap.
    QList<std::shared_ptr<Message>> next = pool.mid(1, kMessages - 1);
    next.swapItemsAt(0, 1);
    next.append(pool[kMessages]);
    rows.sync(next, std::nullopt);
    ASSERT_EQ(rows.count(), kMessages);
    EXPECT_EQ(madeFor.size(), 2) << "a sync made rows nobody asked for";
    EXPECT_EQ(rowRole(kMessages - 2), last);
    EXPECT_EQ(rowRole(kMessages - 3), beforeLast);
    for (int i : {0, 1, kMessages - 1}) {
        MessageRowModel *row = rows.rowAt(i);
        ASSERT_NE(row, nullptr) << "row " << i;
        EXPECT_EQ(row->message(), next[i]) << "row " << i;
    }
    EXPECT_EQ(madeFor.size(), 5);
}

// A row is found by its own name only: the same id written otherwise (in
// capitals, in braces, cut short), the end marker's name, or the name of a
// message not in the list find no row.
TEST(TranscriptRowListSync, OnlyARowsOwnNameFindsIt)
{
    QList<std::shared_ptr<Message>> pool;
    for (int i = 0; i < 4; ++i)
        pool.append(Message::create(QString::fromLatin1(i % 2 ? Message::kRoleAssistant : Message::kRoleUser),
                                    QStringLiteral("message %1").arg(i), MessageStatus::Done));
    TranscriptRowList rows([](const std::shared_ptr<Message> &message, QObject *parent) {
        return new MessageRowModel(message, MessageRowCallbacks{}, parent);
    });
    rows.sync(pool.mid(0, 3), std::nullopt);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(rows.indexOfIdentity(transcriptRowIdentity(pool[i]->id())), i);
    const QString name = transcriptRowIdentity(pool[1]->id());
    const struct
    {
        const char *what;
        QString identity;
    } strangers[] = {
        {"capitals", name.toUpper()},
        {"braces", QLatin1Char('{') + name + QLatin1Char('}')},
        {"cut short", name.left(name.size() - 1)},
        {"a space after", name + QLatin1Char(' ')},
        {"the end marker", QString::fromLatin1(kTranscriptEndIdentity)},
        {"empty", QString()},
        {"the null id", transcriptRowIdentity(QUuid())},
        {"a message not in the list", transcriptRowIdentity(pool[3]->id())},
    };
    for (const auto &stranger : strangers) {
        SCOPED_TRACE(stranger.what);
        EXPECT_NE(stranger.identity, name);
        EXPECT_EQ(rows.indexOfIdentity(stranger.identity), -1);
    }
}

// New messages that follow each other enter the list as one insertion (a
// conversation opened is one change for the list, not one per message);
// new messages apart from each other are an insertion each, and the rows
// kept keep their objects.
TEST(TranscriptRowListSync, NewMessagesThatFollowEachOtherAreOneInsertion)
{
    QList<std::shared_ptr<Message>> pool;
    for (int i = 0; i < 8; ++i)
        pool.append(Message::create(QString::fromLatin1(i % 2 ? Message::kRoleAssistant : Message::kRoleUser),
                                    QStringLiteral("message %1").arg(i), MessageStatus::Done));
    using Range = std::pair<int, int>;
    const struct
    {
        const char *name;
        QList<int> before;
        QList<int> after;
        QList<Range> inserted;
    } cases[] = {
        {"an opened conversation", {}, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 7}}},
        {"older messages above", {5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}, {{0, 4}}},
        {"newer messages below", {0, 1}, {0, 1, 2, 3}, {{2, 3}}},
        {"new messages apart", {1, 3}, {0, 1, 2, 3, 4}, {{0, 0}, {2, 2}, {4, 4}}},
        {"a message repeated among new ones", {}, {0, 1, 0, 2}, {{0, 3}}},
        {"kept rows moved, new ones between", {4, 5}, {5, 0, 1, 4, 2}, {{1, 2}, {4, 4}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TranscriptRowList rows([](const std::shared_ptr<Message> &message, QObject *parent) {
            return new MessageRowModel(message, MessageRowCallbacks{}, parent);
        });
        OruTest::ModelTester checked(&rows);
        const auto listOf = [&pool](const QList<int> &which) {
            QList<std::shared_ptr<Message>> messages;
            for (int i : which)
                messages.append(pool[i]);
            return messages;
        };
        rows.sync(listOf(c.before), std::nullopt);
        QHash<QUuid, MessageRowModel *> kept;
        for (int i = 0; i < rows.count(); ++i)
            kept.insert(rows.rowAt(i)->message()->id(), rows.rowAt(i));
        QList<Range> inserted;
        QObject::connect(&rows, &QAbstractItemModel::rowsInserted,
                         [&inserted](const QModelIndex &, int first, int last) { inserted.append({first, last}); });
        rows.sync(listOf(c.after), std::nullopt);

        EXPECT_EQ(inserted, c.inserted);
        ASSERT_EQ(rows.count(), c.after.size());
        for (int i = 0; i < rows.count(); ++i) {
            EXPECT_EQ(rows.rowAt(i)->message(), pool[c.after[i]]) << "row " << i;
            if (const auto found = kept.constFind(pool[c.after[i]]->id()); found != kept.constEnd()) {
                EXPECT_EQ(rows.rowAt(i), found.value()) << "row " << i << " was made again";
            }
        }
    }
}

class TranscriptTest : public ChatViewTest::Fixture
{
protected:
    // A view with its session, its scrolls recorded and the session's first
    // look at the messages already taken.
    std::unique_ptr<ChatViewModel> viewWithSession()
    {
        auto view = makeView();
        view->transcript()->setScrollProxy(scroll);
        view->setSession(std::make_unique<ChatSession>(conversation, context()));
        return view;
    }
    static QString identity(const std::shared_ptr<Message> &message) { return transcriptRowIdentity(message->id()); }
    static Scroll endAtBottom(bool animated = false) { return {QStringLiteral("end"), ScrollEdge::bottom, animated}; }
    static Scroll atTop(const std::shared_ptr<Message> &message) { return {identity(message), ScrollEdge::top, false}; }

    std::shared_ptr<RecordingScroll> scroll = std::make_shared<RecordingScroll>();
};

TEST_F(TranscriptTest, RowsFollowTheMessagesAndKeepTheirObjects)
{
    const auto question = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    auto view = viewWithSession();
    TranscriptRowList &rows = *view->transcript()->rows();
    OruTest::ModelTester checked(&rows);
    ASSERT_EQ(rows.count(), 2);
    MessageRowModel *answerRow = rows.rowAt(1);
    ASSERT_NE(answerRow, nullptr);
    EXPECT_EQ(answerRow->message(), answer);
    EXPECT_EQ(rows.indexOfIdentity(identity(answer)), 1);

    // The answer streams: every save announces a new revision; the row stays.
    for (int i = 0; i < 5; ++i) {
        answer->setContent(answer->content() + QStringLiteral(" more"));
        view->session()->saveChanges();
        EXPECT_EQ(rows.rowAt(1), answerRow);
    }
    const auto next = addMessage(QStringLiteral("user"), QStringLiteral("done"), 0);
    view->session()->saveChanges();
    ASSERT_EQ(rows.count(), 3);
    EXPECT_EQ(rows.rowAt(1), answerRow);
    EXPECT_EQ(rows.rowAt(2)->message(), next);

    context().remove(question);
    view->session()->saveChanges();
    ASSERT_EQ(rows.count(), 2);
    EXPECT_EQ(rows.rowAt(0), answerRow);
}

TEST_F(TranscriptTest, ErrandAnswersAreErrandTurnsAndOnlyTheLatestQuestionReportsItsEdge)
{
    const auto older = addMessage(QStringLiteral("user"), QStringLiteral("done"), 50);
    const auto errandAnswer = addMessage(QStringLiteral("assistant"), QStringLiteral("thinking"), 40);
    errandAnswer->setTaskId(QStringLiteral("errand-1"));
    const auto latest = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    latest->setTaskId(QStringLiteral("errand-1")); // a question is never an errand turn
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    context().save();
    auto view = viewWithSession();
    TranscriptRowList &rows = *view->transcript()->rows();
    ASSERT_EQ(rows.count(), 4);
    const QStringList kinds{rows.kindAt(0), rows.kindAt(1), rows.kindAt(2), rows.kindAt(3)};
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("row"), QStringLiteral("errandTurn"), QStringLiteral("row"),
                                  QStringLiteral("row")}));
    QList<bool> reports;
    for (int i = 0; i < rows.count(); ++i)
        reports.append(rows.data(rows.index(i), TranscriptRowList::LatestQuestionRole).toBool());
    EXPECT_EQ(reports, (QList<bool>{false, false, true, false}));

    view->transcript()->addCredits();
    EXPECT_TRUE(view->outOfCredit());
}

TEST_F(TranscriptTest, ThinkingWaveShowsWhileAnAnswerIsAwaitedAndNotYetStreaming)
{
    struct Case
    {
        const char *name;
        bool awaiting;
        std::optional<QString> lastStatus; // none: no messages
        bool wave;
    };
    const Case cases[] = {
        {"awaited, no messages", true, std::nullopt, true},
        {"awaited, question last", true, QStringLiteral("done"), true},
        {"awaited, answer streaming", true, QStringLiteral("streaming"), false},
        {"awaited, unknown status", true, QStringLiteral("pondering"), true},
        {"not awaited", false, QStringLiteral("done"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        context().removeAll<Message>(Message::Key::conversation == conversation);
        context().save();
        std::shared_ptr<Message> last;
        if (c.lastStatus)
            last = addMessage(QStringLiteral("user"), QStringLiteral("done"), 10);
        auto view = viewWithSession();
        // The status is set once the session has looked at its messages on opening.
        if (last) {
            last->setStatusRaw(*c.lastStatus);
            view->session()->saveChanges();
        }
        view->session()->setAwaitingStart(c.awaiting);
        EXPECT_EQ(view->transcript()->showsThinkingWave(), c.wave);
        view->session()->setAwaitingStart(false);
    }
    auto view = makeView();
    EXPECT_FALSE(view->transcript()->showsThinkingWave());
}

TEST_F(TranscriptTest, RowActions)
{
    const auto question = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30, QStringLiteral("What time?"));
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);

    // Without a session only editing the question does anything.
    auto bare = makeView();
    bare->setDraft(QStringLiteral("something else"));
    bare->transcript()->performRowAction(answer, MessageAction::continueAnswer);
    bare->transcript()->performRowAction(question, MessageAction::editQuestion);
    EXPECT_EQ(bare->draft(), QStringLiteral("What time?"));
    EXPECT_TRUE(bare->composerFocused());
    EXPECT_FALSE(OruTest::run(bare->transcript()->rateAnswer(answer, QStringLiteral("up"))));
    EXPECT_FALSE(OruTest::run(bare->transcript()->reportAnswer(answer, 0, QString())));

    // Keep going while an answer is awaited sends nothing, and never later either.
    const auto chat = startReply();
    auto view = viewWithSession();
    view->session()->setAwaitingStart(true);
    view->transcript()->performRowAction(answer, MessageAction::continueAnswer);
    view->session()->setAwaitingStart(false);
    drainEvents();
    EXPECT_EQ(stored().size(), 2);

    // Nor while, offline, the only streaming answer waits to reconnect (a typed question would queue then).
    ContinuityHub::shared().setOnline(false);
    answer->setStatusRaw(QStringLiteral("streaming"));
    answer->setResearchStatus(QString::fromUtf16(ChatSession::kReconnectingText));
    view->session()->saveChanges();
    ASSERT_TRUE(view->session()->isOnlyReconnecting());
    view->transcript()->performRowAction(answer, MessageAction::continueAnswer);
    drainEvents();
    EXPECT_EQ(stored().size(), 2);
    EXPECT_EQ(chat.hits(), 0);
    ContinuityHub::shared().setOnline(true);
    answer->setStatusRaw(QStringLiteral("done"));
    view->session()->saveChanges();
}

TEST_F(TranscriptTest, KeepGoingSendsTheContinueTextWhenNothingStreams)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    fake.on("POST", "/v1/chat", FakeService::Reply::hang());
    auto view = viewWithSession();
    view->transcript()->performRowAction(answer, MessageAction::continueAnswer);
    const auto all = stored();
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all.at(2)->content(), QString::fromUtf16(ChatSession::kContinueText));
    view->session()->stopAnswering();
}

TEST_F(TranscriptTest, RatingGoesThroughTheSession)
{
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    answer->setServerId(QStringLiteral("srv-1"));
    context().save();
    auto view = viewWithSession();
    auto *row = view->transcript()->rows()->rowAt(0);
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(OruTest::run(row->callbacks().onFeedback(QStringLiteral("up"))));
    EXPECT_EQ(answer->rating(), QStringLiteral("up"));
}

// ---------------------------------------------------------------- follow wiring

TEST_F(TranscriptTest, OpeningWithFinishedMessagesRevealsTheEndOnce)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    auto view = viewWithSession();
    view->transcript()->followOpening();
    ASSERT_FALSE(scroll->scrolls.isEmpty());
    EXPECT_EQ(scroll->scrolls.first(), endAtBottom());
    EXPECT_EQ(view->follower()->mode(), FollowState::Mode::pinned);
    EXPECT_TRUE(view->follower()->hasOpened());
    view->follower()->stopReveal();
    const auto made = scroll->scrolls.size();
    view->transcript()->followOpening();
    EXPECT_EQ(scroll->scrolls.size(), made);
}

TEST_F(TranscriptTest, OpeningWhileAnAnswerIsOnItsWayLiftsTheQuestion)
{
    const auto question = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    auto view = viewWithSession();
    view->session()->setAwaitingStart(true);
    view->transcript()->followOpening();
    EXPECT_EQ(view->follower()->mode(), FollowState::Mode::raising);
    EXPECT_EQ(scroll->scrolls, QList<Scroll>{atTop(question)});
    EXPECT_FALSE(view->transcript()->showsJumpButton());
    view->session()->setAwaitingStart(false);
}

TEST_F(TranscriptTest, PendingFocusLandsOnItsMessageOrWaitsForTheMessages)
{
    // No messages yet: the focus waits.
    const QUuid wanted = QUuid::createUuid();
    ChatViewModel::pendingFocus() = wanted;
    {
        auto view = viewWithSession();
        view->transcript()->followOpening();
        EXPECT_EQ(ChatViewModel::pendingFocus(), wanted);
        EXPECT_TRUE(scroll->scrolls.isEmpty());
    }
    const auto first = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 10);

    // A message that is there: shown at the top, held.
    ChatViewModel::pendingFocus() = first->id();
    auto view = viewWithSession();
    view->transcript()->followOpening();
    EXPECT_FALSE(ChatViewModel::pendingFocus().has_value());
    EXPECT_EQ(scroll->scrolls, QList<Scroll>{atTop(first)});
    EXPECT_EQ(view->follower()->mode(), FollowState::Mode::held);

    // One that is not there is dropped and the opening goes on as usual.
    ChatViewModel::pendingFocus() = wanted;
    auto other = viewWithSession();
    other->transcript()->followOpening();
    EXPECT_FALSE(ChatViewModel::pendingFocus().has_value());
    EXPECT_TRUE(other->follower()->hasOpened());
}

TEST_F(TranscriptTest, NewQuestionIsRaisedAndGrowthFollowsTheMode)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    auto view = viewWithSession();
    drainEvents(); // the first look: the opening
    view->follower()->stopReveal();
    scroll->scrolls.clear();

    const auto asked = addMessage(QStringLiteral("user"), QStringLiteral("done"), 0);
    view->session()->saveChanges();
    drainEvents();
    EXPECT_EQ(view->follower()->mode(), FollowState::Mode::raising);
    ASSERT_FALSE(scroll->scrolls.isEmpty());
    EXPECT_EQ(scroll->scrolls.first(), atTop(asked));
    EXPECT_FALSE(view->transcript()->showsJumpButton());

    // While raising, growth lifts the question again; once pinned it keeps the end in view at once.
    scroll->scrolls.clear();
    view->transcript()->followDisplayGrowth();
    EXPECT_EQ(scroll->scrolls, QList<Scroll>{atTop(asked)});
    view->follower()->handle(FollowEvent::jumpTapped);
    scroll->scrolls.clear();
    view->transcript()->followDisplayGrowth();
    EXPECT_EQ(scroll->scrolls, QList<Scroll>{endAtBottom()});
}

TEST_F(TranscriptTest, ChangeTriggersSkipTheStartingValuesAndAStreamingStatus)
{
    auto view = makeView();
    view->transcript()->setScrollProxy(scroll);
    drainEvents();
    EXPECT_TRUE(scroll->scrolls.isEmpty());

    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    const auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    view->setSession(std::make_unique<ChatSession>(conversation, context()));
    view->transcript()->checkChangesNow(); // the first question: the opening
    view->follower()->stopReveal();
    scroll->scrolls.clear();

    // A streaming last message is left to the growth handler.
    answer->setStatusRaw(QStringLiteral("streaming"));
    view->session()->saveChanges();
    view->transcript()->checkChangesNow();
    EXPECT_TRUE(scroll->scrolls.isEmpty());

    // The answer ends: pinned, so the end is revealed.
    answer->setStatusRaw(QStringLiteral("done"));
    view->session()->saveChanges();
    view->transcript()->checkChangesNow();
    EXPECT_EQ(scroll->scrolls, QList<Scroll>{endAtBottom()});
}

TEST_F(TranscriptTest, ErrandProgressRevealsWhilePinned)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    auto view = viewWithSession();
    drainEvents();
    view->follower()->stopReveal();
    scroll->scrolls.clear();
    errands->task = errand(TaskStatus::running);
    errands->task->steps.append(TaskStep());
    ChatErrandsNotice::shared().announce();
    EXPECT_EQ(view->errandProgress(), 1);
    drainEvents();
    ASSERT_FALSE(scroll->scrolls.isEmpty());
    EXPECT_EQ(scroll->scrolls.first(), endAtBottom());
}

TEST_F(TranscriptTest, JumpPinsAndRevealsWithAnimation)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    auto view = viewWithSession();
    view->follower()->handle(FollowEvent::userScrolledAway);
    EXPECT_TRUE(view->transcript()->showsJumpButton());
    view->transcript()->jumpToLatest();
    EXPECT_EQ(view->follower()->mode(), FollowState::Mode::pinned);
    ASSERT_FALSE(scroll->scrolls.isEmpty());
    EXPECT_EQ(scroll->scrolls.first(), endAtBottom(true));
    EXPECT_TRUE(view->follower()->steering());
}

} // namespace

}  // namespace TranscriptTests
