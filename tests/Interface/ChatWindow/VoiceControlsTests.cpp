// The dictation and voice conversation buttons: their faces in every state,
// the consent gate, one activity per conversation, and dictation into the draft.
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/Composer/DictationSystemWide.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "support/Interface/Kit/ManualDictation.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace VoiceControlsTests {

namespace {

using State = KitDictationEngine::State;

// The factory gives each engine away as a unique_ptr, so a test has no engine of its own to ask.
// The counts live here instead and stay readable whether or not the engine still exists.
struct EngineLog
{
    int made = 0, starts = 0, stops = 0;
    // Kept for its address: one test compares it with the view's session to see that the engine
    // was made for that one.
    ChatSession *session = nullptr;
};

// Writes into a log it does not own, so the log has to outlive the engine. The fixture sees to
// this by declaring `engines` before `view` and resetting the view first in TearDown.
class CountingVoiceEngine : public ChatVoiceEngine
{
public:
    explicit CountingVoiceEngine(EngineLog &log) : m_log(log) {}
    void start() override { ++m_log.starts; }
    void stop() override { ++m_log.stops; }

private:
    EngineLog &m_log;
};

class CountingSystemDictation : public DictationSystemWide
{
public:
    void cancel(const std::optional<QString> &message) override
    {
        ++cancels;
        lastMessage = message;
    }
    int cancels = 0;
    // Starts with a value so that a cancel carrying no message can be told from no cancel at all:
    // after cancel(std::nullopt) this is empty, before it still reads "unset".
    std::optional<QString> lastMessage = QStringLiteral("unset");
};

class VoiceControlsTest : public ChatSessionTest::Fixture
{
protected:
    // The order matters. The base fixture comes first because the view is built from its
    // conversation and context, and the factories and the system dictation must be in place before
    // the view, whose construction already asks for a dictation engine.
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        KitDictationEngine::setFactory([this] {
            auto engine = std::make_unique<ManualDictation>();
            // The raw pointer is taken before ownership moves to the caller, so a test can drive
            // the engine the view is using.
            dictation = engine.get();
            return engine;
        });
        ChatVoiceEngine::setFactory([this](ChatSession &session) {
            ++engines.made;
            engines.session = &session;
            return std::make_unique<CountingVoiceEngine>(engines);
        });
        systemDictation = std::make_shared<CountingSystemDictation>();
        DictationSystemWide::install(systemDictation);
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    // Takes things down in the reverse order: the view goes while everything it was built on still
    // stands. Both factories capture this fixture, so they are cleared before it is destroyed;
    // otherwise the next engine request would call into a dead object.
    void TearDown() override
    {
        view.reset();
        DictationSystemWide::install(nullptr);
        ChatVoiceEngine::setFactory({});
        KitDictationEngine::setFactory({});
        ChatSessionTest::Fixture::TearDown();
    }
    // Not part of SetUp, because one test needs a view that has no session.
    void openSession() { view->setSession(std::make_unique<ChatSession>(conversation, context())); }
    ChatVoiceControls &voice() { return *view->voice(); }

    // Not owned. It dangles once the view, and the engine with it, is gone.
    ManualDictation *dictation = nullptr;
    EngineLog engines;
    std::shared_ptr<CountingSystemDictation> systemDictation;
    std::unique_ptr<ChatViewModel> view;
};

TEST(VoiceControlFaces, DictationButtonFollowsTheEngineAndTheConversation)
{
    struct Case
    {
        State state;
        bool voiceRunning;
        bool progress;
        bool enabled;
        const char *glyph, *tint, *help, *label;
    };
    // Glyph, tint and texts follow the dictation state alone, while a running conversation only
    // switches `enabled` off. The last row shows both at once: recording during voice keeps the
    // stop face but cannot be pressed.
    const Case cases[] = {
        {State::idle, false, false, true, "mic.circle.fill", "inkMuted", "Dictate into the ask field", "Dictate into the ask field"},
        {State::recording, false, false, true, "stop.circle.fill", "alert", "Stop and put the words in the ask field", "Stop dictation"},
        {State::idle, true, false, false, "mic.circle.fill", "inkMuted", "Dictate into the ask field", "Dictate into the ask field"},
        {State::recording, true, false, false, "stop.circle.fill", "alert", "Stop and put the words in the ask field", "Stop dictation"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.glyph + std::string(c.voiceRunning ? " during voice" : ""));
        const VoiceControlFace face = dictationButtonFace(c.state, c.voiceRunning);
        EXPECT_EQ(face.showsProgress, c.progress);
        EXPECT_EQ(face.enabled, c.enabled);
        EXPECT_EQ(face.glyph, QLatin1String(c.glyph));
        EXPECT_EQ(face.tint, QLatin1String(c.tint));
        EXPECT_EQ(face.help, QLatin1String(c.help));
        EXPECT_EQ(face.accessibilityLabel, QLatin1String(c.label));
    }
    // While the words are transcribed a spinner stands in and nothing can be pressed.
    const VoiceControlFace busy = dictationButtonFace(State::transcribing, false);
    EXPECT_TRUE(busy.showsProgress);
    EXPECT_FALSE(busy.enabled);
    EXPECT_TRUE(busy.glyph.isEmpty());
}

TEST(VoiceControlFaces, VoiceButtonTellsStartFromEnd)
{
    const VoiceControlFace idle = voiceButtonFace(false);
    EXPECT_EQ(idle.glyph, QStringLiteral("waveform.circle.fill"));
    EXPECT_EQ(idle.tint, QStringLiteral("accent"));
    EXPECT_EQ(idle.help, QStringLiteral("Voice conversation"));
    EXPECT_EQ(idle.accessibilityLabel, QStringLiteral("Start voice conversation"));
    // Enabled in both states, since the same button that starts a conversation also ends it.
    EXPECT_TRUE(idle.enabled);
    const VoiceControlFace running = voiceButtonFace(true);
    EXPECT_EQ(running.glyph, QStringLiteral("waveform.circle"));
    EXPECT_EQ(running.tint, QStringLiteral("alert"));
    EXPECT_EQ(running.help, QStringLiteral("End voice conversation"));
    EXPECT_EQ(running.accessibilityLabel, QStringLiteral("End voice conversation"));
    EXPECT_TRUE(running.enabled);
}

TEST(VoiceControlFaces, DictatedTextJoinsTheDraftWithExactlyOneSpace)
{
    // A draft that is not empty gets one space added whatever it ends with, so "Plan " yields two
    // spaces before "the trip" and "Plan\n" yields a newline and then a space. An empty draft gets
    // none.
    const struct
    {
        const char *draft, *text, *expected;
    } cases[] = {
        {"", "hello there", "hello there"},
        {"Plan", "the trip", "Plan the trip"},
        {"Plan ", "the trip", "Plan  the trip"},
        {"Plan\n", "the trip", "Plan\n the trip"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.draft);
        EXPECT_EQ(draftWithDictation(QString::fromUtf8(c.draft), QString::fromUtf8(c.text)), QString::fromUtf8(c.expected));
    }
}

TEST_F(VoiceControlsTest, DictationStartsStopsAndAppendsTheWords)
{
    ASSERT_NE(dictation, nullptr);
    view->setDraft(QStringLiteral("Book a table"));
    // Attached after the draft is set, so the count at the end covers the dictation steps alone.
    QSignalSpy faces(&voice(), &ChatVoiceControls::facesChanged);
    voice().toggleDictation();
    EXPECT_EQ(dictation->starts, 1);
    EXPECT_EQ(voice().dictationGlyph(), QStringLiteral("stop.circle.fill"));
    voice().toggleDictation();
    EXPECT_EQ(dictation->stops, 1);
    EXPECT_TRUE(voice().dictationShowsProgress());
    // Pressing while the words are transcribed does nothing.
    voice().toggleDictation();
    EXPECT_EQ(dictation->starts, 1);
    EXPECT_EQ(dictation->stops, 1);
    // The manual engine stays in transcribing until the test delivers the words here, which is
    // what made the ignored press above possible to check.
    dictation->finish(QStringLiteral("for two at eight"));
    EXPECT_EQ(view->draft(), QStringLiteral("Book a table for two at eight"));
    EXPECT_EQ(voice().dictationGlyph(), QStringLiteral("mic.circle.fill"));
    // Empty text leaves the draft as it is, without even the joining space.
    voice().appendDictation(QString());
    EXPECT_EQ(view->draft(), QStringLiteral("Book a table for two at eight"));
    // recording, transcribing, idle: each announced once.
    EXPECT_EQ(faces.count(), 3);
}

TEST_F(VoiceControlsTest, ConsentNotGivenOpensTheSheetAndStartsNothing)
{
    openSession();
    for (AIDataConsent consent : {AIDataConsent::unknown, AIDataConsent::declined}) {
        SCOPED_TRACE(AIDataConsentStore::toRaw(consent).toStdString());
        // Cleared on each round; otherwise the sheet opened for `unknown` would let the `declined`
        // round pass without opening anything.
        view->setShowAIConsent(false);
        AIDataConsentStore::set(consent);
        voice().toggleVoice();
        EXPECT_TRUE(view->showAIConsent());
        EXPECT_FALSE(view->voiceRunning());
        EXPECT_EQ(engines.made, 0);
        EXPECT_EQ(activity.activeCount(), 0);
        // The consent check comes before any side effect, so a refused start does not interrupt
        // dictation elsewhere.
        EXPECT_EQ(systemDictation->cancels, 0);
    }
}

TEST_F(VoiceControlsTest, WithoutSessionTheVoiceButtonDoesNothing)
{
    voice().toggleVoice();
    EXPECT_FALSE(view->voiceRunning());
    EXPECT_FALSE(view->showAIConsent());
    EXPECT_EQ(engines.made, 0);
    // Counts activities begun rather than active, so one that was begun and ended at once would be
    // noticed too.
    EXPECT_EQ(activity.beganCount(), 0);
}

TEST_F(VoiceControlsTest, StartingCancelsDictationEverywhereAndHoldsOneActivity)
{
    openSession();
    view->setDraft(QStringLiteral("draft"));
    voice().toggleDictation();
    ASSERT_EQ(dictation->state(), State::recording);

    voice().toggleVoice();
    EXPECT_TRUE(view->voiceRunning());
    // Cancelled, not stopped: a stop would go on to transcribe and add words to the draft, whereas
    // a cancel goes straight back to idle.
    EXPECT_EQ(dictation->cancels, 1);
    EXPECT_EQ(dictation->state(), State::idle);
    EXPECT_EQ(systemDictation->cancels, 1);
    // Empty now, though it began as "unset", so the cancel arrived and carried no message.
    EXPECT_FALSE(systemDictation->lastMessage.has_value());
    EXPECT_EQ(engines.made, 1);
    EXPECT_EQ(engines.session, view->session());
    EXPECT_EQ(engines.starts, 1);
    EXPECT_EQ(activity.activeReasons(), QStringList{QStringLiteral("O.ru voice conversation")});
    // The cancelled recording added nothing.
    EXPECT_EQ(view->draft(), QStringLiteral("draft"));
    EXPECT_EQ(voice().voiceHelp(), QStringLiteral("End voice conversation"));

    // A second start while one runs changes nothing.
    voice().startVoice();
    // startVoice() is called directly because toggleVoice() would end the running conversation
    // instead of asking for a second one.
    EXPECT_EQ(engines.made, 1);
    EXPECT_EQ(activity.beganCount(), 1);

    // Dictation is off while the conversation runs, even when asked directly.
    EXPECT_FALSE(voice().dictationEnabled());
    voice().toggleDictation();
    // Still 1 from the recording at the top of the test.
    EXPECT_EQ(dictation->starts, 1);

    voice().toggleVoice();
    EXPECT_FALSE(view->voiceRunning());
    EXPECT_EQ(engines.stops, 1);
    EXPECT_EQ(activity.activeCount(), 0);
    EXPECT_FALSE(voice().holdsActivity());
    EXPECT_TRUE(voice().dictationEnabled());
    EXPECT_EQ(voice().voiceHelp(), QStringLiteral("Voice conversation"));
}

TEST_F(VoiceControlsTest, StopWithoutConversationAndTwiceIsHarmless)
{
    openSession();
    voice().stopVoice();
    // No conversation was started, so there is no engine to stop.
    EXPECT_EQ(engines.stops, 0);
    voice().startVoice();
    voice().stopVoice();
    voice().stopVoice();
    EXPECT_EQ(engines.stops, 1);
    EXPECT_EQ(activity.activeCount(), 0);
    // A new conversation begins a new activity.
    voice().startVoice();
    // The begun count adds up over the test, 1 for each conversation, while the active count falls
    // back whenever one ends.
    EXPECT_EQ(activity.beganCount(), 2);
    EXPECT_EQ(activity.activeCount(), 1);
    voice().stopVoice();
}

TEST_F(VoiceControlsTest, ClosingTheViewLetsGoOfTheActivity)
{
    openSession();
    voice().startVoice();
    ASSERT_EQ(activity.activeCount(), 1);
    // Destroys the view in mid-conversation, with no stopVoice() before it. The activity counter
    // belongs to the fixture and can still be read, and the second reset in TearDown finds an
    // empty pointer and does nothing.
    view.reset();
    EXPECT_EQ(activity.activeCount(), 0);
}

} // namespace

}  // namespace VoiceControlsTests
