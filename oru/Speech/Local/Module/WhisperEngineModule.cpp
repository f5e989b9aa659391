// The speech engine (WhisperEngine.h), built as the program's module
// "oru-whisper": only this file uses whisper.cpp.
#include "oru/Speech/Local/WhisperEngine.h"

#include <whisper.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace {

// The engine keeps one log handler for the whole process.
std::atomic<void (*)(const char *)> warnLine{nullptr};

// Drops the engine's informational and debug lines. The pointer is read once, so the null test and
// the call use the same value.
void engineLog(ggml_log_level level, const char *text, void *)
{
    if (level != GGML_LOG_LEVEL_ERROR && level != GGML_LOG_LEVEL_WARN)
        return;
    if (const auto warn = warnLine.load())
        warn(text);
}

struct FreeContext
{
    void operator()(whisper_context *context) const { whisper_free(context); }
};

class WhisperCppEngine final : public WhisperEngine
{
public:
    bool load(const QByteArray &file) override
    {
        whisper_context_params params = whisper_context_default_params();
        params.use_gpu = false;
        params.flash_attn = false;
        // The new context is made before reset() frees the old one, so loading over a loaded model
        // holds both for a moment. A refused file stores null, which leaves the engine unloaded
        // even if it had a model before.
        m_context.reset(whisper_init_from_file_with_params(file.constData(), params));
        return m_context != nullptr;
    }

    void unload() override { m_context.reset(); }
    bool isLoaded() const override { return m_context != nullptr; }

    int transcribe(const std::vector<float> &samples, const Run &run, std::vector<Segment> &segments) override
    {
        segments.clear();
        if (!m_context)
            return -1;
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = run.threads;
        params.translate = false;
        params.language = "auto";
        params.detect_language = false; // in this engine "detect" means "detect only"
        params.no_timestamps = !run.timestamps;
        params.token_timestamps = false;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_special = false;
        params.print_timestamps = false;
        params.temperature = 0.0f;
        // No retries at higher temperatures: one pass per stretch.
        params.temperature_inc = 0.0f;
        params.max_tokens = run.tokenCap;
        params.greedy.best_of = 1;
        params.suppress_blank = false;
        params.entropy_thold = 2.4f;
        params.logprob_thold = -1.0f;
        params.no_speech_thold = 0.6f;
        // The engine stops when this returns true, the reverse of keepGoing, hence the negation;
        // an empty function never stops it. The lambda captures nothing so that it converts to a C
        // function pointer, and the function travels through the user data.
        params.abort_callback = [](void *data) {
            const auto *keep = static_cast<const std::function<bool()> *>(data);
            return *keep && !(*keep)();
        };
        params.abort_callback_user_data = const_cast<std::function<bool()> *>(&run.keepGoing);
        // The engine takes the count as an int, which at 16,000 samples a second holds about 37
        // hours; four hours are 230,400,000 samples.
        const int status = whisper_full(m_context.get(), params, samples.data(), int(samples.size()));
        if (status != 0)
            return status;
        const int count = whisper_full_n_segments(m_context.get());
        segments.reserve(size_t(std::max(count, 0)));
        // The text pointers belong to the context, so QByteArray copies them and the segments stay
        // valid after the next run or an unload.
        for (int i = 0; i < count; ++i)
            segments.push_back({whisper_full_get_segment_t0(m_context.get(), i),
                                whisper_full_get_segment_t1(m_context.get(), i),
                                QByteArray(whisper_full_get_segment_text(m_context.get(), i))});
        return 0;
    }

private:
    std::unique_ptr<whisper_context, FreeContext> m_context;
};

} // namespace

// C linkage keeps the name unmangled, so that it can be looked up as the string kMake.
extern "C" __attribute__((visibility("default"))) WhisperEngine *oru_whisper_engine(void (*warn)(const char *line))
{
    static std::once_flag once;
    // The first caller's handler stays for the life of the process; a different one passed later
    // is ignored.
    std::call_once(once, [warn] {
        warnLine.store(warn);
        whisper_log_set(&engineLog, nullptr);
    });
    return new WhisperCppEngine;
}
