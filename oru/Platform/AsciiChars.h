#pragma once
// The ASCII character classes that hand-written checks of names, ids and
// markup share: the classes a regular expression's \d, \s and \w have without
// Unicode properties, so a check written by hand accepts exactly what such a
// pattern did. Other scripts' digits and spaces are not in them.
#include <QChar>

namespace Ascii {

constexpr bool isDigit(char16_t u)
{
    return u >= u'0' && u <= u'9';
}

constexpr bool isUpper(char16_t u)
{
    return u >= u'A' && u <= u'Z';
}

constexpr bool isLetter(char16_t u)
{
    return isUpper(u) || (u >= u'a' && u <= u'z');
}

constexpr bool isHexDigit(char16_t u)
{
    return isDigit(u) || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// A letter, a digit or an underscore.
constexpr bool isWordChar(char16_t u)
{
    return isLetter(u) || isDigit(u) || u == u'_';
}

// Space, tab, line feed, vertical tab, form feed and carriage return.
constexpr bool isSpace(char16_t u)
{
    return u == u' ' || (u >= u'\t' && u <= u'\r');
}

constexpr bool isDigit(QChar c) { return isDigit(c.unicode()); }
constexpr bool isUpper(QChar c) { return isUpper(c.unicode()); }
constexpr bool isLetter(QChar c) { return isLetter(c.unicode()); }
constexpr bool isHexDigit(QChar c) { return isHexDigit(c.unicode()); }
constexpr bool isWordChar(QChar c) { return isWordChar(c.unicode()); }
constexpr bool isSpace(QChar c) { return isSpace(c.unicode()); }

} // namespace Ascii
