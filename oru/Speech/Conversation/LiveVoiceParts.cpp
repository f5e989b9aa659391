/*
 * Fills the table of functions the voice engine works through, tying each entry to the real
 * microphone, output, service, timer or cue sound. Speech fetching and transcription are
 * coroutines started without being awaited, so nothing they throw could reach a caller. Each one
 * therefore turns an exception into part of its result and reports through its done callback.
 */
#include "oru/Speech/Conversation/LiveVoiceParts.h"

#include "oru/Client/OruVoice.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Conversation/CueSounds.h"
#include "oru/Speech/Playback/SpeechDecoder.h"
#include "oru/Speech/Playback/ServiceVoices.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>
#include <QUuid>

namespace LiveVoice {

namespace {

// Takes its arguments by value: the caller returns at the first suspension, and a reference would
// dangle after that.
QCoro::Task<void> fetchDecoded(SpokenSentence sentence, SentenceSpeechQueue::Done done)
{
    SpeechOutcome outcome;
    try {
        // Tasks are named before they are awaited: the compiler mishandles
        // temporaries inside an awaited expression.
        QCoro::Task<QByteArray> fetching = fetchServiceSpeech(sentence.text, sentence.language, sentence.voice);
        const QByteArray mp3 = co_await std::move(fetching);
        // The worker gets its own handle on the bytes; copying a QByteArray shares the data.
        std::function<std::optional<QByteArray>()> decode = [mp3] { return SpeechDecoder::decodeToPlayback(mp3); };
        QCoro::Task<std::optional<QByteArray>> decoding = onWorker(std::move(decode));
        std::optional<QByteArray> samples = co_await std::move(decoding);
        outcome = samples ? SpeechOutcome::ofAudio(std::move(*samples))
                          : SpeechOutcome::of(SpeechOutcome::Kind::undecodable);
    } catch (...) {
        outcome = SpeechOutcome::fromError(std::current_exception());
    }
    // Called outside the try, so an exception from done itself is not taken for a failed fetch and
    // done is not called a second time.
    done(std::move(outcome));
}

QCoro::Task<void> transcribeRecording(QString path, std::function<void(VoiceEngine::Heard)> done)
{
    VoiceEngine::Heard heard;
    try {
        QCoro::Task<OruAPI::Transcript> asking = OruAPI::transcribeVoice(QUrl::fromLocalFile(path));
        heard.transcript = co_await std::move(asking);
    } catch (...) {
        heard.error = std::current_exception();
    }
    done(std::move(heard));
}

} // namespace

SentenceSpeechQueue::Fetch speechFetch()
{
    return [](const SpokenSentence &sentence, SentenceSpeechQueue::Done done) {
        fetchDecoded(sentence, std::move(done));
    };
}

VoiceEngine::Parts parts(std::function<QString(const QString &)> localeFor)
{
    VoiceEngine::Parts parts;
    parts.microphone = [](bool echoCancelAllowed) { return makeMicrophone(QCoreApplication::instance(), echoCancelAllowed); };
    parts.output = [] { return makeSpeechOutput(QCoreApplication::instance()); };
    parts.fetch = speechFetch();
    parts.transcribe = [](const QString &path, std::function<void(VoiceEngine::Heard)> done) {
        transcribeRecording(path, std::move(done));
    };
    parts.systemSpeech = [localeFor] { return makeSystemSpeech(localeFor); };
    // The application object is the timer's context: the callback runs on its thread and is
    // dropped if that object goes first.
    parts.after = [](std::chrono::milliseconds wait, std::function<void()> then) {
        QTimer::singleShot(wait, QCoreApplication::instance(), std::move(then));
    };
    // The desktop asks nothing before a program opens the microphone; the
    // sound server's own rules apply when it is opened.
    parts.permission = [](std::function<void(bool)> answer) { answer(true); };
    parts.playCue = [](VoiceEngine::Cue cue) {
        CueSounds::play(cue == VoiceEngine::Cue::hello ? CueSounds::Sound::hello : CueSounds::Sound::drop);
    };
    parts.turnSound = [] { CueSounds::play(CueSounds::Sound::turnEnd); };
    parts.storedVoice = [] { return OruVoiceOption::storedVoice(UserDefaults::standard()); };
    // Each call gives a new name, since M4aRecording::open needs a path that does not exist yet.
    // The empty path given on failure is one that open refuses.
    parts.recordingPath = []() -> QString {
        try {
            return AppPaths::privateTemp() + QStringLiteral("/oru-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                + QStringLiteral(".m4a");
        } catch (const std::exception &e) {
            qCWarning(ORU_LOG_APP("voice")) << "no private folder for the recording:" << e.what();
            return {};
        }
    };
    return parts;
}

} // namespace LiveVoice
