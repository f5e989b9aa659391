#pragma once
// Transcribing one finished recording with the local speech model: the small
// door dictation uses when the person chose "On this computer". It announces
// the dictation to the model's owner (so linked-folder work gives way),
// transcribes off the interface thread and gives the text trimmed.
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QString>

namespace LocalTranscription {

// The local model is installed and ready (interface thread).
bool ready();

// The recording's text (a WAV file or any audio FFmpeg reads). Throws
// LocalDictationError (modelNotInstalled when no model is ready), Cancelled,
// or MediaDecoder::Undecodable. Interface thread.
QCoro::Task<QString> transcribeFile(QString path, CancelToken token = {});

} // namespace LocalTranscription
