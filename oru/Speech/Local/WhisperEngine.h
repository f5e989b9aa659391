#pragma once
// The speech engine itself (whisper.cpp) behind the few calls the local
// recognizer (WhisperRecognizer.cpp) makes of it.
//
// The engine is built as the program's module "oru-whisper"
// (Module/WhisperEngineModule.cpp), loaded the first time a local model is
// loaded. Linked into the program, its static constructors ran at every
// launch: a table of a hundred language names and its tensor-name tables
// built on the heap, and sine and cosine tables computed with the maths
// library, whose code and tables, with the strings and the constructors'
// own code, stayed resident in every idle program that never dictated.
// Only Qt and the standard library here: the module includes this and
// nothing else of the program.
//
// An engine is used by one piece of work at a time (the recognizer holds
// its lock around every call).
#include <QByteArray>

#include <functional>
#include <vector>

class WhisperEngine
{
public:
    // One stretch the engine heard: hundredths of a second from the first
    // sample, and its text in UTF-8.
    struct Segment
    {
        long long t0 = 0;
        long long t1 = 0;
        QByteArray text;
    };

    struct Run
    {
        int threads = 1;
        bool timestamps = false;
        // The most tokens the decoder produces for one 30-second stretch.
        int tokenCap = 0;
        // Asked as the work goes on; false stops it early. May be empty.
        std::function<bool()> keepGoing;
    };

    virtual ~WhisperEngine() = default;

    // Makes the engine's context for a model file (a local 8-bit path),
    // without a graphics device; false when the engine refuses the file.
    virtual bool load(const QByteArray &file) = 0;
    // Frees the context; nothing when there is none.
    virtual void unload() = 0;
    virtual bool isLoaded() const = 0;
    // Recognizes mono 16 kHz samples with the loaded context into
    // `segments`, in order; the engine's status (0 when it succeeded, and
    // not 0 when there is no context).
    virtual int transcribe(const std::vector<float> &samples, const Run &run, std::vector<Segment> &segments) = 0;
};

namespace WhisperEngineModule {

inline constexpr const char *kName = "oru-whisper";
// extern "C" WhisperEngine *oru_whisper_engine(void (*warn)(const char *line)):
// a new engine with no model loaded, the caller's to delete. The engine's
// own warnings and errors are handed to `warn` (which may be null), one line
// at a time, from whichever thread the engine runs on.
inline constexpr const char *kMake = "oru_whisper_engine";
using Make = WhisperEngine *(*)(void (*warn)(const char *line));

} // namespace WhisperEngineModule
