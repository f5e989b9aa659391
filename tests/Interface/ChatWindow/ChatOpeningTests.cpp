// Opening and closing a chat view: the session and its handlers, consent,
// the draft and its hand-overs, the tray, the balance, transcript saves and
// the close work.
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ChatOpeningTests {

namespace {

using ClientTest::drainEvents;
using ClientTest::spinUntil;

// Opens and closes chat views over the fixture's defaults, tray and fake service, and checks what
// each step leaves behind. The open work makes the session with its handlers, asks for consent,
// restores the draft, takes over what the tray held, focuses the composer, applies a pending text
// and last reads the balance from /v1/me. A test therefore scripts that reply, and sets up stored
// drafts, held notes or a pending text, before it calls openView. Closing, or destroying the view,
// takes the tray's sink away and ends what is still running.
class ChatOpeningTest : public ChatViewTest::Fixture
{
protected:
    // Replaces the whole dictionary of drafts, so drafts from an earlier round of a loop do not
    // linger.
    void storeDrafts(const DefaultsDictionary &drafts)
    {
        defaults.set(QLatin1String(ComposerDrafts::kDefaultsKey), DefaultsValue(drafts));
    }
    // Reads the defaults themselves, not the draft store, so text still held in memory does not
    // show. No dictionary and no entry for this chat both give nullopt, which keeps "not stored"
    // apart from a stored empty text.
    std::optional<QString> storedDraftText()
    {
        const auto drafts = defaults.dictionaryValue(QLatin1String(ComposerDrafts::kDefaultsKey));
        if (!drafts || !drafts->contains(ComposerDrafts::keyFor(conversation->id())))
            return std::nullopt;
        return drafts->value(ComposerDrafts::keyFor(conversation->id())).toString();
    }
};

TEST_F(ChatOpeningTest, OpenWorkMakesTheSessionWithTheWindowsHandlersAndReadsTheBalance)
{
    // Kept so that the requests can be counted: opening must ask for the balance once.
    const auto usage = balanceReply(4'250'000);
    auto view = makeView();
    ASSERT_EQ(view->session(), nullptr);
    openView(*view);
    ChatSession *session = view->session();
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(view->composerFocused());
    EXPECT_EQ(view->balanceMicro(), 4'250'000);
    EXPECT_EQ(usage.hits(), 1);
    EXPECT_TRUE(tray.hasSink(conversation->id()));
    ASSERT_TRUE(view->opening()->tray());
    EXPECT_EQ(view->opening()->tray()->conversation, conversation->id());

    // The session's handlers are called by hand from here on, as if the session had met each
    // event, and the effect is read from the view.
    session->onQuotaExhausted();
    EXPECT_TRUE(view->outOfCredit());
    session->onAIDataConsentRequired();
    EXPECT_TRUE(view->showAIConsent());
    session->onAttachmentRetryRequired(QStringLiteral("Plan.pdf"));
    EXPECT_EQ(view->workspaceErrorOrEmpty(),
              QStringLiteral("O.ru does not keep the private contents of Plan.pdf. Attach it again before "
                             "regenerating this answer."));
    session->onCarriedPictureLost();
    EXPECT_EQ(view->workspaceErrorOrEmpty(),
              QStringLiteral("O.ru is no longer holding that picture — it lives only while the app is open. "
                             "Attach it again to ask about it."));
    // Only checked for being set here; the balance tests below run it.
    ASSERT_TRUE(session->onUsageSettled);
    ASSERT_TRUE(session->remoteContextProvider);
}

// A session made ahead of the open work (before the view's items exist) has
// the same handlers, brings the transcript its rows, and does none of the
// open work's other steps; the open work then keeps it rather than making
// another. A closed view, or one whose open work began, gets none made ahead.
TEST_F(ChatOpeningTest, SessionMadeAheadCarriesTheHandlersAndTheOpenWorkKeepsIt)
{
    balanceReply(9);
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30, QStringLiteral("question"));
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20, QStringLiteral("answer"));

    auto view = makeView();
    view->opening()->prepareSession();
    ChatSession *ahead = view->session();
    ASSERT_NE(ahead, nullptr);
    EXPECT_EQ(view->transcript()->rows()->count(), 2) << "the rows are there before any item is made";
    EXPECT_FALSE(view->opening()->isOpening());
    EXPECT_FALSE(tray.hasSink(conversation->id())) << "the tray waits for the open work";
    EXPECT_FALSE(view->composerFocused());
    // No balance has been read yet, which is different from a balance of 0.
    EXPECT_EQ(view->balanceMicro(), std::nullopt);
    ahead->onQuotaExhausted();
    EXPECT_TRUE(view->outOfCredit());
    // Lowered again so that the open work below does not start with the top-up sheet up.
    view->setOutOfCredit(false);

    view->opening()->prepareSession();
    EXPECT_EQ(view->session(), ahead) << "a second call makes no other session";
    openView(*view);
    EXPECT_EQ(view->session(), ahead) << "the open work keeps the session made ahead";
    EXPECT_TRUE(tray.hasSink(conversation->id()));
    EXPECT_TRUE(view->composerFocused());
    EXPECT_EQ(view->balanceMicro(), 9);
    // A handler called after opening still reaches the view, so keeping the session kept its
    // handlers too.
    ahead->onCarriedPictureLost();
    EXPECT_EQ(view->workspaceErrorOrEmpty(), ChatOpening::carriedPictureLostText());

    struct Case
    {
        const char *name;
        bool openFirst;
    };
    // Two ways to be too late: a closed view must stay without a session, and an opened one must
    // keep the session it has.
    for (const Case c : {Case{"closed first", false}, Case{"opened first", true}}) {
        SCOPED_TRACE(c.name);
        auto other = makeView();
        if (c.openFirst) {
            openView(*other);
            ChatSession *made = other->session();
            ASSERT_NE(made, nullptr);
            other->opening()->prepareSession();
            EXPECT_EQ(other->session(), made);
        } else {
            other->opening()->close();
            other->opening()->prepareSession();
            EXPECT_EQ(other->session(), nullptr);
        }
        other->opening()->close();
    }
}

TEST_F(ChatOpeningTest, OpenWorkRunsItsStepsInOrder)
{
    balanceReply(77);
    // With no stored choice the consent sheet opens, which gives the list of steps its "consent"
    // entry.
    defaults.remove(QLatin1String(AIDataConsentStore::kDefaultsKey));
    DefaultsDictionary drafts;
    drafts.insert(ComposerDrafts::keyFor(conversation->id()), DefaultsValue("stored"));
    storeDrafts(drafts);
    // No view is open, so the tray holds the note until the open work sets its sink.
    tray.deliverNote(QStringLiteral("Couldn’t read f.m4a"), conversation->id());
    ChatViewModel::pendingFill() = QStringLiteral("handed over");

    auto view = makeView();
    QStringList steps;
    // Runs inside the signal, at the first moment an observer can see the session. Calling the
    // handler right there shows whether it was already connected to the view.
    QObject::connect(view.get(), &ChatViewModel::sessionChanged, [&] {
        // The handlers are on the session before anyone can see it.
        view->session()->onQuotaExhausted();
        steps << (view->outOfCredit() ? QStringLiteral("session with handlers") : QStringLiteral("bare session"));
    });
    QObject::connect(view.get(), &ChatViewModel::showAIConsentChanged, [&] { steps << QStringLiteral("consent"); });
    QObject::connect(view.get(), &ChatViewModel::draftChanged, [&] { steps << QStringLiteral("draft ") + view->draft(); });
    QObject::connect(view.get(), &ChatViewModel::workspaceErrorChanged, [&] { steps << QStringLiteral("tray note"); });
    QObject::connect(view.get(), &ChatViewModel::composerFocusedChanged, [&] { steps << QStringLiteral("focus"); });
    QObject::connect(view.get(), &ChatViewModel::balanceChanged, [&] { steps << QStringLiteral("balance"); });
    openView(*view);
    // The order matters for the two drafts: the stored one comes first and the handed-over text
    // replaces it. The balance comes last because it waits for the network, so the rest is in
    // place before the service answers.
    EXPECT_EQ(steps, (QStringList{QStringLiteral("session with handlers"), QStringLiteral("consent"),
                                  QStringLiteral("draft stored"), QStringLiteral("tray note"), QStringLiteral("focus"),
                                  QStringLiteral("draft handed over"), QStringLiteral("balance")}));
}

TEST_F(ChatOpeningTest, RoutedTurnsArePreferredWithAProjectOrAnAttachment)
{
    balanceReply(1);
    auto view = makeView();
    openView(*view);
    // The session holds a function and not a fixed answer: the same session changes its reply
    // below as the project and the attachments change.
    ASSERT_TRUE(view->session()->prefersRoutedTurns);
    EXPECT_FALSE(view->session()->prefersRoutedTurns());

    conversation->setProjectId(QUuid::createUuid());
    EXPECT_TRUE(view->session()->prefersRoutedTurns());
    // Cleared so that the attachment alone has to bring the preference back.
    conversation->setProjectId(std::nullopt);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Attaches the folder directly in the store, so the trust question plays no part here.
    WorkspaceItem::attach(QUrl::fromLocalFile(folder.path()), conversation->id(), context());
    EXPECT_TRUE(view->session()->prefersRoutedTurns());
}

TEST_F(ChatOpeningTest, ConsentSheetOpensUnlessTheChoiceWasMade)
{
    balanceReply(1);
    const QString key = QLatin1String(AIDataConsentStore::kDefaultsKey);
    struct Case
    {
        const char *name;
        std::optional<DefaultsValue> stored;
        bool sheet;
    };
    // Only the exact lower-case words count as a choice. "Allowed" with a capital and a boolean
    // true both read as no choice made, so the sheet opens and asks.
    const Case cases[] = {
        {"absent", std::nullopt, true},
        {"unknown", DefaultsValue("unknown"), true},
        {"unrecognised text", DefaultsValue("Allowed"), true},
        {"not text", DefaultsValue(true), true},
        {"allowed", DefaultsValue("allowed"), false},
        {"declined", DefaultsValue("declined"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults outlive a round of the loop, so the absent case has to remove the key and
        // not merely leave it unset.
        if (c.stored)
            defaults.set(key, *c.stored);
        else
            defaults.remove(key);
        auto view = makeView();
        openView(*view);
        EXPECT_EQ(view->showAIConsent(), c.sheet);
    }
}

TEST_F(ChatOpeningTest, ConsentAnswerIsStoredAndClosesTheSheet)
{
    balanceReply(1);
    defaults.remove(QLatin1String(AIDataConsentStore::kDefaultsKey));
    auto view = makeView();
    openView(*view);
    ASSERT_TRUE(view->showAIConsent());
    // Declining is stored as a choice of its own, which is why the sheet would not open by itself
    // next time.
    view->aiConsent()->notNow();
    EXPECT_FALSE(view->showAIConsent());
    EXPECT_EQ(AIDataConsentStore::current(), AIDataConsent::declined);
    // Opened by hand, since the stored answer no longer calls for it; a second answer replaces the
    // first.
    view->setShowAIConsent(true);
    view->aiConsent()->allow();
    EXPECT_FALSE(view->showAIConsent());
    EXPECT_EQ(AIDataConsentStore::current(), AIDataConsent::allowed);
}

// Which text ends up in the composer: the stored draft, then a pending
// composer text over it, and the errand's unsent follow-up only when the
// composer is still empty after both.
TEST_F(ChatOpeningTest, DraftPendingFillAndErrandFollowUpTakeTurns)
{
    balanceReply(1);
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        std::optional<QString> fill;
        std::optional<QString> followUp;
        QString draft;
        bool followUpTaken;
    };
    const Case cases[] = {
        {"stored draft", QStringLiteral("half a thought"), std::nullopt, std::nullopt, QStringLiteral("half a thought"),
         false},
        {"fill replaces the draft", QStringLiteral("half a thought"), QStringLiteral("from the notes"),
         QStringLiteral("ask again"), QStringLiteral("from the notes"), false},
        {"stored draft keeps the follow-up", QStringLiteral("mine"), std::nullopt, QStringLiteral("ask again"),
         QStringLiteral("mine"), false},
        {"follow-up into an empty composer", std::nullopt, std::nullopt, QStringLiteral("ask again"),
         QStringLiteral("ask again"), true},
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Another chat's draft is always present, so a lookup that ignored the conversation would
        // put "another chat" into the composer.
        DefaultsDictionary drafts;
        drafts.insert(ComposerDrafts::keyFor(QUuid::createUuid()), DefaultsValue("another chat"));
        if (c.stored)
            drafts.insert(ComposerDrafts::keyFor(conversation->id()), DefaultsValue(*c.stored));
        storeDrafts(drafts);
        // The pending text is shared by views and outlives them, so each case sets it, to nothing
        // if need be.
        ChatViewModel::pendingFill() = c.fill;
        errands->task = errand(TaskStatus::done);
        errands->task->unsentFollowUp = c.followUp;

        auto view = makeView();
        openView(*view);
        // The errand is looked at in a later turn of the event loop, so the follow-up may not be
        // there as soon as openView returns.
        drainEvents();
        EXPECT_EQ(view->draft(), c.draft);
        // The left side is true when the errand holds no follow-up. That is expected if it was
        // taken or never existed; with "mine" in the composer both are false, so the follow-up
        // must still be on the errand.
        EXPECT_EQ(!errands->task->unsentFollowUp.has_value(), c.followUpTaken || !c.followUp);
        EXPECT_FALSE(ChatViewModel::pendingFill().has_value());
    }
}

TEST_F(ChatOpeningTest, DraftsHoldingAnythingButTextRestoreNothing)
{
    balanceReply(1);
    DefaultsDictionary drafts;
    drafts.insert(ComposerDrafts::keyFor(conversation->id()), DefaultsValue("kept?"));
    // One number among the drafts is enough to reject the whole dictionary, including the proper
    // text stored for this chat.
    drafts.insert(QStringLiteral("odd"), DefaultsValue(qint64(5)));
    storeDrafts(drafts);
    auto view = makeView();
    openView(*view);
    EXPECT_EQ(view->draft(), QString());
}

TEST_F(ChatOpeningTest, PendingFillIsCutToFourThousandCharactersAndOverlongOnesAreDropped)
{
    balanceReply(1);
    auto view = makeView();
    openView(*view);
    // Opening has focused the composer; taking the focus away lets the checks below see whether a
    // fill gives it back.
    view->setComposerFocused(false);

    // 60,000 UTF-16 units: dropped, nothing changes, the hand-over is used up.
    view->setDraft(QStringLiteral("typed"));
    ChatViewModel::pendingFill() = QString(60000, QLatin1Char('a'));
    // post tells the open view to look at the pending text. Setting the text by itself changes
    // nothing in the view.
    ComposerFillHub::shared().post();
    EXPECT_EQ(view->draft(), QStringLiteral("typed"));
    EXPECT_FALSE(view->composerFocused());
    EXPECT_FALSE(ChatViewModel::pendingFill().has_value());

    // 5,000 characters of two UTF-16 units each: the first 4,000 characters.
    QString decomposed;
    for (int i = 0; i < 5000; ++i)
        decomposed += QStringLiteral("e\u0301");
    ChatViewModel::pendingFill() = decomposed;
    ComposerFillHub::shared().post();
    // A letter and its combining accent count as one character, so 4,000 characters are 8,000
    // units. Counting units would have kept only 2,000 of them.
    EXPECT_EQ(view->draft(), decomposed.left(8000));
    EXPECT_TRUE(view->composerFocused());

    // The hand-over of another screen cuts the text itself.
    ComposerFillHub::handOver(QString(4100, QLatin1Char('b')));
    EXPECT_EQ(view->draft(), QString(4000, QLatin1Char('b')));
}

TEST_F(ChatOpeningTest, TextHandedOverWhileNoChatIsOpenWaitsForTheNextOne)
{
    balanceReply(1);
    // There is no view to take the text, so it stays pending and the open work below picks it up.
    ComposerFillHub::handOver(QStringLiteral("Plan the trip"));
    auto view = makeView();
    openView(*view);
    EXPECT_EQ(view->draft(), QStringLiteral("Plan the trip"));
}

TEST_F(ChatOpeningTest, EveryChangeOfTheDraftIsStoredAndClearsTheNote)
{
    balanceReply(1);
    auto view = makeView();
    openView(*view);
    // Set so that the next change of the draft has a note to clear.
    view->setComposerNote(QStringLiteral("Pick a model first."));
    view->setDraft(QStringLiteral("  leading space kept"));
    // Typing is written in batches; what is held reads back at once.
    EXPECT_EQ(ComposerDraftStore::shared().draft(conversation->id()), QStringLiteral("  leading space kept"));
    // Forces the held batch into the defaults, where storedDraftText looks.
    ComposerDraftStore::shared().flush();
    EXPECT_EQ(storedDraftText(), QStringLiteral("  leading space kept"));
    EXPECT_FALSE(view->composerNote().has_value());
    // Text of nothing but white space removes the entry, whereas the leading spaces of real text
    // above are stored untouched.
    view->setDraft(QStringLiteral(" \n "));
    ComposerDraftStore::shared().flush();
    EXPECT_FALSE(storedDraftText().has_value());
}

TEST_F(ChatOpeningTest, ErrandFollowUpArrivingLaterFillsOnlyAnEmptyComposer)
{
    balanceReply(1);
    // The errand starts without a follow-up, so the opening finds nothing to put into the
    // composer.
    errands->task = errand(TaskStatus::waiting);
    auto view = makeView();
    openView(*view);
    drainEvents();

    errands->task->unsentFollowUp = QStringLiteral("and a taxi");
    // Changing the errand is silent; the announcement is what makes the view look at it again.
    ChatErrandsNotice::shared().announce();
    drainEvents();
    EXPECT_EQ(view->draft(), QStringLiteral("and a taxi"));
    // Taken off the errand once it is in the composer, so the same words are not offered twice.
    EXPECT_FALSE(errands->task->unsentFollowUp.has_value());

    view->setDraft(QStringLiteral("my own words"));
    errands->task->unsentFollowUp = QStringLiteral("and a hotel");
    ChatErrandsNotice::shared().announce();
    drainEvents();
    EXPECT_EQ(view->draft(), QStringLiteral("my own words"));
    // With words already in the composer the follow-up is neither shown nor lost: it stays on the
    // errand.
    EXPECT_EQ(errands->task->unsentFollowUp, QStringLiteral("and a hotel"));
}

TEST_F(ChatOpeningTest, HeldNotesAndTheOverflowMarkReachTheAlert)
{
    balanceReply(1);
    int accepted = 0;
    // The callback tells the sender that the note was taken. Nothing is counted until a view
    // opens, as the tray only holds the note.
    tray.deliverNote(QStringLiteral("Couldn’t read a.m4a"), conversation->id(), [&] { ++accepted; });
    tray.deliverNote(QStringLiteral("Couldn’t read b.m4a"), conversation->id(), [&] { ++accepted; });
    {
        // The inner scope destroys this view, so the tray has no sink and holds deliveries again
        // for the second half.
        auto view = makeView();
        openView(*view);
        EXPECT_EQ(accepted, 2);
        // Both notes were accepted, but the alert has room for one text and the later note
        // replaces the earlier.
        EXPECT_EQ(view->workspaceErrorOrEmpty(), QStringLiteral("Couldn’t read b.m4a"));
    }

    // More finished files than the tray holds: the overflow notice wins over the notes.
    for (int i = 0; i < TrayDelivery::holdLimit + 1; ++i) {
        DocumentText::Doc document;
        document.id = QUuid::createUuid();
        document.name = QStringLiteral("Call %1").arg(i);
        tray.deliverDocument(document, conversation->id(), true);
    }
    tray.deliverNote(QStringLiteral("Couldn’t read c.m4a"), conversation->id(), [&] { ++accepted; });
    tray.deliverNote(QStringLiteral("Couldn’t read d.m4a"), conversation->id(), [&] { ++accepted; });
    auto view = makeView();
    openView(*view);
    // Two from the first view and two more now: the notes are accepted even though the overflow
    // text is what shows.
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(view->workspaceErrorOrEmpty(),
              QStringLiteral("O.ru could hold only the last 8 files that finished while this chat was closed. "
                             "Choose the others again."));
    // Of the 9 files, 8 were still held and now wait for a place to be saved.
    EXPECT_EQ(view->opening()->pendingSaveCount(), TrayDelivery::holdLimit);
    // The mark goes once it has been reported, so the next opening does not repeat the notice.
    EXPECT_FALSE(tray.isOverflowed(conversation->id()));
}

TEST_F(ChatOpeningTest, ClosingAnOlderViewOfTheSameChatKeepsTheNewerSink)
{
    balanceReply(1);
    auto older = makeView();
    openView(*older);
    auto newer = makeView();
    openView(*newer);
    // The tray keeps one sink for a conversation, and the token tells whose it is. The second
    // opening took the place over with a token of its own.
    ASSERT_NE(older->opening()->tray()->token, newer->opening()->tray()->token);
    // The older token is no longer the current one, so this close must leave the sink alone.
    older->opening()->close();
    EXPECT_TRUE(tray.hasSink(conversation->id()));
    tray.deliverNote(QStringLiteral("Couldn’t read e.m4a"), conversation->id());
    EXPECT_EQ(newer->workspaceErrorOrEmpty(), QStringLiteral("Couldn’t read e.m4a"));
    EXPECT_FALSE(older->hasWorkspaceError());
    // Destroying the view without a close also gives up the sink, this time with the matching
    // token.
    newer.reset();
    EXPECT_FALSE(tray.hasSink(conversation->id()));
}

TEST_F(ChatOpeningTest, BalanceFailuresClearAfterAnAnswerAndKeepAfterTopUp)
{
    // The replies are used in order: the opening, the failed and then the successful read after a
    // top-up, and the failed read after an answer.
    fake.on("GET", "/v1/me",
            {FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 900000}, {"lowBalance", true}}),
             FakeService::Reply::json(500, {{"error", "down"}}),
             FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 700000}, {"lowBalance", true}}),
             FakeService::Reply::json(500, {{"error", "down"}})});
    auto view = makeView();
    openView(*view);
    EXPECT_EQ(view->balanceMicro(), 900000);

    // After the top-up sheet: a failure keeps the balance, a success replaces it.
    OruTest::run(ChatOpening::refreshBalance(view->opening(), {}, true));
    EXPECT_EQ(view->balanceMicro(), 900000);
    // Starts the read without waiting for it, so the result has to be spun for.
    view->opening()->refreshBalanceAfterTopUp();
    EXPECT_TRUE(spinUntil([&] { return view->balanceMicro() == 700000; }));

    // After an answer: a failure clears it.
    OruTest::run(view->session()->onUsageSettled());
    EXPECT_FALSE(view->balanceMicro().has_value());
}

// A service that cannot be reached (the transport fails, no answer at all)
// fails the balance as an answer that does not decode does.
TEST_F(ChatOpeningTest, UnreachableServiceFailsTheBalanceAsAnyFailureDoes)
{
    // One good reply for the opening, then a dropped connection for each of the two later reads.
    fake.on("GET", "/v1/me",
            {FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 900000}, {"lowBalance", false}}),
             FakeService::Reply::dropConnection(), FakeService::Reply::dropConnection()});
    auto view = makeView();
    openView(*view);
    EXPECT_EQ(view->balanceMicro(), 900000);

    OruTest::run(ChatOpening::refreshBalance(view->opening(), {}, true));
    EXPECT_EQ(view->balanceMicro(), 900000) << "after the top-up sheet the last balance stays";

    OruTest::run(view->session()->onUsageSettled());
    EXPECT_FALSE(view->balanceMicro().has_value()) << "after an answer the balance is cleared";
}

TEST_F(ChatOpeningTest, AnUnreachableServiceStillEndsTheOpening)
{
    fake.on("GET", "/v1/me", FakeService::Reply::dropConnection());
    auto view = makeView();
    openView(*view);
    // openView has returned, so the failed read did not hold up the opening; it only leaves the
    // balance unset.
    EXPECT_FALSE(view->balanceMicro().has_value());
    EXPECT_NE(view->session(), nullptr);
}

TEST_F(ChatOpeningTest, ClosingTheTopUpSheetReadsTheBalanceAgain)
{
    const auto usage = fake.on(
        "GET", "/v1/me",
        {FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 0}, {"lowBalance", true}}),
         FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 5'000'000}, {"lowBalance", false}})});
    auto view = makeView();
    openView(*view);
    view->session()->onQuotaExhausted();
    ASSERT_TRUE(view->outOfCredit());
    EXPECT_EQ(usage.hits(), 1);
    // Lowering the flag is all that closing the sheet does here, and that alone starts the second
    // read.
    view->setOutOfCredit(false);
    EXPECT_TRUE(spinUntil([&] { return view->balanceMicro() == 5'000'000; }));
    EXPECT_EQ(usage.hits(), 2);
}

TEST_F(ChatOpeningTest, ClosingWhileTheBalanceIsAwaitedCancelsTheWait)
{
    fake.on("GET", "/v1/me", FakeService::Reply::hang());
    auto view = makeView();
    // A value to lose: a cancelled read must not clear the balance as a failed one would.
    view->setBalanceMicro(5);
    // open only starts the work. The reply never comes, so the opening is still under way at the
    // checks below.
    view->opening()->open();
    // Makes sure the request is really out before the close; otherwise there might be nothing to
    // cancel.
    ASSERT_TRUE(fake.waitForRequests("GET", "/v1/me", 1));
    EXPECT_TRUE(view->opening()->isOpening());
    view->opening()->close();
    EXPECT_FALSE(view->opening()->isOpening());
    ASSERT_TRUE(spinUntil([&] { return UrlSession::shared().activeExchanges() == 0; }))
        << "the balance request outlived its window";
    // Gives a late result the chance to arrive, so that the check on the balance means something.
    drainEvents();
    EXPECT_EQ(view->balanceMicro(), 5);
}

TEST_F(ChatOpeningTest, ViewGoingAwayDuringTheOpenWorkLeavesNothingBehind)
{
    fake.on("GET", "/v1/me", FakeService::Reply::hang());
    {
        // Goes out of scope without a close while its request hangs, so the destructor has to
        // remove the sink and cancel the read.
        auto view = makeView();
        view->opening()->open();
        ASSERT_TRUE(fake.waitForRequests("GET", "/v1/me", 1));
    }
    EXPECT_FALSE(tray.hasSink(conversation->id()));
    EXPECT_TRUE(spinUntil([&] { return UrlSession::shared().activeExchanges() == 0; }));
}

// Counts its stops in a variable of the test, because the engine itself is handed over to the view
// and the test keeps no pointer to it.
class RecordingVoiceEngine : public ChatVoiceEngine
{
public:
    explicit RecordingVoiceEngine(int &stops) : m_stops(stops) {}
    void stop() override { ++m_stops; }

private:
    int &m_stops;
};

TEST_F(ChatOpeningTest, CloseWorkStopsVoiceRevealAndTray)
{
    balanceReply(1);
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 20);
    auto view = makeView();
    openView(*view);
    int stops = 0;
    view->setVoiceEngine(std::make_unique<RecordingVoiceEngine>(stops));
    EXPECT_TRUE(view->showsVoiceStrip());
    // A reveal waits on the manual clock until the close stops it.
    view->follower()->startReveal(view->transcript()->scrollProxy(), QStringLiteral("end"), false);
    ASSERT_TRUE(view->follower()->steering());

    view->opening()->close();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(view->voiceRunning());
    EXPECT_FALSE(view->follower()->steering());
    EXPECT_FALSE(tray.hasSink(conversation->id()));
    EXPECT_FALSE(view->opening()->tray().has_value());
    // A second close finds nothing left to stop, so the count stays at 1.
    view->opening()->close();
    EXPECT_EQ(stops, 1);
}

TEST_F(ChatOpeningTest, TranscriptSavesQueueAndReportWhetherTheFileWasWritten)
{
    balanceReply(1);
    auto view = makeView();
    openView(*view);
    QList<bool> outcomes;
    // Queues a transcript with a receipt that notes, in order, whether the file was written.
    auto offer = [&](const QString &name) {
        DocumentText::Doc document;
        document.id = QUuid::createUuid();
        document.name = name;
        document.body = QStringLiteral("said things");
        view->opening()->offerTranscriptSave(document, DocumentReceipt([&](bool saved) { outcomes.append(saved); }));
    };
    offer(QStringLiteral("Standup 10:30"));
    offer(QStringLiteral("Review"));
    offer(QStringLiteral("Retro"));
    ASSERT_TRUE(view->opening()->savingTranscript());
    // Only the first of the three is up for saving, and its colon has become a full stop in the
    // file name.
    EXPECT_EQ(view->opening()->transcriptSaveName(), QStringLiteral("Standup 10.30.md"));

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The chosen place cannot be written: the transcript is kept for later.
    view->opening()->transcriptSaveChosen(QUrl::fromLocalFile(folder.filePath(QStringLiteral("no such folder/Standup.md"))));
    EXPECT_TRUE(view->hasWorkspaceError());
    EXPECT_EQ(view->opening()->transcriptSaveName(), QStringLiteral("Review.md"));
    // Written: saved, and the file holds the transcript.
    const QString written = folder.filePath(QStringLiteral("Review.md"));
    view->opening()->transcriptSaveChosen(QUrl::fromLocalFile(written));
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArrayLiteral("said things"));
    view->opening()->transcriptSaveCancelled();
    EXPECT_FALSE(view->opening()->savingTranscript());
    // The failed write, the written file and the cancelled save, in the order they were offered;
    // each receipt was answered once.
    EXPECT_EQ(outcomes, (QList<bool>{false, true, false}));
}

TEST_F(ChatOpeningTest, TranscriptFileNamesStayInTheChosenFolder)
{
    EXPECT_EQ(ChatOpening::transcriptFileName(QStringLiteral("Call 09:15")), QStringLiteral("Call 09.15.md"));
    // Each slash turns into a full stop: 2 + 1 + 2 + 1 + 1 makes seven before "bashrc". Without a
    // separator the name cannot lead out of the folder.
    EXPECT_EQ(ChatOpening::transcriptFileName(QStringLiteral("../../.bashrc")), QStringLiteral(".......bashrc.md"));
    // The null character at the end leaves nothing behind, while the slash becomes a full stop as
    // above.
    EXPECT_EQ(ChatOpening::transcriptFileName(QStringLiteral("a/b") + QChar(u'\0')), QStringLiteral("a.b.md"));
}

TEST_F(ChatOpeningTest, TranscriptsStillWaitingAtCloseGoBackUnsaved)
{
    balanceReply(1);
    auto view = makeView();
    openView(*view);
    int unsaved = 0;
    DocumentText::Doc document;
    document.name = QStringLiteral("Lecture");
    view->opening()->offerTranscriptSave(document, DocumentReceipt([&](bool saved) { unsaved += saved ? 0 : 1; }));
    // Nobody chose a place for the file, so destroying the view has to answer the receipt with
    // false; left unanswered, the sender would not learn that the transcript is still unsaved.
    view.reset();
    EXPECT_EQ(unsaved, 1);
}

} // namespace

}  // namespace ChatOpeningTests
