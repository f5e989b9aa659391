/*
 * Decodes UTF-8 by hand, one character at a time, so that a file name can be tested or displayed
 * without losing its bad bytes. Both public functions walk the bytes with the same helper, whose 0
 * answer stops the test but makes the display escape a single byte.
 */
#include "oru/Platform/FileNameText.h"

namespace FileNameText {

namespace {

// The length of the valid UTF-8 character that starts at `at`, or 0 when the
// bytes there do not make one (overlong forms, surrogates and values beyond
// U+10FFFF included).
qsizetype characterLength(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
        smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
        smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
        smallest = 0x10000;
    } else {
        return 0;
    }
    // A character cut off by the end of the name is refused before its missing bytes are read.
    if (at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3, then (3 << 6) | 0x29 gives
        // 0xE9.
        value = (value << 6) | (next & 0x3F);
    }
    // The smallest value catches overlong forms: C0 AF decodes to 0x2F, below 0x80, and is
    // refused.
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

void appendEscaped(QString &out, unsigned char byte)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += QLatin1String("\\x");
    out += QLatin1Char(kDigits[byte >> 4]);
    out += QLatin1Char(kDigits[byte & 0x0F]);
}

} // namespace

bool isText(const QByteArray &nativeName)
{
    for (qsizetype at = 0; at < nativeName.size();) {
        const qsizetype length = characterLength(nativeName, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

QString shown(const QByteArray &nativeName)
{
    QString out;
    out.reserve(nativeName.size());
    qsizetype at = 0;
    while (at < nativeName.size()) {
        const unsigned char byte = static_cast<unsigned char>(nativeName.at(at));
        const qsizetype length = characterLength(nativeName, at);
        // Only one byte is skipped after a failure, so the next may start a valid character: E2 82
        // 41 becomes \xE2\x82A.
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            appendEscaped(out, byte);
            ++at;
            continue;
        }
        out += QString::fromUtf8(nativeName.constData() + at, length);
        at += length;
    }
    return out;
}

} // namespace FileNameText
