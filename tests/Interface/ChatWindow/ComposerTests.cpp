// The ask box: what sending does and in which order, when it stops early and
// leaves the draft, the title a first question gives, the placeholder, Stop
// against Esc, the button states, the More menu's edits and the keys.
#include "ComposerTestSupport.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "oru/Interface/ChatWindow/Composer/ModelModeMenuModel.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Client/AIDataConsent.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ComposerTests {

namespace {

using namespace ComposerTest;

class ComposerTest : public Fixture
{
protected:
    // Looked up through `view` on each call because some tests replace the view model between
    // cases; a reference kept across that would still name the old view's composer.
    ChatComposer &composer() { return *view->composer(); }
    // One send that goes through stores two messages, so the tests expect 2 after the first
    // question and 4 after the second.
    int storedCount() { return int(stored().size()); }
    // Sets the title on the conversation directly, so `index->retitles` stays empty until a send
    // gives a title.
    void setUntitled() { conversation->setTitle(QString::fromUtf16(ChatComposer::kUntitled)); }
};

// Each step of a send is seen through the signal it raises, and the signals' order gives the order
// of the steps. The handlers are connected after the arranging, so the setup leaves nothing in the
// log.
TEST_F(ComposerTest, SendRunsEveryStepInOrderAndAsksTheTrimmedQuestion)
{
    ChatSession &session = openSession();
    setUntitled();
    // Commands open and focus off are the opposite of what a send leaves behind, so both steps
    // have a change to announce.
    view->setCommandsOpen(true);
    view->setComposerFocused(false);
    view->setDraft(QStringLiteral("  \n What is the tide table for Brest?\n "));

    QStringList log;
    // The "retitle" entry has no signal here: the index writes it into this list itself, between
    // the title change and the session's revision.
    index->log = &log;
    // Makes a slot that appends its step's name. The name is captured by value and the log by
    // reference, so all the slots write to one list.
    auto note = [&log](const char *step) { return [&log, step] { log.append(QString::fromLatin1(step)); }; };
    QObject::connect(view.get(), &ChatViewModel::draftChanged, note("draft"));
    QObject::connect(view.get(), &ChatViewModel::commandsOpenChanged, note("commands"));
    QObject::connect(view.get(), &ChatViewModel::composerFocusedChanged, note("focus"));
    QObject::connect(view->follower(), &TranscriptFollower::stateChanged, note("follower"));
    QObject::connect(conversation.get(), &Conversation::titleChanged, note("title"));
    QObject::connect(&session, &ChatSession::revisionChanged, note("session"));

    composer().send();

    // A signal may fire several times during a send. Only the first entry of each name is kept, so
    // the comparison is about when each step first happened.
    log.removeDuplicates();
    EXPECT_EQ(log, (QStringList{QStringLiteral("draft"), QStringLiteral("commands"), QStringLiteral("focus"),
                                QStringLiteral("follower"), QStringLiteral("title"), QStringLiteral("retitle"),
                                QStringLiteral("session")}));
    EXPECT_EQ(view->draft(), QString());
    EXPECT_FALSE(view->commandsOpen());
    EXPECT_TRUE(view->composerFocused());
    // The expected mode is worked out with the follower's own transition rule, from pinned on a
    // new own turn, so this test holds no second copy of that rule.
    EXPECT_EQ(view->follower()->mode(), FollowState::next(FollowState::Mode::pinned, FollowEvent::newOwnTurn));
    // The errand check is asked once and gets the trimmed text, the same text that is then stored
    // and used as the title.
    EXPECT_EQ(errands->refusalAskedWith, QStringList{QStringLiteral("What is the tide table for Brest?")});
    ASSERT_EQ(storedCount(), 2);
    EXPECT_EQ(stored().at(0)->content(), QStringLiteral("What is the tide table for Brest?"));
    EXPECT_EQ(conversation->title(), QStringLiteral("What is the tide table for Brest?"));
    ASSERT_EQ(index->retitles.size(), 1);
    EXPECT_EQ(index->retitles.first().first, conversation->id());
    EXPECT_EQ(index->retitles.first().second, conversation->title());
    // The answer goes on after `send()` returns, so the turn has to end before the log is let go.
    ASSERT_TRUE(waitForTurnsToEnd());
    // `index` belongs to the fixture and outlives the local list it points to.
    index->log = nullptr;
}

// Each early stop leaves the draft as typed, sends nothing and titles nothing.
TEST_F(ComposerTest, SendStopsAtTheFirstFailingCheck)
{
    // One way for a send to stop. An empty `arrange` means there is nothing to set up, and `note`
    // is the line expected under the composer, empty except when the errand refuses.
    struct Case
    {
        const char *name;
        QString draft;
        bool withSession;
        std::function<void()> arrange;
        std::optional<QString> note;
        bool asksConsent;
    };
    // The spaces around the question matter: the draft must come back exactly as typed, not in the
    // trimmed form that a send uses.
    const QString question = QStringLiteral("  Plan my week ");
    const QString refusal = QStringLiteral("Oru is still working on this errand.");
    // Each case breaks one condition while the others hold, so the stop can be put down to that
    // condition. A missing, a declined and an unrecognised stored consent all lead to the consent
    // question; "Allowed" in that spelling does not count as given.
    const std::vector<Case> cases = {
        {"blank draft", QStringLiteral(" \n\t "), true, {}, std::nullopt, false},
        {"no session yet", question, false, {}, std::nullopt, false},
        {"an answer streams", question, true, [this] { view->session()->setAwaitingStart(true); },
         std::nullopt, false},
        {"the errand refuses", question, true, [this, refusal] { errands->refusal = refusal; }, refusal, false},
        {"consent never answered", question, true, [this] { defaults.remove(QString::fromLatin1(kAIDataConsentKey)); },
         std::nullopt, true},
        {"consent declined", question, true, [] { AIDataConsentStore::set(AIDataConsent::declined); },
         std::nullopt, true},
        {"consent stored in another form", question, true,
         [this] { defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("Allowed")); },
         std::nullopt, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new view model for each case starts without the session, note or consent question that
        // the case before may have left.
        view = std::make_unique<ChatViewModel>(conversation, context());
        // Consent, refusal and title live outside the view model, so they are put back by hand.
        // This has to come before `arrange`, which then breaks the one thing its case is about.
        allowConsent();
        errands->refusal.reset();
        setUntitled();
        if (c.withSession)
            openSession();
        if (c.arrange)
            c.arrange();
        view->setCommandsOpen(true);
        view->setDraft(c.draft);
        // The store is shared by all cases, so the count is compared with the one taken just
        // before the send rather than with zero.
        const int before = storedCount();

        composer().send();

        EXPECT_EQ(view->draft(), c.draft);
        EXPECT_TRUE(view->commandsOpen());
        EXPECT_EQ(view->composerNote(), c.note);
        EXPECT_EQ(view->showAIConsent(), c.asksConsent);
        EXPECT_EQ(storedCount(), before);
        EXPECT_EQ(conversation->title(), QString::fromUtf16(ChatComposer::kUntitled));
        EXPECT_TRUE(index->retitles.isEmpty());
        // Ends the streaming state that one case fakes, before the next pass replaces the view
        // model.
        if (view->session())
            view->session()->setAwaitingStart(false);
    }
}

// The draft is typed only once. The second send can work only if the first one kept the text and
// if consent is read anew on each send.
TEST_F(ComposerTest, AfterConsentIsGivenTheSameDraftSends)
{
    openSession();
    AIDataConsentStore::set(AIDataConsent::declined);
    view->setDraft(QStringLiteral("Translate this"));
    composer().send();
    EXPECT_TRUE(view->showAIConsent());
    EXPECT_EQ(storedCount(), 0);

    allowConsent();
    composer().send();
    EXPECT_EQ(view->draft(), QString());
    EXPECT_EQ(storedCount(), 2);
    ASSERT_TRUE(waitForTurnsToEnd());
}

// The title limit counts characters as a reader sees them, not UTF-16 units, and the title is
// given only while the conversation is still untitled.
TEST_F(ComposerTest, FirstQuestionTitlesAnUntitledConversationOnceWithSixtyCharacters)
{
    openSession();
    setUntitled();
    // Each "é" is a letter and a combining accent: 2 UTF-16 units, one character.
    QString question;
    // 70 characters make 140 units. A cut at 60 units would leave only 30 characters, and a cut at
    // an odd unit would part a letter from its accent.
    for (int i = 0; i < 70; ++i)
        question += QStringLiteral("e\u0301");
    view->setDraft(question);
    composer().send();
    // A send stops early while an answer streams, so the first turn must end before the second
    // question is sent.
    ASSERT_TRUE(waitForTurnsToEnd());

    QString expected;
    for (int i = 0; i < 60; ++i)
        expected += QStringLiteral("e\u0301");
    EXPECT_EQ(conversation->title(), expected);
    // 60 characters of 2 units each.
    EXPECT_EQ(conversation->title().size(), 120);

    view->setDraft(QStringLiteral("And a second question"));
    composer().send();
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(conversation->title(), expected);
    // The title was no longer the untitled one at the second send, so the index heard of a single
    // retitle although both questions were stored.
    EXPECT_EQ(index->retitles.size(), 1);
    EXPECT_EQ(storedCount(), 4);
}

// The title here is not `kUntitled`, so the send must leave it alone and tell the index nothing.
TEST_F(ComposerTest, ATitledConversationKeepsItsTitle)
{
    openSession();
    conversation->setTitle(QStringLiteral("New conversation 2"));
    view->setDraft(QStringLiteral("Hello"));
    composer().send();
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(conversation->title(), QStringLiteral("New conversation 2"));
    EXPECT_TRUE(index->retitles.isEmpty());
}

// The answer prompt needs both an open session and an errand whose status is waiting; with either
// missing the usual prompt stays.
TEST_F(ComposerTest, PlaceholderAsksForAnAnswerOnlyWhileTheErrandWaits)
{
    const QString ask = QString::fromUtf16(u"Ask O.ru…");
    // Set before the session opens, so the first check shows that a waiting errand alone is not
    // enough.
    errands->setStatus(TaskStatus::waiting);
    EXPECT_EQ(composer().placeholder(), ask) << "no session yet";

    openSession();
    errands->task.reset();
    EXPECT_EQ(composer().placeholder(), ask) << "no errand";
    // Waiting stands between other states in this list, so the text has to change to the answer
    // prompt and back again.
    for (TaskStatus status : {TaskStatus::running, TaskStatus::waiting, TaskStatus::approving, TaskStatus::done,
                              TaskStatus::stopped, TaskStatus::failed, TaskStatus::paused}) {
        SCOPED_TRACE(toRaw(status).toStdString());
        errands->setStatus(status);
        EXPECT_EQ(composer().placeholder(), status == TaskStatus::waiting ? QStringLiteral("Your answer") : ask);
    }

    // The field learns of the change: an errand that starts waiting is announced
    // and the composer tells its view to read the placeholder again.
    QSignalSpy state(&composer(), &ChatComposer::stateChanged);
    errands->setStatus(TaskStatus::waiting);
    // The change is sent out through the shared notice. At least one signal is required, since how
    // often the view is told does not matter.
    ChatErrandsNotice::shared().announce();
    EXPECT_GE(state.count(), 1);
    EXPECT_EQ(composer().placeholder(), QStringLiteral("Your answer"));
}

// Stop ends the answer and the errand whatever made it show; Esc ends each
// only while it runs.
TEST_F(ComposerTest, StopAndEscStopDifferently)
{
    struct Case
    {
        bool streaming;
        bool routeActive;
        bool waitingErrand;
    };
    // Streaming alone, a busy route alone, both together, an errand that waits for an answer, and
    // nothing at all.
    for (const Case c : {Case{true, false, false}, Case{false, true, false}, Case{true, true, false},
                         Case{false, false, true}, Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "streaming " << c.streaming << " route " << c.routeActive << " waiting "
                                          << c.waitingErrand);
        for (bool esc : {false, true}) {
            SCOPED_TRACE(esc ? "Esc" : "Stop");
            view = std::make_unique<ChatViewModel>(conversation, context());
            ChatSession &session = openSession();
            errands->stops = 0;
            errands->routeActive = c.routeActive;
            // A busy route is paired with a running errand and waiting with a waiting one;
            // otherwise there is no errand. With streaming only, for example, the task is empty.
            if (c.waitingErrand || c.routeActive)
                errands->setStatus(c.waitingErrand ? TaskStatus::waiting : TaskStatus::running);
            else
                errands->task.reset();
            session.setAwaitingStart(c.streaming);

            if (esc)
                composer().escapeStop();
            else
                composer().stopAnswer();

            EXPECT_FALSE(session.awaitingStart());
            // Stop reaches the errand once in every case, even when nothing runs. Esc does so only
            // for a busy route: with a waiting errand Stop gives 1 and Esc gives 0.
            const int expectedStops = esc ? (c.routeActive ? 1 : 0) : 1;
            EXPECT_EQ(errands->stops, expectedStops);
        }
    }
}

// A busy errand route does not make the composer busy until a session is open, and neither way of
// stopping reaches the errand before that.
TEST_F(ComposerTest, StopAndEscDoNothingWithoutASession)
{
    errands->routeActive = true;
    errands->setStatus(TaskStatus::running);
    composer().stopAnswer();
    composer().escapeStop();
    EXPECT_EQ(errands->stops, 0);
    EXPECT_FALSE(composer().busy());
}

TEST_F(ComposerTest, TheButtonShowsStopWhileBusyAndSendOtherwise)
{
    EXPECT_FALSE(composer().busy());
    ChatSession &session = openSession();
    // Blank text counts as nothing to send, in line with the early stop for a blank draft.
    view->setDraft(QStringLiteral(" \n "));
    EXPECT_FALSE(composer().busy());
    EXPECT_EQ(composer().actionSymbol(), QStringLiteral("arrow.up.circle.fill"));
    EXPECT_EQ(composer().actionTint(), QStringLiteral("inkFaint"));
    EXPECT_FALSE(composer().actionEnabled()) << "nothing but spaces to send";
    EXPECT_EQ(composer().actionHelp(), QString::fromUtf16(u"Send (Return) — Shift-Return for a new line"));
    EXPECT_EQ(composer().actionLabel(), QStringLiteral("Send question"));

    view->setDraft(QStringLiteral("Hi"));
    EXPECT_EQ(composer().actionTint(), QStringLiteral("accent"));
    EXPECT_TRUE(composer().actionEnabled());

    // The two sources are switched on one at a time, so each alone must turn the button into Stop.
    // The second pass leaves the route busy, which the press after the loop relies on.
    for (int source = 0; source < 2; ++source) {
        SCOPED_TRACE(source == 0 ? "streaming" : "errand route busy");
        session.setAwaitingStart(source == 0);
        errands->routeActive = source == 1;
        EXPECT_TRUE(composer().busy());
        EXPECT_EQ(composer().actionSymbol(), QStringLiteral("stop.circle.fill"));
        EXPECT_EQ(composer().actionTint(), QStringLiteral("accent"));
        EXPECT_EQ(composer().actionHelp(), QStringLiteral("Stop this answer (Esc)"));
        EXPECT_EQ(composer().actionLabel(), QStringLiteral("Stop answering"));
        EXPECT_TRUE(composer().actionEnabled());
    }
    // Pressing it while busy stops rather than sends.
    composer().pressAction();
    // The one stop comes from the errand route left busy by the last pass; the draft and the store
    // show that nothing was sent.
    EXPECT_EQ(errands->stops, 1);
    EXPECT_EQ(view->draft(), QStringLiteral("Hi"));
    EXPECT_EQ(storedCount(), 0);
}

// Clear is offered as soon as the draft holds any character, even only spaces, unlike Send, which
// needs something besides spaces.
TEST_F(ComposerTest, MoreMenuOffersClearForAnyDraftAndAsksForThePickers)
{
    // Reads the menu afresh on every call, so it can be compared before and after the draft
    // changes.
    auto kinds = [this] {
        QStringList out;
        for (const QVariant &item : composer().editItems())
            out.append(item.toMap().value(QStringLiteral("kind")).toString());
        return out;
    };
    EXPECT_EQ(kinds(), QStringList{QStringLiteral("paste")});
    view->setDraft(QStringLiteral("  "));
    EXPECT_EQ(kinds(), (QStringList{QStringLiteral("paste"), QStringLiteral("clear")}));
    const QVariantMap clear = composer().editItems().at(1).toMap();
    EXPECT_EQ(clear.value(QStringLiteral("title")).toString(), QStringLiteral("Clear"));
    EXPECT_EQ(clear.value(QStringLiteral("symbol")).toString(), QStringLiteral("xmark.circle"));

    composer().chooseMoreItem(QStringLiteral("clear"));
    EXPECT_EQ(view->draft(), QString());
    // The menu only raises a request on the view model; choosing files must not ask for the folder
    // picker as well.
    composer().chooseMoreItem(QStringLiteral("files"));
    EXPECT_TRUE(view->pickingFiles());
    EXPECT_FALSE(view->pickingFolder());
    composer().chooseMoreItem(QStringLiteral("folder"));
    EXPECT_TRUE(view->pickingFolder());
}

// Pasted text goes to the end of the draft with nothing trimmed or put between: "Dear" and "
// Ann,\n" give "Dear Ann,\n".
TEST_F(ComposerTest, PasteAppendsThePasteboardTextUnchanged)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    view->setDraft(QStringLiteral("Dear"));

    clipboard->setText(QStringLiteral(" Ann,\n"));
    composer().apply(ComposerEdit::paste);
    EXPECT_EQ(view->draft(), QStringLiteral("Dear Ann,\n"));

    clipboard->setText(QString());
    composer().apply(ComposerEdit::paste);
    EXPECT_EQ(view->draft(), QStringLiteral("Dear Ann,\n")) << "an empty pasteboard changes nothing";

    // Made with `new` and not deleted here because the clipboard takes ownership in `setMimeData`.
    auto *picture = new QMimeData;
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    clipboard->setMimeData(picture);
    composer().apply(ComposerEdit::paste);
    EXPECT_EQ(view->draft(), QStringLiteral("Dear Ann,\n")) << "a pasteboard without text changes nothing";

    composer().apply(ComposerEdit::clear);
    EXPECT_EQ(view->draft(), QString());
    // The clipboard is shared by the whole application, so the picture is not left for later
    // tests.
    clipboard->clear();
}

// Shift decides between the two actions, also when Alt is held, and the keypad's own modifier does
// not keep Enter from sending. Shift with another key is left alone, and so is Escape, which has
// its own path in `escapeStop()`.
TEST_F(ComposerTest, ReturnSendsShiftReturnBreaksTheLine)
{
    struct Case
    {
        int key;
        int modifiers;
        int action;
    };
    for (const Case c : {Case{Qt::Key_Return, Qt::NoModifier, ChatComposer::Submit},
                         Case{Qt::Key_Enter, Qt::KeypadModifier, ChatComposer::Submit},
                         Case{Qt::Key_Return, Qt::ShiftModifier, ChatComposer::InsertLineBreak},
                         Case{Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, ChatComposer::InsertLineBreak},
                         Case{Qt::Key_Escape, Qt::NoModifier, ChatComposer::NotHandled},
                         Case{Qt::Key_A, Qt::ShiftModifier, ChatComposer::NotHandled}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(composer().keyAction(c.key, c.modifiers), c.action);
    }
}

} // namespace

namespace {

// A symbol missing from the kit's table would draw as a placeholder box.
TEST_F(ComposerTest, EverySymbolTheComposerDrawsIsInTheKit)
{
    // These names are listed by hand, so a symbol newly drawn by the composer has to be added
    // here; those of the menu and the model modes are collected below.
    QStringList symbols{QStringLiteral("plus"), QStringLiteral("plus.circle"), QStringLiteral("xmark"),
                        QStringLiteral("folder.fill"), QStringLiteral("doc.fill"), QStringLiteral("checkmark"),
                        QStringLiteral("stop.circle.fill"), QStringLiteral("arrow.up.circle.fill")};
    // The Clear entry exists only with a draft, so without this text its symbol would go
    // unchecked.
    view->setDraft(QStringLiteral("x"));
    for (const QVariant &item : composer().editItems())
        symbols.append(item.toMap().value(QStringLiteral("symbol")).toString());
    // Walks every mode, so a mode added to `allOruModelModes()` is covered without a change here.
    for (OruModelMode mode : allOruModelModes())
        symbols.append(modelModeSymbol(mode));
    for (const QString &symbol : symbols) {
        SCOPED_TRACE(symbol.toStdString());
        EXPECT_TRUE(kitSymbol(symbol).has_value());
    }
}

} // namespace

}  // namespace ComposerTests
