#pragma once
// The two small enumerations that travel with the chat models: the status of
// a message (held in Message::statusRaw) and the person's model mode.
#include "oru/Platform/UserDefaults.h"

#include <QList>
#include <QString>

#include <optional>

enum class MessageStatus {
    Done,      // "done": finished
    Streaming, // "streaming": an answer is being prepared or is arriving
    Error,     // "error": an answer failed; its content holds the failure sentence
    Queued,    // "queued": a question waits for the network
};

inline QString toRaw(MessageStatus status)
{
    switch (status) {
    case MessageStatus::Done:
        return QStringLiteral("done");
    case MessageStatus::Streaming:
        return QStringLiteral("streaming");
    case MessageStatus::Error:
        return QStringLiteral("error");
    case MessageStatus::Queued:
        return QStringLiteral("queued");
    }
    return QStringLiteral("done");
}

// Exact, case-sensitive match; any other text gives no status.
inline std::optional<MessageStatus> messageStatusFromRaw(const QString &raw)
{
    for (MessageStatus s : {MessageStatus::Done, MessageStatus::Streaming, MessageStatus::Error, MessageStatus::Queued})
        if (raw == toRaw(s))
            return s;
    return std::nullopt;
}

enum class OruModelMode {
    Fast, // "fast"
    Auto, // "auto"
    Max,  // "max"
};

inline QString toRaw(OruModelMode mode)
{
    switch (mode) {
    case OruModelMode::Fast:
        return QStringLiteral("fast");
    case OruModelMode::Auto:
        return QStringLiteral("auto");
    case OruModelMode::Max:
        return QStringLiteral("max");
    }
    return QStringLiteral("auto");
}

// fast, auto, max (in this order).
inline QList<OruModelMode> allOruModelModes()
{
    return {OruModelMode::Fast, OruModelMode::Auto, OruModelMode::Max};
}

// Exact match; any other text gives no mode.
inline std::optional<OruModelMode> oruModelModeFromRaw(const QString &raw)
{
    for (OruModelMode m : allOruModelModes())
        if (raw == toRaw(m))
            return m;
    return std::nullopt;
}

// The user-defaults key of the person's choice.
inline constexpr const char *kOruModelModeKey = "oru.modelMode";

// The stored choice; auto when the key is unset or holds anything else.
inline OruModelMode currentOruModelMode(const UserDefaults &defaults)
{
    const auto raw = defaults.stringValue(QString::fromLatin1(kOruModelModeKey));
    if (!raw)
        return OruModelMode::Auto;
    return oruModelModeFromRaw(*raw).value_or(OruModelMode::Auto);
}

inline OruModelMode currentOruModelMode()
{
    return currentOruModelMode(UserDefaults::standard());
}
