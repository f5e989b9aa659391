// The controller of dictation into other programs: its settings, what keeps
// a dictation from starting, the menu's status line and the shortcut.
#include "DictationFakes.h"

#include "oru/Dictation/DictationController.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DictationControllerTests {

using namespace DictationTest;
using Readiness = DictationController::Readiness;
using Mic = DictationController::MicrophoneAccess;
using State = SystemDictationEngine::State;

namespace {

// Takes the place of the system-wide key grab under DictationHotkey. It hands the stored callback
// to the test through key, so a test plays key events by calling r.grab->key(...) as the real grab
// would.
class FakeGrab final : public KeyGrab
{
public:
    // Keeps a pointer, not a copy, so each grab() asks for the current answer. The bool must
    // therefore outlive this object.
    explicit FakeGrab(bool *works) : m_works(works) {}
    bool grab(const DictationShortcut &shortcut, KeyEvent onKey) override
    {
        // A failed grab changes nothing: the earlier shortcut, callback and grabbed state stay as
        // they were.
        if (!*m_works)
            return false;
        grabbedShortcut = shortcut;
        key = std::move(onKey);
        m_grabbed = true;
        return true;
    }
    // Leaves grabbedShortcut and key in place, so grabbedShortcut names the last successful grab
    // even after release. Ask grabbed() to learn whether one is held now.
    void ungrab() override { m_grabbed = false; }
    bool grabbed() const override { return m_grabbed; }
    std::optional<DictationShortcut> grabbedShortcut;
    KeyEvent key;

private:
    bool *m_works;
    bool m_grabbed = false;
};

// Holds everything the controller depends on, with defaults under which a cloud dictation can
// start once it is enabled. A test changes fields or stored settings first and then calls make().
// The callbacks capture this, so the Rig must stay where it is afterwards. The controller is
// declared last and so destroyed first, while the settings, switches and inserter it points to
// still exist.
struct Rig
{
    QTemporaryDir dir;
    MemoryUserDefaults defaults;
    bool trusted = true;
    bool grabWorks = true;
    Mic mic = Mic::authorized;
    QString consent = QStringLiteral("allowed");
    bool modelReady = false;
    QStringList copied;
    // The shortcut a capture must not take, here Ctrl+Alt+S.
    std::optional<DictationShortcut> speak = DictationShortcut::speakDefault();
    // Not owned: it points into the hotkey that the controller holds. It is null before make() and
    // valid only as long as the controller lives.
    FakeGrab *grab = nullptr;
    std::shared_ptr<FakeInserter> inserter = std::make_shared<FakeInserter>();
    std::unique_ptr<DictationController> controller;

    // Stored settings have to be in place before this call, since the shortcut is loaded from
    // defaults while the parts are built and activate() follows at once.
    void make()
    {
        auto keyGrab = std::make_unique<FakeGrab>(&grabWorks);
        // The raw pointer is taken before the unique_ptr is moved into the hotkey; afterwards
        // keyGrab is empty.
        grab = keyGrab.get();
        DictationController::Parts parts;
        parts.defaults = &defaults;
        SystemDictationEngine::Dependencies d;
        // The system's permission request is granted here in each test. Refused microphones are
        // played through mic instead, which the controller reads before it starts anything.
        d.requestPermission = []() -> QCoro::Task<bool> { co_return true; };
        // Records into the temporary directory, so the audio file goes away with the Rig. The
        // false lets start() succeed.
        d.makeRecording = [this]() -> std::unique_ptr<DictationRecording> {
            return std::make_unique<FakeRecording>(dir.filePath(QStringLiteral("oru-dictation-1.m4a")), false);
        };
        // The service answers a moment later, as it would, and a dictation
        // that ends first (its engine gone with the test) stops the wait, as
        // the real transcription does: a wait left running past the last
        // test was still holding its dictation's work when the program ended.
        d.transcribe = [](QString, DictationRoute, CancelToken token) -> QCoro::Task<QString> {
            co_await ContinuousClock::standard().sleep(std::chrono::milliseconds(20), token);
            co_return QStringLiteral("heard");
        };
        d.inserter = inserter;
        parts.engine = std::make_unique<SystemDictationEngine>(std::move(d));
        // The trusted flag is read through a callback, so the hotkey sees its value at the time it
        // asks, not the one at construction.
        parts.hotkey = std::make_unique<DictationHotkey>(DictationShortcut::load(defaults), std::move(keyGrab),
                                                         [this] { return trusted; });
        // These callbacks read the Rig's fields at each call. A field changed after make()
        // therefore shows in the controller's next answer.
        parts.localModelReady = [this] { return modelReady; };
        parts.microphone = [this] { return mic; };
        parts.consent = [this] { return consent; };
        parts.copyToClipboard = [this](const QString &text) { copied << text; };
        parts.otherShortcut = [this] { return speak; };
        controller = std::make_unique<DictationController>(std::move(parts));
        // With dictation enabled in the stored settings, the shortcut is already grabbed when this
        // returns, so tests can check the grab or send keys straight after make().
        controller->activate();
    }
};

} // namespace

// Nothing is stored beforehand, so each value comes from the controller's own defaults. The grab
// would work and access is trusted, which leaves the off setting as the only reason that nothing
// is grabbed.
TEST(DictationController, AFirstStartIsOffInToggleModeOnTheCloudWithCtrlAltD)
{
    Rig r;
    r.make();
    EXPECT_FALSE(r.controller->isEnabled());
    EXPECT_TRUE(r.controller->stickyHotkey());
    EXPECT_EQ(r.controller->transcriptionRoute(), DictationRoute::cloud);
    EXPECT_EQ(r.controller->shortcut().displayText(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(r.controller->menuStatusText(), QStringLiteral("Dictation off"));
    EXPECT_FALSE(r.grab->grabbed()) << "nothing is grabbed while dictation is off";
}

// Each case starts from a Rig that is ready for the cloud and changes what its name says, so the
// readiness found can be traced to that change.
TEST(DictationController, ReadinessNamesTheFirstThingMissing)
{
    struct Case
    {
        const char *name;
        std::function<void(Rig &)> set;
        Readiness readiness;
        const char *line;
    };
    // The last case stores "Local" with a capital while modelReady is false. Were it read as the
    // local route, the answer would be needsLocalModel; ready with the Cloud line shows that the
    // stored text must match exactly.
    const Case cases[] = {
        {"off", [](Rig &r) { r.defaults.set(QStringLiteral("oru-dictation-enabled"), false); }, Readiness::off,
         "Dictation off"},
        {"no accessibility bus", [](Rig &r) { r.trusted = false; }, Readiness::needsAccessibility,
         "Accessibility permission needed"},
        {"microphone not asked", [](Rig &r) { r.mic = Mic::notDetermined; }, Readiness::willRequestMicrophone,
         "Microphone permission will be requested"},
        {"microphone denied", [](Rig &r) { r.mic = Mic::denied; }, Readiness::needsMicrophone,
         "Microphone permission needed"},
        {"cloud without consent", [](Rig &r) { r.consent = QStringLiteral("declined"); }, Readiness::needsCloudConsent,
         "Cloud AI permission needed"},
        {"local without model",
         [](Rig &r) { r.defaults.set(QStringLiteral("oru-dictation-transcription-route"), "local"); },
         Readiness::needsLocalModel, "Local model download needed"},
        {"local with model and no consent",
         [](Rig &r) {
             // Consent is declined on purpose: the local route needs the model but not the consent
             // for cloud processing, so the result is still ready.
             r.defaults.set(QStringLiteral("oru-dictation-transcription-route"), "local");
             r.modelReady = true;
             r.consent = QStringLiteral("declined");
         },
         Readiness::ready, "Dictation ready · On this Computer (Ctrl+Alt+D)"},
        {"cloud ready", [](Rig &) {}, Readiness::ready, "Dictation ready · Cloud (Ctrl+Alt+D)"},
        {"a stored route of another case is cloud",
         [](Rig &r) { r.defaults.set(QStringLiteral("oru-dictation-transcription-route"), "Local"); },
         Readiness::ready, "Dictation ready · Cloud (Ctrl+Alt+D)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // Enabled before c.set runs, so that the "off" case can overwrite it. Both come before
        // make(), which activates the controller with what is stored.
        r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
        c.set(r);
        r.make();
        EXPECT_EQ(r.controller->readiness(), c.readiness);
        // The expected lines hold characters outside ASCII, such as the middle dot, and so are
        // decoded as UTF-8.
        EXPECT_EQ(r.controller->menuStatusText(), QString::fromUtf8(c.line));
    }
}

// Dictation is enabled in each case, because the menu command on a switched-off controller only
// switches it on and would not reach these checks.
TEST(DictationController, APressThatCannotStartSaysWhyAndRecordsNothing)
{
    struct Case
    {
        std::function<void(Rig &)> set;
        const char *line;
    };
    const Case cases[] = {
        {[](Rig &r) { r.trusted = false; },
         "Allow O.ru in Accessibility so it can recognize the shortcut and insert text."},
        {[](Rig &r) { r.mic = Mic::denied; }, "Allow O.ru in Microphone settings before dictating."},
        {[](Rig &r) { r.consent = QStringLiteral("declined"); },
         "Review AI data processing in Dictation Settings before transcribing."},
        {[](Rig &r) { r.defaults.set(QStringLiteral("oru-dictation-transcription-route"), "local"); },
         "Download the local model in Dictation Settings before using On this Computer."},
    };
    for (const Case &c : cases) {
        Rig r;
        r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
        c.set(r);
        r.make();
        r.controller->startOrStopFromMenu();
        // Checked without turning the event loop: the refusal and its message must be there by the
        // time startOrStopFromMenu() returns.
        EXPECT_EQ(r.controller->engine().state(), State::idle) << c.line;
        ASSERT_TRUE(r.controller->controllerFeedback().has_value()) << c.line;
        EXPECT_EQ(r.controller->controllerFeedback()->message, QString::fromUtf8(c.line));
    }
}

// Follows one dictation in toggle mode from key to inserted text: the first press starts
// recording, the release changes nothing, the second press stops it, and the transcribed text
// reaches the inserter.
TEST(DictationController, TheShortcutDrivesTheEngineAndTheStatusLineFollowsIt)
{
    Rig r;
    r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    r.make();
    ASSERT_TRUE(r.grab->grabbed());
    EXPECT_EQ(r.grab->grabbedShortcut, DictationShortcut::dictationDefault());
    r.grab->key(true, 0x64, DictationShortcut::kControl | DictationShortcut::kAlt, false);
    // Starting involves an asynchronous permission request, so the test turns the event loop until
    // the state changes instead of checking it at once.
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.controller->engine().state() == State::recording; }, 2000));
    EXPECT_EQ(r.controller->menuStatusText(), QStringLiteral("● Recording — press Ctrl+Alt+D to stop"));
    // In toggle mode this release does not stop the recording, but it has to be sent. The hotkey
    // counts another press without a release in between as the same key still held, and the second
    // press would then not stop anything.
    r.grab->key(false, 0x64, 0, false);
    r.grab->key(true, 0x64, DictationShortcut::kControl | DictationShortcut::kAlt, false);
    // Read before the event loop turns again, so the 20 ms wait in the fake transcription cannot
    // have ended yet.
    EXPECT_EQ(r.controller->menuStatusText(), QStringLiteral("Transcribing…"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.controller->engine().state() == State::idle; }, 2000));
    // A list with exactly one entry: the text was inserted once, not once per key event.
    EXPECT_EQ(r.inserter->texts, QStringList{QStringLiteral("heard")});

    r.controller->copyLastDictation();
    // The copy goes through the copyToClipboard part and comes from the finished dictation, which
    // the controller can still reach after the engine is idle again.
    EXPECT_EQ(r.copied, QStringList{QStringLiteral("heard")});
    EXPECT_EQ(r.controller->engine().feedback(), DictationFeedback::information(QStringLiteral("Last dictation copied.")));
}

// The status line names the way to stop that fits how the dictation began: the menu command for a
// menu start, and the release of the keys for a shortcut start in hold mode.
TEST(DictationController, TheMenuStartsAndStopsAndHoldModeSaysRelease)
{
    Rig r;
    r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    r.make();
    r.controller->startOrStopFromMenu();
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.controller->engine().state() == State::recording; }, 2000));
    EXPECT_EQ(r.controller->menuStatusText(), QStringLiteral("● Recording — choose Stop Dictation to finish"));
    // Changing the mode during a recording ends it at once in idle, not in transcribing, so the
    // audio taken so far is dropped. The new mode is stored as well.
    r.controller->setStickyHotkey(false);
    EXPECT_EQ(r.controller->engine().state(), State::idle);
    EXPECT_EQ(r.controller->engine().feedback()->message,
              QStringLiteral("Dictation stopped because the shortcut mode changed."));
    EXPECT_EQ(r.defaults.boolValue(QStringLiteral("oru-dictation-sticky")), false);

    r.grab->key(true, 0x64, DictationShortcut::kControl | DictationShortcut::kAlt, false);
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.controller->engine().state() == State::recording; }, 2000));
    EXPECT_EQ(r.controller->menuStatusText(), QStringLiteral("● Recording — release Ctrl+Alt+D to stop"));
    // Alt is already up when the key is released, so only Control is reported. The release still
    // ends the hold, since people rarely let go of all the keys together.
    r.grab->key(false, 0x64, DictationShortcut::kControl, false);
    EXPECT_EQ(r.controller->engine().state(), State::transcribing);
}

// Cloud is the default route and nothing is stored for it. Setting it again must neither stop the
// recording nor write the setting, while a real change does both.
TEST(DictationController, ChangingTheRouteCancelsARunningDictationAndTheSameRouteChangesNothing)
{
    Rig r;
    r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    r.make();
    r.controller->startOrStopFromMenu();
    ASSERT_TRUE(OruTest::spinUntil([&] { return r.controller->engine().state() == State::recording; }, 2000));
    r.controller->setTranscriptionRoute(DictationRoute::cloud);
    EXPECT_EQ(r.controller->engine().state(), State::recording);
    EXPECT_FALSE(r.defaults.contains(QStringLiteral("oru-dictation-transcription-route")));
    // modelReady is false here, yet the local route is accepted and stored. The model is asked for
    // when a dictation is to start, not when the route is chosen.
    r.controller->setTranscriptionRoute(DictationRoute::local);
    EXPECT_EQ(r.controller->engine().state(), State::idle);
    EXPECT_EQ(r.controller->engine().feedback()->message,
              QStringLiteral("Dictation stopped because transcription mode changed."));
    EXPECT_EQ(r.defaults.stringValue(QStringLiteral("oru-dictation-transcription-route")), QStringLiteral("local"));
}

// The first menu command on a switched-off controller enables dictation and grabs the shortcut but
// does not record; starting takes a further command.
TEST(DictationController, SwitchingOffCancelsAndReleasesTheShortcutAndTheMenuSwitchesOnFirst)
{
    Rig r;
    r.make();
    r.controller->startOrStopFromMenu();
    EXPECT_TRUE(r.controller->isEnabled());
    EXPECT_EQ(r.controller->engine().state(), State::idle) << "switching on records nothing yet";
    EXPECT_TRUE(r.grab->grabbed());
    // Switching off undoes the grab, tells the person, and stores false, so that the next start
    // stays off too.
    r.controller->setEnabled(false, false);
    EXPECT_FALSE(r.grab->grabbed());
    EXPECT_EQ(r.controller->engine().feedback()->message, QStringLiteral("Dictation is off."));
    EXPECT_EQ(r.defaults.boolValue(QStringLiteral("oru-dictation-enabled")), false);
}

// Access is trusted and dictation enabled, so activation tries the grab and fails. The message
// must be there right after make(), without a key press, and it names the command to bind in its
// place.
TEST(DictationController, AShortcutThatCannotBeGrabbedIsToldWhereToBindIt)
{
    Rig r;
    r.grabWorks = false;
    r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    r.make();
    ASSERT_TRUE(r.controller->controllerFeedback().has_value());
    EXPECT_EQ(r.controller->controllerFeedback()->message, DictationHotkey::grabFailedMessage());
    EXPECT_TRUE(r.controller->controllerFeedback()->message.contains(QLatin1String("oru --dictate")));
}

// Walks through the ways a capture can go: a rejected key leaves it open for another try, while a
// cancelled or captured one ends it. The grab is released meanwhile and taken again afterwards.
TEST(DictationController, ACapturedShortcutIsSavedUnlessSpeakSelectionHasIt)
{
    Rig r;
    r.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    r.make();
    QList<DictationCaptureEvent> seen;
    auto record = [&seen](const DictationCaptureEvent &e) { seen << e; };

    r.controller->beginShortcutCapture(record);
    EXPECT_FALSE(r.grab->grabbed()) << "the old shortcut rests during a capture";
    // Shift alone is not enough, as it is part of ordinary typing. The capture stays open, which
    // is why the next key needs no new beginShortcutCapture().
    r.controller->hotkey().handleCaptureKey('k', DictationShortcut::kShift, QStringLiteral("K"));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.back().kind, DictationCaptureEvent::Kind::rejected);
    EXPECT_EQ(r.controller->controllerFeedback()->message,
              QStringLiteral("Include Control or Alt so ordinary typing never starts dictation."));
    // Control is held this time, so the refusal is about the key itself and not its modifiers, and
    // the message differs from the one before.
    r.controller->hotkey().handleCaptureKey(0xff09, DictationShortcut::kControl, QStringLiteral("\t"));
    EXPECT_EQ(seen.back().message, QStringLiteral("Choose a letter, number, punctuation key, Space, arrow, or F1–F12."));
    // Valid as a shortcut in itself, but equal to the one that otherShortcut returns. The
    // controller refuses it, the capture ends as cancelled, and the old shortcut is kept.
    r.controller->hotkey().handleCaptureKey('s', DictationShortcut::kControl | DictationShortcut::kAlt, QString());
    EXPECT_EQ(seen.back().kind, DictationCaptureEvent::Kind::cancelled);
    EXPECT_EQ(r.controller->controllerFeedback()->message, QStringLiteral("Ctrl+Alt+S already starts Speak Selection."));
    EXPECT_EQ(r.controller->shortcut(), DictationShortcut::dictationDefault());
    EXPECT_EQ(r.grab->grabbedShortcut, DictationShortcut::dictationDefault()) << "the old one is armed again";

    // The conflict ended the previous capture, so a new one has to be begun before the next key.
    r.controller->beginShortcutCapture(record);
    r.controller->hotkey().handleCaptureKey('k', DictationShortcut::kControl | DictationShortcut::kAlt | DictationShortcut::kShift,
                                            QString());
    EXPECT_EQ(seen.back().kind, DictationCaptureEvent::Kind::captured);
    EXPECT_EQ(r.controller->shortcut().displayText(), QStringLiteral("Ctrl+Alt+Shift+K"));
    // The shortcut is read back from the settings, and then compared with the grab, to show that
    // it was both saved and armed. The conflict message from the earlier attempt is cleared.
    EXPECT_EQ(DictationShortcut::load(r.defaults), r.controller->shortcut());
    EXPECT_EQ(r.grab->grabbedShortcut, r.controller->shortcut());
    EXPECT_FALSE(r.controller->controllerFeedback().has_value());

    r.controller->beginShortcutCapture(record);
    // Escape cancels even with Control held, so it cannot be captured as a shortcut. The one saved
    // just before stays.
    r.controller->hotkey().handleCaptureKey(DictationShortcut::kEscape, DictationShortcut::kControl, QString());
    EXPECT_EQ(seen.back().kind, DictationCaptureEvent::Kind::cancelled);
    EXPECT_EQ(r.controller->shortcut().displayText(), QStringLiteral("Ctrl+Alt+Shift+K"));
}

// Drives the hotkey directly, without a controller. handleKey() returns true for events the hotkey
// keeps for itself and false for those that go on to other programs.
TEST(DictationHotkey, OnePressAndOneReleasePerHoldWithRepeatsAndOtherCombinationsLeftAlone)
{
    bool works = true;
    auto grab = std::make_unique<FakeGrab>(&works);
    DictationHotkey hotkey(DictationShortcut::dictationDefault(), std::move(grab));
    int pressed = 0;
    int released = 0;
    hotkey.onPressed = [&] { ++pressed; };
    hotkey.onReleased = [&] { ++released; };
    ASSERT_TRUE(hotkey.startMonitoring(false));
    const std::uint64_t ctrlAlt = DictationShortcut::kControl | DictationShortcut::kAlt;
    // Modifiers must match exactly: Ctrl+Alt+Shift with the same key is a different combination
    // and passes through.
    EXPECT_FALSE(hotkey.handleKey(true, 0x64, ctrlAlt | DictationShortcut::kShift, false)) << "an extra modifier";
    EXPECT_TRUE(hotkey.handleKey(true, 0x64, ctrlAlt, false));
    // A repeat of the held key is kept from other programs but not reported as a press, so pressed
    // stays at 1.
    EXPECT_TRUE(hotkey.handleKey(true, 0x64, ctrlAlt, true));
    // The same holds when the repeat is not marked as one; the hotkey goes by its own record that
    // the key is down.
    EXPECT_TRUE(hotkey.handleKey(true, 0x64, ctrlAlt, false)) << "the held key again";
    EXPECT_FALSE(hotkey.handleKey(true, 0x65, 0, false)) << "other keys go on";
    // A release is matched by the key alone while a press is held. If the modifiers had to match
    // as well, letting go of Ctrl first would leave the press open.
    EXPECT_TRUE(hotkey.handleKey(false, 0x64, 0, false)) << "released after the modifiers";
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
    // No press is open any more, so this release is not the hotkey's and released stays at 1.
    EXPECT_FALSE(hotkey.handleKey(false, 0x64, ctrlAlt, false)) << "an unseen press's release passes";

    // Leaves a press open on purpose, so that shutDown() has to report its release, taking
    // released from 1 to 2. Without that, a recording in hold mode would never hear that the key
    // was let go.
    hotkey.handleKey(true, 0x64, ctrlAlt, false);
    hotkey.shutDown();
    EXPECT_EQ(released, 2) << "shutting down ends a held press";
    EXPECT_FALSE(hotkey.armed());
    EXPECT_FALSE(hotkey.monitoringRequested());
}

// While a capture runs, a second one is ignored and startMonitoring() answers true without
// grabbing anything. Shutting down reports one cancelled event to the first handler and must not
// arm the shortcut afterwards.
TEST(DictationHotkey, StartingDuringACaptureArmsAfterItAndShutDownCancelsIt)
{
    bool works = true;
    auto grab = std::make_unique<FakeGrab>(&works);
    FakeGrab *fake = grab.get();
    DictationHotkey hotkey(DictationShortcut::dictationDefault(), std::move(grab));
    QList<DictationCaptureEvent> seen;
    hotkey.beginCapture([&](const DictationCaptureEvent &e) { seen << e; });
    hotkey.beginCapture([&](const DictationCaptureEvent &) { ADD_FAILURE() << "a second capture took over"; });
    EXPECT_TRUE(hotkey.startMonitoring(false));
    EXPECT_FALSE(fake->grabbed());
    hotkey.shutDown();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.front().kind, DictationCaptureEvent::Kind::cancelled);
    EXPECT_FALSE(fake->grabbed());
}

} // namespace DictationControllerTests
