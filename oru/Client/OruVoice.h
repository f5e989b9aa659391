#pragma once
// The two service calls that carry the person's voice: the cloud transcription
// of a recording (a multipart/form-data upload) and the service's speech of a
// text (MP3 audio). Both pass the AI-data consent gate before anything is read
// or sent. Nothing here retries; callers use the retry rules of OruAPI.
#include "oru/Client/OruAPI.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>
#include <stdexcept>

namespace OruAPI {

// The recording could not be read (deleted, unreadable); nothing was sent.
class FileReadError : public std::runtime_error
{
public:
    explicit FileReadError(const QString &reason) : std::runtime_error(reason.toStdString()) {}
};

// The part's file name: every character other than A-Z a-z 0-9 "." "_" "-"
// becomes "_"; an empty name becomes "audio.m4a".
QString uploadFileName(const QUrl &fileURL);

// POST <path> with the recording as the one "file" part of a
// multipart/form-data body (boundary "oru-" + a new upper-case UUID), not sent.
// Throws aiDataConsentRequired (before the file is read) and FileReadError.
QCoro::Task<UrlRequest> audioUploadRequest(QString path, QUrl fileURL);

// POST "/v1/voice/transcribe": 200 -> the transcript; 429 tooManyRequests,
// 402 quotaExhausted, else http(status). Throws the gate's and the upload
// builder's errors, UrlError and Json errors too.
QCoro::Task<Transcript> transcribeVoice(QUrl fileURL, CancelToken token = {});

// POST "/v1/voice/speak" {"text", "language", "voice" (null when none)}:
// 200 -> the MP3 bytes; 429 "too_many_concurrent" tooManyRequests, 402
// quotaExhausted, else http(status) (429 without that code included).
QCoro::Task<QByteArray> speak(QString text, QString language, std::optional<QString> voice,
                              CancelToken token = {});

} // namespace OruAPI
