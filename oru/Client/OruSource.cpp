/*
 * Turns previews and cited sources into JSON bytes for storage and back. The toJson() and
 * fromJson() pairs define the keys, and the encode and decode functions add writing and parsing.
 * Errors change form on the way out: fromJson() and listFromJson() throw, while decode() and
 * decodeList() catch everything, log a warning and return nullopt, so damaged stored data costs
 * the card or the list and not the message.
 */
#include "oru/Client/OruSource.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

Json::Value OruPreview::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["text"] = Json::fromQString(text);
    obj["title"] = Json::fromQString(title);
    obj["url"] = Json::fromQString(url);
    return obj;
}

OruPreview OruPreview::fromJson(const Json::Value &value)
{
    OruPreview preview;
    preview.text = Json::reqString(value, "text");
    preview.title = Json::reqString(value, "title");
    preview.url = Json::reqString(value, "url");
    return preview;
}

QByteArray OruPreview::encode() const
{
    return Json::write(toJson());
}

std::optional<OruPreview> OruPreview::decode(const QByteArray &data)
{
    try {
        return fromJson(Json::parse(data));
    } catch (...) {
        qCWarning(ORU_LOG_APP("client")) << "stored preview unreadable:" << failureForLog(std::current_exception())
                   << "- shown without a preview";
        return std::nullopt;
    }
}

Json::Value OruSource::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["n"] = n;
    obj["title"] = Json::fromQString(title);
    obj["url"] = Json::fromQString(url);
    if (image)
        obj["image"] = Json::fromQString(*image);
    return obj;
}

OruSource OruSource::fromJson(const Json::Value &value)
{
    OruSource source;
    source.n = Json::reqInt64(value, "n");
    source.title = Json::reqString(value, "title");
    source.url = Json::reqString(value, "url");
    source.image = Json::optString(value, "image");
    return source;
}

Json::Value OruSource::listToJson(const QList<OruSource> &sources)
{
    Json::Value array = Json::Value::array();
    for (const auto &source : sources)
        array.push_back(source.toJson());
    return array;
}

QList<OruSource> OruSource::listFromJson(const Json::Value &value)
{
    // Needed because JSON null has size 0 and would otherwise read as an empty list.
    if (!value.is_array())
        throw Json::TypeError({}, "expected an array of sources");
    QList<OruSource> sources;
    sources.reserve(qsizetype(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
        sources.append(Json::nested(i, [&] { return fromJson(value[i]); }));
    return sources;
}

QByteArray OruSource::encodeList(const QList<OruSource> &sources)
{
    return Json::write(listToJson(sources));
}

std::optional<QList<OruSource>> OruSource::decodeList(const QByteArray &data)
{
    try {
        // One bad element fails the whole list: three sources with one broken give nullopt, not
        // two sources. An empty array is valid and gives an empty list, which callers can tell
        // apart from nullopt.
        return listFromJson(Json::parse(data));
    } catch (...) {
        qCWarning(ORU_LOG_APP("client")) << "stored source list unreadable:" << failureForLog(std::current_exception())
                   << "- shown without sources";
        return std::nullopt;
    }
}
