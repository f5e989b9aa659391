// Which texts count as an identifier's hyphenated form: exactly 8-4-4-4-12
// hexadecimal digits, either case, and nothing around them.
#include "oru/Platform/UuidText.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace UuidTextTests {

// Puts each text to both functions, which must agree: parseHyphenated() has a value exactly when
// isHyphenated() is true.
TEST(UuidText, OnlyTheExactHyphenatedFormCounts)
{
    struct Case
    {
        const char *label;
        QString text;
        bool hyphenated;
    };
    // Near misses guard against looser checks. "hyphen moved" keeps 32 digits and 36 characters
    // but groups them 7-5-4-4-12. A line break in place of the last digit also keeps the length.
    // The full-width and Arabic sevens are digits to Unicode but not hexadecimal digits.
    const Case cases[] = {
        {"upper case", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), true},
        {"lower case", QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427"), true},
        {"mixed case", QStringLiteral("1b4E28bA-2Fa1-11d2-883F-0016d3CCa427"), true},
        {"nil", QStringLiteral("00000000-0000-0000-0000-000000000000"), true},
        {"empty", QString(), false},
        {"braced", QStringLiteral("{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}"), false},
        {"no hyphens", QStringLiteral("1B4E28BA2FA111D2883F0016D3CCA427"), false},
        {"hyphen moved", QStringLiteral("1B4E28B-A2FA1-11D2-883F-0016D3CCA427"), false},
        {"one digit short", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA42"), false},
        {"one digit more", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA4271"), false},
        {"not hexadecimal", QStringLiteral("1B4E28BG-2FA1-11D2-883F-0016D3CCA427"), false},
        {"line break for the last digit", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA42\n"), false},
        // A pattern ending in "$" let a final line break through.
        {"line break after", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427\n"), false},
        {"space before", QStringLiteral(" 1B4E28BA-2FA1-11D2-883F-0016D3CCA427"), false},
        {"full-width digit", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA42\uFF17"), false},
        {"Arabic digit", QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA42\u0667"), false},
        {"minus sign for hyphen", QStringLiteral("1B4E28BA\u22122FA1-11D2-883F-0016D3CCA427"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UuidText::isHyphenated(c.text), c.hyphenated);
        // The nil text must yield a value, so a null QUuid cannot serve as the sign of failure;
        // the empty optional does that.
        EXPECT_EQ(UuidText::parseHyphenated(c.text).has_value(), c.hyphenated);
    }
}

TEST(UuidText, WhatQtWritesCounts)
{
    // Random identifiers vary the digits from run to run, so these checks rest on the form alone.
    for (int i = 0; i < 20; ++i) {
        const QUuid id = QUuid::createUuid();
        EXPECT_TRUE(UuidText::isHyphenated(id.toString(QUuid::WithoutBraces)));
        EXPECT_TRUE(UuidText::isHyphenated(id.toString(QUuid::WithoutBraces).toUpper()));
        EXPECT_FALSE(UuidText::isHyphenated(id.toString(QUuid::WithBraces)));
        // Id128 writes the 32 digits without hyphens or braces.
        EXPECT_FALSE(UuidText::isHyphenated(id.toString(QUuid::Id128)));
        // Letter case is not part of the value: upper-case text has to give back the same
        // identifier.
        EXPECT_EQ(UuidText::parseHyphenated(id.toString(QUuid::WithoutBraces).toUpper()), id);
    }
}

}  // namespace UuidTextTests
