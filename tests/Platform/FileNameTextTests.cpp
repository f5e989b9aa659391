// File names whose bytes are not UTF-8: which ones count as text, and how a
// sentence shows them.
#include "oru/Platform/FileNameText.h"

#include <gtest/gtest.h>

namespace FileNameTextTests {

TEST(FileNameText, ShowsBadBytesAndControlsEscapedAndEverythingElseAsItIs)
{
    struct Case
    {
        const char *label;
        QByteArray name;
        bool isText;
        QString shown;
    };
    const Case cases[] = {
        {"plain", "notes.md", true, QStringLiteral("notes.md")},
        {"empty", "", true, QString()},
        {"accents and emoji", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80.txt", true, QStringLiteral("\u00E9t\u00E9 \U0001F600.txt")},
        {"a lone high byte", "a\xFF" "b.md", false, QStringLiteral("a\\xFFb.md")},
        {"Latin-1 accent", "caf\xE9.txt", false, QStringLiteral("caf\\xE9.txt")},
        {"overlong slash", "\xC0\xAF", false, QStringLiteral("\\xC0\\xAF")},
        {"surrogate", "\xED\xA0\x80", false, QStringLiteral("\\xED\\xA0\\x80")},
        {"beyond Unicode", "\xF4\x90\x80\x80", false, QStringLiteral("\\xF4\\x90\\x80\\x80")},
        {"cut at the end", "x\xE2\x82", false, QStringLiteral("x\\xE2\\x82")},
        {"good after bad", "\xFF\xC3\xA9", false, QStringLiteral("\\xFF\u00E9")},
        // Valid text, but a line break or a delete would garble the sentence.
        {"controls", "a\nb\x7F" "c\td", true, QStringLiteral("a\\x0Ab\\x7Fc\\x09d")},
        {"backslash stays", "a\\b", true, QStringLiteral("a\\b")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FileNameText::isText(c.name), c.isText);
        EXPECT_EQ(FileNameText::shown(c.name), c.shown);
    }
}

}  // namespace FileNameTextTests
