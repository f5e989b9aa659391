#include "oru/App/SpeakSelectionLive.h"

#include "oru/App/AccessibilityBusShare.h"
#include "oru/App/X11ShortcutMonitor.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Onboarding/LanguageGuess.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/PrivacySettingsPane.h"
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/AtspiBus.h"
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/ServiceVoices.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

namespace {

using SelectionCapture::Answer;

Answer answerOf(AccessibleAnswer answer)
{
    switch (answer) {
    case AccessibleAnswer::yes: return Answer::yes;
    case AccessibleAnswer::no: return Answer::no;
    case AccessibleAnswer::unknown: return Answer::unknown;
    }
    return Answer::unknown;
}

// The program's one connection to the accessibility bus, which dictation
// and screen control use as well; made again when it dropped.
std::shared_ptr<AtspiBus> accessibilityBus()
{
    return AccessibilityBusShare::live().get();
}

QString languageOf(const QString &text)
{
    return guessLanguageByScript(text);
}

} // namespace

std::optional<SelectionCapture::FocusedSelection> SelectionSourceLive::askBus(const AtspiBus &bus)
{
    const std::optional<AtspiRef> element = AccessibleLive::focusedElement(bus);
    if (!element)
        return std::nullopt;
    SelectionCapture::FocusedSelection told;
    told.secure = answerOf(AccessibleLive::secureFieldState(bus, *element));
    if (told.secure != Answer::no)
        return told;
    told.text = AccessibleLive::selectedText(bus, *element);
    if (told.text && !told.text->trimmed().isEmpty())
        told.startsLine = answerOf(AccessibleLive::selectionStartsLine(bus, *element));
    return told;
}

QCoro::Task<std::optional<SelectionCapture::FocusedSelection>> SelectionSourceLive::focusedSelection()
{
    std::function<std::optional<SelectionCapture::FocusedSelection>()> ask =
        []() -> std::optional<SelectionCapture::FocusedSelection> {
        const std::shared_ptr<AtspiBus> bus = accessibilityBus();
        if (!bus)
            return std::nullopt;
        return askBus(*bus);
    };
    QCoro::Task<std::optional<SelectionCapture::FocusedSelection>> asking = onWorker(std::move(ask));
    co_return co_await std::move(asking);
}

std::optional<QString> SelectionSourceLive::primarySelection()
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || !clipboard->supportsSelection())
        return std::nullopt;
    const QString text = clipboard->text(QClipboard::Selection);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

namespace SpeakSelectionLive {

std::unique_ptr<SpeakController> make(UserDefaults &defaults, std::unique_ptr<ShortcutMonitor> monitor)
{
    SpeakController::Dependencies deps;
    deps.captureSelection = []() -> QCoro::Task<SelectionCapture::Outcome> {
        auto source = std::make_shared<SelectionSourceLive>();
        QCoro::Task<SelectionCapture::Outcome> capturing = SelectionCapture::capture(*source);
        co_return co_await std::move(capturing);
    };
    deps.makeSpeaker = [](SpeakController::Route route, double speed) -> std::unique_ptr<SelectionSpeaker> {
        if (route == SpeakController::Route::mac)
            return std::make_unique<LocalSpeaker>(speed, &languageOf, makeSystemSpeech(&speechLocaleFor));
        return std::make_unique<CloudSpeaker>(OruVoiceOption::storedVoice(UserDefaults::standard()), speed,
                                              &languageOf, makeSpeechOutput(QCoreApplication::instance()));
    };
    deps.cloudConsent = [] { return AIDataConsentStore::current() == AIDataConsent::allowed; };
    deps.dictationBusy = [] {
        return StatusMenuSources::shared()->voice().engineState != DictationEngineState::idle;
    };
    deps.voiceSessionLive = &VoiceSession::live;
    deps.openAccessibilitySettings = [] { openPrivacySettingsPane(PrivacyPane::accessibility); };
    if (!monitor)
        monitor = std::make_unique<X11ShortcutMonitor>();
    return std::make_unique<SpeakController>(defaults, std::move(monitor), std::move(deps));
}

} // namespace SpeakSelectionLive

SpeakMenuSources::SpeakMenuSources(SpeakController &speak)
    : m_speak(speak)
{
    m_changed = QObject::connect(&speak, &SpeakController::changed, &StatusMenuSourcesNotice::shared(),
                                 &StatusMenuSourcesNotice::announce);
    m_began = QObject::connect(&VoiceSessionNotice::shared(), &VoiceSessionNotice::began,
                               &StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::announceVoiceSessionBegan);
}

SpeakMenuSources::~SpeakMenuSources()
{
    QObject::disconnect(m_changed);
    QObject::disconnect(m_began);
}

void SpeakMenuSources::fill(VoiceStatus &status, const SpeakController &speak)
{
    switch (speak.state()) {
    case SpeakController::State::idle: status.speakState = SpeakState::idle; break;
    case SpeakController::State::fetching: status.speakState = SpeakState::fetching; break;
    case SpeakController::State::speaking: status.speakState = SpeakState::speaking; break;
    }
    switch (speak.readiness()) {
    case SpeakController::Readiness::off: status.speakReadiness = SpeakReadiness::off; break;
    case SpeakController::Readiness::needsAccessibility: status.speakReadiness = SpeakReadiness::needsAccessibility; break;
    case SpeakController::Readiness::needsCloudConsent: status.speakReadiness = SpeakReadiness::needsCloudConsent; break;
    case SpeakController::Readiness::ready: status.speakReadiness = SpeakReadiness::ready; break;
    }
    status.speakFeedback.reset();
    if (const auto &feedback = speak.feedback()) {
        const auto kind = feedback->kind == SpeakController::Feedback::Kind::error     ? VoiceFeedback::Kind::error
                          : feedback->kind == SpeakController::Feedback::Kind::warning ? VoiceFeedback::Kind::warning
                                                                                       : VoiceFeedback::Kind::information;
        status.speakFeedback = VoiceFeedback{kind, feedback->message};
    }
    status.speakStatusText = speak.statusLine();
}

VoiceStatus SpeakMenuSources::voice() const
{
    VoiceStatus status;
    fill(status, m_speak);
    return status;
}

void SpeakMenuSources::activateControllers()
{
    m_speak.activate();
    m_speak.refreshAccessibilityPermission();
}

void SpeakMenuSources::shutDown()
{
    m_speak.shutDown();
}

void SpeakMenuSources::refreshAccessibilityPermission()
{
    m_speak.refreshAccessibilityPermission();
}

void SpeakMenuSources::toggleSpeakFromMenu()
{
    m_speak.handleShortcutPress();
}

void SpeakMenuSources::requestSpeakAccessibility()
{
    m_speak.requestAccessibility();
}

void SpeakMenuSources::stopSpeaking()
{
    m_speak.stop();
}

VoiceMenuSources::VoiceMenuSources(std::shared_ptr<StatusMenuSources> dictation, std::shared_ptr<StatusMenuSources> speak,
                                   std::function<QString()> linkStatus)
    : m_dictation(dictation ? std::move(dictation) : std::make_shared<StatusMenuSources>())
    , m_speak(speak ? std::move(speak) : std::make_shared<StatusMenuSources>())
    , m_linkStatus(std::move(linkStatus))
{
}

VoiceStatus VoiceMenuSources::voice() const
{
    VoiceStatus status = m_dictation->voice();
    const VoiceStatus speak = m_speak->voice();
    status.speakState = speak.speakState;
    status.speakFeedback = speak.speakFeedback;
    status.speakReadiness = speak.speakReadiness;
    status.speakStatusText = speak.speakStatusText;
    return status;
}

void VoiceMenuSources::activateControllers()
{
    m_dictation->activateControllers();
    m_speak->activateControllers();
}

void VoiceMenuSources::shutDown()
{
    m_dictation->shutDown();
    m_speak->shutDown();
}

void VoiceMenuSources::refreshAccessibilityPermission()
{
    m_dictation->refreshAccessibilityPermission();
    m_speak->refreshAccessibilityPermission();
}
