/*
 * Runs the controller that reads a selection aloud, with fakes for the shortcut monitor, the
 * capture and the speaker, so that a test decides when each stage ends. A press is first checked
 * for reasons to refuse; then the controller claims the audio and waits for the capture, hands the
 * text to a speaker, and follows its start, end or failure back to idle. Captures and readings are
 * awaited, so a test completes a box and drains the event loop before it looks at the result. The
 * audio claim is shared by the whole process, so readings must end before the next test.
 */
#include "oru/Speech/Selection/SpeakController.h"

#include "oru/Client/OruAPI.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include "support/EventLoopHelpers.h"
#include "tests/Speech/SpeakFakes.h"

#include <gtest/gtest.h>

namespace SpeakControllerTests {

namespace {

using Outcome = SelectionCapture::Outcome;
using Feedback = SpeakController::Feedback;
using State = SpeakController::State;
using Route = SpeakController::Route;

// Holds the controller and the answers its dependencies give. Those lambdas read the fields
// through `this` at each call, so a test can change a field at any time, but the harness itself
// must not move.
struct Harness
{
    MemoryUserDefaults defaults;
    // Owned by the controller and valid only while that exists.
    FakeMonitor *monitor = nullptr;
    std::unique_ptr<SpeakController> controller;
    // One box for each capture, in the order of the presses. Copies share one state, so fulfilling
    // the copy in this list resumes the capture that waits on its own.
    QList<OnceBox<Outcome>> captures;
    QList<std::pair<Route, double>> made;
    // Shared by the speakers made in this harness, so what a speaker was told can still be read
    // after the controller has dropped it.
    std::shared_ptr<FakeSpeaker::Shared> speaker = std::make_shared<FakeSpeaker::Shared>();
    bool consent = true;
    bool dictating = false;
    bool voiceLive = false;
    int accessibilityOpened = 0;
    int updates = 0;
    std::optional<KeyShortcut> dictationShortcut;

    explicit Harness(const DefaultsDictionary &stored = {}, bool enabled = true)
        : defaults(stored)
    {
        // An enabled value among the stored settings wins over the parameter. It is written before
        // the controller is built, so that activation already finds it.
        if (enabled && !stored.contains(QString::fromLatin1(SpeakController::kEnabledKey)))
            defaults.set(QString::fromLatin1(SpeakController::kEnabledKey), true);
        auto fake = std::make_unique<FakeMonitor>();
        // Taken before the monitor is moved into the controller, as `fake` is empty afterwards.
        monitor = fake.get();
        SpeakController::Dependencies deps;
        deps.captureSelection = [this]() -> QCoro::Task<Outcome> {
            OnceBox<Outcome> box;
            // Listed before the wait begins, so the test can reach the box while the capture is
            // suspended on it.
            captures.append(box);
            co_return co_await box;
        };
        deps.makeSpeaker = [this](Route route, double speed) -> std::unique_ptr<SelectionSpeaker> {
            // Keeps the route and speed that the controller chose for this reading.
            made.append({route, speed});
            return std::make_unique<FakeSpeaker>(speaker);
        };
        deps.cloudConsent = [this] { return consent; };
        deps.dictationBusy = [this] { return dictating; };
        deps.voiceSessionLive = [this] { return voiceLive; };
        deps.openAccessibilitySettings = [this] { accessibilityOpened += 1; };
        deps.dictationShortcut = [this] { return dictationShortcut; };
        controller = std::make_unique<SpeakController>(defaults, std::move(fake), std::move(deps));
        // Set after construction but before activation, so updates made by activation are counted
        // too. Tests therefore compare with an earlier count and not with zero.
        controller->onUpdate = [this] { updates += 1; };
        controller->activate();
    }
    ~Harness()
    {
        // Whatever still waits ends, as a real capture or reading would.
        for (const auto &box : captures)
            box.fulfil(Outcome::empty());
        // The controller goes while the settings and fakes it refers to still exist. Draining then
        // lets resumed captures run to their end before the members of the harness are destroyed.
        controller.reset();
        OruTest::drainEvents();
    }
    // No feedback gives nullopt, so a test can tell silence from an empty message.
    std::optional<QString> message() const
    {
        const auto &f = controller->feedback();
        return f ? std::optional<QString>(f->message) : std::nullopt;
    }
};

TEST(SpeakController, ReadsStoredSettingsStrictly)
{
    struct Case
    {
        const char *name;
        DefaultsDictionary stored;
        Route route;
        double speed;
        KeyShortcut shortcut;
    };
    const KeyShortcut standard = SpeakController::defaultShortcut();
    // A value of the wrong type or outside the choices falls back to the standard: the text "2" is
    // refused although the number 2 is a speed one can set, and "Mac" is not "mac". A shortcut
    // needs both its key code and its modifiers. In the row with the large code, 70000 is limited
    // to 65535, the unknown bit 0x1000000 is dropped to leave 0x40000, and the empty label is
    // replaced by the one for the key.
    const QList<Case> cases{
        {"nothing stored", {}, Route::oru, 1.0, standard},
        {"a speed outside the choices", {{"oru-speak-speed", 1.75}}, Route::oru, 1.0, standard},
        {"a speed among them", {{"oru-speak-speed", 1.5}}, Route::oru, 1.5, standard},
        {"a speed stored as text", {{"oru-speak-speed", "2"}}, Route::oru, 1.0, standard},
        {"the system voice", {{"oru-speak-route", "mac"}}, Route::mac, 1.0, standard},
        {"any other route", {{"oru-speak-route", "Mac"}}, Route::oru, 1.0, standard},
        {"no Ctrl nor Alt", {{"oru-speak-keycode", 0x61}, {"oru-speak-modifiers", 0x20000}}, Route::oru, 1.0, standard},
        {"only one of the two keys", {{"oru-speak-keycode", 0x61}}, Route::oru, 1.0, standard},
        {"a negative modifier value", {{"oru-speak-keycode", 0x61}, {"oru-speak-modifiers", -1}}, Route::oru, 1.0,
         standard},
        {"a key code too large, no label",
         {{"oru-speak-keycode", 70000}, {"oru-speak-modifiers", 0x40000 | 0x1000000}, {"oru-speak-key-label", ""}},
         Route::oru, 1.0, KeyShortcut{65535, 0x40000, KeyShortcut::labelFor(65535)}},
        {"a full shortcut",
         {{"oru-speak-keycode", 0x72}, {"oru-speak-modifiers", 0x80000 | 0x20000}, {"oru-speak-key-label", "R"}},
         Route::oru, 1.0, KeyShortcut{0x72, 0xA0000, QStringLiteral("R")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // None of the rows stores the enabled key, so the harness switches the feature on in each.
        Harness h(c.stored);
        EXPECT_EQ(h.controller->route(), c.route);
        EXPECT_EQ(h.controller->speed(), c.speed);
        EXPECT_EQ(h.controller->shortcut(), c.shortcut);
        EXPECT_EQ(h.monitor->shortcut, c.shortcut) << "the monitor watches the loaded shortcut";
    }
    EXPECT_EQ(standard.displayText(), QStringLiteral("Ctrl+Alt+S"));
    // With all modifiers set, the text shows the fixed order in which they are written.
    EXPECT_EQ((KeyShortcut{0xffbf, KeyShortcut::kModifierMask, KeyShortcut::labelFor(0xffbf)}).displayText(),
              QStringLiteral("Ctrl+Alt+Shift+Super+F2"));
}

TEST(SpeakController, ReadinessSaysWhatBlocksIt)
{
    struct Case
    {
        const char *name;
        bool enabled, permission, consent;
        Route route;
        SpeakController::Readiness expected;
    };
    using R = SpeakController::Readiness;
    // The two rows without consent differ only in the route, which shows that consent counts for
    // the service voice alone. The first row grants everything else, so being off is enough by
    // itself.
    for (const Case &c : {Case{"off", false, true, true, Route::oru, R::off},
                          Case{"no accessibility", true, false, true, Route::oru, R::needsAccessibility},
                          Case{"the system voice needs no consent", true, true, false, Route::mac, R::ready},
                          Case{"the service voice does", true, true, false, Route::oru, R::needsCloudConsent},
                          Case{"ready", true, true, true, Route::oru, R::ready}}) {
        SCOPED_TRACE(c.name);
        Harness h({}, c.enabled);
        h.monitor->permission = c.permission;
        h.consent = c.consent;
        // The fake's permission changes after activation, so the controller has to be told to look
        // again. Consent needs no such call, as it is asked for through its dependency.
        h.controller->refreshAccessibilityPermission();
        h.controller->setRoute(c.route);
        EXPECT_EQ(h.controller->readiness(), c.expected);
    }
}

TEST(SpeakController, AReadingGoesFromFetchingToSpeakingToIdle)
{
    Harness h({{"oru-speak-speed", 1.25}});
    // A claim left over from an earlier test would make the checks of the claim below meaningless.
    ASSERT_FALSE(AudioClaims::shared().claimed());
    h.controller->handleShortcutPress();
    // The state changes within the press itself, before any text has been captured.
    EXPECT_EQ(h.controller->state(), State::fetching);
    EXPECT_EQ(h.controller->statusLine(), QStringLiteral("Fetching Oru voice\u2026"));
    EXPECT_TRUE(AudioClaims::shared().claimed()) << "no voice sample plays over a reading";
    ASSERT_EQ(h.captures.size(), 1);
    h.captures[0].fulfil(Outcome::ofText(QStringLiteral("Hello there.")));
    // Fulfilling the box only lets the capture go on; the speaker is there once the event loop has
    // run.
    OruTest::drainEvents();
    ASSERT_EQ(h.made.size(), 1);
    EXPECT_EQ(h.made[0], std::make_pair(Route::oru, 1.25));
    EXPECT_EQ(h.speaker->texts, QStringList{QStringLiteral("Hello there.")});
    EXPECT_EQ(h.controller->state(), State::fetching) << "no sound yet";
    // The speaker reports its first sound, and this report, not the arrival of text, moves the
    // state to speaking.
    h.speaker->onStart();
    EXPECT_EQ(h.controller->state(), State::speaking);
    EXPECT_EQ(h.controller->statusLine(), QStringLiteral("Speaking \u2014 press Ctrl+Alt+S to stop"));
    // Takes the box out of the shared record while completing it, so the record does not keep a
    // finished reading.
    std::exchange(h.speaker->finished, std::nullopt)->fulfil();
    OruTest::drainEvents();
    EXPECT_EQ(h.controller->state(), State::idle);
    EXPECT_EQ(h.message(), std::nullopt);
    EXPECT_FALSE(AudioClaims::shared().claimed()) << "the audio is given back";
    EXPECT_EQ(h.controller->statusLine(), QStringLiteral("Speak Selection ready (Ctrl+Alt+S)"));
}

TEST(SpeakController, ASecondPressStopsAndOutdatedResultsChangeNothing)
{
    Harness h;
    h.controller->handleShortcutPress();
    // The second press comes while the capture is still waiting, so stopping must not depend on
    // the capture having ended.
    h.controller->handleShortcutPress();
    EXPECT_EQ(h.controller->state(), State::idle);
    EXPECT_EQ(h.message(), std::nullopt);
    EXPECT_FALSE(AudioClaims::shared().claimed());
    // The old capture now answers with usable text. It must not start a speaker, as its reading
    // was stopped.
    h.captures[0].fulfil(Outcome::ofText(QStringLiteral("Too late.")));
    OruTest::drainEvents();
    EXPECT_TRUE(h.made.isEmpty()) << "a capture of a stopped reading is dropped";

    h.controller->handleShortcutPress();
    ASSERT_EQ(h.captures.size(), 2) << "a new press captures anew";
    h.captures[1].fulfil(Outcome::ofText(QStringLiteral("Now.")));
    OruTest::drainEvents();
    h.speaker->onStart();
    // The same key now stops a reading that already sounds; here the speaker has to be stopped as
    // well.
    h.controller->handleShortcutPress();
    EXPECT_EQ(h.controller->state(), State::idle);
    EXPECT_EQ(h.speaker->stops, 1) << "stopping stops the speaker";
    // Lets the stopped reading wind up first, as a message could otherwise appear only after the
    // check.
    OruTest::drainEvents();
    EXPECT_EQ(h.message(), std::nullopt);
}

TEST(SpeakController, RefusesWithTheFirstReasonThatApplies)
{
    struct Case
    {
        const char *name;
        bool permission, consent, dictating, voiceLive;
        Route route;
        QString message;
    };
    // Each row removes the reason that the row before it reported and keeps later ones, so the
    // order of the checks is what is tested. The dictation row does this through the route:
    // consent is still missing there, but the system voice does not need it.
    const QList<Case> cases{
        {"accessibility first", false, false, true, true, Route::oru,
         QStringLiteral("Allow O.ru in Accessibility so it can recognize the shortcut and read the selection.")},
        {"then consent for the service voice", true, false, true, true, Route::oru,
         QStringLiteral("Review AI data processing in Voice Settings before using the Oru voice.")},
        {"then a dictation", true, false, true, true, Route::mac,
         QStringLiteral("Finish dictating first \u2014 the microphone is in use.")},
        {"then a voice conversation", true, true, false, true, Route::oru,
         QStringLiteral("A voice conversation is using audio right now.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.monitor->permission = c.permission;
        h.controller->refreshAccessibilityPermission();
        h.consent = c.consent;
        h.dictating = c.dictating;
        h.voiceLive = c.voiceLive;
        h.controller->setRoute(c.route);
        // The setup above may cause updates of its own, so only those after this point show that
        // the refusal was announced.
        const int updates = h.updates;
        h.controller->handleShortcutPress();
        EXPECT_EQ(h.controller->state(), State::idle);
        EXPECT_TRUE(h.captures.isEmpty()) << "nothing is captured";
        EXPECT_EQ(h.message(), c.message);
        EXPECT_EQ(h.controller->feedback()->kind, Feedback::Kind::error);
        EXPECT_GT(h.updates, updates);
        EXPECT_FALSE(AudioClaims::shared().claimed());
    }
    // Being off differs from a refusal: the press is ignored without any message, so a disabled
    // feature does not disturb the person.
    Harness off({}, false);
    off.controller->handleShortcutPress();
    EXPECT_TRUE(off.captures.isEmpty()) << "while off a press does nothing";
    EXPECT_EQ(off.message(), std::nullopt);
}

TEST(SpeakController, NothingSelectedAndSecureFieldsAreTold)
{
    struct Case
    {
        Outcome outcome;
        Feedback expected;
    };
    // Both outcomes end the reading before a speaker is made and give back the claim taken by the
    // press. They differ in kind: having selected nothing is information, a secure field is a
    // warning.
    for (const Case &c :
         {Case{Outcome::empty(), {Feedback::Kind::information, QStringLiteral("Select some text first, then press Ctrl+Alt+S.")}},
          Case{Outcome::secure(), {Feedback::Kind::warning, QStringLiteral("O.ru does not read secure fields aloud.")}}}) {
        Harness h;
        h.controller->handleShortcutPress();
        h.captures[0].fulfil(c.outcome);
        OruTest::drainEvents();
        EXPECT_EQ(h.controller->state(), State::idle);
        EXPECT_EQ(h.controller->feedback(), c.expected);
        EXPECT_TRUE(h.made.isEmpty());
        EXPECT_FALSE(AudioClaims::shared().claimed());
    }
}

TEST(SpeakController, SpeechFailuresBecomeOneLineAndNoneAfterAStop)
{
    struct Case
    {
        std::exception_ptr error;
        QString message;
    };
    const QString credit = QStringLiteral(
        "O.ru needs available credit for the Oru voice. This computer\u2019s voice is free \u2014 switch in Voice Settings.");
    const QString general =
        QStringLiteral("Speaking failed. Try again, or switch to this computer\u2019s voice in Voice Settings.");
    // Only a missing connection gets the offline line; a timeout is also a UrlError but gets the
    // general one. Status 402 and an exhausted quota share the line about credit.
    const QList<Case> cases{
        {std::make_exception_ptr(OruAPI::APIError::http(402)), credit},
        {std::make_exception_ptr(OruAPI::APIError::quotaExhausted()), credit},
        {std::make_exception_ptr(OruAPI::APIError::aiDataConsentRequired()),
         QStringLiteral("Review AI data processing in Voice Settings before using the Oru voice.")},
        {std::make_exception_ptr(UrlError(UrlError::Code::notConnectedToInternet)),
         QStringLiteral("O.ru is offline. This computer\u2019s voice works without a connection \u2014 switch in Voice "
                        "Settings.")},
        {std::make_exception_ptr(UrlError(UrlError::Code::timedOut)), general},
        {std::make_exception_ptr(OruAPI::APIError::http(500)), general},
        {std::make_exception_ptr(UndecodableSpeech()), general},
    };
    for (const Case &c : cases) {
        const Feedback feedback = SpeakController::feedbackForSpeechError(c.error);
        EXPECT_EQ(feedback.kind, Feedback::Kind::error);
        EXPECT_EQ(feedback.message, c.message);
    }

    // The same mapping again, now through a whole reading: the speaker's failure has to reach the
    // feedback and end in idle.
    Harness h;
    h.controller->handleShortcutPress();
    h.captures[0].fulfil(Outcome::ofText(QStringLiteral("Hi.")));
    OruTest::drainEvents();
    std::exchange(h.speaker->finished, std::nullopt)->fail(OruAPI::APIError::http(402));
    OruTest::drainEvents();
    EXPECT_EQ(h.message(), credit);
    EXPECT_EQ(h.controller->state(), State::idle);

    Harness stopped;
    stopped.controller->handleShortcutPress();
    stopped.captures[0].fulfil(Outcome::ofText(QStringLiteral("Hi.")));
    OruTest::drainEvents();
    // Copied before the stop, which may clear the box in the record. The copy shares its state, so
    // it can still fail the reading afterwards.
    const OnceBox<void> pending = *stopped.speaker->finished;
    stopped.controller->stop();
    pending.fail(OruAPI::APIError::http(500));
    OruTest::drainEvents();
    EXPECT_EQ(stopped.message(), std::nullopt) << "a failure after the person stopped leaves no message";
}

TEST(SpeakController, ChangingRouteOrSpeedStopsAReadingAndIsStored)
{
    Harness h;
    h.controller->handleShortcutPress();
    // These are the route and speed already in force, so the running reading goes on.
    h.controller->setRoute(Route::oru);
    h.controller->setSpeed(1.0);
    EXPECT_EQ(h.controller->state(), State::fetching) << "the same choice again changes nothing";
    h.controller->setSpeed(2.0);
    EXPECT_EQ(h.controller->state(), State::idle);
    EXPECT_EQ(h.defaults.doubleValue(QStringLiteral("oru-speak-speed")), 2.0);
    // The change of speed ended the first reading, so a new one is needed to show that a change of
    // route stops it too.
    h.controller->handleShortcutPress();
    h.controller->setRoute(Route::mac);
    EXPECT_EQ(h.controller->state(), State::idle);
    EXPECT_EQ(h.defaults.stringValue(QStringLiteral("oru-speak-route")), QStringLiteral("mac"));
    EXPECT_EQ(h.controller->statusLine(), QStringLiteral("Speak Selection ready (Ctrl+Alt+S)"));
    h.controller->handleShortcutPress();
    // The status line for the system voice speaks of preparing, not of fetching a voice. This
    // reading is left waiting, and the harness ends it.
    EXPECT_EQ(h.controller->statusLine(), QStringLiteral("Preparing to speak\u2026"));
}

TEST(SpeakController, ACapturedShortcutThatDictationUsesIsRefused)
{
    Harness h;
    const KeyShortcut dictation{0x64, KeyShortcut::kControl | KeyShortcut::kAlt, QStringLiteral("D")};
    h.dictationShortcut = dictation;
    QList<ShortcutCaptureEvent::Kind> told;
    const auto completion = [&told](const ShortcutCaptureEvent &e) { told.append(e.kind); };
    h.controller->beginShortcutCapture(completion);
    // Puts the monitor in the state it would be in when it reports, so the controller has
    // something to undo.
    h.monitor->shortcut = dictation; // the monitor takes a captured shortcut before it tells
    h.monitor->handler({ShortcutCaptureEvent::Kind::captured, dictation, {}});
    // The monitor reported a capture, but the caller hears of a cancellation, since the shortcut
    // was not accepted.
    EXPECT_EQ(told, QList{ShortcutCaptureEvent::Kind::cancelled});
    EXPECT_EQ(h.monitor->shortcut, SpeakController::defaultShortcut()) << "the previous shortcut is back";
    EXPECT_EQ(h.controller->shortcut(), SpeakController::defaultShortcut());
    EXPECT_EQ(h.controller->feedback(),
              (Feedback{Feedback::Kind::warning, QStringLiteral("Ctrl+Alt+D already starts Dictation.")}));
    // A refused shortcut must not be stored, or it would come back at the next start.
    EXPECT_FALSE(h.defaults.contains(QStringLiteral("oru-speak-keycode")));

    // The same handler takes further events after the first, so the person can try again. A
    // rejection shows the reason given by the monitor.
    h.monitor->handler({ShortcutCaptureEvent::Kind::rejected, {}, QStringLiteral("Use Ctrl or Alt.")});
    EXPECT_EQ(h.message(), QStringLiteral("Use Ctrl or Alt."));
    const KeyShortcut chosen{0x72, KeyShortcut::kAlt, QStringLiteral("R")};
    h.monitor->handler({ShortcutCaptureEvent::Kind::captured, chosen, {}});
    EXPECT_EQ(h.controller->shortcut(), chosen);
    // The accepted shortcut also clears the message left by the rejection before it.
    EXPECT_EQ(h.message(), std::nullopt);
    // All three keys are written together, as loading needs both code and modifiers and takes the
    // label for display.
    EXPECT_EQ(h.defaults.int64Value(QStringLiteral("oru-speak-keycode")), 0x72);
    EXPECT_EQ(h.defaults.int64Value(QStringLiteral("oru-speak-modifiers")), qint64(KeyShortcut::kAlt));
    EXPECT_EQ(h.defaults.stringValue(QStringLiteral("oru-speak-key-label")), QStringLiteral("R"));
    // One call for each event: cancelled, rejected and captured.
    EXPECT_EQ(told.size(), 3);

    // A controller that is gone tells nobody.
    Harness gone;
    bool called = false;
    gone.controller->beginShortcutCapture([&called](const ShortcutCaptureEvent &) { called = true; });
    // Copied out first, because the monitor that holds the handler is destroyed together with the
    // controller.
    auto handler = gone.monitor->handler;
    gone.controller.reset();
    handler({ShortcutCaptureEvent::Kind::cancelled, {}, {}});
    EXPECT_FALSE(called);
}

TEST(SpeakController, ActivatesOnceAndFollowsTheSwitch)
{
    Harness h;
    // The harness has already activated the controller once, so these counts describe that first
    // activation.
    EXPECT_EQ(h.monitor->wakeObservers, 1);
    EXPECT_EQ(h.monitor->starts, 1) << "watching starts when on, without asking";
    EXPECT_EQ(h.monitor->prompts, 0);
    h.controller->activate();
    EXPECT_EQ(h.monitor->wakeObservers, 1) << "a second activation does nothing";
    h.controller->handleShortcutPress();
    h.controller->setEnabled(false, true);
    EXPECT_EQ(h.controller->state(), State::idle) << "turning off stops a reading";
    EXPECT_FALSE(h.monitor->requested);
    EXPECT_EQ(h.defaults.boolValue(QStringLiteral("oru-speak-enabled")), false);

    // From here the fake cannot start watching, as if the permission were missing.
    h.monitor->canMonitor = false;
    h.controller->setEnabled(true, true);
    // Switching on by hand may ask the person for permission, while activation at the start left
    // this count at zero.
    EXPECT_EQ(h.monitor->prompts, 1);
    // Checked first because the next line reads through the optional.
    ASSERT_TRUE(h.controller->feedback());
    EXPECT_TRUE(h.controller->feedback()->message.contains(QStringLiteral("Accessibility")));
    h.monitor->canMonitor = true;
    // Refreshing tries to start watching again, now with success, so the message about the
    // permission no longer applies.
    h.controller->refreshAccessibilityPermission();
    EXPECT_EQ(h.message(), std::nullopt) << "a later start clears the accessibility message";

    h.controller->requestAccessibility();
    EXPECT_EQ(h.accessibilityOpened, 1);
    // The monitor can also fail on its own later; its text is shown unchanged.
    h.monitor->onFailure(QStringLiteral("The shortcut is taken."));
    EXPECT_EQ(h.message(), QStringLiteral("The shortcut is taken."));
    // The harness destroys the controller after this, so destruction also has to work on one that
    // is already shut down.
    h.controller->shutDown();
    EXPECT_FALSE(h.controller->activated());
    EXPECT_EQ(h.monitor->shutDowns, 1);
}

} // namespace

} // namespace SpeakControllerTests
