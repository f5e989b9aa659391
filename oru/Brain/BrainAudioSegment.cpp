/*
 * Converts transcript segments to JSON and back, and writes times in seconds as labels for people.
 * Reading a list is all or nothing, so a caller gets either each stored segment or no list.
 */
#include "oru/Brain/BrainAudioSegment.h"

#include "oru/Brain/BrainLog.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

Json::Value BrainAudioSegment::toJson() const
{
    Json::Value value = Json::Value::object();
    value["start"] = start;
    value["end"] = end;
    value["text"] = Json::fromQString(text);
    return value;
}

BrainAudioSegment BrainAudioSegment::fromJson(const Json::Value &value)
{
    return BrainAudioSegment{Json::reqDouble(value, "start"), Json::reqDouble(value, "end"),
                             Json::reqString(value, "text")};
}

QByteArray BrainAudioSegment::listToJson(const QList<BrainAudioSegment> &segments)
{
    Json::Value list = Json::Value::array();
    for (const BrainAudioSegment &segment : segments)
        list.push_back(segment.toJson());
    return Json::write(list);
}

std::optional<QList<BrainAudioSegment>> BrainAudioSegment::listFromJson(const QByteArray &json)
{
    const std::optional<Json::Value> list = Json::tryParse(json);
    // An empty array is a valid, empty list; only bytes that do not parse or are not an array give
    // nothing.
    if (!list || !list->is_array())
        return std::nullopt;
    QList<BrainAudioSegment> segments;
    segments.reserve(static_cast<qsizetype>(list->size()));
    try {
        for (const Json::Value &item : *list)
            segments.append(fromJson(item));
    } catch (const Json::TypeError &error) {
        qCWarning(BrainLog::log()) << "a stored transcript window does not decode:" << error.what()
                                   << "- it is treated as missing and transcribed again";
        // One bad item discards the segments already read, so a partial transcript is never
        // returned.
        return std::nullopt;
    }
    return segments;
}

QString brainAudioTimeLabel(double seconds)
{
    // The label's fields are plain integers; a time past what they hold (a
    // broken decoder can report 1e20 s or infinity) stops at the longest one.
    constexpr double kLongest = std::numeric_limits<std::int32_t>::max();
    // NaN is tested apart because std::max(NaN, 0.0) would return NaN.
    double whole = std::isnan(seconds) ? 0 : std::round(std::max(seconds, 0.0));
    // The cap must come before the cast: converting a double that is out of the integer's range is
    // undefined.
    if (whole > kLongest)
        whole = kLongest;
    const auto total = static_cast<std::int64_t>(whole);
    // 3723.4 rounds to 3723: 1 hour, 123 / 60 = 2 minutes and 3 seconds, so "1:02:03". 3599.6
    // rounds up to 3600 and already reads "1:00:00".
    const std::int64_t hours = total / 3600;
    const std::int64_t minutes = (total % 3600) / 60;
    const std::int64_t secs = total % 60;
    if (total < 3600)
        return QString::asprintf("%d:%02d", int(minutes), int(secs));
    return QString::asprintf("%lld:%02d:%02d", static_cast<long long>(hours), int(minutes), int(secs));
}
