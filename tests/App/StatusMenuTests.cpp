/*
 * Drives a real StatusMenu against doubles and checks what it shows and which commands it sends.
 * State goes in when a test changes the fake's values and announces them through a shared notice;
 * the items, title, tool tip and activity panel are then read straight away, with no event loop in
 * between. Commands come back as strings in the fake's call list, as signals from the menu, or as
 * the settings pane key in the in-memory defaults. The doubles are installed through static calls
 * and so outlast a single object: they go in before the menu is built and are taken out after it
 * is destroyed.
 */
#include "oru/App/StatusIcon.h"
#include "oru/App/StatusMenu.h"
#include "oru/Platform/UserDefaults.h"
#include "StatusMenuTestSupport.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace StatusMenuTests {

namespace {

using Tone = StatusMenuModel::Title::Tone;

// Gives each test a fresh menu with its own doubles. The test keeps typed handles to the same
// fakes the menu works with, so it can change their values and read back what they recorded.
class StatusMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // All three installs come before the menu is built, so anything its constructor reads
        // comes from the doubles.
        UserDefaults::install(&defaults);
        StatusMenuSources::install(sources);
        ErrandMenuPresence::install(presence);
        menu = std::make_unique<StatusMenu>();
        // The panel is checked by its own tests; keep these silent.
        menu->hud().cuePlayer = [] {};
    }
    void TearDown() override
    {
        // The menu goes first, while the doubles are still installed, so nothing it does in its
        // destructor meets an empty slot. The slots are then emptied so the next test, including
        // the one that installs no sources, does not inherit these fakes.
        menu.reset();
        ErrandMenuPresence::install(nullptr);
        StatusMenuSources::install(nullptr);
        UserDefaults::install(nullptr);
    }
    // Moves the menu to a new voice state. Storing the status changes nothing on the menu by
    // itself; the announcement is what makes it read the sources again. The whole status is
    // replaced, so fields the caller left alone return to their defaults.
    void set(const VoiceStatus &status)
    {
        sources->status = status;
        StatusMenuSourcesNotice::shared().announce();
    }
    // Finds an action by its name. Callers use the result without a null check, so a renamed item
    // has to be renamed in these tests too.
    QAction *item(const char *name) const { return menu->item(QString::fromLatin1(name)); }

    // Installed by raw pointer, so it must stay alive until TearDown has uninstalled it. As a
    // member it does, since members are destroyed after TearDown has run.
    MemoryUserDefaults defaults;
    std::shared_ptr<FakeStatusSources> sources = std::make_shared<FakeStatusSources>();
    std::shared_ptr<FakePresence> presence = std::make_shared<FakePresence>();
    std::unique_ptr<StatusMenu> menu;
};

// Builds a status with dictation switched on and the engine, speaking and feedback fields left at
// their defaults. Tests that need a running engine set engineState on the result.
VoiceStatus enabledWith(DictationReadiness readiness, const QString &text)
{
    VoiceStatus v;
    v.dictationEnabled = true;
    v.dictationReadiness = readiness;
    v.dictationStatusText = text;
    return v;
}

} // namespace

TEST_F(StatusMenuTest, BuiltMenuHasItsItemsInOrder)
{
    QStringList titles;
    // Hidden actions are skipped, but separators are taken whether visible or not, so the errand
    // section's separator is in the list even with no errand to show.
    for (QAction *a : shownMenu(*menu)->actions())
        if (a->isVisible() || a->isSeparator())
            titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
    // The hidden errand separator is not shown; the rest reads top to bottom.
    titles.removeAll(QString());
    const QStringList expected = {
        QStringLiteral("O.ru is running"), QStringLiteral("-"), QStringLiteral("Open O.ru"),
        QStringLiteral("New Chat"), QStringLiteral("-"), QStringLiteral("Dictation off"),
        QStringLiteral("Enable Dictation"), QStringLiteral("Start Dictation"), QStringLiteral("Copy Last Dictation"),
        QStringLiteral("Transcription"), QStringLiteral("-"), QStringLiteral("Speak Selection"),
        QStringLiteral("Voice Settings…"), QStringLiteral("-"), QStringLiteral("Settings…"),
        QStringLiteral("Quit O.ru")};
    // The first entry is the errand section's separator, which mid(1) drops before comparing. On a
    // mismatch the full list is printed, joined with bars, including that first entry.
    EXPECT_EQ(titles.mid(1), expected) << titles.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(item("newChatItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+N")));
    EXPECT_EQ(item("settingsItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(item("quitItem")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    // The two status lines are there to be read, not chosen, so they stay disabled.
    EXPECT_FALSE(item("linkStatusLine")->isEnabled());
    EXPECT_FALSE(item("dictationStatusLine")->isEnabled());
}

// Runs one menu through a table of voice states. Because the menu is not rebuilt between rows,
// each row also proves that the previous state was cleared: "recording" follows "microphone
// denied", so the fix item must disappear again.
TEST_F(StatusMenuTest, VoiceStatesShowOnEveryItem)
{
    struct Case {
        const char *name;
        VoiceStatus status;
        QString action;
        bool actionEnabled;
        // Empty means the fix item must be hidden and its text blank as well.
        std::optional<QString> fix;
        Tone tone;
        ActivityHud::Kind hud;
        QString speakTitle;
    };
    VoiceStatus off;
    VoiceStatus noAccess = enabledWith(DictationReadiness::needsAccessibility, QStringLiteral("Accessibility permission needed"));
    VoiceStatus notAsked = enabledWith(DictationReadiness::microphoneNotAsked, QStringLiteral("Microphone permission will be requested"));
    VoiceStatus denied = enabledWith(DictationReadiness::microphoneDenied, QStringLiteral("Microphone permission needed"));
    // Readiness stays ready here while engineState changes, so the Stop Dictation label has to
    // come from the engine state.
    VoiceStatus recording = enabledWith(DictationReadiness::ready, QStringLiteral("● Recording — choose Stop Dictation to finish"));
    recording.engineState = DictationEngineState::recording;
    VoiceStatus transcribing = enabledWith(DictationReadiness::ready, QStringLiteral("Transcribing…"));
    transcribing.engineState = DictationEngineState::transcribing;
    // Has the same readiness as notAsked, but a permission request is already running. That turns
    // the enabled action from Start Dictation into Cancel Dictation.
    VoiceStatus asking = enabledWith(DictationReadiness::microphoneNotAsked, QStringLiteral("Waiting for microphone permission…"));
    asking.engineState = DictationEngineState::requestingPermission;
    VoiceStatus speaking;
    speaking.speakState = SpeakState::speaking;
    speaking.speakReadiness = SpeakReadiness::ready;
    speaking.speakStatusText = QStringLiteral("Speaking — press F5 to stop");
    // Dictation is off in this state, yet the fix item is expected, because it serves speaking's
    // missing permission too. Unlike dictation's own missing permission, this one leaves the title
    // without a warning tone.
    VoiceStatus speakNoAccess;
    speakNoAccess.speakReadiness = SpeakReadiness::needsAccessibility;

    const Case cases[] = {
        {"off", off, QStringLiteral("Start Dictation"), false, std::nullopt, Tone::none, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
        {"no accessibility", noAccess, QStringLiteral("Start Dictation"), true, QStringLiteral("Open Accessibility Settings…"), Tone::warning, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
        {"microphone not asked", notAsked, QStringLiteral("Start Dictation"), true, std::nullopt, Tone::none, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
        {"microphone denied", denied, QStringLiteral("Start Dictation"), true, QStringLiteral("Open Microphone Settings…"), Tone::warning, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
        {"recording", recording, QStringLiteral("Stop Dictation"), true, std::nullopt, Tone::recording, ActivityHud::Kind::recording, QStringLiteral("Speak Selection")},
        {"transcribing", transcribing, QStringLiteral("Transcribing…"), false, std::nullopt, Tone::none, ActivityHud::Kind::working, QStringLiteral("Speak Selection")},
        {"asking", asking, QStringLiteral("Cancel Dictation"), true, std::nullopt, Tone::none, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
        {"speaking", speaking, QStringLiteral("Start Dictation"), false, std::nullopt, Tone::speaking, ActivityHud::Kind::speaking, QStringLiteral("Stop Speaking")},
        {"speak without accessibility", speakNoAccess, QStringLiteral("Start Dictation"), false, QStringLiteral("Open Accessibility Settings…"), Tone::none, ActivityHud::Kind::none, QStringLiteral("Speak Selection")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set(c.status);
        EXPECT_EQ(item("dictationStatusLine")->text(), c.status.dictationStatusText);
        EXPECT_EQ(item("dictationToggleItem")->isChecked(), c.status.dictationEnabled);
        EXPECT_EQ(item("dictationActionItem")->text(), c.action);
        EXPECT_EQ(item("dictationActionItem")->isEnabled(), c.actionEnabled);
        EXPECT_EQ(item("dictationFixItem")->isVisible(), c.fix.has_value());
        EXPECT_EQ(item("dictationFixItem")->text(), c.fix.value_or(QString()));
        EXPECT_EQ(menu->title().tone, c.tone);
        // The title has text exactly when it has a tone; a mark without a colour, or a colour
        // without a mark, fails here.
        EXPECT_EQ(menu->title().text.isEmpty(), c.tone == Tone::none);
        EXPECT_EQ(menu->hud().lastActivity().kind, c.hud);
        EXPECT_EQ(item("speakActionItem")->text(), c.speakTitle);
        EXPECT_EQ(menu->toolTip(), c.status.dictationStatusText);
        EXPECT_FALSE(item("dictationFeedbackLine")->isVisible());
    }
    menu->hud().show({});
}

// Feedback from the controller wins over the engine's, even when the engine's is more severe: in
// the first row the controller's warning "mine" is shown and the engine's error is left out, so
// the tone is warning and not error. Information is shown as text but does not mark the title.
TEST_F(StatusMenuTest, FeedbackPicksControllerFirstAndColoursTheMark)
{
    struct Case {
        std::optional<VoiceFeedback> controller, engine;
        QString shown;
        Tone tone;
    };
    using Kind = VoiceFeedback::Kind;
    const Case cases[] = {
        {VoiceFeedback{Kind::warning, QStringLiteral("mine")}, VoiceFeedback{Kind::error, QStringLiteral("engine")}, QStringLiteral("mine"), Tone::warning},
        {std::nullopt, VoiceFeedback{Kind::error, QStringLiteral("engine")}, QStringLiteral("engine"), Tone::error},
        {VoiceFeedback{Kind::information, QStringLiteral("Last dictation copied.")}, std::nullopt, QStringLiteral("Last dictation copied."), Tone::none},
    };
    for (const auto &c : cases) {
        // Carries a status text of its own, so the tool tip check below shows that feedback takes
        // the place of that text.
        VoiceStatus v = enabledWith(DictationReadiness::ready, QStringLiteral("Dictation ready · Cloud (F6)"));
        v.controllerFeedback = c.controller;
        v.engineFeedback = c.engine;
        set(v);
        EXPECT_TRUE(item("dictationFeedbackLine")->isVisible());
        EXPECT_EQ(item("dictationFeedbackLine")->text(), c.shown);
        EXPECT_EQ(menu->toolTip(), c.shown);
        EXPECT_EQ(menu->title().tone, c.tone);
    }
    // Pins the speaking tone to a literal colour, so changing it in the model means changing it
    // here.
    EXPECT_EQ(StatusMenuModel::toneColor(Tone::speaking), QColor(62, 201, 255));
}

TEST_F(StatusMenuTest, CopyRoutesAndSpeakFeedbackMirrorTheControllers)
{
    // The starting state before any announcement: with no transcript there is nothing to copy, and
    // the default route is cloud.
    EXPECT_FALSE(item("dictationCopyItem")->isEnabled());
    EXPECT_TRUE(item("cloudDictationItem")->isChecked());
    EXPECT_FALSE(item("localDictationItem")->isChecked());
    VoiceStatus v;
    v.lastTranscript = QStringLiteral("hello");
    // Local is the opposite of the starting route, so both route marks have to change.
    v.route = TranscriptionRoute::local;
    v.speakFeedback = VoiceFeedback{VoiceFeedback::Kind::error, QStringLiteral("No text is selected.")};
    set(v);
    EXPECT_TRUE(item("dictationCopyItem")->isEnabled());
    EXPECT_FALSE(item("cloudDictationItem")->isChecked());
    EXPECT_TRUE(item("localDictationItem")->isChecked());
    EXPECT_TRUE(item("speakFeedbackLine")->isVisible());
    EXPECT_EQ(item("speakFeedbackLine")->text(), QStringLiteral("No text is selected."));

    // Each trigger should reach the sources as one command, in click order. Dictation is off at
    // this point, so the toggle asks for on; "setEnabled:1:1" reads as enabled true, fromMenu
    // true.
    item("dictationCopyItem")->trigger();
    item("cloudDictationItem")->trigger();
    item("dictationToggleItem")->trigger();
    EXPECT_EQ(sources->calls, (QStringList{QStringLiteral("copy"), QStringLiteral("route:cloud"),
                                           QStringLiteral("setEnabled:1:1")}));
    // The fake kept its values: the marks still show the controller's, not the click's.
    EXPECT_FALSE(item("cloudDictationItem")->isChecked());
    // A checkable QAction flips its own mark when triggered, so the menu has to set the marks back
    // from the sources. Local stays checked although cloud was just clicked, because the fake
    // records the request without changing its route.
    EXPECT_TRUE(item("localDictationItem")->isChecked());
    EXPECT_FALSE(item("dictationToggleItem")->isChecked());
}

// Checks where each command ends up: in one call to the sources, in a request to open the
// dictation settings, or nowhere. Starting something that is not ready leads to settings, while
// stopping something that is already running goes to the controller whatever the readiness.
TEST_F(StatusMenuTest, CommandsGoToTheControllerOrToDictationSettings)
{
    struct Case { const char *name; VoiceStatus status; const char *item; QString call; bool settings; };
    VoiceStatus ready = enabledWith(DictationReadiness::ready, QString());
    VoiceStatus notAsked = enabledWith(DictationReadiness::microphoneNotAsked, QString());
    VoiceStatus noAccess = enabledWith(DictationReadiness::needsAccessibility, QString());
    VoiceStatus noConsent = enabledWith(DictationReadiness::needsCloudConsent, QString());
    // Differs from noConsent in the engine state alone, so this pair of rows separates starting,
    // which needs consent, from stopping, which does not.
    VoiceStatus recordingNoConsent = noConsent;
    recordingNoConsent.engineState = DictationEngineState::recording;
    VoiceStatus denied = enabledWith(DictationReadiness::microphoneDenied, QString());
    VoiceStatus speakReady;
    speakReady.speakReadiness = SpeakReadiness::ready;
    VoiceStatus speakOff;
    VoiceStatus speakBusyOff;
    // Speaking is not ready here but a fetch is under way, so the command must stop it and not
    // open settings as it does for speakOff.
    speakBusyOff.speakState = SpeakState::fetching;
    VoiceStatus speakNoAccess;
    speakNoAccess.speakReadiness = SpeakReadiness::needsAccessibility;
    const Case cases[] = {
        {"start when ready", ready, "dictationActionItem", QStringLiteral("toggleDictation"), false},
        {"start before the microphone is asked", notAsked, "dictationActionItem", QStringLiteral("toggleDictation"), false},
        {"start without accessibility", noAccess, "dictationActionItem", QString(), true},
        {"start without consent", noConsent, "dictationActionItem", QString(), true},
        {"stop a running one", recordingNoConsent, "dictationActionItem", QStringLiteral("toggleDictation"), false},
        {"speak when ready", speakReady, "speakActionItem", QStringLiteral("toggleSpeak"), false},
        {"speak when off", speakOff, "speakActionItem", QString(), true},
        {"stop a busy speaker", speakBusyOff, "speakActionItem", QStringLiteral("toggleSpeak"), false},
        {"fix the microphone", denied, "dictationFixItem", QStringLiteral("microphoneSettings"), false},
        {"fix dictation accessibility", noAccess, "dictationFixItem", QStringLiteral("dictationAccessibility"), false},
        {"fix speak accessibility", speakNoAccess, "dictationFixItem", QStringLiteral("speakAccessibility"), false},
        {"nothing to fix", ready, "dictationFixItem", QString(), false},
        {"voice settings", ready, "voiceSettingsItem", QString(), true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the pane an earlier row may have stored; otherwise a row that expects no pane
        // would find the old one.
        defaults.remove(QString::fromLatin1(StatusMenu::kSettingsPaneKey));
        set(c.status);
        // Cleared after the status is set, so calls made while the menu refreshes are not counted
        // as the command's.
        sources->calls.clear();
        QSignalSpy settings(menu.get(), &StatusMenu::settingsRequested);
        // Chosen directly: a hidden or disabled item is not triggerable, and
        // the command's own rule is what is under test.
        if (QLatin1String(c.item) == QLatin1String("dictationActionItem"))
            menu->startOrStopDictation();
        else if (QLatin1String(c.item) == QLatin1String("speakActionItem"))
            menu->speakSelection();
        else if (QLatin1String(c.item) == QLatin1String("dictationFixItem"))
            menu->fixDictation();
        else
            item(c.item)->trigger();
        EXPECT_EQ(sources->calls, c.call.isEmpty() ? QStringList{} : QStringList{c.call});
        EXPECT_EQ(settings.size(), c.settings ? 1 : 0);
        const auto pane = defaults.value(QString::fromLatin1(StatusMenu::kSettingsPaneKey));
        // The pane key must be written exactly when settings are requested. A row that goes to the
        // controller must leave it unset, so that a later plain Settings is not steered to another
        // pane.
        EXPECT_EQ(pane.has_value(), c.settings);
        if (c.settings && pane) {
            EXPECT_EQ(pane->toString(), QStringLiteral("dictation"));
        }
    }
}

// Announces a state in which recording and speaking overlap. The menu must resolve it in favour of
// dictation, with a single stop command for the one announcement.
TEST_F(StatusMenuTest, DictationStopsSpeakingAtTheNextRefresh)
{
    VoiceStatus v = enabledWith(DictationReadiness::ready, QStringLiteral("● Recording — press F6 to stop"));
    v.engineState = DictationEngineState::recording;
    v.speakState = SpeakState::speaking;
    set(v);
    EXPECT_EQ(sources->calls.count(QStringLiteral("stopSpeaking")), 1);
    // The fake's stopSpeaking sets speakState to idle, so after the stop the item must offer
    // speaking again, although the announced status still said speaking.
    EXPECT_EQ(item("speakActionItem")->text(), QStringLiteral("Speak Selection"));
    EXPECT_EQ(menu->title().tone, Tone::recording);
    // The panel takes the recording's status text along with its kind, and speaking leaves no
    // trace in it.
    EXPECT_EQ(menu->hud().lastActivity(), (ActivityHud::Activity{ActivityHud::Kind::recording, v.dictationStatusText}));
    // Recording is still the panel's activity here, so an empty one replaces it before the menu is
    // torn down.
    menu->hud().show({});
}

// The widget menu shows the status menu's own items, the same actions in the
// same order, with the transcription routes in their submenu.
TEST_F(StatusMenuTest, TheShownMenuHoldsEveryItemAndTheTranscriptionSubmenu)
{
    QMenu *shown = shownMenu(*menu);
    // shownMenu reports a missing widget menu without ending the test, so the null check here
    // stops it before the pointer is used.
    ASSERT_NE(shown, nullptr);
    QList<QAction *> expected;
    for (const AppMenuEntry &entry : menu->entries())
        expected << entry.action;
    // Compares pointers, not titles: the widget menu must hold the very same actions as entries(),
    // so a change to an item's text or state shows there without copying.
    EXPECT_EQ(shown->actions(), expected);
    // The errand title line keeps the first place even while there is no errand.
    EXPECT_EQ(expected.at(0), menu->errandSection().titleLine());
    // The submenu is compared separately, because the outer list holds just the action that opens
    // it.
    auto *routes = item("transcriptionMenu")->menu<QMenu *>();
    ASSERT_NE(routes, nullptr);
    EXPECT_EQ(routes->actions(), (QList<QAction *>{item("cloudDictationItem"), item("localDictationItem")}));
    EXPECT_EQ(item("transcriptionMenu")->text(), QStringLiteral("Transcription"));
}

TEST_F(StatusMenuTest, OpeningTheMenuReadsLinkStatusAndPermissions)
{
    // Changed without an announcement, so the new text can reach the line through the opening
    // alone.
    sources->link = QStringLiteral("Linked with 2 phones");
    // Emits the signal QMenu sends before it appears, which runs the opening steps without putting
    // a menu on screen.
    emit shownMenu(*menu)->aboutToShow();
    EXPECT_EQ(item("linkStatusLine")->text(), QStringLiteral("Linked with 2 phones"));
    EXPECT_TRUE(sources->calls.contains(QStringLiteral("refreshAccessibility")));
    // At least one, because the count starts when the fake is made and may include refreshes from
    // before the opening.
    EXPECT_GE(presence->refreshes, 1);
}

// The link line follows the link while the menu stays open: each change
// the sources announce is shown without opening the menu again.
TEST_F(StatusMenuTest, TheLinkLineFollowsEachAnnouncedChange)
{
    // The last status equals the fake's starting value, so the line must also return to a text it
    // has shown before.
    for (const QString &status : {QStringLiteral("O.ru Link is available"),
                                  QStringLiteral("O.ru Link is offline on this computer"),
                                  QStringLiteral("O.ru is running")}) {
        sources->link = status;
        StatusMenuSourcesNotice::shared().announce();
        EXPECT_EQ(item("linkStatusLine")->text(), status);
    }
}

TEST_F(StatusMenuTest, OpenNewChatSettingsAndQuitAreForwarded)
{
    // The spies are connected before the triggers, because a QSignalSpy records just the emissions
    // that come after it is made. Each item must emit its signal once; a second emission fails the
    // size checks as well.
    QSignalSpy open(menu.get(), &StatusMenu::openMainWindowRequested);
    QSignalSpy chat(menu.get(), &StatusMenu::newChatRequested);
    QSignalSpy settings(menu.get(), &StatusMenu::settingsRequested);
    QSignalSpy quit(menu.get(), &StatusMenu::quitRequested);
    item("openItem")->trigger();
    item("newChatItem")->trigger();
    item("settingsItem")->trigger();
    item("quitItem")->trigger();
    EXPECT_EQ(open.size(), 1);
    EXPECT_EQ(chat.size(), 1);
    EXPECT_EQ(settings.size(), 1);
    EXPECT_EQ(quit.size(), 1);
    // Plain Settings opens on whatever pane was last chosen.
    EXPECT_FALSE(defaults.value(QString::fromLatin1(StatusMenu::kSettingsPaneKey)).has_value());
}

// Uses no fixture, so neither voice sources nor an errand presence is installed, and the menu must
// fall back to an everything-off state. The defaults are still installed in memory.
TEST(StatusMenuNothingInstalled, ShowsEverythingOff)
{
    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    {
        // The inner block ends the menu's life before the defaults are uninstalled, the same order
        // TearDown keeps.
        StatusMenu menu;
        menu.hud().cuePlayer = [] {};
        EXPECT_EQ(menu.item(QStringLiteral("dictationStatusLine"))->text(), QStringLiteral("Dictation off"));
        EXPECT_FALSE(menu.item(QStringLiteral("dictationToggleItem"))->isChecked());
        EXPECT_FALSE(menu.item(QStringLiteral("dictationActionItem"))->isEnabled());
        EXPECT_FALSE(menu.item(QStringLiteral("dictationFixItem"))->isVisible());
        EXPECT_TRUE(menu.title().text.isEmpty());
        EXPECT_FALSE(menu.showsDot());
        EXPECT_EQ(menu.toolTip(), QStringLiteral("Dictation off"));
        EXPECT_EQ(menu.accessibilityLabel(), QStringLiteral("Dictation off"));
        // Commands with nothing behind them do nothing and do not crash.
        menu.fixDictation();
        menu.item(QStringLiteral("dictationCopyItem"))->trigger();
    }
    UserDefaults::install(nullptr);
}

TEST_F(StatusMenuTest, RendersTheMenuWithAnErrandAndARecording)
{
    // An errand with the needs mark, a stop choice and two more behind it, so the errand section
    // has lines to lay out.
    presence->sighting = makeSighting(ErrandCapsule::Mark::needs, true, 2);
    // Errands have their own notice; announcing the voice sources in set() is a separate step.
    ErrandPresenceNotice::shared().announce();
    VoiceStatus v = enabledWith(DictationReadiness::ready, QStringLiteral("● Recording — choose Stop Dictation to finish"));
    v.engineState = DictationEngineState::recording;
    v.lastTranscript = QStringLiteral("earlier words");
    set(v);
    // Gives the menu its full size without showing it, so that the picture and the action
    // geometries below cover all the visible items.
    shownMenu(*menu)->adjustSize();
    const QImage shot = shownMenu(*menu)->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    keepAppPicture(shot, QStringLiteral("status-menu-errand-recording"));
    // The errand's lines take room and stand above the menu's own items.
    EXPECT_GT(shownMenu(*menu)->actionGeometry(menu->errandSection().stepLine()).height(), 0);
    // A smaller top is higher up in widget coordinates, so this places the errand title above the
    // link line.
    EXPECT_LT(shownMenu(*menu)->actionGeometry(menu->errandSection().titleLine()).top(),
              shownMenu(*menu)->actionGeometry(item("linkStatusLine")).top());
    menu->hud().show({});
}

}  // namespace StatusMenuTests
