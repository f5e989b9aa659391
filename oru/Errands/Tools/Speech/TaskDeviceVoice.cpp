#include "oru/Errands/Tools/Speech/TaskDeviceVoice.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Platform/BrokenPipes.h"
#include "oru/Platform/LastingThread.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Playback/SpeechSynthesizer.h"

#include <QLocale>
#include <QMetaObject>
#include <QTimer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/volume.h>

#include <atomic>
#include <chrono>
#include <mutex>

namespace {

// How long the live synthesizer may take to start saying a text before the
// voice stops counting it as speaking (a speech service that never starts
// must not leave the voice busy for good).
constexpr int kStartLimitMs = 5000;
// Each wait of the sound server's loop, in microseconds.
constexpr int kPulseStepMicros = 50'000;

// ---------------------------------------------------------------------------
// The sound server's default output

struct SinkQuery
{
    bool done = false;
    bool failed = false;
    std::optional<bool> mute;
    std::optional<quint32> loudest;
};

void onSinkInfo(pa_context *, const pa_sink_info *info, int last, void *userdata)
{
    auto *query = static_cast<SinkQuery *>(userdata);
    if (last < 0) {
        query->failed = true;
        return;
    }
    if (info) {
        query->mute = info->mute != 0;
        query->loudest = pa_cvolume_max(&info->volume);
    }
    if (last > 0)
        query->done = true;
}

void onContextState(pa_context *context, void *userdata)
{
    auto *query = static_cast<SinkQuery *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
        if (pa_operation *asking = pa_context_get_sink_info_by_name(context, "@DEFAULT_SINK@", &onSinkInfo, query))
            pa_operation_unref(asking);
        else
            query->failed = true;
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        query->failed = true;
        break;
    default:
        break;
    }
}

// Reads the default output's mute and loudest channel. Runs on a worker; its
// loop waits in short steps and gives up at `limit`, so a sound server that
// does not answer cannot hold the thread.
SinkQuery readDefaultOutput(std::chrono::milliseconds limit)
{
    SinkQuery query;
    pa_mainloop *loop = pa_mainloop_new();
    if (!loop) {
        query.failed = true;
        return query;
    }
    pa_context *context = pa_context_new(pa_mainloop_get_api(loop), "O.ru");
    if (!context) {
        pa_mainloop_free(loop);
        query.failed = true;
        return query;
    }
    pa_context_set_state_callback(context, &onContextState, &query);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        query.failed = true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!query.done && !query.failed && std::chrono::steady_clock::now() < deadline) {
        if (pa_mainloop_prepare(loop, kPulseStepMicros) < 0 || pa_mainloop_poll(loop) < 0
            || pa_mainloop_dispatch(loop) < 0)
            query.failed = true;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    return query;
}

// ---------------------------------------------------------------------------
// The live synthesizer

QObject *voiceThreadContext()
{
    static QObject *const context = startLastingThread(QStringLiteral("oru-voice"));
    return context;
}

// What the main thread and the voice thread share about the speech under way.
struct VoiceState
{
    std::atomic<bool> speaking{false};
    std::atomic<quint64> utterance{0}; // counts the texts handed over
    std::atomic<bool> started{false};  // the synthesizer reported speaking the latest text
    std::unique_ptr<SpeechSynthesizer> speech; // made and used on the voice thread only
};

// The locale of the system voice for a BCP-47 tag: an exact match, else one
// of the same language, else none (the synthesizer's default).
std::optional<QLocale> voiceLocale(const SpeechSynthesizer &speech, const QString &language)
{
    const QLocale wanted(QString(language).replace(u'-', u'_'));
    const QList<QLocale> available = speech.availableLocales();
    for (const QLocale &locale : available) {
        if (locale.language() == wanted.language() && locale.territory() == wanted.territory())
            return locale;
    }
    for (const QLocale &locale : available) {
        if (locale.language() == wanted.language())
            return locale;
    }
    return std::nullopt;
}

class QtVoiceEngine final : public TaskVoiceEngine
{
public:
    QtVoiceEngine()
        : m_state(std::make_shared<VoiceState>())
    {
    }

    ~QtVoiceEngine() override
    {
        QMetaObject::invokeMethod(
            voiceThreadContext(),
            [state = m_state] {
                state->speech.reset();
            },
            Qt::QueuedConnection);
    }

    bool speaking() const override { return m_state->speaking.load(); }

    void say(const QString &text, const QString &language) override
    {
        const std::shared_ptr<VoiceState> state = m_state;
        state->speaking = true;
        state->started = false;
        const quint64 utterance = ++state->utterance;
        QMetaObject::invokeMethod(
            voiceThreadContext(),
            [state, utterance, text, language] {
                SpeechSynthesizer *made = synthesizer(state);
                if (!made) {
                    qCWarning(ErrandsLog::log())
                        << "the speech synthesizer's module could not be loaded - nothing is said";
                    state->speaking = false;
                    return;
                }
                SpeechSynthesizer &speech = *made;
                if (speech.state() == SpeechSynthesizer::State::error) {
                    qCWarning(ErrandsLog::log()) << "the speech synthesizer is not usable:" << speech.errorString()
                                                 << "- nothing is said";
                    state->speaking = false;
                    return;
                }
                if (const std::optional<QLocale> locale = voiceLocale(speech, language))
                    speech.setLocale(*locale);
                speech.say(text);
                QTimer::singleShot(kStartLimitMs, voiceThreadContext(), [state, utterance] {
                    if (state->utterance == utterance && !state->started) {
                        qCWarning(ErrandsLog::log())
                            << "the speech synthesizer did not start speaking; the voice is free again";
                        state->speaking = false;
                    }
                });
            },
            Qt::QueuedConnection);
    }

private:
    // The engine's synthesizer, made on the voice thread on first use; none
    // when its module cannot be loaded (tried again at the next text).
    static SpeechSynthesizer *synthesizer(const std::shared_ptr<VoiceState> &state)
    {
        if (!state->speech) {
            // A dispatcher that went away fails the sentence, not the program.
            ignoreBrokenPipes();
            SpeechSynthesizer::Events events;
            // Holds the state weakly: the state holds the synthesizer.
            events.stateChanged = [weak = std::weak_ptr(state)](SpeechSynthesizer::State now) {
                const std::shared_ptr<VoiceState> state = weak.lock();
                if (!state)
                    return;
                if (now == SpeechSynthesizer::State::speaking) {
                    state->started = true;
                } else if (now == SpeechSynthesizer::State::ready || now == SpeechSynthesizer::State::error) {
                    if (now == SpeechSynthesizer::State::error)
                        qCWarning(ErrandsLog::log()) << "the speech synthesizer failed while speaking";
                    if (state->started || now == SpeechSynthesizer::State::error)
                        state->speaking = false;
                }
            };
            state->speech = makeSpeechSynthesizer(std::move(events));
        }
        return state->speech.get();
    }

    std::shared_ptr<VoiceState> m_state;
};

std::mutex g_inUseLock;
std::function<bool()> g_inUse;

} // namespace

TaskDeviceVoice::TaskDeviceVoice(Busy busy, Muted muted, EngineMaker engine)
    : m_busy(std::move(busy))
    , m_muted(std::move(muted))
    , m_makeEngine(engine ? std::move(engine) : EngineMaker(&makeQtVoiceEngine))
{
}

TaskVoiceEngine &TaskDeviceVoice::engine()
{
    if (!m_engine)
        m_engine = m_makeEngine();
    return *m_engine;
}

QCoro::Task<TaskSpeakResult> TaskDeviceVoice::speak(QString text, QString language)
{
    assertMainThread("TaskDeviceVoice::speak");
    TaskVoiceEngine &voice = engine();
    if (voice.speaking() || (m_busy && m_busy()))
        co_return TaskSpeakResult::busy;
    if (m_muted) {
        QCoro::Task<bool> reading = m_muted();
        const bool muted = co_await std::move(reading);
        if (muted)
            co_return TaskSpeakResult::muted;
    }
    // Another request may have started while the output was read.
    if (voice.speaking() || (m_busy && m_busy()))
        co_return TaskSpeakResult::busy;
    voice.say(text, language);
    co_return TaskSpeakResult::spoken;
}

std::shared_ptr<TaskDeviceVoice> sharedTaskDeviceVoice()
{
    static std::mutex lock;
    static std::shared_ptr<TaskDeviceVoice> voice;
    const std::lock_guard guard(lock);
    if (!voice)
        voice = std::make_shared<TaskDeviceVoice>(&deviceVoiceBusy, &deviceVoiceMuted);
    return voice;
}

bool deviceVoiceBusy()
{
    std::function<bool()> inUse;
    {
        const std::lock_guard guard(g_inUseLock);
        inUse = g_inUse;
    }
    return inUse && inUse();
}

void setDeviceVoiceInUse(std::function<bool()> inUse)
{
    const std::lock_guard guard(g_inUseLock);
    g_inUse = std::move(inUse);
}

QCoro::Task<bool> deviceVoiceMuted()
{
    std::function<std::optional<bool>()> read = [] {
        const SinkQuery query = readDefaultOutput(kMuteReadLimit);
        if (!query.done) {
            qCInfo(ErrandsLog::log()) << "the sound server did not give the output's volume; the output counts as not muted";
            return std::optional<bool>();
        }
        return std::optional<bool>(outputMuted(query.mute, query.loudest));
    };
    std::function<QCoro::Task<std::optional<bool>>(CancelToken)> start = [read](CancelToken) {
        return onWorker<std::optional<bool>>(read);
    };
    // A little beyond the loop's own limit, so the loop normally ends first.
    QCoro::Task<std::optional<bool>> reading =
        TaskNumbers::withinTime<bool>(kMuteReadLimit + std::chrono::seconds(1), start);
    const std::optional<bool> muted = co_await std::move(reading);
    co_return muted.value_or(false);
}

bool outputMuted(std::optional<bool> mute, std::optional<quint32> loudestVolume)
{
    if (mute && *mute)
        return true;
    return loudestVolume && *loudestVolume == PA_VOLUME_MUTED;
}

std::unique_ptr<TaskVoiceEngine> makeQtVoiceEngine()
{
    return std::make_unique<QtVoiceEngine>();
}
