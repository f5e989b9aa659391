#pragma once
// Small pieces shared by the codings of the errand record and its parts:
// optional fields are written only when present, UUIDs in upper case, dates
// with whole seconds.
#include "oru/Platform/Json.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace TaskRecordJson {

template<typename Value, typename Encode>
void putOptional(Json::Value &object, const char *key, const std::optional<Value> &value, Encode &&encode)
{
    if (value)
        object[key] = encode(*value);
}

inline Json::Value text(const QString &value) { return Json::fromQString(value); }
inline Json::Value integer(qint64 value) { return value; }
inline Json::Value boolean(bool value) { return value; }
inline Json::Value date(const QDateTime &value) { return Json::dateValue(value, Json::DateFormat::Seconds); }
Json::Value uuid(const QUuid &value);

// Dates must carry whole seconds; a fraction of a second fails the read.
inline QDateTime reqDate(const Json::Value &object, std::string_view key) { return Json::reqDate(object, key, false); }
inline std::optional<QDateTime> optDate(const Json::Value &object, std::string_view key)
{
    return Json::optDate(object, key, false);
}
QUuid reqUuid(const Json::Value &object, std::string_view key);
std::optional<QUuid> optUuid(const Json::Value &object, std::string_view key);

// Whole numbers: integers, and floats without a fraction inside the signed
// 64-bit range (another writer may put 3.0 for 3). Booleans and fractions fail.
qint64 reqWhole(const Json::Value &object, std::string_view key);
std::optional<qint64> optWhole(const Json::Value &object, std::string_view key);
// The same for a bare value; nullopt for anything that is not a whole number.
std::optional<qint64> wholeNumber(const Json::Value &value);

// Throws Json::TypeError unless `value` is an object.
void requireObject(const Json::Value &value);

} // namespace TaskRecordJson
