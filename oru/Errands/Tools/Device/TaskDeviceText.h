#pragma once
// Text trimming the device tools share for names and parts of places that
// come from a service: spaces (any Unicode space separator) and tabs go at
// both ends, line breaks stay, since a break inside a value is the
// service's own and is not ours to drop.
#include <QString>

namespace TaskDeviceText {

QString trimmedOfSpaces(const QString &text);

} // namespace TaskDeviceText
