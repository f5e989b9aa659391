// Speak Selection where a person reaches it: the menu-bar item's entry and
// the Voice pane of Settings with Speak Selection's section and Oru's voice.
#include "oru/App/AppScenes.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/App/SpeakSelectionLive.h"
#include "oru/App/StatusMenu.h"
#include "oru/App/X11ShortcutMonitor.h"
#include "oru/Interface/Settings/SettingsPanes.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/VoicePreview.h"

#include "StatusMenuTestSupport.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "tests/Speech/SpeakFakes.h"
#include "tests/Speech/VoiceFakes.h"

#include <QAction>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace SpeakSelectionAppTests {

namespace {

using Outcome = SelectionCapture::Outcome;

// A controller with stand-ins for the desktop: captures wait for the test,
// speakers are fakes.
struct Speak
{
    // Borrowed: the controller owns the monitor, so this pointer is good only until the controller
    // is reset.
    FakeMonitor *monitor = nullptr;
    // One box for each capture asked for, in order, so the size counts the readings begun and the
    // index picks the one to answer.
    QList<OnceBox<Outcome>> captures;
    // Shared by all speakers made below, so the stop count and onStart can be read here whichever
    // speaker is in use.
    std::shared_ptr<FakeSpeaker::Shared> speaker = std::make_shared<FakeSpeaker::Shared>();
    std::unique_ptr<SpeakController> controller;

    explicit Speak(UserDefaults &defaults)
    {
        auto fake = std::make_unique<FakeMonitor>();
        // Taken before the move into the controller, which leaves fake null.
        monitor = fake.get();
        SpeakController::Dependencies deps;
        // The coroutine waits on its own copy of the box, and fulfilling the copy in the list
        // wakes it. The lambda's captures are not copied into the coroutine, so this is used only
        // before the wait; afterwards the local box is enough.
        deps.captureSelection = [this]() -> QCoro::Task<Outcome> {
            OnceBox<Outcome> box;
            captures.append(box);
            co_return co_await box;
        };
        deps.makeSpeaker = [this](SpeakController::Route, double) -> std::unique_ptr<SelectionSpeaker> {
            return std::make_unique<FakeSpeaker>(speaker);
        };
        // These three answers keep consent, dictation and a voice conversation from standing in
        // the way of a reading.
        deps.cloudConsent = [] { return true; };
        deps.dictationBusy = [] { return false; };
        deps.voiceSessionLive = [] { return false; };
        controller = std::make_unique<SpeakController>(defaults, std::move(fake), std::move(deps));
    }
    ~Speak()
    {
        // Captures still waiting are answered while the controller is alive, so no coroutine stays
        // suspended on it. Boxes the test has already answered are fulfilled a second time here,
        // which must therefore do no harm.
        for (const auto &box : captures)
            box.fulfil(Outcome::empty());
        controller.reset();
        // Work queued by the answers or by the controller's end runs now, before the members it
        // may use are destroyed.
        OruTest::drainEvents();
    }
};

// Joins a real StatusMenu to a SpeakController through the process-wide slots for defaults, menu
// sources and errand presence. Since those slots outlive a test, whatever SetUp installs TearDown
// has to take out again.
class SpeakMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        // Stored before the controller is made, so that it starts with Speak Selection on and no
        // call to setEnabled is needed.
        defaults.set(QString::fromLatin1(SpeakController::kEnabledKey), true);
        speak = std::make_unique<Speak>(defaults);
        StatusMenuSources::install(std::make_shared<SpeakMenuSources>(*speak->controller));
        ErrandMenuPresence::install(std::make_shared<FakePresence>());
        menu = std::make_unique<StatusMenu>();
        menu->hud().cuePlayer = [] {};
        // Comes last, when the sources are installed and the menu that shows them exists.
        StatusMenuSources::shared()->activateControllers();
    }
    void TearDown() override
    {
        // Users go before what they use: the menu reads the installed sources, the sources refer
        // to the controller, and the controller was built on the defaults.
        menu.reset();
        ErrandMenuPresence::install(nullptr);
        StatusMenuSources::install(nullptr);
        speak.reset();
        UserDefaults::install(nullptr);
    }
    QAction *item(const char *name) const { return menu->item(QString::fromLatin1(name)); }

    // Declared first and so destroyed last, after the controller that was built on it.
    MemoryUserDefaults defaults;
    std::unique_ptr<Speak> speak;
    std::unique_ptr<StatusMenu> menu;
};

// Follows one reading through its stages by hand: the trigger asks for a capture, the fulfilled
// box supplies the text, onStart marks the beginning of speech, and a second trigger stops it. A
// reading with nothing selected and one begun by the shortcut come after.
TEST_F(SpeakMenuTest, TheMenuItemReadsTheSelectionAloudAndStopsIt)
{
    EXPECT_EQ(item("speakActionItem")->text(), QStringLiteral("Speak Selection"));
    item("speakActionItem")->trigger();
    ASSERT_EQ(speak->captures.size(), 1) << "the item starts a reading";
    // The box is still unanswered, so the item already offers to stop while the selection is being
    // fetched.
    EXPECT_EQ(item("speakActionItem")->text(), QStringLiteral("Stop Speaking"));
    speak->captures[0].fulfil(Outcome::ofText(QStringLiteral("Read from the menu.")));
    // The controller needs the event loop to take up the text and prepare its speaker; onStart is
    // set only after that.
    OruTest::drainEvents();
    ASSERT_TRUE(speak->speaker->onStart);
    // The fake speaker does not begin by itself, so the test reports the start in its place.
    speak->speaker->onStart();
    EXPECT_EQ(StatusMenuSources::shared()->voice().speakState, SpeakState::speaking);
    EXPECT_EQ(StatusMenuSources::shared()->voice().speakStatusText,
              QStringLiteral("Speaking \u2014 press Ctrl+Alt+S to stop"));
    item("speakActionItem")->trigger();
    EXPECT_EQ(speak->controller->state(), SpeakController::State::idle);
    // The second trigger stopped the speaker and asked for no capture, which is why the next
    // reading is found at index 1.
    EXPECT_EQ(speak->speaker->stops, 1);
    EXPECT_EQ(item("speakActionItem")->text(), QStringLiteral("Speak Selection"));

    // Nothing selected: the feedback line under the item says so.
    item("speakActionItem")->trigger();
    speak->captures[1].fulfil(Outcome::empty());
    OruTest::drainEvents();
    EXPECT_TRUE(item("speakFeedbackLine")->isVisible());
    EXPECT_EQ(item("speakFeedbackLine")->text(), QStringLiteral("Select some text first, then press Ctrl+Alt+S."));

    // The shortcut does what the item does.
    speak->monitor->onPressed();
    // Two readings from the menu and one from the shortcut make three. The last box stays
    // unanswered until Speak's destructor fulfils it.
    EXPECT_EQ(speak->captures.size(), 3);
}

// The handler connected here has the menu as its context, so it leaves the shared notice when
// TearDown destroys the menu and cannot fire in a later test.
TEST_F(SpeakMenuTest, AVoiceConversationThatBeginsSilencesAReading)
{
    item("speakActionItem")->trigger();
    ASSERT_EQ(speak->controller->state(), SpeakController::State::fetching);
    // The delegate listens for the voice conversation's start.
    QObject::connect(&StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::voiceSessionBegan, menu.get(),
                     [] { StatusMenuSources::shared()->stopSpeaking(); });
    // No events are drained before the next check, so the reading has to be stopped within this
    // call.
    VoiceSessionNotice::shared().announceBegan();
    EXPECT_EQ(speak->controller->state(), SpeakController::State::idle);
}

// Covers the four results of a key press during recording: cancelled, nothing yet (an empty
// optional, so recording goes on), rejected with a message, and captured with the shortcut.
TEST(X11ShortcutRecording, KeysMeanWhatTheRecordingTakesThemFor)
{
    using Kind = ShortcutCaptureEvent::Kind;
    const auto event = [](quint32 keysym, Qt::KeyboardModifiers modifiers, bool escape = false) {
        return X11ShortcutMonitor::captureEventFor(keysym, modifiers, escape);
    };
    // Escape comes as a flag of its own and decides the result even with a keysym of 0.
    EXPECT_EQ(event(0, {}, true)->kind, Kind::cancelled);
    EXPECT_EQ(event(0xffe3, Qt::ControlModifier), std::nullopt) << "a modifier alone is not yet a shortcut";
    EXPECT_EQ(event(0x73, {})->kind, Kind::rejected);
    // Shift by itself does not satisfy the rule, so Shift with a letter is turned down just like
    // the bare letter.
    EXPECT_EQ(event(0x73, Qt::ShiftModifier)->message, QStringLiteral("Shortcuts must include Ctrl or Alt."));
    // With Shift held the letter arrives as 0x53. It is stored as the small letter's 0x73, with
    // Shift kept among the modifiers, so the same key compares equal however it was typed; the
    // label stays "S".
    const auto captured = event(0x53, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    ASSERT_EQ(captured->kind, Kind::captured);
    EXPECT_EQ(captured->shortcut,
              (KeyShortcut{0x73, KeyShortcut::kControl | KeyShortcut::kAlt | KeyShortcut::kShift, QStringLiteral("S")}))
        << "a capital letter is the same key";
    EXPECT_EQ(event(0xffc2, Qt::AltModifier)->shortcut.displayText(), QStringLiteral("Alt+F5"));

    QKeyEvent letter(QEvent::KeyPress, Qt::Key_R, Qt::ControlModifier);
    // This event is built without native key codes, so the keysym has to come from Qt::Key_R,
    // which is 0x52, lowered to 0x72.
    EXPECT_EQ(X11ShortcutMonitor::keysymOf(letter), 0x72u);
}

// Opens the real Settings window on a SpeakController and a VoicePreview whose sound goes to a
// fake output. The enabled key is left unset here, so a test that needs Speak Selection on has to
// turn it on itself.
class SpeakSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        scenes = std::make_unique<AppScenes>(&appearance, &defaults);
        speak = std::make_unique<Speak>(defaults);
        VoicePreview::Parts parts;
        // Turns a voice id into a made-up path, "jack" into "/samples/jack", so the list of
        // decoded paths tells which voice was asked for.
        parts.sampleFile = [](const QString &id) { return std::optional<QString>(QStringLiteral("/samples/") + id); };
        parts.decode = [this](QString path) -> QCoro::Task<std::optional<QByteArray>> {
            decoded.append(path);
            co_return QByteArray("pcm");
        };
        parts.output = [this] { return std::make_unique<FakeOutput>(&played); };
        // Ties the preview to the controller: while a reading is in any state but idle, a picked
        // voice must stay silent.
        parts.audioBusy = [this] { return speak->controller->state() != SpeakController::State::idle; };
        preview = std::make_unique<VoicePreview>(std::move(parts));
    }
    void TearDown() override
    {
        // Window items are released while their window still exists; scenes that were not opened
        // have no window and are passed over.
        for (const SceneDescription &scene : AppScenes::scenes())
            if (QQuickWindow *window = scenes ? scenes->window(scene.identifier) : nullptr)
                kitReleaseWindowItems(*window);
        // The scenes go first because the settings services hold plain pointers to the controller
        // and the preview. The preview goes before speak, since its audioBusy reads the
        // controller.
        scenes.reset();
        OruTest::drainEvents();
        preview.reset();
        speak.reset();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    QQuickWindow *openVoicePane()
    {
        // The pointers are read when the callback runs, not when it is set, so a test that
        // replaces speak must do so before opening the pane.
        scenes->setSettingsServices([this] {
            SettingsServices services;
            services.account = AppTest::quietAccount();
            services.defaults = &defaults;
            services.speak = speak->controller.get();
            services.voicePreview = preview.get();
            return services;
        });
        // The Voice pane's stored name is "dictation"; it has to be in the defaults before the
        // window opens for that pane to come up.
        defaults.set(QString::fromLatin1(SettingsPanes::kSelectedPaneKey), QStringLiteral("dictation"));
        scenes->openSettings();
        QQuickWindow *window = scenes->window(QString::fromLatin1(SceneId::settings));
        if (window) {
            // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
            // value. Callers check the returned window for null themselves.
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    QQuickItem *find(QQuickWindow &window, const QString &name) { return kitFindItem(*window.contentItem(), name); }

    TempHome home;
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    std::unique_ptr<AppScenes> scenes;
    std::unique_ptr<Speak> speak;
    QStringList decoded;
    // The fake output writes through this list's address, so it is declared before preview and
    // outlives it.
    QList<FakeOutput::Scheduled> played;
    std::unique_ptr<VoicePreview> preview;
};

// Takes the pane through its states in order: switch off, switch on with a speed chosen, a new
// voice with its sample, and a voice picked during a reading. Later counts build on earlier steps.
TEST_F(SpeakSettingsTest, TheVoicePaneTurnsSpeakSelectionOnAndPicksOrusVoice)
{
    QQuickWindow *window = openVoicePane();
    ASSERT_NE(window, nullptr);
    QQuickItem *toggle = find(*window, QStringLiteral("speakSwitch"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_FALSE(toggle->property("checked").toBool());
    EXPECT_FALSE(kitItemShown(find(*window, QStringLiteral("speakSpeed")))) << "the rows wait for the switch";

    // The change is made on the controller, not by a click, so this checks that the open pane
    // follows it.
    speak->controller->setEnabled(true, true);
    OruTest::drainEvents();
    EXPECT_TRUE(toggle->property("checked").toBool());
    QQuickItem *speed = find(*window, QStringLiteral("speakSpeed"));
    ASSERT_NE(speed, nullptr);
    EXPECT_TRUE(kitItemShown(speed));
    // Raises the control's own signal as a pick would; index 2 stands for a speed of 1.5.
    QMetaObject::invokeMethod(speed, "chosen", Q_ARG(int, 2));
    EXPECT_EQ(speak->controller->speed(), 1.5);
    EXPECT_EQ(find(*window, QStringLiteral("speakHotkey"))->property("text").toString(), QStringLiteral("Ctrl+Alt+S"));

    // The voice picker: the chosen voice is checked, a new pick is stored and
    // its sample plays, the same pick again does nothing.
    QQuickItem *emily = find(*window, QStringLiteral("voice-emily"));
    QQuickItem *jack = find(*window, QStringLiteral("voice-jack"));
    ASSERT_NE(emily, nullptr);
    ASSERT_NE(jack, nullptr);
    // No voice has been stored so far, so the one checked here is the default.
    EXPECT_TRUE(emily->property("checked").toBool());
    QMetaObject::invokeMethod(jack, "clicked");
    OruTest::drainEvents();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-voice")), QStringLiteral("jack"));
    EXPECT_TRUE(jack->property("checked").toBool());
    EXPECT_FALSE(emily->property("checked").toBool());
    EXPECT_EQ(decoded, QStringList{QStringLiteral("/samples/jack")});
    EXPECT_EQ(played.size(), 1);
    QMetaObject::invokeMethod(jack, "clicked");
    OruTest::drainEvents();
    // Still the one sample from the first click on jack; a second decode would make it 2.
    EXPECT_EQ(decoded.size(), 1) << "the voice already chosen plays nothing";

    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        // Lets the pane take on the new appearance before its picture is saved.
        OruTest::drainEvents();
        EXPECT_TRUE(AppTest::saveSnapshot(*window, QStringLiteral("settings-voice-speak-") +
                                                       (dark ? QStringLiteral("dark") : QStringLiteral("light"))));
    }

    // Speaking holds the audio: picking another voice stores it, silently.
    speak->controller->handleShortcutPress();
    // The capture is left unanswered, so the controller stays in this state and audioBusy remains
    // true for the pick below.
    ASSERT_EQ(speak->controller->state(), SpeakController::State::fetching);
    OruTest::drainEvents();
    EXPECT_TRUE(played.isEmpty()) << "the reading's claim stopped the sample";
    QMetaObject::invokeMethod(emily, "clicked");
    OruTest::drainEvents();
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-voice")), QStringLiteral("emily"));
    // The new voice was stored, yet its sample was not even decoded: the count is still jack's
    // alone.
    EXPECT_EQ(decoded.size(), 1);
    speak->controller->stop();
}

// Plays the monitor's part in a recording: Record gives the monitor a handler, and the test passes
// it a rejected key and then a good one.
TEST_F(SpeakSettingsTest, RecordingAShortcutInThePaneStoresIt)
{
    defaults.set(QString::fromLatin1(SpeakController::kEnabledKey), true);
    // Built anew so that the controller starts from the key just stored, and before the pane
    // opens, because the pane keeps a pointer to the controller it is given.
    speak = std::make_unique<Speak>(defaults);
    QQuickWindow *window = openVoicePane();
    ASSERT_NE(window, nullptr);
    QQuickItem *record = find(*window, QStringLiteral("speakRecord"));
    ASSERT_NE(record, nullptr);
    QMetaObject::invokeMethod(record, "clicked");
    OruTest::drainEvents();
    EXPECT_EQ(find(*window, QStringLiteral("speakHotkey"))->property("text").toString(),
              QStringLiteral("Press a shortcut\u2026"));
    ASSERT_TRUE(speak->monitor->handler);
    speak->monitor->handler({ShortcutCaptureEvent::Kind::rejected, {}, QStringLiteral("Shortcuts must include Ctrl or Alt.")});
    OruTest::drainEvents();
    // A rejected key shows its reason but does not end the recording; the next event still goes
    // through the same handler.
    EXPECT_EQ(find(*window, QStringLiteral("speakFeedback"))->property("text").toString(),
              QStringLiteral("Shortcuts must include Ctrl or Alt."));
    speak->monitor->handler({ShortcutCaptureEvent::Kind::captured, {0x72, KeyShortcut::kAlt, QStringLiteral("R")}, {}});
    OruTest::drainEvents();
    EXPECT_EQ(find(*window, QStringLiteral("speakHotkey"))->property("text").toString(), QStringLiteral("Alt+R"));
    // What is stored is the keysym, 0x72, not the label "R" that the pane shows.
    EXPECT_EQ(defaults.int64Value(QStringLiteral("oru-speak-keycode")), 0x72);
}


// One side of the menu's voice readings, counting the commands it is given.
class CountingSources : public StatusMenuSources
{
public:
    explicit CountingSources(VoiceStatus status) : m_status(std::move(status)) {}
    // Returns the fixed status and records nothing, so reading the menu's state does not disturb
    // the list of commands.
    VoiceStatus voice() const override { return m_status; }
    void activateControllers() override { commands.append(QStringLiteral("activate")); }
    void shutDown() override { commands.append(QStringLiteral("shutDown")); }
    void toggleDictationFromMenu() override { commands.append(QStringLiteral("dictate")); }
    void copyLastDictation() override { commands.append(QStringLiteral("copy")); }
    void toggleSpeakFromMenu() override { commands.append(QStringLiteral("speak")); }
    void stopSpeaking() override { commands.append(QStringLiteral("stop")); }
    // Names in the order of the calls, so one comparison checks which commands came, how often and
    // in what order.
    QStringList commands;

private:
    VoiceStatus m_status;
};

// The menu-bar item reads dictation and Speak Selection from one source:
// each side's values show, and each command reaches the side it is for.
TEST(VoiceMenuSources, ShowsBothSidesAndHandsEachCommandToItsOwn)
{
    VoiceStatus dictating;
    dictating.dictationEnabled = true;
    dictating.dictationStatusText = QStringLiteral("Dictation ready");
    dictating.engineState = DictationEngineState::recording;
    dictating.lastTranscript = QStringLiteral("book a table");
    // A decoy: each side also fills in the other's status line, so a value taken from the wrong
    // side shows up as a wrong text.
    dictating.speakStatusText = QStringLiteral("not this one");
    VoiceStatus speaking;
    speaking.speakState = SpeakState::speaking;
    speaking.speakReadiness = SpeakReadiness::ready;
    speaking.speakStatusText = QStringLiteral("Speak Selection ready");
    speaking.dictationStatusText = QStringLiteral("not this one either");
    auto dictation = std::make_shared<CountingSources>(dictating);
    auto speak = std::make_shared<CountingSources>(speaking);
    VoiceMenuSources sources(dictation, speak);

    const VoiceStatus shown = sources.voice();
    EXPECT_TRUE(shown.dictationEnabled);
    EXPECT_EQ(shown.dictationStatusText, QStringLiteral("Dictation ready"));
    EXPECT_EQ(shown.engineState, DictationEngineState::recording);
    EXPECT_EQ(shown.lastTranscript, QStringLiteral("book a table"));
    EXPECT_EQ(shown.speakState, SpeakState::speaking);
    EXPECT_EQ(shown.speakReadiness, SpeakReadiness::ready);
    EXPECT_EQ(shown.speakStatusText, QStringLiteral("Speak Selection ready"));

    sources.activateControllers();
    sources.toggleDictationFromMenu();
    sources.copyLastDictation();
    sources.toggleSpeakFromMenu();
    sources.stopSpeaking();
    sources.shutDown();
    // Activating and shutting down reach both sides, while the other four commands reach one side
    // each.
    EXPECT_EQ(dictation->commands, (QStringList{"activate", "dictate", "copy", "shutDown"}));
    EXPECT_EQ(speak->commands, (QStringList{"activate", "speak", "stop", "shutDown"}));
}

// The menu's link line comes from the link's own reader when there is one
// (read anew each time), and from the dictation side otherwise.
TEST(VoiceMenuSources, TheLinkLineIsReadFromTheLink)
{
    auto dictation = std::make_shared<CountingSources>(VoiceStatus{});
    auto speak = std::make_shared<CountingSources>(VoiceStatus{});
    // Without a reader the dictation side answers; CountingSources does not override linkStatus,
    // so the base class's text is compared.
    EXPECT_EQ(VoiceMenuSources(dictation, speak).linkStatus(), dictation->linkStatus());
    QString link = QStringLiteral("O.ru Link is available");
    const VoiceMenuSources sources(dictation, speak, [&link] { return link; });
    EXPECT_EQ(sources.linkStatus(), QStringLiteral("O.ru Link is available"));
    // The reader holds link by reference, so this change must show at the next call with nothing
    // told to refresh; a text kept from the first call would fail.
    link = QStringLiteral("O.ru Link is offline on this computer");
    EXPECT_EQ(sources.linkStatus(), QStringLiteral("O.ru Link is offline on this computer"));
}

} // namespace

} // namespace SpeakSelectionAppTests
