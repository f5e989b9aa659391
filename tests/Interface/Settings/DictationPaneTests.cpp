// The dictation part of the Voice pane: which rows show for which state of
// the controller, the status symbol and its colour, the shortcut capture
// from the pane, and the pane drawn offscreen in light and dark.
#include "oru/Dictation/DictationController.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Settings/DictationPane.h"
#include "oru/Interface/Settings/LocalWhisperModelRow.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Interface/Settings/VoiceMemoryPanes.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationModel.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "tests/Interface/Settings/ControlLabels.h"
#include "support/RenderArtifacts.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace DictationPaneTests {

namespace {

using State = SystemDictationEngine::State;

// Stands in for the system-wide key grab: it accepts any shortcut and drops the event callback, so
// no key press ever arrives through it. Tests feed keys to the hotkey directly.
class StillGrab final : public KeyGrab
{
public:
    // The assignment is also the result, so the grab reports success and grabbed() agrees with it
    // until ungrab.
    bool grab(const DictationShortcut &, KeyEvent) override { return m_grabbed = true; }
    void ungrab() override { m_grabbed = false; }
    bool grabbed() const override { return m_grabbed; }

private:
    bool m_grabbed = false;
};

// Claims a successful paste without touching any window; the engine needs an inserter, but no test
// here gets as far as inserting text.
class NoInserter final : public DictationTextInserting
{
public:
    DictationTarget captureTarget() override { return {}; }
    QCoro::Task<DictationInsertOutcome> insert(QString, DictationTarget) override
    {
        co_return DictationInsertOutcome::pasted;
    }
};

class DictationPaneTest : public ::testing::Test
{
public:
    // The same defaults object is installed globally and passed explicitly in make, so code
    // reading it either way sees the same values.
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        registerSettingsTypes();
    }
    // The pane holds a raw pointer to the controller and so goes first. Deferred deletions follow
    // while appearance and defaults are still installed; both pointers are cleared last, before
    // the members they refer to are destroyed.
    void TearDown() override
    {
        pane.reset();
        controller.reset();
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }

    // Builds a real controller, engine and hotkey over faked edges, then the pane on top. The
    // shortcut is loaded from the defaults here, so a test that wants a stored value in force from
    // the start sets it before calling this.
    void make()
    {
        DictationController::Parts parts;
        parts.defaults = &defaults;
        SystemDictationEngine::Dependencies d;
        d.requestPermission = []() -> QCoro::Task<bool> { co_return true; };
        // Every attempt to record fails. Permission is granted just above, so a start gets past
        // that step and fails at the recorder, which is what the status test provokes.
        d.makeRecording = []() -> std::unique_ptr<DictationRecording> { throw RecordingUnavailable(); };
        d.transcribe = [](QString, DictationRoute, CancelToken) -> QCoro::Task<QString> { co_return QString(); };
        d.inserter = std::make_shared<NoInserter>();
        parts.engine = std::make_unique<SystemDictationEngine>(std::move(d));
        // The trust callback reads the fixture's flag at the time of the call, as the microphone
        // callback below does with mic; neither is a snapshot.
        parts.hotkey = std::make_unique<DictationHotkey>(DictationShortcut::load(defaults),
                                                         std::make_unique<StillGrab>(), [this] { return trusted; });
        parts.localModelReady = [] { return false; };
        parts.microphone = [this] { return mic; };
        controller = std::make_unique<DictationController>(std::move(parts));
        pane = std::make_unique<DictationPaneModel>(
            DictationPaneModel::Parts{controller.get(), &defaults, nullptr, [] { return false; }});
        // Tells the pane it is on screen, the counterpart of the disappeared() call that ends a
        // shortcut capture.
        pane->appeared();
    }

    // Public because the case table reaches these through a DictationPaneTest reference; a derived
    // test class could not touch protected members that way.
    MemoryUserDefaults defaults;
    TestAppearance appearance;
    bool trusted = true;
    DictationController::MicrophoneAccess mic = DictationController::MicrophoneAccess::authorized;
    std::unique_ptr<DictationController> controller;
    std::unique_ptr<DictationPaneModel> pane;
};

// Collects matches from the whole tree, root included. An item's isVisible is false when any
// ancestor is hidden, so a named item inside a collapsed group is left out even if its own flag
// was never cleared.
QList<QQuickItem *> visibleNamed(QQuickItem &root, const QString &name)
{
    QList<QQuickItem *> found;
    // A std::function rather than auto, so that the lambda can call itself by name.
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (item->objectName() == name && item->isVisible())
            found.append(item);
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(&root);
    return found;
}

} // namespace

TEST_F(DictationPaneTest, TheRowsFollowTheControllersState)
{
    // One situation and the rows expected for it: set changes the fixture before the pane is
    // built, and the four flags are the expected answers for the accessibility, microphone and
    // consent rows and for the local route.
    struct Case
    {
        const char *name;
        std::function<void(DictationPaneTest &)> set;
        bool accessibility;
        bool microphone;
        bool consent;
        bool local;
    };
    // The consent row is expected in the first three cases because the route defaults to the cloud
    // and no consent is stored, even with dictation off. Giving the consent removes it, and so
    // does choosing the local route.
    const Case cases[] = {
        {"off, without the bus: no accessibility row", [](DictationPaneTest &t) { t.trusted = false; }, false, false,
         true, false},
        {"on without the bus",
         [](DictationPaneTest &t) {
             // Both conditions are needed: the first case has the same missing trust but leaves
             // dictation off, and there the accessibility row stays away.
             t.trusted = false;
             t.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
         },
         true, false, true, false},
        {"microphone denied",
         [](DictationPaneTest &t) {
             // Trust keeps its reset value of true, so the microphone row appears without the
             // accessibility row.
             t.defaults.set(QStringLiteral("oru-dictation-enabled"), true);
             t.mic = DictationController::MicrophoneAccess::denied;
         },
         false, true, true, false},
        {"consent given",
         [](DictationPaneTest &t) { t.defaults.set(QStringLiteral("oru-ai-data-consent-v3"), "allowed"); }, false,
         false, false, false},
        {"local never asks for the consent",
         [](DictationPaneTest &t) { t.defaults.set(QStringLiteral("oru-dictation-transcription-route"), "local"); },
         false, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The defaults live as long as the fixture, so each case starts by clearing what an
        // earlier one stored. Otherwise the enabled flag set for the denied microphone would still
        // be there when the consent case runs.
        defaults.remove(QStringLiteral("oru-dictation-enabled"));
        defaults.remove(QStringLiteral("oru-ai-data-consent-v3"));
        defaults.remove(QStringLiteral("oru-dictation-transcription-route"));
        trusted = true;
        mic = DictationController::MicrophoneAccess::authorized;
        // The case is applied before the build, so the new controller and pane start out with its
        // settings.
        c.set(*this);
        make();
        EXPECT_EQ(pane->showsAccessibilityWarning(), c.accessibility);
        EXPECT_EQ(pane->showsMicrophoneWarning(), c.microphone);
        EXPECT_EQ(pane->showsConsentWarning(), c.consent);
        EXPECT_EQ(pane->isLocal(), c.local);
        // The processing footer has text on the local route and is empty on the cloud route.
        EXPECT_EQ(pane->processingFooter().isEmpty(), !c.local);
    }
}

TEST_F(DictationPaneTest, TheStatusSymbolAndColourTellReadinessAndRecording)
{
    // Nothing is stored yet, so dictation starts switched off, which the pane marks with the
    // struck-out microphone in the alert colour.
    make();
    EXPECT_EQ(pane->statusSymbol(), QStringLiteral("mic.slash"));
    EXPECT_EQ(pane->statusColor(), QStringLiteral("alert"));
    pane->setEnabled(true);
    EXPECT_EQ(pane->statusSymbol(), QStringLiteral("exclamationmark.triangle.fill")) << "no consent yet";
    // Stored behind the pane's back, without rebuilding it: the symbol changes on the next read
    // because the pane looks the consent up each time.
    defaults.set(QStringLiteral("oru-ai-data-consent-v3"), "allowed");
    EXPECT_EQ(pane->statusSymbol(), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(pane->statusColor(), QStringLiteral("accent"));
    // Names the route and the shortcut in force, here the defaults: cloud and Ctrl+Alt+D.
    EXPECT_EQ(pane->statusLine(), QStringLiteral("Dictation ready · Cloud (Ctrl+Alt+D)"));
    EXPECT_FALSE(pane->canCopyLast());

    // A recorder that will not start: the line tells so, in the alert colour.
    controller->startOrStopFromMenu();
    // The failure arrives through a coroutine, so the event loop has to run until the engine is
    // idle again before the message is read.
    ASSERT_TRUE(OruTest::spinUntil([&] { return controller->engine().state() == State::idle; }, 2000));
    EXPECT_EQ(pane->statusDetail(),
              QStringLiteral("O.ru could not start the microphone. Check the selected input device and try again."));
    EXPECT_EQ(pane->statusDetailColor(), QStringLiteral("alert"));
}

TEST_F(DictationPaneTest, RecordingAShortcutFromThePaneShowsRefusalsAndEndsOnACapturedKey)
{
    defaults.set(QStringLiteral("oru-dictation-enabled"), true);
    make();
    pane->toggleShortcutCapture();
    EXPECT_EQ(pane->hotkeyText(), QStringLiteral("Press a shortcut…"));
    EXPECT_EQ(pane->hotkeyColor(), QStringLiteral("accent"));
    EXPECT_EQ(pane->changeHotkeyLabel(), QStringLiteral("Cancel shortcut recording"));
    // A letter without modifiers is refused and the capture goes on, so the next key can still
    // complete it.
    controller->hotkey().handleCaptureKey('j', 0, QStringLiteral("j"));
    EXPECT_EQ(pane->captureMessage(), QStringLiteral("Include Control or Alt so ordinary typing never starts dictation."));
    EXPECT_EQ(pane->statusDetail(), pane->captureMessage()) << "shown in the status too";
    EXPECT_TRUE(pane->recordingShortcut());
    // The key text is empty this time, so the J shown afterwards comes from the key code and the
    // two modifier bits.
    controller->hotkey().handleCaptureKey('j', DictationShortcut::kControl | DictationShortcut::kAlt, QString());
    EXPECT_FALSE(pane->recordingShortcut());
    EXPECT_EQ(pane->hotkeyText(), QStringLiteral("Ctrl+Alt+J"));

    // A second capture is left without a key, to show that abandoning it keeps the shortcut
    // captured before.
    pane->toggleShortcutCapture();
    pane->disappeared(); // closing Settings ends the capture; the shortcut stays
    EXPECT_FALSE(controller->hotkey().capturing());
    EXPECT_EQ(pane->hotkeyText(), QStringLiteral("Ctrl+Alt+J"));
    // Once the capture is over the hotkey is active again; the fake grab accepts whatever it is
    // asked for.
    EXPECT_TRUE(controller->hotkey().armed());
}

TEST_F(DictationPaneTest, ReviewingTheConsentOpensTheSheetAndAllowingItRemovesTheRow)
{
    make();
    ASSERT_TRUE(pane->showsConsentWarning());
    pane->reviewConsent();
    EXPECT_TRUE(pane->showConsent());
    // One call does both: it closes the sheet and records the consent, after which the warning no
    // longer applies.
    pane->consent()->allow();
    EXPECT_FALSE(pane->showConsent());
    EXPECT_FALSE(pane->showsConsentWarning());
}

TEST_F(DictationPaneTest, ThePaneIsDrawnInLightAndDark)
{
    struct Case
    {
        const char *name;
        bool dark;
        bool enabled;
    };
    // Consent is left out of all three cases, so an enabled pane shows the missing permission,
    // while the third shows dictation switched off.
    const Case cases[] = {{"voice-dictation-light", false, true}, {"voice-dictation-dark", true, true},
                          {"voice-dictation-off-light", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        appearance.setDark(c.dark);
        defaults.set(QStringLiteral("oru-dictation-enabled"), c.enabled);
        // The pane goes before the controller it points to. From the second pass on it is already
        // null, having been released to the voice pane.
        pane.reset();
        controller.reset();
        make();
        // The voice pane takes over the released dictation pane, so nothing else here deletes it.
        // The controller stays with the fixture and has to outlive both.
        auto *voice = new VoicePaneModel(pane.release(), nullptr);
        std::unique_ptr<VoicePaneModel> owner(voice);
        QStringList headers;
        QString status;
        bool warning = false;
        QList<SettingsTest::ControlLabel> labels;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("VoicePane")),
            {{QStringLiteral("pane"), QVariant::fromValue<QObject *>(voice)}}, QSize(600, 1040),
            [&](QQuickItem &root) {
                // The names are tested in this fixed order, so the headers compared below tell
                // which groups are visible, not how they are arranged on the screen.
                for (const char *group : {"availabilityGroup", "processingGroup", "hotkeyGroup", "statusGroup",
                                          "speakGroup"})
                    if (!visibleNamed(root, QString::fromLatin1(group)).isEmpty())
                        headers << QString::fromLatin1(group);
                const auto line = visibleNamed(root, QStringLiteral("statusLine"));
                if (!line.isEmpty())
                    status = line.front()->property("text").toString();
                warning = !visibleNamed(root, QStringLiteral("consentWarning")).isEmpty();
                // Labels have to be read while the items live; their contrast is measured
                // afterwards against the finished picture.
                labels = SettingsTest::controlLabels(root);
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // Every switch's label reads, dark or light; a switch that cannot be
        // used yet may fade, never below the large-text contrast.
        SettingsTest::measure(labels, shot.image);
        // Keeps the loop below from passing on an empty list if no switch is found.
        EXPECT_GE(labels.size(), 2);
        for (const SettingsTest::ControlLabel &label : labels) {
            // On a white background, for example, a ratio of 3 allows a label luminance of at most
            // 0.30, since (1 + 0.05) / (0.30 + 0.05) = 3.
            EXPECT_GE(label.colourContrast, 3.0) << label.text.toStdString();
            // The declared colour says nothing of fading by opacity, so the pixels actually drawn
            // in the label's box have to reach the same ratio.
            EXPECT_GE(label.drawnContrast, 3.0) << label.text.toStdString();
        }
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        EXPECT_EQ(headers, (QStringList{QStringLiteral("availabilityGroup"), QStringLiteral("processingGroup"),
                                        QStringLiteral("hotkeyGroup"), QStringLiteral("statusGroup"),
                                        QStringLiteral("speakGroup")}));
        // With dictation on, the missing consent decides the line; with it off, the line says so
        // and the consent is left to its own row.
        EXPECT_EQ(status, c.enabled ? QStringLiteral("Cloud AI permission needed") : QStringLiteral("Dictation off"));
        EXPECT_TRUE(warning) << "the consent row shows until the consent is given";
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"), QString::fromLatin1(c.name));
        // Destroyed before the next pass replaces the controller that the owned dictation pane
        // points to.
        owner.reset();
        kitRunDeferredDeletes();
    }
}


// On the local route the pane offers the shared model's own row (its status
// and the download), not a line about it.
TEST_F(DictationPaneTest, TheLocalRouteShowsTheModelsRow)
{
    make();
    LocalDictationModel::Setup absent;
    absent.isComplete = [](const QString &) { return false; };
    absent.hasTokenizer = [] { return false; };
    LocalDictationModel model(&defaults, absent);
    // The row refers to the model, and the pane below gets the row's address, so both are declared
    // outside the loop and outlive each voice pane.
    LocalWhisperModelRowModel row(model);
    // Route 0 is the cloud and route 1 the local model. The cloud pass shows that having a row to
    // offer is not enough for it to be drawn.
    for (const int route : {0, 1}) {
        SCOPED_TRACE(route);
        // A pane separate from the fixture's own, on the same controller, because make() passes no
        // model row. The voice pane created below takes it over.
        auto *dictation = new DictationPaneModel(
            DictationPaneModel::Parts{controller.get(), &defaults, nullptr, [] { return false; }, &row});
        dictation->chooseRoute(route);
        ASSERT_EQ(dictation->isLocal(), route == 1);
        auto voice = std::make_unique<VoicePaneModel>(dictation, nullptr);
        bool rowShown = false, lineShown = false;
        QString action;
        const KitSnapshotResult shot = kitRenderQml(
            settingsComponentUrl(QStringLiteral("VoicePane")),
            {{QStringLiteral("pane"), QVariant::fromValue<QObject *>(voice.get())}}, QSize(600, 1040),
            [&](QQuickItem &root) {
                rowShown = !visibleNamed(root, QStringLiteral("localModelRow")).isEmpty();
                lineShown = !visibleNamed(root, QStringLiteral("localModelLine")).isEmpty();
                const auto button = visibleNamed(root, QStringLiteral("modelAction"));
                if (!button.isEmpty())
                    action = button.front()->property("text").toString();
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        EXPECT_EQ(rowShown, route == 1);
        // The plain line about the model stays hidden on both routes: on the cloud route it does
        // not apply, and on the local one the row takes its place.
        EXPECT_FALSE(lineShown);
        // On the cloud route no button is found, so action keeps its initial empty string; on the
        // local route the button has to carry the row's current label.
        EXPECT_EQ(action, route == 1 ? row.actionLabel() : QString());
        if (route == 1)
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"), QStringLiteral("voice-dictation-local"));
        // The view models go before the next pass builds new ones, and deferred deletions are run
        // so that no view objects carry over.
        voice.reset();
        kitRunDeferredDeletes();
    }
}

} // namespace DictationPaneTests
