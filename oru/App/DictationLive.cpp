/*
 * Builds the one controller of dictation into other programs from its live parts and connects it
 * to the rest of the program. The constructor fills the engine's and the controller's dependencies
 * with lambdas, then looks for the accessibility bus on a pool thread. The result goes into a
 * locked holder that the lambdas share, so they find no bus until the search ends. install()
 * registers small adapters through which the status menu, the chat window and the ask fields reach
 * dictation, and uninstall() removes them. System-wide dictation transcribes by the stored route,
 * while the ask fields always use the service.
 */
#include "oru/App/DictationLive.h"
#include "oru/App/AccessibilityBusShare.h"

#include "oru/App/StatusMenuSources.h"
#include "oru/Client/OruVoice.h"
#include "oru/Dictation/DictationDesktopLive.h"
#include "oru/Dictation/DictationRecorder.h"
#include "oru/Dictation/FieldDictation.h"
#include "oru/Dictation/DictationLocalModel.h"
#include "oru/Speech/Local/LocalTranscription.h"
#include "oru/Interface/ChatWindow/Composer/DictationSystemWide.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacySettingsLink.h"
#include "oru/Screen/Live/AtspiBus.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace {

// Recordings go to the private temporary folder; where there is none, the
// recording cannot start (nothing is ever written to the shared /tmp).
QString recordingFolder()
{
    // The exception becomes an empty string, which the engine's and the controller's lambdas test
    // for: makeRecording throws RecordingUnavailable on it, and removeLeftovers does nothing.
    try {
        return AppPaths::privateTemp();
    } catch (const std::exception &e) {
        qCWarning(ORU_LOG_APP("dictation")) << "no private folder for recordings:" << e.what();
        return {};
    }
}

// Both parameters are taken by value so that they live in the coroutine's frame; references could
// dangle once the caller has gone on. A failure is not caught here and reaches whoever awaits the
// task.
QCoro::Task<QString> transcribeByService(QString path, CancelToken token)
{
    QCoro::Task<OruAPI::Transcript> asking = OruAPI::transcribeVoice(QUrl::fromLocalFile(path), std::move(token));
    const OruAPI::Transcript transcript = co_await std::move(asking);
    co_return transcript.text;
}

QCoro::Task<QString> transcribeRecording(QString path, DictationRoute route, CancelToken token)
{
    if (route == DictationRoute::cloud)
        co_return co_await transcribeByService(std::move(path), std::move(token));
    // A local failure is told as it is, never sent to the service instead.
    std::shared_ptr<DictationLocalModel> model = DictationLocalModel::shared();
    // Checked before any work on the file. As this is a coroutine, the error is thrown to the
    // awaiting caller, not at the call itself.
    if (!model->ready())
        throw LocalDictationError(LocalDictationError::Kind::modelNotInstalled);
    // The local shared_ptr keeps this model alive for the whole await, even if uninstall() takes
    // the installed one away meanwhile.
    co_return co_await model->transcribe(std::move(path), std::move(token));
}

// Dictation on the "On this computer" route: the local speech model. Its
// own door holds the model for the dictation while it transcribes, so the
// lease calls have nothing left to do.
class WhisperDictationModel final : public DictationLocalModel
{
public:
    bool ready() const override { return LocalTranscription::ready(); }
    QCoro::Task<QString> transcribe(QString path, CancelToken token) override
    {
        QCoro::Task<QString> transcribing = LocalTranscription::transcribeFile(std::move(path), std::move(token));
        co_return co_await std::move(transcribing);
    }
};

// Keys can be grabbed only from an X session; on Wayland the desktop's
// own shortcut runs "oru --dictate" instead.
std::unique_ptr<KeyGrab> liveKeyGrab()
{
    // Only the exact value "wayland" gives no grab; any other value, or an unset variable, goes on
    // to the X11 grab. Called once, while the controller's hotkey is being made.
    if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return nullptr;
    return makeX11KeyGrab();
}

// The ask field's dictation, over the in-app engine.
class FieldKitDictation final : public KitDictationEngine
{
public:
    // platform() is static because it runs while m_engine is still being built. The cleanup object
    // is shared with the other ask field engines the factory makes.
    explicit FieldKitDictation(std::shared_ptr<DictationFileCleanup> files)
        : m_engine(platform(), std::move(files))
    {
        connect(&m_engine, &DictationEngine::changed, this, &KitDictationEngine::stateChanged);
    }

    State state() const override
    {
        // Idle leaves the switch and meets the final return, which also covers a value that no
        // case names.
        switch (m_engine.state()) {
        case DictationEngine::State::recording: return State::recording;
        case DictationEngine::State::transcribing: return State::transcribing;
        case DictationEngine::State::idle: break;
        }
        return State::idle;
    }
    void start(TextHandler running, TextHandler final) override { m_engine.start(std::move(running), std::move(final)); }
    void stop() override { m_engine.stop(); }
    void cancel() override { m_engine.cancel(); }

private:
    static DictationEngine::Platform platform()
    {
        DictationEngine::Platform p;
        // The desktop asks nothing before a program opens the microphone.
        p.requestPermission = [](std::function<void(bool)> answer) { answer(true); };
        // The path is already chosen here, so the tagged constructor takes it as it is;
        // system-wide dictation hands the recorder a folder instead.
        p.recorder = [](const QString &path) -> std::unique_ptr<DictationRecording> {
            return std::make_unique<DictationAudioRecorder>(DictationAudioRecorder::ExactPath{}, path);
        };
        // The stored route is not consulted: an ask field's recording goes to the service even
        // when the route for system-wide dictation is local.
        p.transcribe = [](QString path, CancelToken token) {
            return transcribeByService(std::move(path), std::move(token));
        };
        return p;
    }

    DictationEngine m_engine;
};

// Whatever is not local counts as cloud. setTranscriptionRoute() below does the same in the other
// direction, so the two must change together.
TranscriptionRoute menuRoute(DictationRoute route)
{
    return route == DictationRoute::local ? TranscriptionRoute::local : TranscriptionRoute::cloud;
}

// No feedback stays no feedback. A kind that is neither error nor warning is shown as information,
// so a kind added later would land there until it gets a branch; a warning stays a warning with
// its message unchanged.
std::optional<VoiceFeedback> menuFeedback(const std::optional<DictationFeedback> &feedback)
{
    if (!feedback)
        return std::nullopt;
    const auto kind = feedback->kind == DictationFeedback::Kind::error     ? VoiceFeedback::Kind::error
                      : feedback->kind == DictationFeedback::Kind::warning ? VoiceFeedback::Kind::warning
                                                                           : VoiceFeedback::Kind::information;
    return VoiceFeedback{kind, feedback->message};
}

// The names differ between the two sides: willRequestMicrophone becomes microphoneNotAsked,
// needsMicrophone becomes microphoneDenied. A value without a case of its own would be reported as
// ready, so a new one needs a line here.
DictationReadiness menuReadiness(DictationController::Readiness readiness)
{
    using R = DictationController::Readiness;
    switch (readiness) {
    case R::off: return DictationReadiness::off;
    case R::needsAccessibility: return DictationReadiness::needsAccessibility;
    case R::willRequestMicrophone: return DictationReadiness::microphoneNotAsked;
    case R::needsMicrophone: return DictationReadiness::microphoneDenied;
    case R::needsCloudConsent: return DictationReadiness::needsCloudConsent;
    case R::needsLocalModel: return DictationReadiness::localModelNotReady;
    case R::ready: break;
    }
    return DictationReadiness::ready;
}

DictationEngineState menuState(SystemDictationEngine::State state)
{
    switch (state) {
    case SystemDictationEngine::State::requestingPermission: return DictationEngineState::requestingPermission;
    case SystemDictationEngine::State::recording: return DictationEngineState::recording;
    case SystemDictationEngine::State::transcribing: return DictationEngineState::transcribing;
    case SystemDictationEngine::State::idle: break;
    }
    return DictationEngineState::idle;
}

// What the status menu reads of dictation. Speak Selection is not part of
// this program yet, so its values stay those of "nothing installed".
class DictationMenuSources final : public StatusMenuSources
{
public:
    explicit DictationMenuSources(DictationController *controller) : m_controller(controller) {}

    VoiceStatus voice() const override
    {
        VoiceStatus v;
        // With the controller gone the menu gets the default-built status, not an error.
        if (!m_controller)
            return v;
        v.dictationEnabled = m_controller->isEnabled();
        v.route = menuRoute(m_controller->transcriptionRoute());
        v.controllerFeedback = menuFeedback(m_controller->controllerFeedback());
        v.dictationReadiness = menuReadiness(m_controller->readiness());
        v.dictationStatusText = m_controller->menuStatusText();
        v.engineState = menuState(m_controller->engine().state());
        v.engineFeedback = menuFeedback(m_controller->engine().feedback());
        v.lastTranscript = m_controller->engine().lastTranscript();
        return v;
    }
    void activateControllers() override
    {
        if (m_controller)
            m_controller->activate();
    }
    void shutDown() override
    {
        if (m_controller)
            m_controller->shutDown();
    }
    void refreshAccessibilityPermission() override
    {
        if (m_controller)
            m_controller->refreshAccessibilityPermission();
    }
    void setDictationEnabled(bool enabled, bool fromMenu) override
    {
        if (m_controller)
            m_controller->setEnabled(enabled, fromMenu);
    }
    void toggleDictationFromMenu() override
    {
        if (m_controller)
            m_controller->startOrStopFromMenu();
    }
    void copyLastDictation() override
    {
        if (m_controller)
            m_controller->copyLastDictation();
    }
    void setTranscriptionRoute(TranscriptionRoute route) override
    {
        if (m_controller)
            m_controller->setTranscriptionRoute(route == TranscriptionRoute::local ? DictationRoute::local
                                                                                   : DictationRoute::cloud);
    }
    void requestDictationAccessibility() override
    {
        if (m_controller)
            m_controller->requestAccessibility();
    }
    void openMicrophoneSettings() override { PrivacySettingsLink(PrivacyPane::microphone).open(); }

private:
    // Turns null when the controller is destroyed. This object is shared and may be held longer
    // than that, so each method that uses the controller tests it first.
    QPointer<DictationController> m_controller;
};

class LiveSystemWide final : public DictationSystemWide
{
public:
    explicit LiveSystemWide(DictationController *controller) : m_controller(controller) {}
    void cancel(const std::optional<QString> &message) override
    {
        if (m_controller)
            m_controller->engine().cancel(message);
    }

private:
    QPointer<DictationController> m_controller;
};

} // namespace

DictationLive::DictationLive(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_bus(std::make_shared<Bus>())
{
    const std::shared_ptr<Bus> holder = m_bus;
    auto currentBus = [holder]() -> std::shared_ptr<const AtspiBus> {
        // Returns a copy of the shared_ptr made under the lock, so a caller can go on using the
        // bus even if the destructor resets the holder right after.
        std::lock_guard guard(holder->lock);
        return holder->bus;
    };
    // Gets the lookup and not a bus, because the search has not even started here.
    auto desktop = std::make_shared<DictationDesktopLive>(DictationDesktopLive::BusSource(currentBus));
    // The lambdas below keep this pointer and read through it later, so the defaults must outlive
    // the controller.
    UserDefaults *store = &defaults;

    SystemDictationEngine::Dependencies d;
    d.requestPermission = []() -> QCoro::Task<bool> { co_return true; };
    d.makeRecording = []() -> std::unique_ptr<DictationRecording> {
        const QString folder = recordingFolder();
        if (folder.isEmpty())
            throw RecordingUnavailable();
        return std::make_unique<DictationAudioRecorder>(folder);
    };
    // Read at each call and not once here, so a changed setting is seen without building the
    // engine again.
    d.transcriptionRoute = [store] {
        return DictationRoutes::fromStored(store->stringValue(QString::fromLatin1(DictationRoutes::kRouteKey)));
    };
    d.transcribe = [](QString path, DictationRoute route, CancelToken token) {
        return transcribeRecording(std::move(path), route, std::move(token));
    };
    d.inserter = std::make_shared<DictationTextInserter>(desktop);
    // The model is looked up when the lease is taken, since install() puts WhisperDictationModel
    // in place only after this constructor has run.
    d.beginModelLease = [] { return DictationLocalModel::shared()->beginDictationLease(); };
    d.endModelLease = [] { return DictationLocalModel::shared()->endDictationLease(); };

    DictationController::Parts parts;
    parts.defaults = store;
    parts.engine = std::make_unique<SystemDictationEngine>(std::move(d));
    // The last argument answers false until the bus has arrived, then true, without the hotkey
    // being told.
    parts.hotkey = std::make_unique<DictationHotkey>(DictationShortcut::load(defaults), liveKeyGrab(),
                                                     [currentBus] { return currentBus() != nullptr; });
    // The argument is ignored; the folder is asked for again, so the cleaning covers the same
    // place makeRecording uses.
    parts.removeLeftovers = [](const QString &) {
        const QString folder = recordingFolder();
        if (!folder.isEmpty())
            DictationAudioRecorder::removeLeftovers(folder);
    };
    parts.openAccessibilitySettings = [] { PrivacySettingsLink(PrivacyPane::accessibility).open(); };
    parts.copyToClipboard = [](const QString &text) {
        if (auto *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
    };
    parts.otherShortcut = [store]() -> std::optional<DictationShortcut> {
        return DictationShortcut::load(*store, DictationShortcut::speakKeys(), DictationShortcut::speakDefault());
    };
    m_controller = std::make_unique<DictationController>(std::move(parts));
    m_fieldFiles = std::make_shared<DictationFileCleanup>(recordingFolder());

    // The accessibility bus is found off the interface thread (the one
    // connection screen control and Speak Selection use as well); dictation
    // learns of it when it arrives.
    QPointer<DictationController> controller = m_controller.get();
    // The worker captures the holder and a QPointer, never `this`, since the object may be
    // destroyed during the search. The QPointer is only tested and followed in the posted call, on
    // the main thread, where the controller lives.
    QThreadPool::globalInstance()->start([holder, controller] {
        std::shared_ptr<AtspiBus> bus = AccessibilityBusShare::live().get();
        postToMain([holder, controller, bus] {
            {
                std::lock_guard guard(holder->lock);
                // Set by the destructor. Without this test a late result would be stored in a
                // holder nobody empties any more.
                if (holder->gone)
                    return;
                holder->bus = bus;
            }
            // The lock is released by now, and must be: a refresh may come back to currentBus,
            // which takes the same non-recursive mutex. A controller not yet activated is not
            // refreshed, but the bus is stored for it.
            if (controller && controller->activated())
                controller->refreshAccessibilityPermission();
        });
    });
}

// The registrations go first, so that nothing new reaches the controller through them. The members
// are destroyed after this body, when the guard has let go of the mutex; anything the controller
// asks of the bus source by then gets null.
DictationLive::~DictationLive()
{
    uninstall();
    std::lock_guard guard(m_bus->lock);
    m_bus->gone = true;
    m_bus->bus.reset();
}

void DictationLive::install()
{
    DictationController *controller = m_controller.get();
    StatusMenuSources::install(std::make_shared<DictationMenuSources>(controller));
    // uninstall() does not undo this connection; it lasts until the controller or this object is
    // destroyed.
    connect(controller, &DictationController::updated, this, [] { StatusMenuSourcesNotice::shared().announce(); });
    DictationSystemWide::install(std::make_shared<LiveSystemWide>(controller));
    DictationLocalModel::install(std::make_shared<WhisperDictationModel>());
    const std::shared_ptr<DictationFileCleanup> files = m_fieldFiles;
    // The factory holds the cleanup object itself and not `this`, so engines it makes share one
    // cleanup and may outlive this object.
    KitDictationEngine::setFactory([files]() -> std::unique_ptr<KitDictationEngine> {
        return std::make_unique<FieldKitDictation>(files);
    });
}

// Also called by the destructor, so it can run a second time or with no install() before it.
void DictationLive::uninstall()
{
    KitDictationEngine::setFactory({});
    DictationSystemWide::install(nullptr);
    DictationLocalModel::install(nullptr);
    StatusMenuSources::install(nullptr);
}

void DictationLive::dictateFromDesktop()
{
    // The request may come before the status menu has called activateControllers(), so the
    // controller is activated ahead of the toggle.
    m_controller->activate();
    m_controller->handleExternalToggle();
}
