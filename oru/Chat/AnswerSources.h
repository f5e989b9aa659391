#pragma once
// What an answer brings besides its text, and what a question brings besides
// its own words:
//   * OruPreview, OruSource (oru/Client/OruSource.h): the early excerpt card
//     and the numbered web sources;
//   * OruLocalSource: one place in a linked folder an answer drew on, stored
//     on the answer as a JSON array in Message::localSourcesData;
//   * OruRemoteContext: the linked context gathered for one question (never
//     stored, never written as JSON).
//
// OruLocalSource JSON form: one object, keys in field order; "connectionKey",
// "connectionName" and "relativePath" always written and required; "hostID",
// "hostName", "relation" (strings), "pageStart", "pageEnd" (integers),
// "timeStart", "timeEnd" (numbers) written only when present (a time that is
// not a finite number is left out) and read as absent when missing or null.
// A missing required key or a value of the wrong JSON type makes the record,
// and a list holding it, unreadable (Json::TypeError).
#include "oru/Client/OruSource.h"
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

struct OruLocalSource
{
    std::optional<QString> hostID;   // host that holds the folder; "local" in id() when absent
    std::optional<QString> hostName; // that host's display name
    QString connectionKey;           // key of the linked folder in the external brain
    QString connectionName;          // the linked folder's display name
    QString relativePath;            // the file's path inside the linked folder
    std::optional<QString> relation; // how the excerpt relates to the matched document
    std::optional<qint64> pageStart; // first page of the excerpt
    std::optional<qint64> pageEnd;   // last page of the excerpt
    std::optional<double> timeStart; // start of the excerpt in a transcript, seconds
    std::optional<double> timeEnd;   // end of the excerpt, seconds

    // Equal when every field is equal.
    bool operator==(const OruLocalSource &) const = default;

    // The identity that tells sources apart in lists and drops duplicates:
    // "<hostID or local>:<connectionKey>:<relativePath>:<pageStart>:<timeStart>",
    // each number in decimal (the time cut toward zero to whole seconds) or
    // empty when absent. The page and the time have a separator of their own,
    // so page 1 at 23 s and page 12 at 3 s stay two sources. In memory only.
    QString id() const;
    // "p. 3", "pp. 3–7" (en dash); absent without pageStart.
    std::optional<QString> pageLabel() const;
    // "m:ss" under an hour, "h:mm:ss" from an hour, from timeStart rounded to
    // whole seconds (halves away from zero; negative or NaN counts as 0);
    // absent without timeStart or when it is infinite or beyond 64 bits.
    std::optional<QString> timeLabel() const;

    Json::Value toJson() const;
    static OruLocalSource fromJson(const Json::Value &value);

    static Json::Value listToJson(const QList<OruLocalSource> &sources);
    // Throws Json::TypeError when the value is not an array or one element does not decode.
    static QList<OruLocalSource> listFromJson(const Json::Value &value);
    // Compact JSON array (for Message::localSourcesData) / nothing when the bytes do not decode.
    static QByteArray encodeList(const QList<OruLocalSource> &sources);
    static std::optional<QList<OruLocalSource>> decodeList(const QByteArray &data);

    // The sources in order, keeping only the first of each id().
    static QList<OruLocalSource> droppingDuplicates(const QList<OruLocalSource> &sources);
};

// Hashing over every field.
size_t qHash(const OruLocalSource &source, size_t seed = 0) noexcept;

template<>
struct std::hash<OruLocalSource>
{
    size_t operator()(const OruLocalSource &source) const noexcept { return qHash(source, 0); }
};

// The linked context the question-context code gathers for one question.
struct OruRemoteContext
{
    QString name;                        // name of the context block
    QString text;                        // the context text (brain excerpts with their heading)
    QList<OruLocalSource> localSources;  // the linked-folder places the text draws on
    std::optional<QString> notice;       // shown with the answer when the context was used
    std::optional<QString> consentNotice; // appended when the context could not be added
    qint64 excerpts = 0;                 // how many brain excerpts `text` holds

    bool operator==(const OruRemoteContext &) const = default;
};
