/*
 * Hashes the latest screen state in a transcript, reading each call only what was added since the
 * last one. continues() decides whether the earlier walk still holds and restart() drops it if
 * not. read() then takes the new messages in order, since a tool result counts only through the
 * assistant message before it.
 */
#include "oru/Interface/Errand/ScreenFingerprint.h"

#include <QCryptographicHash>

#include <memory>

namespace {
constexpr qsizetype kFingerprintDigits = 16;
} // namespace

std::optional<QString> ScreenFingerprint::operator()(const QList<TaskMessage> &transcript)
{
    if (!continues(transcript))
        restart();
    for (qsizetype i = m_seen; i < transcript.size(); ++i)
        read(transcript[i]);
    m_seen = transcript.size();
    if (!transcript.isEmpty()) {
        // Set once per walk; restart() clears it so the next walk takes a new first message.
        if (!m_first)
            m_first = transcript.first();
        m_last = transcript.last();
    }
    return m_fingerprint;
}

bool ScreenFingerprint::continues(const QList<TaskMessage> &transcript) const
{
    if (m_seen == 0)
        return true;
    if (transcript.size() < m_seen)
        return false;
    // Both optionals hold a value here: m_seen is above 0 only after a non-empty transcript was
    // walked.
    return transcript.first() == *m_first && transcript[m_seen - 1] == *m_last;
}

void ScreenFingerprint::restart()
{
    m_toolOfCall.clear();
    m_fingerprint.reset();
    m_seen = 0;
    m_first.reset();
    m_last.reset();
}

void ScreenFingerprint::read(const TaskMessage &message)
{
    // restart() leaves this count alone, so messages read again count again.
    ++m_messagesRead;
    if (message.role == QLatin1String("assistant")) {
        // Each assistant message names the only calls its results answer.
        m_toolOfCall.clear();
        for (const TaskToolCall &call : message.toolCalls.value_or(QList<TaskToolCall>{}))
            m_toolOfCall.insert(call.id, call.name);
        return;
    }
    if (message.role != QLatin1String("tool") || !message.toolCallID)
        return;
    const auto tool = m_toolOfCall.constFind(*message.toolCallID);
    if (tool == m_toolOfCall.cend() || !TaskRecording::baseScreenToolNames().contains(*tool))
        return;
    // A result without screen state keeps the earlier fingerprint.
    if (const std::optional<QString> state = TaskRecording::screenStateText(message.content)) {
        const QByteArray digest = QCryptographicHash::hash(state->toUtf8(), QCryptographicHash::Sha256);
        m_fingerprint = QString::fromLatin1(digest.toHex()).left(kFingerprintDigits);
    }
}

TaskRecording::ScreenFingerprinterMaker ScreenFingerprint::maker()
{
    return [] {
        auto fingerprint = std::make_shared<ScreenFingerprint>();
        return TaskRecording::ScreenFingerprinter(
            [fingerprint](const QList<TaskMessage> &transcript) { return (*fingerprint)(transcript); });
    };
}
