#pragma once
// Lists of records in JSON, read item by item with the record's own fromJson.
#include "oru/Platform/Json.h"

#include <QList>

#include <string_view>

namespace Json {

// Each item of `array` read with T::fromJson; an error names the item as
// key[index], so a bad entry deep in a list says where it is.
template<typename T>
QList<T> recordsOf(const Value &array, std::string_view key)
{
    QList<T> out;
    std::size_t index = 0;
    for (const Value &item : array) {
        out.append(nested(key, [&] { return nested(index, [&] { return T::fromJson(item); }); }));
        ++index;
    }
    return out;
}

} // namespace Json
