/*
 * Checks how text is cut into search words: a table pairs each input with the exact list expected,
 * and a second test covers the composed form of the words and the quick check for it.
 */
#include "oru/Platform/SearchWords.h"

#include <gtest/gtest.h>

namespace SearchWordsTests {

TEST(SearchWordsTests, WordsAreLowerCasedRunsOfLettersAndNumbers)
{
    struct Case
    {
        const char *name;
        QString text;
        QStringList words;
    };
    // Lists are compared whole, so order and repeats count: "b a b" must give three words, not
    // two.
    const Case cases[] = {
        {"ascii", QStringLiteral("Hello, World 42!"), {"hello", "world", "42"}},
        {"repeats kept in order", QStringLiteral("b a b"), {"b", "a", "b"}},
        {"no words", QStringLiteral("?! … --"), {}},
        {"empty", QString(), {}},
        {"accents kept", QStringLiteral("Café Straße"), {QStringLiteral("café"), QStringLiteral("straße")}},
        // A combining mark is no letter: a decomposed accent ends the word.
        {"decomposed accent splits", QStringLiteral("cafe\u0301 x"), {"cafe", "x"}},
        {"final sigma", QStringLiteral("ΟΔΟΣ"), {QStringLiteral("οδος")}},
        {"dotted capital I", QStringLiteral("İ"), {"i"}},
        {"other scripts", QStringLiteral("Привет мир 東京"), {QStringLiteral("привет"), QStringLiteral("мир"),
                                                               QStringLiteral("東京")}},
        {"letters beyond the basic plane", QStringLiteral("a\U0001D400b"), {QStringLiteral("a\U0001D400b")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SearchWords::words(c.text), c.words);
    }
}

TEST(SearchWordsTests, ComposedWordsComeOutComposed)
{
    // Hangul jamo compose to one syllable; the word is handed out in NFC.
    const QString decomposed = QStringLiteral("\u1112\u1161\u11AB");
    // Three code points go in and one syllable comes out, so a word can be shorter than the text
    // it was cut from.
    EXPECT_EQ(SearchWords::words(decomposed), QStringList{QStringLiteral("\uD55C")});
    EXPECT_TRUE(SearchWords::surelyComposed(u"plain ascii"));
    // No single character stands for an e with two acute accents, so this text is in composed form
    // already. A false answer therefore means "not certain", not "decomposed".
    EXPECT_FALSE(SearchWords::surelyComposed(u"caf\u00e9\u0301"));
}

}  // namespace SearchWordsTests
