/*
 * Derives the look of the two composer buttons from the view's state and turns presses into calls
 * on the dictation and voice engines. No face is stored: each getter computes it afresh, and
 * facesChanged, relayed from the view and the dictation engine, announces that a new read is due.
 * Starting a conversation passes the consent and session checks, cancels both dictations, hands a
 * new engine to the view, starts it and takes the process activity; stopping goes through engine,
 * view and activity in that order.
 */
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/Composer/DictationSystemWide.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/Log.h"

#include <QPointer>

VoiceControlFace dictationButtonFace(KitDictationEngine::State state, bool voiceRunning)
{
    VoiceControlFace face;
    // Set ahead of the switch so that idle and recording inherit it: recording with voiceRunning
    // true still shows the stop glyph, but disabled.
    face.enabled = !voiceRunning;
    switch (state) {
    case KitDictationEngine::State::transcribing:
        // The words are on their way: nothing to press until they land.
        face.showsProgress = true;
        // Overrides the value set above, so the button is off here even when voiceRunning is
        // false. Glyph, tint and help stay empty because the spinner is drawn instead.
        face.enabled = false;
        face.accessibilityLabel = QStringLiteral("Transcribing dictation");
        break;
    case KitDictationEngine::State::recording:
        face.glyph = QStringLiteral("stop.circle.fill");
        face.tint = QStringLiteral("alert");
        face.help = QStringLiteral("Stop and put the words in the ask field");
        face.accessibilityLabel = QStringLiteral("Stop dictation");
        break;
    case KitDictationEngine::State::idle:
        face.glyph = QStringLiteral("mic.circle.fill");
        face.tint = QStringLiteral("inkMuted");
        face.help = QStringLiteral("Dictate into the ask field");
        face.accessibilityLabel = QStringLiteral("Dictate into the ask field");
        break;
    }
    return face;
}

VoiceControlFace voiceButtonFace(bool voiceRunning)
{
    VoiceControlFace face;
    if (voiceRunning) {
        face.glyph = QStringLiteral("waveform.circle");
        face.tint = QStringLiteral("alert");
        face.help = QStringLiteral("End voice conversation");
        face.accessibilityLabel = QStringLiteral("End voice conversation");
    } else {
        face.glyph = QStringLiteral("waveform.circle.fill");
        face.tint = QStringLiteral("accent");
        face.help = QStringLiteral("Voice conversation");
        face.accessibilityLabel = QStringLiteral("Start voice conversation");
    }
    return face;
}

QString draftWithDictation(const QString &draft, const QString &text)
{
    // Draft "Buy" with text "milk" gives "Buy milk"; an empty draft gives "milk" with no leading
    // space.
    if (draft.isEmpty())
        return text;
    return draft + QLatin1Char(' ') + text;
}

ChatVoiceControls::ChatVoiceControls(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
    connect(&m_view, &ChatViewModel::voiceEngineChanged, this, &ChatVoiceControls::facesChanged);
    // The dictation engine is looked up once, here, so the view must already have it for its state
    // changes to refresh the buttons.
    if (KitDictationEngine *dictation = m_view.dictation())
        connect(dictation, &KitDictationEngine::stateChanged, this, &ChatVoiceControls::facesChanged);
}

// A view that goes away with a conversation still running lets go of the
// activity with the token; the engine goes with the view.
ChatVoiceControls::~ChatVoiceControls() = default;

VoiceControlFace ChatVoiceControls::dictationFace() const
{
    const KitDictationEngine *dictation = m_view.dictation();
    // Without a dictation engine the button takes the idle face, and toggleDictation() then
    // returns without doing anything.
    const auto state = dictation ? dictation->state() : KitDictationEngine::State::idle;
    return dictationButtonFace(state, m_view.voiceRunning());
}

VoiceControlFace ChatVoiceControls::voiceFace() const
{
    return voiceButtonFace(m_view.voiceRunning());
}

QString ChatVoiceControls::stripTitle() const
{
    return QStringLiteral("Voice conversation");
}

QString ChatVoiceControls::stripStopLabel() const
{
    return QStringLiteral("End voice conversation");
}

void ChatVoiceControls::toggleDictation()
{
    KitDictationEngine *dictation = m_view.dictation();
    // The face already disables the button during a conversation, but this method can be invoked
    // from QML directly, so the rule is enforced here as well.
    if (!dictation || m_view.voiceRunning())
        return;
    switch (dictation->state()) {
    case KitDictationEngine::State::idle: {
        // The words arrive later, when this object may be gone. QPointer becomes null on
        // destruction, so late text is dropped instead of reaching a dead object.
        QPointer<ChatVoiceControls> self(this);
        dictation->start({}, [self](const QString &text) {
            if (self)
                self->appendDictation(text);
        });
        break;
    }
    case KitDictationEngine::State::recording:
        dictation->stop();
        break;
    case KitDictationEngine::State::transcribing:
        break;
    }
}

void ChatVoiceControls::appendDictation(const QString &text)
{
    // Engines hand over only words; an empty hand-over must not leave a stray space.
    if (text.isEmpty())
        return;
    // The draft is read when the words arrive, not when recording began, so anything typed in
    // between is kept.
    m_view.setDraft(draftWithDictation(m_view.draft(), text));
}

void ChatVoiceControls::toggleVoice()
{
    if (m_view.voiceRunning())
        stopVoice();
    else
        startVoice();
}

void ChatVoiceControls::startVoice()
{
    // Checked before anything is touched: a start without consent cancels no dictation and makes
    // no engine.
    if (AIDataConsentStore::current() != AIDataConsent::allowed) {
        // The person starts again after agreeing; nothing is held meanwhile.
        m_view.setShowAIConsent(true);
        return;
    }
    ChatSession *session = m_view.session();
    // A second start must not replace the engine of a running conversation, and the session is
    // dereferenced below, so it has to exist.
    if (m_view.voiceRunning() || !session)
        return;

    // One microphone: the ask field's and the system-wide dictation give way.
    if (KitDictationEngine *dictation = m_view.dictation())
        dictation->cancel();
    // No message is passed, so the system-wide dictation ends without telling the person anything.
    DictationSystemWide::shared()->cancel(std::nullopt);

    // The view receives the engine before it starts, so whatever start() reports can already be
    // read through the view. The pointer is fetched back because ownership went into this call.
    m_view.setVoiceEngine(ChatVoiceEngine::make(*session));
    if (ChatVoiceEngine *engine = m_view.voiceEngine())
        engine->start();
    // Begins an activity only when none is held, so repeated starts never stack a second one.
    if (!m_voiceActivity.isActive())
        m_voiceActivity = ProcessActivity::standard().begin(QLatin1String(kActivityReason));
    qCInfo(ORU_LOG_APP("voice")) << "voice conversation started";
}

void ChatVoiceControls::stopVoice()
{
    // The engine's stop may report back into the window; a second stop while
    // the first is under way has nothing more to do.
    if (m_stopping)
        return;
    m_stopping = true;
    // Read before the engine is dropped, so the closing log line appears only if a conversation
    // was really running.
    const bool wasRunning = m_view.voiceRunning();
    if (ChatVoiceEngine *engine = m_view.voiceEngine())
        engine->stop();
    // Comes after stop(), which needs the engine still in place. m_stopping stays set until the
    // activity has ended too, so calls arriving from any of these steps return at once.
    m_view.setVoiceEngine(nullptr);
    m_voiceActivity.end();
    m_stopping = false;
    if (wasRunning)
        qCInfo(ORU_LOG_APP("voice")) << "voice conversation ended";
}
