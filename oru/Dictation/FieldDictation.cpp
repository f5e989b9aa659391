/*
 * Dictation into the app's own fields: an engine that takes one session from permission through
 * recording and transcription to the final text, and a cleanup object that names and deletes the
 * recordings. Each session has a fresh id, and the late answers, from the permission request and
 * the transcription, act on the engine only while that id is still current. The recording's path
 * belongs to the engine until stop hands it to the transcription, so one of the two removes the
 * file. Success, failure and dropping all end in cancel, which brings the engine back to idle.
 */
#include "oru/Dictation/FieldDictation.h"

#include "oru/Dictation/DictationRecorder.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Does not begin with "oru-dictation-", so the sweep for system-wide recordings passes these files
// by.
const QString kPrefix = QStringLiteral("oru-field-dictation-");
const QString kSuffix = QStringLiteral(".m4a");

// The length admits only the form without braces, as newRecordingPath writes it; QUuid would also
// parse the 38-character braced form.
bool isUuid(const QString &text)
{
    return text.size() == 36 && !QUuid::fromString(text).isNull();
}

} // namespace

DictationFileCleanup::DictationFileCleanup(QString folder, std::function<bool(const QString &)> erase)
    : m_folder(std::move(folder))
    , m_erase(std::move(erase))
    , m_processID(QUuid::createUuid())
{
    // Must be set before the sweep, which calls it. A file that is already gone counts as erased,
    // so it never waits for a retry.
    if (!m_erase)
        m_erase = [](const QString &path) { return QFile::remove(path) || !QFileInfo::exists(path); };
    sweep();
}

QString DictationFileCleanup::newRecordingPath() const
{
    // Without a private folder there is nowhere a recording may go.
    if (m_folder.isEmpty())
        return {};
    return QDir(m_folder).filePath(kPrefix + m_processID.toString(QUuid::WithoutBraces) + QLatin1Char('-')
                                   + QUuid::createUuid().toString(QUuid::WithoutBraces) + kSuffix);
}

void DictationFileCleanup::remove(const QString &path)
{
    if (m_erase(path))
        m_pending.remove(path);
    else
        m_pending.insert(path);
}

void DictationFileCleanup::retryPending()
{
    // Iterates over a copy because remove changes m_pending.
    const QSet<QString> waiting = m_pending;
    for (const QString &path : waiting)
        remove(path);
}

bool DictationFileCleanup::isLeftover(const QString &name) const
{
    if (name == QLatin1String("oru-dictation.m4a"))
        return true;
    if (!name.startsWith(kPrefix) || !name.endsWith(kSuffix))
        return false;
    const QString middle = name.mid(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    if (isUuid(middle))
        return true;
    // Two ids of 36 characters and the dash between them make 73, with the dash at index 36.
    if (middle.size() != 73 || middle.at(36) != QLatin1Char('-'))
        return false;
    const QString run = middle.left(36);
    // Names carrying this object's own id are spared, as they may be in use. The id is made per
    // object, so recordings named by another instance count as leftovers; engines that run
    // together need to share one.
    return isUuid(run) && isUuid(middle.right(36)) && QUuid::fromString(run) != m_processID;
}

void DictationFileCleanup::sweep() const
{
    if (m_folder.isEmpty())
        return;
    const QDir dir(m_folder);
    for (const QFileInfo &entry : dir.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.isSymLink() || !entry.isFile() || !isLeftover(entry.fileName()))
            continue;
        if (!m_erase(entry.filePath()))
            qCInfo(ORU_LOG_APP("dictation")) << "a field recording left by an earlier run could not be deleted";
    }
}

DictationEngine::DictationEngine(Platform platform, std::shared_ptr<DictationFileCleanup> files, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
    , m_files(std::move(files))
{
    m_files->retryPending();
}

DictationEngine::~DictationEngine()
{
    // A transcription that ends inside the cancel below finds no session.
    m_session.reset();
    if (m_transcription)
        m_transcription->cancel();
    if (m_recorder)
        m_recorder->cancel();
    if (m_recordingPath)
        m_files->remove(*m_recordingPath);
    AudioClaims::shared().release(this);
}

void DictationEngine::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit changed();
}

void DictationEngine::start(TextHandler onPartial, TextHandler onFinal)
{
    Q_UNUSED(onPartial); // recordings have no partial text
    if (m_session)
        return;
    m_files->retryPending();
    const QUuid session = QUuid::createUuid();
    // Set before permission is asked, so a second start during the wait is turned away, and a
    // cancel during it makes the answer stale.
    m_session = session;
    m_error.reset();
    AudioClaims::shared().claim(this);
    m_onFinal = std::move(onFinal);
    emit changed();
    QPointer<DictationEngine> self(this);
    auto answer = [self, session](bool granted) {
        // Posted, so the answer is handled on the main thread after start has returned, even when
        // permission is granted at once.
        postToMain([self, session, granted] {
            if (!self || self->m_session != session)
                return;
            if (!granted) {
                // The error is set after cancel, which clears it; the other failure paths keep
                // this order too.
                self->cancel();
                self->m_error = QStringLiteral("Microphone access is off in Settings.");
                emit self->changed();
                return;
            }
            self->startRecording();
        });
    };
    if (m_platform.requestPermission)
        m_platform.requestPermission(answer);
    else
        answer(true);
}

void DictationEngine::startRecording()
{
    const QString path = m_files->newRecordingPath();
    // Noted before the recorder exists, so that cancel can remove a file left by a start that
    // failed halfway.
    m_recordingPath = path;
    try {
        if (path.isEmpty())
            throw RecordingUnavailable();
        m_recorder = m_platform.recorder(path);
        if (!m_recorder)
            throw RecordingUnavailable();
        m_recorder->start();
    } catch (...) {
        qCInfo(ORU_LOG_APP("dictation")) << "a field recording did not start:" << failureForLog(std::current_exception());
        cancel();
        m_error = QStringLiteral("Could not start recording.");
        emit changed();
        return;
    }
    setState(State::recording);
}

// What this does depends on how far the session is. While recording, it passes the file on; while
// permission is awaited there is no path yet, and during transcription the path has already been
// handed over, so in both cases it cancels.
void DictationEngine::stop()
{
    if (m_recorder) {
        m_recorder->stop();
        m_recorder.reset();
    }
    AudioClaims::shared().release(this);
    if (m_recordingPath && m_session && !m_transcribing) {
        // Emptying the member hands the file over: from here cancel no longer deletes it, and
        // transcribe does once its work has ended.
        const QString path = *std::exchange(m_recordingPath, std::nullopt);
        m_transcribing = true;
        setState(State::transcribing);
        m_transcription.emplace();
        transcribe(path, *m_session, m_transcription->token());
        return;
    }
    cancel();
}

QCoro::Task<void> DictationEngine::transcribe(QString path, QUuid session, CancelToken token)
{
    // The engine may be destroyed while this waits, so what is needed afterwards is held in
    // locals: a pointer that turns null and a share in the cleanup object.
    QPointer<DictationEngine> self(this);
    std::shared_ptr<DictationFileCleanup> files = m_files;
    std::optional<QString> text;
    try {
        QCoro::Task<QString> asking = m_platform.transcribe(path, token);
        text = co_await std::move(asking);
    } catch (...) {
        qCInfo(ORU_LOG_APP("dictation")) << "a field recording was not transcribed:"
                                         << failureForLog(std::current_exception());
    }
    // The file goes whatever happened, also when the session was dropped meanwhile.
    files->remove(path);
    if (!self || self->m_session != session)
        co_return;
    self->m_transcribing = false;
    self->m_transcription.reset();
    // No text means the service threw. An empty text is a success and goes to finishWith, which
    // ends the session without an error or a call to the handler.
    if (!text) {
        self->cancel();
        self->m_error = QStringLiteral("Transcription failed. Try again.");
        emit self->changed();
        co_return;
    }
    self->finishWith(*text);
}

void DictationEngine::finishWith(const QString &text)
{
    if (m_state == State::idle)
        return;
    const QString trimmed = text.trimmed();
    // Taken out before cancel, which clears the member. The handler runs last, with the engine
    // idle again, so it may start the next dictation itself.
    TextHandler final = std::move(m_onFinal);
    cancel();
    if (!trimmed.isEmpty() && final)
        final(trimmed);
}

void DictationEngine::cancel()
{
    m_error.reset();
    // Dropped before the transcription is cancelled, so a coroutine that resumes inside that call
    // finds no matching session and stops after removing its file.
    m_session.reset();
    m_onFinal = nullptr;
    m_transcribing = false;
    // The service's work for a dropped session stops; its file still goes.
    if (m_transcription)
        std::exchange(m_transcription, std::nullopt)->cancel();
    if (m_recorder) {
        m_recorder->cancel();
        m_recorder.reset();
    }
    if (m_recordingPath)
        m_files->remove(*std::exchange(m_recordingPath, std::nullopt));
    AudioClaims::shared().release(this);
    setState(State::idle);
    // Sent even when the state was idle already, since the session or the error may have changed
    // without it.
    emit changed();
}
