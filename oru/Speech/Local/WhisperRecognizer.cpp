#include "oru/Speech/Local/SpeechRecognizer.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Local/GgmlModelFile.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"

#include <whisper.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace WhisperRecognizerDetail {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("speech");
}

// The engine's own lines go to our log, and only its warnings and errors.
void engineLog(ggml_log_level level, const char *text, void *)
{
    if (level == GGML_LOG_LEVEL_ERROR || level == GGML_LOG_LEVEL_WARN)
        qCInfo(log()).noquote() << "engine:" << QString::fromUtf8(text).trimmed();
}

// OpenMP's workers spin while they wait by default; on a loaded computer
// that made each token slower. Set before the engine starts its first
// thread; a value the person set stays.
void prepareEngineOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("OMP_WAIT_POLICY", "passive", 0);
        whisper_log_set(&engineLog, nullptr);
    });
}

// Files whose SHA-256 matched the catalogue in this process, by path, size
// and modification time: a file replaced afterwards is checked again.
std::mutex verifiedLock;
QSet<QString> verified;

QString identity(const QFileInfo &info)
{
    return info.absoluteFilePath() + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|')
         + QString::number(info.lastModified().toMSecsSinceEpoch());
}

void verify(const QString &file, const LocalModelEntry &entry)
{
    const QFileInfo info(file);
    const QString key = identity(info);
    {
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
    if (!hash.addData(&in) || QString::fromLatin1(hash.result().toHex()) != entry.sha256) {
        qCWarning(log()) << "the speech model file's SHA-256 is not the catalogue's - refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    const std::optional<GgmlModelFile::Facts> facts = GgmlModelFile::inspect(file);
    if (!facts || !facts->complete()) {
        qCWarning(log()) << "the speech model file lacks weights - refused";
        throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
    }
    std::lock_guard guard(verifiedLock);
    verified.insert(key);
}

struct FreeContext
{
    void operator()(whisper_context *context) const { whisper_free(context); }
};

class WhisperRecognizer final : public SpeechRecognizer
{
public:
    WhisperRecognizer(QString folder, QString file) : m_folder(std::move(folder)), m_file(std::move(file))
    {
        loadModels();
    }

    QString path() const override { return m_folder; }
    bool loaded() const override { return m_loaded.load(); }

    void loadModels() override
    {
        std::lock_guard guard(m_mutex);
        if (m_context)
            return;
        prepareEngineOnce();
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        const QByteArray local = m_file.toLocal8Bit();
        m_context.reset(whisper_init_from_file_with_params(local.constData(), params));
        if (!m_context)
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        m_loaded = true;
    }

    void unloadModels() override
    {
        std::lock_guard guard(m_mutex);
        m_loaded = false;
        m_context.reset();
    }

    QList<RecognizerResult> transcribe(const std::vector<float> &samples, Timing timing,
                                       const std::function<bool()> &keepGoing) override
    {
        std::lock_guard guard(m_mutex);
        if (!m_context)
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        if (samples.empty())
            return {};
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = WhisperSettings::kThreads;
        params.translate = false;
        params.language = "auto";
        params.detect_language = false; // in this engine "detect" means "detect only"
        params.no_timestamps = timing == Timing::none;
        params.token_timestamps = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_special = false;
        params.print_timestamps = false;
        params.temperature = 0.0f;
        // No retries at higher temperatures: one pass per stretch.
        params.temperature_inc = 0.0f;
        params.max_tokens = WhisperSettings::kTokenCap;
        params.greedy.best_of = 1;
        params.suppress_blank = false;
        params.entropy_thold = 2.4f;
        params.logprob_thold = -1.0f;
        params.no_speech_thold = 0.6f;
        std::function<bool()> check = keepGoing;
        params.abort_callback = [](void *data) {
            const auto *keep = static_cast<std::function<bool()> *>(data);
            return *keep && !(*keep)();
        };
        params.abort_callback_user_data = &check;
        const int status = whisper_full(m_context.get(), params, samples.data(), int(samples.size()));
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
        const int count = whisper_full_n_segments(m_context.get());
        for (int i = 0; i < count; ++i) {
            RecognizedSegment segment;
            // The engine counts in hundredths of a second.
            segment.start = std::min(length, double(whisper_full_get_segment_t0(m_context.get(), i)) / 100.0);
            segment.end = std::clamp(double(whisper_full_get_segment_t1(m_context.get(), i)) / 100.0, segment.start,
                                     length);
            segment.text = QString::fromUtf8(whisper_full_get_segment_text(m_context.get(), i));
            result.text += segment.text;
            result.segments.append(segment);
        }
        return {result};
    }

private:
    QString m_folder;
    QString m_file;
    std::mutex m_mutex; // one use of the engine's context at a time
    std::unique_ptr<whisper_context, FreeContext> m_context;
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
