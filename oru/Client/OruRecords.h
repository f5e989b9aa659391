#pragma once
// The small records the chat and account calls put on the wire or read from
// it, and the helpers that fill them: clipping a text to a number of UTF-16
// units, recognising a picture's type from its first bytes, and a wrapper that
// lets one JSON object hold values of different types.
//
// Optional fields that are absent are left out of an encoded object; no key is
// ever written without a value. Decoding failures throw Json::TypeError /
// Json::ParseError.
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace OruAPI {

// One message of the chat request's "messages" list.
struct OutMessage
{
    QString role;
    QString text;
    QByteArrayList imageJPEGs; // JPEG pictures, in order

    // {"role", "content"}: "content" is the text as a JSON string without
    // pictures, else [text part, one image_url part per JPEG].
    Json::Value toJson() const;
    bool operator==(const OutMessage &) const = default;
};

// The reply of POST "/v1/chat".
struct ChatStart
{
    QString messageId;
    QString tier;
    bool searched = false;

    // All three keys required with their types.
    static ChatStart fromJson(const Json::Value &value);
    static ChatStart decode(const QByteArray &body); // parse + fromJson
    Json::Value toJson() const;
    bool operator==(const ChatStart &) const = default;
};

// The reply of GET "/v1/me" (and of a successful account move).
struct Usage
{
    qint64 queriesUsed = 0;   // "queriesUsed": exact integer, required
    qint64 balanceMicro = 0;  // "balanceMicro": number rounded half away from zero, required
    bool lowBalance = false;  // "lowBalance": false when missing or not a boolean

    // A "balanceMicro" that is not finite or lies outside the 64-bit range
    // fails to decode like any other invalid value.
    static Usage fromJson(const Json::Value &value);
    static Usage decode(const QByteArray &body); // parse + fromJson
    Json::Value toJson() const;
    bool operator==(const Usage &) const = default;
};

// The body of POST "/v1/report".
struct ReportRequest
{
    static constexpr const char *kReasons[] = {"sexual", "minors", "hateful", "dangerous", "other"};

    struct Content
    {
        std::optional<QString> text;
        std::optional<QString> image; // a picture as a data URL
        bool isEmpty() const { return !text && !image; }
        bool operator==(const Content &) const = default;
    };

    std::optional<QString> messageId;
    std::optional<QString> key;   // when there is no message id
    QString reason;               // one of kReasons
    std::optional<QString> note;
    std::optional<Content> content; // left out when it holds neither text nor image

    Json::Value toJson() const;
    static ReportRequest fromJson(const Json::Value &value);
    bool operator==(const ReportRequest &) const = default;
};

// GET "/v1/me" reply body and the moment its request was started: decodes the
// usage (throws on failure, and then nothing else happens); on success queues
// OruBalance::apply(usage.lowBalance, requestStarted) on the main thread
// without waiting for it, and returns the usage.
Usage decodeUsage(const QByteArray &body, const QDateTime &requestStarted);

} // namespace OruAPI

// One value of any encodable type, written exactly as the value would be on
// its own. The value type of string-keyed JSON objects whose values differ in
// type (the chat request body).
//
//   std::vector<std::pair<std::string, AnyEncodable>> body{{"stream", true}, {"messages", msgs}};
//   QByteArray json = Json::write(AnyEncodable::object(body));
class AnyEncodable
{
public:
    using Encode = std::function<Json::Value()>;

    AnyEncodable() : m_encode([] { return Json::Value(); }) {}
    explicit AnyEncodable(Encode encode) : m_encode(std::move(encode)) {}
    // Records with toJson(), JSON values and anything nlohmann can convert.
    template<class T>
        requires requires(const T &t) { t.toJson(); }
    AnyEncodable(T value) : m_encode([v = std::move(value)] { return Json::Value(v.toJson()); })
    {
    }
    AnyEncodable(Json::Value value) : m_encode([v = std::move(value)] { return v; }) {}
    AnyEncodable(const QString &text) : AnyEncodable(Json::fromQString(text)) {}
    AnyEncodable(const char *text) : AnyEncodable(Json::Value(text)) {}
    AnyEncodable(bool value) : AnyEncodable(Json::Value(value)) {}
    AnyEncodable(int value) : AnyEncodable(Json::Value(value)) {}
    AnyEncodable(qint64 value) : AnyEncodable(Json::Value(value)) {}
    AnyEncodable(double value) : AnyEncodable(Json::Value(value)) {}

    Json::Value toJson() const { return m_encode(); }

    // An object of the members, in the given order.
    static Json::Value object(const std::vector<std::pair<std::string, AnyEncodable>> &members);

private:
    Encode m_encode;
};

// The text unchanged when its UTF-16 length is at most limit, else the longest
// run of whole characters (grapheme clusters) from the start that fits.
QString clipUTF16(const QString &text, qsizetype limit);

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the first bytes;
// "image/png" for anything else, empty data included.
QString imageMIMEType(const QByteArray &bytes);
