/*
 * A strict shape test stands in front of Qt's more lenient UUID parser, so only text that passes
 * it is converted.
 */
#include "oru/Platform/UuidText.h"

#include "oru/Platform/AsciiChars.h"

namespace UuidText {

bool isHyphenated(QStringView text)
{
    constexpr qsizetype kLength = 36;
    // Must precede the loop, which reads indexes 0 to 35 without a bounds check.
    if (text.size() != kLength)
        return false;
    for (qsizetype i = 0; i < kLength; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return false;
        } else if (!Ascii::isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

std::optional<QUuid> parseHyphenated(QStringView text)
{
    if (!isHyphenated(text))
        return std::nullopt;
    return QUuid::fromString(text);
}

} // namespace UuidText
