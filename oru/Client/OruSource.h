#pragma once
// The records an answer brings besides its text: the early excerpt card shown
// while it is prepared (OruPreview) and the web sources it cites by number
// (OruSource). Both are stored on a Message as JSON (previewData, sourcesData)
// with exactly these keys.
//
// JSON form: {"text", "title", "url"} for a preview; {"n", "title", "url",
// "image"?} for a source, "n" an integer, "image" left out when absent (and
// read as absent when missing or null). fromJson throws Json::TypeError when
// a required key is missing or a value has the wrong JSON type; other keys and
// the key order are ignored.
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct OruPreview
{
    QString text;  // the excerpt
    QString title; // title of the page it comes from
    QString url;   // address of that page

    Json::Value toJson() const;
    static OruPreview fromJson(const Json::Value &value);
    // Compact JSON / nothing when the bytes do not decode.
    QByteArray encode() const;
    static std::optional<OruPreview> decode(const QByteArray &data);

    bool operator==(const OruPreview &) const = default;
};

struct OruSource
{
    qint64 n = 0;                // the number the answer cites
    QString title;               // page title
    QString url;                 // page address
    std::optional<QString> image; // a picture for the source

    Json::Value toJson() const;
    static OruSource fromJson(const Json::Value &value);

    // A JSON array of sources; reading fails as a whole when one element does
    // not decode.
    static Json::Value listToJson(const QList<OruSource> &sources);
    static QList<OruSource> listFromJson(const Json::Value &value);
    // Compact JSON array / nothing when the bytes do not decode.
    static QByteArray encodeList(const QList<OruSource> &sources);
    static std::optional<QList<OruSource>> decodeList(const QByteArray &data);

    bool operator==(const OruSource &) const = default;
};
