/*
 * Converts the small chat and account records to and from JSON and supplies the text and picture
 * helpers around them. Each decode() parses the bytes and hands the value to fromJson(), which
 * throws on the first required member that does not fit, so a caller gets a whole record or an
 * exception. Numbers pass through two local readers, one strict and one rounding. decodeUsage() is
 * the one function here that reaches beyond its result: it also reports the low flag to
 * OruBalance.
 */
#include "oru/Client/OruRecords.h"

#include "oru/Client/OruBalance.h"
#include "oru/Platform/ImageType.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <limits>

namespace OruAPI {

namespace {

// A JSON number that is an exact integer within the 64-bit range (3 and 3.0
// both read as 3).
qint64 recordInteger(const Json::Value &obj, std::string_view key)
{
    if (!obj.is_object())
        throw Json::TypeError({}, "expected an object");
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null())
        throw Json::TypeError(std::string(key), "required value is missing");
    // nlohmann counts unsigned numbers as integers too, so they are excluded here and get their
    // own range check below.
    if (it->is_number_integer() && !it->is_number_unsigned())
        return it->get<qint64>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<quint64>();
        // Without this check 9223372036854775808, one above the qint64 maximum, would turn
        // negative in the cast.
        if (u > quint64(std::numeric_limits<qint64>::max()))
            throw Json::TypeError(std::string(key), "integer out of range");
        return qint64(u);
    }
    if (it->is_number_float()) {
        const double d = it->get<double>();
        // The upper bound is exclusive because 2^63 is a valid double but one more than qint64 can
        // hold, while -2^63 is exactly its minimum. So 3.0 gives 3, and 3.5 throws.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return qint64(d);
        throw Json::TypeError(std::string(key), "number is not an exact integer");
    }
    throw Json::TypeError(std::string(key), "expected a number");
}

// A JSON number rounded to the nearest integer, halves away from zero.
qint64 roundedInteger(const Json::Value &obj, std::string_view key)
{
    const double d = Json::reqDouble(obj, key);
    // 2.5 becomes 3 and -2.5 becomes -3. The range is tested after rounding, on the value that is
    // cast; NaN needs the isfinite() test, since both comparisons are false for it.
    const double r = std::round(d);
    if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
        throw Json::TypeError(std::string(key), "number out of the 64-bit range");
    return qint64(r);
}

} // namespace

// ---------------------------------------------------------------- OutMessage

Json::Value OutMessage::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["role"] = Json::fromQString(role);
    if (imageJPEGs.isEmpty()) {
        obj["content"] = Json::fromQString(text);
        return obj;
    }
    Json::Value parts = Json::Value::array();
    Json::Value textPart = Json::Value::object();
    textPart["type"] = "text";
    textPart["text"] = Json::fromQString(text);
    // The text part comes first and is added even when text is empty, so a message with one
    // picture and no text still has two parts.
    parts.push_back(std::move(textPart));
    for (const QByteArray &jpeg : imageJPEGs) {
        Json::Value picture = Json::Value::object();
        picture["type"] = "image_url";
        Json::Value url = Json::Value::object();
        url["url"] = "data:image/jpeg;base64," + jpeg.toBase64().toStdString();
        picture["image_url"] = std::move(url);
        parts.push_back(std::move(picture));
    }
    obj["content"] = std::move(parts);
    return obj;
}

// ---------------------------------------------------------------- ChatStart

ChatStart ChatStart::fromJson(const Json::Value &value)
{
    ChatStart start;
    start.messageId = Json::reqString(value, "messageId");
    start.tier = Json::reqString(value, "tier");
    start.searched = Json::reqBool(value, "searched");
    return start;
}

ChatStart ChatStart::decode(const QByteArray &body)
{
    return fromJson(Json::parse(body));
}

Json::Value ChatStart::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["messageId"] = Json::fromQString(messageId);
    obj["tier"] = Json::fromQString(tier);
    obj["searched"] = searched;
    return obj;
}

// ---------------------------------------------------------------- Usage

Usage Usage::fromJson(const Json::Value &value)
{
    Usage usage;
    usage.queriesUsed = recordInteger(value, "queriesUsed");
    usage.balanceMicro = roundedInteger(value, "balanceMicro");
    // recordInteger() has already thrown for anything but an object, so find() works on an object
    // here. A lowBalance of 1 or "true" reads as false instead of failing the whole reply.
    const auto it = value.find("lowBalance");
    usage.lowBalance = it != value.end() && it->is_boolean() && it->get<bool>();
    return usage;
}

Usage Usage::decode(const QByteArray &body)
{
    return fromJson(Json::parse(body));
}

Json::Value Usage::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["queriesUsed"] = queriesUsed;
    obj["balanceMicro"] = balanceMicro;
    obj["lowBalance"] = lowBalance;
    return obj;
}

Usage decodeUsage(const QByteArray &body, const QDateTime &requestStarted)
{
    Usage usage = Usage::decode(body);
    // Stamped with the start of the request, not the arrival of the reply, so a slow answer to an
    // earlier request cannot replace the answer to a later one.
    OruBalance::applyOnMain(usage.lowBalance, requestStarted);
    return usage;
}

// ---------------------------------------------------------------- ReportRequest

Json::Value ReportRequest::toJson() const
{
    Json::Value obj = Json::Value::object();
    if (messageId)
        obj["messageId"] = Json::fromQString(*messageId);
    if (key)
        obj["key"] = Json::fromQString(*key);
    obj["reason"] = Json::fromQString(reason);
    if (note)
        obj["note"] = Json::fromQString(*note);
    // A content with neither member set is dropped here, and fromJson() drops an empty object as
    // well, so it comes back as unset after a round trip.
    if (content && !content->isEmpty()) {
        Json::Value c = Json::Value::object();
        if (content->text)
            c["text"] = Json::fromQString(*content->text);
        if (content->image)
            c["image"] = Json::fromQString(*content->image);
        obj["content"] = std::move(c);
    }
    return obj;
}

ReportRequest ReportRequest::fromJson(const Json::Value &value)
{
    ReportRequest report;
    report.messageId = Json::optString(value, "messageId");
    report.key = Json::optString(value, "key");
    report.reason = Json::reqString(value, "reason");
    report.note = Json::optString(value, "note");
    if (auto c = Json::optObject(value, "content")) {
        Content content;
        content.text = Json::nested("content", [&] { return Json::optString(*c, "text"); });
        content.image = Json::nested("content", [&] { return Json::optString(*c, "image"); });
        if (!content.isEmpty())
            report.content = content;
    }
    return report;
}

} // namespace OruAPI

// ---------------------------------------------------------------- AnyEncodable

Json::Value AnyEncodable::object(const std::vector<std::pair<std::string, AnyEncodable>> &members)
{
    Json::Value obj = Json::Value::object();
    // A key that occurs twice keeps its later value, because the second assignment overwrites the
    // first.
    for (const auto &[key, value] : members)
        obj[key] = value.toJson();
    return obj;
}

// ---------------------------------------------------------------- helpers

QString clipUTF16(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    if (limit <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype taken = 0;
    while (true) {
        // Boundaries are UTF-16 positions, and -1 marks the end. With "ab" followed by a two-unit
        // emoji and a limit of 3, they are 1, 2 and 4; 4 exceeds the limit, so "ab" is returned
        // and no surrogate pair is split.
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next > limit)
            break;
        taken = next;
    }
    return text.left(taken);
}

QString imageMIMEType(const QByteArray &bytes)
{
    return ImageType::mimeType(bytes);
}
