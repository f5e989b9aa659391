#pragma once
// The local speech model's errors, thrown by its installation and by the
// runtime that owns the loaded model, and turned into sentences by whoever
// shows them.
#include <exception>

class LocalDictationError : public std::exception
{
public:
    enum class Kind {
        modelNotInstalled,  // the local route was used without an installed model
        incompleteDownload, // a required file is missing, empty or not the file the catalogue names
        transcriptionFailed,// the model failed the work, or other work holds it
        modelBusy,          // the model is being torn down or cannot take the work now
    };

    explicit LocalDictationError(Kind kind) : m_kind(kind) {}
    Kind kind() const noexcept { return m_kind; }
    const char *what() const noexcept override;
    bool operator==(const LocalDictationError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

// A linked-folder transcription was given up so that dictation could have
// the model; the brain reports it as its engine being unavailable.
class IngestionAbandoned : public std::exception
{
public:
    const char *what() const noexcept override { return "the transcription was abandoned for dictation"; }
};
