/*
 * Runs one dictation at a time as a small state machine: idle, asking for the microphone,
 * recording, transcribing, idle again. A press leads through start and askPermission to
 * beginRecording; finishRecording then hands the file to transcribeAndInsert, which ends in
 * finish. The waiting steps are coroutines that share the engine's members, so each compares its
 * own generation with m_generation after a wait and stops when they differ. cancel can end the
 * dictation at any step by moving the generation first and then undoing what was begun.
 */
#include "oru/Dictation/SystemDictationEngine.h"

#include "oru/Client/OruAPI.h"
#include "oru/Dictation/DictationLocalModel.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include <QFile>

namespace {

const QString kStillTranscribing = QStringLiteral("O.ru is still transcribing the previous dictation.");
const QString kMicrophoneOff =
    QStringLiteral("Microphone access is off. Allow O.ru to use the microphone in this computer's sound settings.");
const QString kMicrophoneFailed =
    QStringLiteral("O.ru could not start the microphone. Check the selected input device and try again.");
// The ten minutes are written out in the text, while the limit itself comes from maximumRecording;
// a change to that default needs a change here too.
const QString kRecordingLimit = QStringLiteral("O.ru stopped after the 10-minute dictation limit.");
const QString kTooLong = QStringLiteral("Dictation took too long and was stopped. Try again.");
const QString kNothingHeard = QStringLiteral("O.ru did not hear any speech.");

// Cancellation arrives in two forms, as Cancelled or as a UrlError with the code cancelled. Both
// must be recognised, or a dropped dictation would be reported as a failed transcription.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return true;
    } catch (const UrlError &e) {
        return e.code() == UrlError::Code::cancelled;
    } catch (...) {
        return false;
    }
}

} // namespace

SystemDictationEngine::SystemDictationEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_dependencies(std::move(dependencies))
{
}

SystemDictationEngine::~SystemDictationEngine()
{
    // Work that ends inside the cancels below belongs to no dictation.
    ++m_generation;
    // The watch sleeps on this token; cancelling it ends the sleep, and the watch's QPointer keeps
    // it from touching the engine afterwards.
    if (m_timeout)
        m_timeout->cancel();
    if (m_work)
        m_work->cancel();
    if (m_recording)
        m_recording->cancel();
    removeRecordingFile();
    AudioClaims::shared().release(this);
}

ContinuousClock &SystemDictationEngine::clock() const
{
    return m_dependencies.clock ? *m_dependencies.clock : ContinuousClock::standard();
}

void SystemDictationEngine::setState(State state)
{
    // The state is stored before anyone is told, so a listener that reads state() during updated()
    // sees the new one. Each arrival at idle also gives the audio claim back, so the ways out need
    // not do it themselves.
    m_state = state;
    if (state == State::idle)
        AudioClaims::shared().release(this);
    emit updated();
}

void SystemDictationEngine::setFeedback(std::optional<DictationFeedback> feedback)
{
    // Only a real change is told: clearing an empty line at a press must not
    // look like a change of the dictation to those who watch it.
    if (feedback == m_feedback)
        return;
    m_feedback = std::move(feedback);
    emit updated();
}

void SystemDictationEngine::setLastTranscript(QString text)
{
    m_lastTranscript = std::move(text);
    emit updated();
}

// A press means different things by mode: with hold false it toggles, so a second press cancels
// the open question or ends the recording. With hold true only the first press counts, and the end
// comes from handleRelease.
void SystemDictationEngine::handlePress(bool hold)
{
    setFeedback(std::nullopt);
    switch (m_state) {
    case State::idle:
        // Set before start, because a permission answer that is ready at once runs beginRecording
        // inside that call, and beginRecording reads this flag.
        if (hold)
            m_holdIsDown = true;
        start(hold);
        break;
    case State::requestingPermission:
        if (!hold)
            cancel();
        break;
    case State::recording:
        if (!hold)
            finishRecording();
        break;
    case State::transcribing:
        setFeedback(DictationFeedback::information(kStillTranscribing));
        break;
    }
}

void SystemDictationEngine::handleRelease(bool hold)
{
    if (!hold)
        return;
    // Cleared in every state, so a shortcut released while the question is open is known when the
    // answer comes.
    m_holdIsDown = false;
    if (m_state == State::requestingPermission)
        cancel();
    else if (m_state == State::recording)
        finishRecording();
}

void SystemDictationEngine::start(bool hold)
{
    // From here on, waits begun by an earlier dictation find another number and do nothing.
    const qint64 generation = ++m_generation;
    // The target is taken before the microphone question, which may move the focus. Without an
    // inserter an empty target is stored, because finishRecording refuses to run with none.
    m_target = m_dependencies.inserter ? m_dependencies.inserter->captureTarget() : DictationTarget{};
    // The route is fixed for the whole dictation; a setting changed while the person speaks
    // applies to the next one.
    m_activeRoute = m_dependencies.transcriptionRoute ? m_dependencies.transcriptionRoute() : DictationRoute::cloud;
    // The microphone is ours now: a voice sample playing stops.
    AudioClaims::shared().claim(this);
    setState(State::requestingPermission);
    askPermission(generation, hold);
}

QCoro::Task<void> SystemDictationEngine::askPermission(qint64 generation, bool hold)
{
    // The engine may be destroyed during the wait, so the code after it goes through this pointer
    // and not through `this`.
    QPointer<SystemDictationEngine> self(this);
    bool granted = false;
    try {
        // With no permission function the answer is yes. A function that throws leaves granted
        // false, which beginRecording treats as a refusal.
        QCoro::Task<bool> asking = m_dependencies.requestPermission ? m_dependencies.requestPermission()
                                                                    : []() -> QCoro::Task<bool> { co_return true; }();
        granted = co_await std::move(asking);
    } catch (...) {
        qCInfo(ORU_LOG_APP("dictation")) << "the microphone question failed:" << failureForLog(std::current_exception());
    }
    if (!self || self->m_generation != generation)
        co_return;
    self->beginRecording(granted, hold, generation);
}

void SystemDictationEngine::beginRecording(bool granted, bool hold, qint64 generation)
{
    if (!granted) {
        m_target.reset();
        setState(State::idle);
        setFeedback(DictationFeedback::error(kMicrophoneOff));
        return;
    }
    if (hold && !m_holdIsDown) {
        // The shortcut went up while the question was open.
        cancel();
        return;
    }
    // The lease is begun without waiting for it, so the recording starts at once and the person's
    // first words are not held up.
    beginModelLeaseIfNeeded();
    // Declared outside the try so that the handler can cancel a recorder that was made but failed
    // to start. A null recorder is turned into an exception to take the same way out.
    std::unique_ptr<DictationRecording> recording;
    try {
        recording = m_dependencies.makeRecording();
        if (!recording)
            throw RecordingUnavailable();
        recording->start();
    } catch (...) {
        qCInfo(ORU_LOG_APP("dictation")) << "the recording did not start:" << failureForLog(std::current_exception());
        if (recording)
            recording->cancel();
        m_target.reset();
        releaseModelLease();
        setState(State::idle);
        setFeedback(DictationFeedback::error(kMicrophoneFailed));
        return;
    }
    // Remembered before anything else can end the dictation, because removeRecordingFile deletes
    // only the path stored here.
    m_activeFile = recording->filePath();
    m_recording = std::move(recording);
    m_recordingStarted = clock().now();
    setState(State::recording);
    startTimeout(Watch::recordingLimit, generation, m_dependencies.maximumRecording);
}

void SystemDictationEngine::beginModelLeaseIfNeeded()
{
    // Only the local route needs the lease, and one already held is not begun twice.
    if (m_activeRoute != DictationRoute::local || m_modelLease)
        return;
    auto begun = std::make_shared<OnceBox<void>>();
    m_modelLease = begun;
    auto begin = m_dependencies.beginModelLease;
    // The lambda captures nothing and takes its values as parameters. Parameters are copied into
    // the coroutine and survive its waits, while captures would vanish with the temporary lambda.
    [](std::function<QCoro::Task<void>()> begin, std::shared_ptr<OnceBox<void>> begun) -> QCoro::Task<void> {
        try {
            if (begin)
                co_await begin();
        } catch (...) {
            qCInfo(ORU_LOG_APP("dictation")) << "the local model's lease did not begin:"
                                             << failureForLog(std::current_exception());
        }
        // Fulfilled also when the beginning threw or no function was given; otherwise the end that
        // waits for it in releaseModelLease would never run.
        begun->fulfil();
    }(std::move(begin), begun);
}

void SystemDictationEngine::releaseModelLease()
{
    if (!m_modelLease)
        return;
    // Emptying the member first makes a second call do nothing, and lets a new dictation begin its
    // own lease while this end still waits.
    std::shared_ptr<OnceBox<void>> begun = std::exchange(m_modelLease, nullptr);
    auto end = m_dependencies.endModelLease;
    // Each end follows its own beginning, even when the dictation ended first.
    [](std::function<QCoro::Task<void>()> end, std::shared_ptr<OnceBox<void>> begun) -> QCoro::Task<void> {
        co_await *begun;
        try {
            if (end)
                co_await end();
        } catch (...) {
            qCInfo(ORU_LOG_APP("dictation")) << "the local model's lease did not end cleanly:"
                                             << failureForLog(std::current_exception());
        }
    }(std::move(end), std::move(begun));
}

void SystemDictationEngine::startTimeout(Watch which, qint64 generation, std::chrono::nanoseconds limit)
{
    if (m_timeout)
        m_timeout->cancel();
    // One limit runs at a time. A fresh source is needed, since the token of the old one stays
    // cancelled.
    m_timeout.emplace();
    watch(which, generation, limit, m_timeout->token());
}

QCoro::Task<void> SystemDictationEngine::watch(Watch which, qint64 generation, std::chrono::nanoseconds limit,
                                               CancelToken token)
{
    QPointer<SystemDictationEngine> self(this);
    try {
        QCoro::Task<void> sleeping = clock().sleep(limit, token);
        co_await std::move(sleeping);
    } catch (const Cancelled &) {
        co_return;
    }
    // The sleep may have run out just before the cancel, so the token is checked again beside the
    // generation.
    if (!self || self->m_generation != generation || token.isCancelled())
        co_return;
    if (which == Watch::recordingLimit && self->m_state == State::recording) {
        // This warning shows while the recording is transcribed; finish then replaces it with the
        // result's own line, or with none.
        self->setFeedback(DictationFeedback::warning(kRecordingLimit));
        self->finishRecording();
    } else if (which == Watch::transcriptionLimit && self->m_state == State::transcribing) {
        self->cancel(kTooLong);
    }
}

std::chrono::nanoseconds SystemDictationEngine::transcriptionLimit(std::chrono::nanoseconds maximum,
                                                                   std::chrono::nanoseconds recorded)
{
    // With a maximum of 10 minutes, a 2-minute recording gets 10 minutes (3 × 2 = 6 is less), and
    // a 5-minute recording gets 15.
    return std::max(maximum, recorded * 3);
}

void SystemDictationEngine::finishRecording()
{
    // A second call, for example a release just after the time limit, finds another state and
    // returns.
    if (m_state != State::recording || !m_recording || !m_target || !m_activeRoute)
        return;
    if (m_timeout)
        m_timeout->cancel();
    std::unique_ptr<DictationRecording> recording = std::move(m_recording);
    recording->stop();
    // The step to transcribing gets its own generation, so the recording's watch can no longer act
    // on this dictation.
    const qint64 generation = ++m_generation;
    m_activeFile = recording->filePath();
    const std::chrono::nanoseconds recorded = clock().now() - m_recordingStarted;
    setState(State::transcribing);
    startTimeout(Watch::transcriptionLimit, generation,
                 transcriptionLimit(m_dependencies.maximumRecording, recorded));
    m_work.emplace();
    // Called last, because the coroutine runs at once up to its first wait and may reach finish
    // within this call; state, limit and m_work must be in place by then. It receives copies, so a
    // later cancel may reset the members.
    transcribeAndInsert(*m_activeFile, *m_target, *m_activeRoute, generation, m_work->token());
}

QCoro::Task<void> SystemDictationEngine::transcribeAndInsert(QString path, DictationTarget target,
                                                             DictationRoute route, qint64 generation,
                                                             CancelToken token)
{
    QPointer<SystemDictationEngine> self(this);
    std::optional<QString> text;
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> transcribing = m_dependencies.transcribe(path, route, token);
        text = co_await std::move(transcribing);
    } catch (...) {
        // Kept for later, since the engine may be gone and must be checked before the failure is
        // reported through it.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        if (isCancellation(failure)) {
            // After the engine's own cancel the generation has moved and finish does nothing. A
            // cancellation from elsewhere still brings the engine back to idle, without a message.
            self->finish(generation, std::nullopt);
        } else {
            qCInfo(ORU_LOG_APP("dictation")) << "the transcription failed:" << failureForLog(failure);
            self->finish(generation, feedbackForError(failure));
        }
        co_return;
    }
    // finish checks the generation itself, but the text must not be kept or inserted for a dropped
    // dictation either, so the check is needed here too.
    if (self->m_generation != generation)
        co_return;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) {
        self->finish(generation, DictationFeedback::warning(kNothingHeard));
        co_return;
    }
    // Stored before the insertion, so the text is still at hand when the insertion fails. The
    // state stays transcribing meanwhile, so the transcription limit covers the insertion as well.
    self->setLastTranscript(trimmed);
    // This copy keeps the inserter alive while it works, even when the engine is destroyed during
    // the wait.
    std::shared_ptr<DictationTextInserting> inserter = self->m_dependencies.inserter;
    DictationInsertOutcome outcome = DictationInsertOutcome::failed;
    if (inserter) {
        QCoro::Task<DictationInsertOutcome> inserting = inserter->insert(trimmed, target);
        outcome = co_await std::move(inserting);
    }
    if (self)
        self->finish(generation, DictationTexts::forOutcome(outcome));
}

void SystemDictationEngine::finish(qint64 generation, std::optional<DictationFeedback> feedback)
{
    // The transcription's watch is not cancelled here; when it wakes it finds the engine out of
    // the transcribing state, or a newer generation, and does nothing.
    if (m_generation != generation)
        return;
    m_work.reset();
    removeRecordingFile();
    m_target.reset();
    releaseModelLease();
    m_activeRoute.reset();
    setState(State::idle);
    // Set after the state, so the line shown belongs to a dictation that is already over.
    setFeedback(std::move(feedback));
}

void SystemDictationEngine::cancel(const std::optional<QString> &message)
{
    // Moved first, because the cancels below may resume waiting work at once, and that work must
    // already find itself out of date.
    ++m_generation;
    if (m_timeout)
        m_timeout->cancel();
    // A transcription under way stops; its late end changes nothing.
    if (m_work)
        m_work->cancel();
    m_work.reset();
    // The recorder is stopped before its file is deleted, so it no longer writes to it.
    if (m_recording)
        m_recording->cancel();
    removeRecordingFile();
    m_recording.reset();
    m_target.reset();
    releaseModelLease();
    m_activeRoute.reset();
    m_holdIsDown = false;
    setState(State::idle);
    if (message)
        setFeedback(DictationFeedback::information(*message));
}

void SystemDictationEngine::removeRecordingFile()
{
    if (!m_activeFile)
        return;
    if (QFile::exists(*m_activeFile) && !QFile::remove(*m_activeFile))
        qCInfo(ORU_LOG_APP("dictation")) << "a recording could not be deleted; the next start removes it";
    // The path is forgotten even when the deletion failed, so the next dictation starts with none.
    m_activeFile.reset();
}

DictationFeedback SystemDictationEngine::feedbackForError(const std::exception_ptr &error)
{
    // Rethrowing lets the handlers choose by type. A kind or code without its own line leaves the
    // switch or the if and gets the general message at the end.
    try {
        std::rethrow_exception(error);
    } catch (const LocalDictationError &e) {
        switch (e.kind()) {
        case LocalDictationError::Kind::modelNotInstalled:
            return DictationFeedback::error(
                QStringLiteral("Download the local model in Dictation Settings before using On this Computer."));
        case LocalDictationError::Kind::incompleteDownload:
            return DictationFeedback::error(
                QStringLiteral("The local model download is incomplete. Remove it and try setup again."));
        case LocalDictationError::Kind::transcriptionFailed:
            return DictationFeedback::error(QStringLiteral(
                "On-device transcription failed. Try again or switch to Cloud in Dictation Settings."));
        case LocalDictationError::Kind::modelBusy:
            return DictationFeedback::error(QStringLiteral(
                "The local model was being removed, so this dictation was not transcribed. Try again."));
        }
    } catch (const OruAPI::APIError &e) {
        switch (e.kind()) {
        case OruAPI::APIError::Kind::quotaExhausted:
            return DictationFeedback::error(QStringLiteral("O.ru needs available credit to transcribe dictation."));
        case OruAPI::APIError::Kind::aiDataConsentRequired:
            return DictationFeedback::error(
                QStringLiteral("Review AI data processing in Dictation Settings before transcribing."));
        case OruAPI::APIError::Kind::tooManyRequests:
            return DictationFeedback::warning(
                QStringLiteral("Another O.ru task is using this account. Try dictation again in a moment."));
        default:
            break;
        }
    } catch (const UrlError &e) {
        if (e.code() == UrlError::Code::notConnectedToInternet)
            return DictationFeedback::error(QStringLiteral("O.ru is offline. The recording was not transcribed."));
    } catch (...) {
    }
    return DictationFeedback::error(QStringLiteral("Transcription failed. Check your connection and try again."));
}
