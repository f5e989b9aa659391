/*
 * Runs the conversation as a state machine moved on by callbacks. Microphone levels reach
 * processLevel, which ends a turn through endTurn; the transcript comes back to transcribed, which
 * hands it to the session. The session's sentences pass through the sentence queue to deliver and
 * on into m_playback, whose effects applyEffects carries out, and chunkPlayed advances that queue
 * until playbackDrained goes back to waiting or listening. Whenever queued playback is dropped,
 * m_ttsGeneration is raised first, so late player callbacks of the old speech do nothing. A stop
 * undoes what start set up, and a tap in idle starts again.
 */
#include "oru/Speech/Conversation/VoiceEngine.h"

#include "oru/Speech/Playback/VoiceLog.h"

#include "oru/Chat/ChatVoice.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace {

// Joins several lambdas into one callable by inheriting their call operators, so std::visit picks
// the lambda that matches the effect's type.
template<class... Ts>
struct Overloaded : Ts...
{
    using Ts::operator()...;
};
// Lets the template arguments be deduced from the lambdas in the braces; C++17 does not deduce
// them for an aggregate without this guide.
template<class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

VoiceEngine::VoiceEngine(std::shared_ptr<VoiceTurnSession> session, Parts parts, QObject *parent)
    : QObject(parent)
    , m_session(std::move(session))
    , m_parts(std::move(parts))
{
}

VoiceEngine::~VoiceEngine()
{
    // An engine that is not started has no session callbacks, live flag or audio claim to undo.
    if (m_started)
        stop();
}

QString VoiceEngine::stateName() const
{
    switch (m_state) {
    case State::idle: return QStringLiteral("idle");
    case State::listening: return QStringLiteral("listening");
    case State::thinking: return QStringLiteral("thinking");
    case State::speaking: return QStringLiteral("speaking");
    }
    return {};
}

// Like the other setters here, it stores the new value before it emits, so a slot that reads the
// property sees the new one, and an unchanged value emits nothing.
void VoiceEngine::setState(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void VoiceEngine::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    emit levelChanged();
}

void VoiceEngine::setError(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

void VoiceEngine::setSpokenText(const QString &text)
{
    if (m_spokenText == text)
        return;
    m_spokenText = text;
    emit spokenTextChanged();
}

bool VoiceEngine::recording() const
{
    return m_microphone && m_microphone->recording();
}

// ---------------------------------------------------------------------------
// Start and stop

void VoiceEngine::start()
{
    m_started = true;
    // The session is shared and may outlive the engine, so its callbacks hold a guarded pointer
    // and do nothing once the engine is gone.
    QPointer<VoiceEngine> self(this);
    VoiceTurnSession::Callbacks callbacks;
    callbacks.sentence = [self](const QString &sentence, const QString &language) {
        if (self)
            self->enqueueSentence(sentence, language);
    };
    callbacks.answerEnded = [self] {
        if (self)
            self->answerEnded();
    };
    callbacks.outcome = [self](const QString &line) {
        if (self)
            self->enqueueOutcome(line);
    };
    m_session->setCallbacks(std::move(callbacks));
    VoiceSession::setLive(true);
    VoiceSessionNotice::shared().announceBegan();
    AudioClaims::shared().claim(this);
    updateDebugInfo();
    // The permission answer can come after a stop. Started in run 0 and stopped, the engine is in
    // run 1, so the answer for run 0 opens no recording.
    const quint64 run = m_run;
    m_parts.permission([self, run](bool granted) {
        if (self && self->m_run == run)
            self->permissionResult(granted);
    });
}

void VoiceEngine::permissionResult(bool granted)
{
    qCInfo(voiceLog()) << "voice start: mic permission granted=" << granted;
    if (granted)
        openSegment(Cue::hello, true);
    else
        setError(QStringLiteral("O.ru needs the microphone for voice. Allow it in the sound settings."));
}

void VoiceEngine::stop()
{
    m_session->setCallbacks({});
    // Both counters rise before anything is torn down, so a permission answer or a player callback
    // that arrives during or after the stop no longer matches.
    m_run += 1;
    m_ttsGeneration += 1;
    if (m_sentences)
        m_sentences->reset();
    m_answerVoice = {};
    m_streamedText.insideFence = false;
    clearPlayback();
    if (m_fallbackVoice)
        m_fallbackVoice->resetStrikes();
    // The recording has to be discarded while the microphone still exists: takeSegment gets the
    // path from it, and without the path the file would stay on disk.
    discardSegment();
    tearDownAudio();
    VoiceSession::setLive(false);
    AudioClaims::shared().release(this);
    m_started = false;
    setState(State::idle);
}

void VoiceEngine::tap()
{
    switch (m_state) {
    case State::speaking:
        interrupt();
        break;
    case State::listening:
    case State::thinking:
        // A tap ends the turn without waiting for the closing silence, but only once speech was
        // heard. While a transcription is running the recording is already taken, so endTurn finds
        // no path and returns.
        if (m_heardSpeech)
            endTurn();
        break;
    case State::idle:
        setError(std::nullopt);
        start();
        break;
    }
}

// ---------------------------------------------------------------------------
// Audio in and out

bool VoiceEngine::ensureRunning()
{
    if (!m_microphone) {
        // The microphone is made once and kept across turns; a different m_echoCancelAllowed takes
        // effect only after tearDownAudio has reset it.
        m_microphone = m_parts.microphone(m_echoCancelAllowed);
        if (!m_microphone)
            return false;
        m_aecEnabled = m_microphone->echoCancelled();
        QPointer<VoiceEngine> self(this);
        if (!m_microphone->start([self](float db, double ms) {
                if (self)
                    self->processLevel(db, ms);
            })) {
            // Dropping the failed microphone makes the next call build a new one, so a later tap
            // can try again.
            m_microphone.reset();
            setError(QStringLiteral("Microphone unavailable."));
            return false;
        }
        updateDebugInfo();
    }
    if (!m_output)
        m_output = m_parts.output();
    return true;
}

void VoiceEngine::tearDownAudio()
{
    if (m_output)
        m_output->stop();
    m_output.reset();
    if (m_microphone)
        m_microphone->stop();
    m_microphone.reset();
}

// Clears what was measured in the previous recording, so each one calibrates anew. m_ambientDb
// starts at -70, which puts the speech cut at its lower limit of -58 until a louder room is
// measured.
void VoiceEngine::resetTurn()
{
    m_heardSpeech = false;
    m_speechMs = 0;
    m_silenceMs = 0;
    m_calibratedMs = 0;
    m_quietMs = 0;
    m_segmentMs = 0;
    m_ambientDb = -70;
}

// Replaces any open recording with a new, empty one. With `listening` false the state is left as
// it is, which lets transcribed record ahead while the engine is still thinking.
void VoiceEngine::openSegment(std::optional<Cue> cue, bool listening)
{
    discardSegment();
    if (!ensureRunning()) {
        qCCritical(voiceLog()) << "segment failed: the microphone could not run";
        micFailed();
        return;
    }
    const QString path = m_parts.recordingPath();
    if (path.isEmpty() || !m_microphone->beginRecording(path)) {
        qCCritical(voiceLog()) << "segment file failed";
        micFailed();
        return;
    }
    resetTurn();
    if (listening)
        setState(State::listening);
    if (cue && m_parts.playCue)
        m_parts.playCue(*cue);
}

void VoiceEngine::discardSegment()
{
    if (const std::optional<QString> path = takeSegment())
        QFile::remove(*path);
}

std::optional<QString> VoiceEngine::takeSegment()
{
    if (!m_microphone)
        return std::nullopt;
    return m_microphone->endRecording();
}

void VoiceEngine::micFailed()
{
    // A more exact message, such as the one from ensureRunning, is kept; the general one only
    // fills the gap.
    if (!m_errorMessage)
        setError(QStringLiteral("Microphone couldn’t start — tap to try again."));
    setState(State::idle);
}

// ---------------------------------------------------------------------------
// Levels and turns

void VoiceEngine::processLevel(float db, double ms)
{
    switch (m_state) {
    case State::speaking:
        m_rawLevel = 0;
        setLevel(0);
        // Without echo cancelling the microphone hears the answer itself.
        if (!m_aecEnabled)
            return;
        // Loud buffers add their length and quieter ones take it away, so a short dip does not
        // start the count over: 200 ms loud, 50 ms quiet and 150 ms loud give 200 - 50 + 150 =
        // 300, which interrupts.
        if (db > kBargeInDb)
            m_bargeMs += ms;
        else
            m_bargeMs = std::max(m_bargeMs - ms, 0.0);
        if (m_bargeMs >= kBargeInMs) {
            m_bargeMs = 0;
            interrupt();
        }
        return;
    case State::idle:
    case State::thinking:
        m_rawLevel = 0;
        setLevel(0);
        return;
    case State::listening:
        if (recording())
            listenLevel(db, ms);
        return;
    }
}

void VoiceEngine::listenLevel(float db, double ms)
{
    m_segmentMs += ms;
    // The loudest buffer below -30 dB in the first 480 ms sets the room's level; louder ones are
    // left out so that a voice or a bang does not pass for the room. Calibration stops early once
    // speech is heard.
    if (m_calibratedMs < kCalibrationMs && !m_heardSpeech) {
        m_calibratedMs += ms;
        if (db < -30)
            m_ambientDb = std::max(m_ambientDb, db);
    }
    // Speech must be 10 dB above the room, within -58 to -38. A room at -50 gives a cut of -40;
    // one at -35 would give -25 and is held at -38, so a noisy room cannot put the cut out of a
    // voice's reach.
    const float cut = std::min(std::max(m_ambientDb + 10, -58.0f), -38.0f);

    // The meter reads 0 at 10 dB under the cut and 1 at 25 dB over it: with a cut of -58, that is
    // -68 and -33.
    const float target = std::clamp((db - cut + 10) / 35.0f, 0.0f, 1.0f);
    // The meter rises at once but falls by at most its full range in 300 ms, so a 30 ms buffer
    // lowers it by no more than 0.1.
    m_rawLevel = std::max(target, m_rawLevel - float(ms / 300.0));
    m_sinceLevelPublish += ms;
    // Publishing about every 90 ms spares the interface a signal for each buffer; a jump of more
    // than 0.25 goes out at once so the meter still follows a sudden voice.
    if (m_sinceLevelPublish >= 90 || std::abs(m_rawLevel - m_level) > 0.25f) {
        m_sinceLevelPublish = 0;
        setLevel(m_rawLevel);
    }

    if (db > cut) {
        // Before speech counts as heard, quieter buffers drain this sum again: 200 ms loud, 100 ms
        // quiet and 140 ms loud reach the 240 needed, while scattered clicks fade away. After
        // that, any buffer over the cut restarts the closing silence, so only 1000 ms without one
        // ends the turn.
        m_speechMs += ms;
        m_silenceMs = 0;
        if (m_speechMs >= kSpeechMs && !m_heardSpeech) {
            m_heardSpeech = true;
            qCDebug(voiceLog()) << "heard speech at" << qRound(db) << "dB (cut" << qRound(cut) << ")";
        }
    } else if (m_heardSpeech) {
        m_silenceMs += ms;
        if (m_silenceMs >= kEndSilenceMs) {
            qCDebug(voiceLog()) << "end of turn after" << qRound64(m_speechMs) << "ms of speech";
            endTurn();
            return;
        }
    } else {
        m_speechMs = std::max(m_speechMs - ms, 0.0);
        if (db > -60) {
            m_quietMs = 0;
        } else {
            m_quietMs += ms;
            if (m_quietMs >= kNearSilentMs && m_aecEnabled && !m_retriedWithoutAEC) {
                // Some echo-cancelled inputs deliver nothing at all; the plain
                // input at least hears the person (without talking over answers).
                m_retriedWithoutAEC = true;
                qCCritical(voiceLog()) << "input near-silent for 5 s with echo cancelling on — rebuilding without it";
                // The flag must change and the old microphone must go before openSegment, because
                // ensureRunning builds a new one only when there is none and passes it this flag.
                // m_retriedWithoutAEC is not cleared again, so the rebuild happens once per
                // engine.
                m_echoCancelAllowed = false;
                discardSegment();
                tearDownAudio();
                openSegment(std::nullopt, true);
                return;
            }
        }
    }

    // Limits a recording to ten minutes. With speech in it, it is sent as a turn; without, a fresh
    // file replaces it, which also measures the room again.
    if (recording() && m_segmentMs >= kTurnCapMs) {
        if (m_heardSpeech) {
            qCDebug(voiceLog()) << "turn capped at 600000 ms with speech in it";
            endTurn();
        } else {
            qCDebug(voiceLog()) << "turn capped at 600000 ms with no speech in it";
            openSegment(std::nullopt, true);
        }
    }
}

void VoiceEngine::endTurn()
{
    if (!m_heardSpeech)
        return;
    // Taking the path closes the recording and makes the engine its owner; from here the
    // transcription callback has to remove the file.
    const std::optional<QString> path = takeSegment();
    if (!path)
        return;
    if (m_parts.turnSound)
        m_parts.turnSound();
    setState(State::thinking);
    setSpokenText({});
    newAnswerSpeech();
    scheduleIdleCheck();
    // Set before the call so that even a callback that comes at once finds it set and clears it
    // afterwards. While it is true, answerEnded does not go back to listening, so the end of an
    // earlier answer cannot cut this wait short.
    m_transcribing = true;
    QPointer<VoiceEngine> self(this);
    const QString recording = *path;
    m_parts.transcribe(recording, [self, recording](Heard heard) {
        // The recording goes whatever happened, even when the engine is gone
        // or stopped: nothing of the person's voice is left behind.
        QFile::remove(recording);
        if (self)
            self->transcribed(recording, heard);
    });
}

void VoiceEngine::transcribed(const QString &path, const Heard &heard)
{
    Q_UNUSED(path);
    if (!m_started)
        return;
    if (heard.transcript) {
        const QString text = heard.transcript->text;
        qCInfo(voiceLog()) << "stt ok:" << text.size() << "chars, language=" << heard.transcript->language;
        // Blanks alone are nothing heard: sending them would ask an empty question.
        if (!text.trimmed().isEmpty()) {
            setError(std::nullopt);
            if (m_transcript != text) {
                m_transcript = text;
                emit transcriptChanged();
            }
            // The language is set before the turn is sent, and an answer still streaming is
            // stopped first, so its end falls while m_transcribing is still true and answerEnded
            // ignores it.
            m_session->setDetectedLanguage(heard.transcript->language);
            if (m_session->isStreaming())
                m_session->stopAnswering();
            // From here on, the sentences the session hands over are the new answer's.
            m_interruptedAnswer = false;
            m_session->sendVoiceTurn(text);
            qCInfo(voiceLog()) << "voice turn sent; session working=" << m_session->isStreaming();
        } else {
            setError(QStringLiteral("Didn’t catch that — try again."));
            if (m_state == State::thinking)
                setState(State::listening);
        }
    } else {
        try {
            // Rethrowing is how the stored error's type is found. A result without a transcript
            // must carry an error, since rethrowing a null exception_ptr is undefined.
            std::rethrow_exception(heard.error);
        } catch (const OruAPI::APIError &e) {
            if (e.kind() == OruAPI::APIError::Kind::quotaExhausted) {
                qCCritical(voiceLog()) << "stt refused: out of credit";
                setError(QStringLiteral("Out of credit — top up to keep talking."));
            } else {
                qCCritical(voiceLog()) << "stt failed:" << failureForLog(heard.error);
                setError(OruAPI::networkProblemText(heard.error));
            }
        } catch (...) {
            qCCritical(voiceLog()) << "stt failed:" << failureForLog(heard.error);
            setError(OruAPI::networkProblemText(heard.error));
        }
        // Only a waiting engine goes back to listening; if something is being spoken by now, the
        // speaking state stays and playbackDrained decides later.
        if (m_state == State::thinking)
            setState(State::listening);
    }
    m_transcribing = false;
    // Recording starts again already while the answer is awaited, with the state unchanged.
    // processLevel ignores levels while thinking, resumeListening can go on with this file, and
    // markAudible discards it when speech begins.
    openSegment(std::nullopt, false);
}

// Goes back to listening only when the answer left nothing to say: no entry in playback, no
// sentence waiting or started, no transcription running. If something is still to be heard,
// playbackDrained makes this choice instead.
void VoiceEngine::answerEnded()
{
    if (m_state != State::thinking || !m_playback.isEmpty())
        return;
    if (m_sentences && m_sentences->hasWaiting())
        return;
    if ((!m_sentences || !m_sentences->hasStarted()) && !m_transcribing)
        resumeListening();
}

void VoiceEngine::scheduleIdleCheck()
{
    QPointer<VoiceEngine> self(this);
    m_parts.after(kWatchdog, [self] {
        if (self)
            self->idleCheck();
    });
}

void VoiceEngine::idleCheck()
{
    // The check ends here without a new wait once something plays; playbackDrained schedules
    // another if the engine goes back to thinking.
    if (m_state != State::thinking || !m_playback.isEmpty())
        return;
    const bool pending = m_sentences && (m_sentences->hasWaiting() || m_sentences->hasStarted());
    if (!m_session->holdsVoiceTurn() && !pending) {
        cutPlayback();
        resumeListening();
        return;
    }
    // Looks again after another 25 seconds for as long as the session holds the turn or a sentence
    // is pending, so a slow answer is not given up.
    scheduleIdleCheck();
}

void VoiceEngine::interrupt()
{
    // Playback is cut before the state changes, so callbacks of the old speech are void by the
    // time the engine listens. The m_interruptedAnswer flag then holds until transcribed sends the
    // next question.
    cutPlayback();
    // The person cut in: the rest of that answer is not to be heard, even
    // when the session still hands its sentences over.
    m_interruptedAnswer = true;
    setState(State::listening);
    if (!recording())
        openSegment(std::nullopt, true);
}

void VoiceEngine::resumeListening()
{
    setState(State::listening);
    if (m_parts.playCue)
        m_parts.playCue(Cue::drop);
    if (!recording())
        openSegment(std::nullopt, true);
}

// ---------------------------------------------------------------------------
// Speaking the answer

SentenceSpeechQueue &VoiceEngine::sentences()
{
    if (!m_sentences) {
        m_sentences = std::make_unique<SentenceSpeechQueue>(m_parts.fetch, kRetryDelay, m_parts.after);
        QPointer<VoiceEngine> self(this);
        m_sentences->setDeliver([self](const SpokenSentence &sentence, const SpeechOutcome &outcome) {
            if (self)
                self->deliver(sentence, outcome);
        });
    }
    return *m_sentences;
}

PlatformVoiceFallback &VoiceEngine::fallbackVoice()
{
    if (!m_fallbackVoice) {
        // The engine is the parent and deletes this object, so the raw pointer needs no delete of
        // its own.
        m_fallbackVoice = new PlatformVoiceFallback(m_parts.systemSpeech(), this);
        QPointer<VoiceEngine> self(this);
        m_fallbackVoice->onFinished = [self] {
            if (self)
                self->chunkPlayed(self->m_ttsGeneration);
        };
    }
    return *m_fallbackVoice;
}

void VoiceEngine::queueParts(const QStringList &parts, const QString &language)
{
    for (const QString &part : parts) {
        // The voice is read for each part, so a changed setting applies from the next part queued;
        // an empty name is passed on as no voice.
        const QString voice = m_parts.storedVoice ? m_parts.storedVoice() : QString();
        sentences().enqueue(SpokenSentence{part, language, voice.isEmpty() ? std::nullopt : std::optional(voice)});
    }
}

void VoiceEngine::enqueueSentence(const QString &text, const QString &language)
{
    if (m_interruptedAnswer)
        return;
    queueParts(m_streamedText.parts(text), language);
}

void VoiceEngine::enqueueOutcome(const QString &text)
{
    // A separate text state keeps the outcome line apart from whatever m_streamedText carries over
    // from the answer, and leaves that state untouched. Unlike enqueueSentence, this does not
    // check m_interruptedAnswer, so an outcome is spoken even after the person cut in.
    Voice::StreamedSpeechText alone;
    queueParts(alone.parts(text), QStringLiteral("en"));
}

void VoiceEngine::deliver(const SpokenSentence &sentence, const SpeechOutcome &outcome)
{
    if (outcome.kind != SpeechOutcome::Kind::audio)
        ttsFailed(outcome);
    // Compared before and after routing so that the message is shown and fetching stopped only
    // when this outcome raises the notice, not again for each later sentence.
    const bool hadNotice = m_answerVoice.notice.has_value();
    const AnswerVoice::Route route = m_answerVoice.route(outcome);
    if (!hadNotice && m_answerVoice.notice) {
        setError(AnswerVoice::noticeText(*m_answerVoice.notice));
        sentences().stopFetching();
    }
    // A sentence without audio still enters the playback queue, as a silent entry or for the
    // system voice, so its text keeps its place among the others.
    switch (route) {
    case AnswerVoice::Route::play:
        m_ttsFetched += 1;
        applyEffects(m_playback.enqueue(Playback::Chunk{outcome.audio, sentence.text}));
        break;
    case AnswerVoice::Route::silent:
        applyEffects(m_playback.enqueue(Playback::Silent{sentence.text}));
        break;
    case AnswerVoice::Route::systemVoice:
        applyEffects(m_playback.enqueue(Playback::Utterance{sentence.text, sentence.language}));
        break;
    }
}

void VoiceEngine::ttsFailed(const SpeechOutcome &outcome)
{
    // A sentence that was not fetched is no failure of the service, so it stays out of the log and
    // the tally.
    if (outcome.kind == SpeechOutcome::Kind::notFetched)
        return;
    qCCritical(voiceLog()) << "tts failed (" << outcome.label() << ")";
    m_failures.record(outcome);
    updateDebugInfo();
}

void VoiceEngine::applyEffects(const Playback::Effects &effects)
{
    const quint64 generation = m_ttsGeneration;
    QPointer<VoiceEngine> self(this);
    for (const Playback::Effect &effect : effects) {
        // An effect can itself end this speech: if scheduling fails, voiceFailed raises the
        // generation from, say, 4 to 5 and clears the queue, so the remaining effects of 4 must
        // not mark anything as audible.
        if (m_ttsGeneration != generation)
            return;
        std::visit(Overloaded{
                       [&](const Playback::Schedule &schedule) { scheduleChunk(schedule.clip, generation); },
                       [&](const Playback::Speak &speak) { fallbackVoice().speak(speak.text, speak.language); },
                       [&](const Playback::Audible &audible) { markAudible(audible.caption, audible.orusVoice); },
                       [&](const Playback::Skip &) {
                           // Queued instead of called directly, because chunkPlayed advances
                           // m_playback and applies effects itself; that would start a nested
                           // round in the middle of this loop.
                           QMetaObject::invokeMethod(
                               this,
                               [self, generation] {
                                   if (self)
                                       self->chunkPlayed(generation);
                               },
                               Qt::QueuedConnection);
                       },
                       [&](const Playback::Drained &) { playbackDrained(); },
                   },
                   effect);
    }
}

void VoiceEngine::scheduleChunk(const QByteArray &samples, quint64 generation)
{
    if (ensureRunning() && m_output && m_output->ensureRunning()) {
        QPointer<VoiceEngine> self(this);
        m_output->schedule(samples, [self, generation] {
            if (self)
                self->chunkPlayed(generation);
        });
        return;
    }
    qCCritical(voiceLog()) << "tts schedule failed: the output could not run";
    // An output that cannot run is tallied as undecodable, so the debug line counts it among the
    // failures although the audio had arrived.
    m_failures.record(SpeechOutcome::of(SpeechOutcome::Kind::undecodable));
    updateDebugInfo();
    voiceFailed();
}

void VoiceEngine::markAudible(const QString &caption, bool orusVoice)
{
    // The recording opened during the wait is dropped before the answer is heard, so the answer's
    // sound does not end up in the person's next turn.
    discardSegment();
    setState(State::speaking);
    // The barge-in count starts over with each entry that becomes audible, so the 300 ms must be
    // gathered within one entry.
    m_bargeMs = 0;
    setSpokenText(m_spokenText.isEmpty() ? caption : m_spokenText + QLatin1Char(' ') + caption);
    if (orusVoice)
        m_ttsPlayed += 1;
    updateDebugInfo();
}

void VoiceEngine::chunkPlayed(quint64 generation)
{
    // A callback from before a cut carries the old generation; counting it would advance the new
    // queue past an entry not yet played.
    if (generation != m_ttsGeneration)
        return;
    const bool completed = m_fallbackVoice && m_fallbackVoice->completed();
    // The caption is asked for before advance, which moves the queue on from the entry it belongs
    // to. Only text that the queue reports here is marked as heard.
    if (const std::optional<QString> heard = m_playback.finishingCaption(completed))
        SpokenParts::markHeard(*heard);
    // The sentence queue is told first, because advance may drain playback, and playbackDrained
    // then asks that queue whether more is on its way.
    sentences().finished();
    applyEffects(m_playback.advance());
}

void VoiceEngine::playbackDrained()
{
    const bool fetching = m_sentences && (m_sentences->hasWaiting() || m_sentences->hasStarted());
    const bool streaming = m_session->answerStreaming();
    qCDebug(voiceLog()) << "playback drained: fetching=" << fetching << "streaming=" << streaming;
    if (fetching || streaming) {
        setState(State::thinking);
        // The watchdog stopped looking while speech played, so it has to be started again for this
        // new wait.
        scheduleIdleCheck();
    } else {
        resumeListening();
    }
}

void VoiceEngine::voiceFailed()
{
    m_ttsGeneration += 1;
    clearPlayback();
    // A notice already given is kept, so the first reason stays on show.
    if (!m_answerVoice.notice)
        m_answerVoice.notice = AnswerVoice::Notice::voiceUnavailable;
    setError(AnswerVoice::noticeText(*m_answerVoice.notice));
    sentences().stopFetching();
    QPointer<VoiceEngine> self(this);
    const quint64 generation = m_ttsGeneration;
    // Runs after the current round of effects has finished. If a sentence enters playback or the
    // generation changes before then, the check fails and nothing is drained here.
    QMetaObject::invokeMethod(
        this,
        [self, generation] {
            if (self && self->m_ttsGeneration == generation && self->m_playback.isEmpty())
                self->playbackDrained();
        },
        Qt::QueuedConnection);
}

void VoiceEngine::newAnswerSpeech()
{
    if (m_sentences)
        m_sentences->reset();
    m_answerVoice = {};
    m_streamedText.insideFence = false;
}

void VoiceEngine::cutPlayback()
{
    // Raised before the players are stopped, so a finished callback that the stop itself may set
    // off is already out of date.
    m_ttsGeneration += 1;
    newAnswerSpeech();
    clearPlayback();
}

// Does not raise the generation itself; whoever calls it must have done so before, as stop,
// voiceFailed and cutPlayback do.
void VoiceEngine::clearPlayback()
{
    m_playback.clear();
    if (m_output)
        m_output->stop();
    if (m_fallbackVoice)
        m_fallbackVoice->stop();
}

void VoiceEngine::updateDebugInfo()
{
    // The last two values go in with a single arg call, so a percent sign followed by a digit in
    // the failure summary is not taken for a place to fill.
    const QString info = QStringLiteral("tts %1 · played %2 · failed %3 %4 · echo cancel %5")
                             .arg(m_ttsFetched)
                             .arg(m_ttsPlayed)
                             .arg(m_failures.total())
                             .arg(m_failures.summary(), m_aecEnabled ? QStringLiteral("on") : QStringLiteral("off"));
    if (info == m_debugInfo)
        return;
    m_debugInfo = info;
    emit debugInfoChanged();
}
