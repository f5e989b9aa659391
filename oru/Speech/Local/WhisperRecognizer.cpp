/*
 * Recognizes speech with a local model file through the engine module. The factory finds the file,
 * has it verified once per process and identity, and then constructs a recognizer, which loads the
 * model at once. One mutex covers loading, unloading and a whole transcription, so an unload waits
 * for a running transcription to end. After an unload, loadModels() must be called before the next
 * transcription, which does not reload by itself.
 */
#include "oru/Speech/Local/SpeechRecognizer.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ProgramModule.h"
#include "oru/Speech/Local/GgmlModelFile.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Local/WhisperEngine.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace WhisperRecognizerDetail {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("speech");
}

// The engine's own warnings and errors go to our log.
void engineWarning(const char *text)
{
    qCInfo(log()).noquote() << "engine:" << QString::fromUtf8(text).trimmed();
}

// OpenMP's workers spin while they wait by default; on a loaded computer
// that made each token slower. Set before the engine starts its first
// thread; a value the person set stays.
void prepareEngineOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { setenv("OMP_WAIT_POLICY", "passive", 0); });
}

// A new engine from the program's module; the module is loaded on the
// first call.
std::unique_ptr<WhisperEngine> makeEngine()
{
    // The entry is looked up by name, so nothing checks its type: the cast holds only while Make
    // matches the function the module exports.
    const auto make = reinterpret_cast<WhisperEngineModule::Make>(
        ProgramModule::entry(WhisperEngineModule::kName, WhisperEngineModule::kMake));
    if (!make)
        return nullptr;
    return std::unique_ptr<WhisperEngine>(make(&engineWarning));
}

// Files whose SHA-256 matched the catalogue in this process, by path, size
// and modification time: a file replaced afterwards is checked again.
std::mutex verifiedLock;
QSet<QString> verified;

QString identity(const QFileInfo &info)
{
    // A file /m/a.bin of 500 bytes, modified 2,000 ms after the epoch, gives "/m/a.bin|500|2000".
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
         + QString::number(info.lastModified().toMSecsSinceEpoch());
}

// Checks run from cheap to costly: the size, then the hash over the whole file, then the weights.
// The key is taken before any reading, so a file that changes during the check is remembered under
// its old identity and checked again next time.
void verify(const QString &file, const LocalModelEntry &entry)
{
    const QFileInfo info(file);
    const QString key = identity(info);
    {
        // The lock covers only the lookup, not the slow hashing. Two threads may therefore hash
        // the same file at once, and the set then simply holds the key once.
        std::lock_guard guard(verifiedLock);
        if (verified.contains(key))
            return;
    }
    if (info.size() != entry.size) {
        qCWarning(log()) << "the speech model file has" << info.size() << "bytes, not" << entry.size << "- refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        throw LocalDictationError(LocalDictationError::Kind::modelNotInstalled);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData() reads the device to its end and returns false when reading fails, which counts as
    // a mismatch here.
    if (!hash.addData(&in) || QString::fromLatin1(hash.result().toHex()) != entry.sha256) {
        qCWarning(log()) << "the speech model file's SHA-256 is not the catalogue's - refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    const std::optional<GgmlModelFile::Facts> facts = GgmlModelFile::inspect(file);
    if (!facts || !facts->complete()) {
        qCWarning(log()) << "the speech model file lacks weights - refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    // Reached only when every check has passed, so a refused file is examined afresh on each
    // attempt.
    std::lock_guard guard(verifiedLock);
    verified.insert(key);
}

class WhisperRecognizer final : public SpeechRecognizer
{
public:
    WhisperRecognizer(QString folder, QString file) : m_folder(std::move(folder)), m_file(std::move(file))
    {
        // A failed load throws out of the constructor, so a recognizer that exists has loaded its
        // model at least once.
        loadModels();
    }

    QString path() const override { return m_folder; }
    bool loaded() const override { return m_loaded.load(); }

    void loadModels() override
    {
        std::lock_guard guard(m_mutex);
        if (m_engine && m_engine->isLoaded())
            return;
        prepareEngineOnce();
        // The engine object survives unloadModels(), which frees only its context, so a reload
        // does not need the module's entry again.
        if (!m_engine)
            m_engine = makeEngine();
        if (!m_engine) {
            qCWarning(log()) << "the speech engine's module could not be loaded";
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        }
        if (!m_engine->load(m_file.toLocal8Bit()))
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        m_loaded = true;
    }

    void unloadModels() override
    {
        std::lock_guard guard(m_mutex);
        // Cleared before the context is freed, so loaded() does not answer true while that
        // happens.
        m_loaded = false;
        if (m_engine)
            m_engine->unload();
    }

    QList<RecognizerResult> transcribe(const std::vector<float> &samples, Timing timing,
                                       const std::function<bool()> &keepGoing) override
    {
        std::lock_guard guard(m_mutex);
        if (!m_engine || !m_engine->isLoaded())
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        // No samples give an empty list, whereas audio in which nothing was heard gives one result
        // with empty text.
        if (samples.empty())
            return {};
        WhisperEngine::Run run;
        run.threads = WhisperSettings::kThreads;
        run.timestamps = timing != Timing::none;
        run.tokenCap = WhisperSettings::kTokenCap;
        run.keepGoing = keepGoing;
        std::vector<WhisperEngine::Segment> heard;
        const int status = m_engine->transcribe(samples, run, heard);
        // Asked before the status is read, because a run stopped by keepGoing also returns a
        // failing status and would be reported as an engine failure. A run that completed is
        // dropped as well if the answer is false by now.
        if (keepGoing && !keepGoing())
            throw Cancelled();
        if (status != 0) {
            qCWarning(log()) << "the speech engine failed with status" << status;
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        }
        RecognizerResult result;
        // The engine pads the last stretch to 30 s and may time a segment
        // into that padding; no segment ends after the audio does.
        const double length = double(samples.size()) / 16000.0;
        for (const WhisperEngine::Segment &piece : heard) {
            RecognizedSegment segment;
            // The engine counts in hundredths of a second.
            segment.start = std::min(length, double(piece.t0) / 100.0);
            // The start is capped first so that clamp's lower bound cannot exceed its upper one.
            // With 40,000 samples the length is 2.5 s: a piece from 200 to 3000 becomes 2.0 to
            // 2.5, and one starting at 260 becomes empty at 2.5.
            segment.end = std::clamp(double(piece.t1) / 100.0, segment.start, length);
            segment.text = QString::fromUtf8(piece.text);
            // Joined with no separator, so any spaces between segments are those in the engine's
            // own text.
            result.text += segment.text;
            result.segments.append(segment);
        }
        return {result};
    }

private:
    QString m_folder;
    QString m_file;
    std::mutex m_mutex; // one use of the engine at a time
    std::unique_ptr<WhisperEngine> m_engine;
    // Mirrors the engine's state outside the mutex, so loaded() can answer while a long
    // transcription holds the lock.
    std::atomic<bool> m_loaded = false;
};

} // namespace WhisperRecognizerDetail

std::shared_ptr<SpeechRecognizer> makeWhisperRecognizer(const QString &modelFolder)
{
    using namespace WhisperRecognizerDetail;
    const LocalModelEntry &entry = LocalModelCatalogue::standard();
    const QString file = QDir(modelFolder).filePath(entry.fileName);
    if (!QFileInfo(file).isFile())
        throw LocalDictationError(LocalDictationError::Kind::modelNotInstalled);
    verify(file, entry);
    return std::make_shared<WhisperRecognizer>(modelFolder, file);
}
