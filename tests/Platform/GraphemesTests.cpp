#include "oru/Platform/Graphemes.h"

#include <QList>

#include <gtest/gtest.h>

namespace GraphemesTests {

TEST(Graphemes, CountAndCutKeepCharactersWhole)
{
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"); // man ZWJ woman ZWJ girl
    const QString decomposed = QStringLiteral("e\u0301");                                                                 // e + combining acute
    struct Case
    {
        const char *name;
        QString text;
        qsizetype characters;
        qsizetype limit;
        QString prefix;
    };
    const QList<Case> cases{
        {"empty", QString(), 0, 3, QString()},
        {"plain", QStringLiteral("abcdef"), 6, 3, QStringLiteral("abc")},
        {"limit zero", QStringLiteral("abc"), 3, 0, QString()},
        {"negative limit", QStringLiteral("abc"), 3, -1, QString()},
        {"limit beyond the text", QStringLiteral("abc"), 3, 10, QStringLiteral("abc")},
        {"joined emoji count once", family + QStringLiteral("x"), 2, 1, family},
        {"accent stays with its letter", decomposed + decomposed, 2, 1, decomposed},
        {"short in characters, long in units", family + family, 2, 2, family + family},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Graphemes::count(c.text), c.characters);
        EXPECT_EQ(Graphemes::prefix(c.text, c.limit), c.prefix);
    }
}

}  // namespace GraphemesTests
