#pragma once
// The small shared words of dictation into other programs: where a
// recording is transcribed, the one line the person is told, and what became
// of one insertion.
#include <QString>

#include <optional>

// Where a system-wide dictation is transcribed. Stored by its raw text under
// "oru-dictation-transcription-route"; any stored text other than "local"
// reads as cloud.
enum class DictationRoute { cloud, local };

namespace DictationRoutes {
inline constexpr const char *kRouteKey = "oru-dictation-transcription-route";
QString raw(DictationRoute route);
// Exact raw text only ("Cloud" is no route).
std::optional<DictationRoute> fromRaw(const QString &text);
// What a stored value means: "local" is local, anything else (or nothing) cloud.
DictationRoute fromStored(const std::optional<QString> &stored);
// The name the person sees: "Cloud" or "On this Computer".
QString title(DictationRoute route);
} // namespace DictationRoutes

// One line for the person, as the status menu and the settings show it.
struct DictationFeedback
{
    enum class Kind { information, warning, error };
    Kind kind = Kind::information;
    QString message;

    static DictationFeedback information(QString text) { return {Kind::information, std::move(text)}; }
    static DictationFeedback warning(QString text) { return {Kind::warning, std::move(text)}; }
    static DictationFeedback error(QString text) { return {Kind::error, std::move(text)}; }
    bool operator==(const DictationFeedback &) const = default;
};

// What one insertion into the focused program did.
enum class DictationInsertOutcome { insertedByAccessibility, pasted, focusMoved, secureField, failed };

namespace DictationTexts {
// The line the engine shows for an insertion's outcome; none when it worked.
std::optional<DictationFeedback> forOutcome(DictationInsertOutcome outcome);
} // namespace DictationTexts
