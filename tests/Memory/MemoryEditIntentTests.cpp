// Reading whether a person's words ask to change what Memory holds: the word
// tables, the tokenizer, the clause splitter and the rule with its negations
// before and none words after an edit word.
#include "oru/Memory/Turns/MemoryEditIntent.h"

#include <gtest/gtest.h>

namespace MemoryEditIntentTests {

namespace {

TEST(MemoryEditWordsTest, TablesHoldTheirWordsOnce)
{
    EXPECT_EQ(MemoryEditWords::editVerbs().size(), 77);
    EXPECT_EQ(MemoryEditWords::phrasalEdits().size(), 10);
    EXPECT_EQ(MemoryEditWords::negations().size(), 17);
    EXPECT_EQ(MemoryEditWords::noneWords().size(), 4);
    // "no" both negates before and cancels after.
    EXPECT_TRUE(MemoryEditWords::negations().contains(QStringLiteral("no")));
    EXPECT_TRUE(MemoryEditWords::noneWords().contains(QStringLiteral("no")));
    // Table words are lower case with the plain apostrophe.
    for (const QString &word : MemoryEditWords::negations()) {
        EXPECT_EQ(word, word.toLower());
        EXPECT_FALSE(word.contains(QChar(0x2019)));
    }
}

TEST(MemoryEditWordsTest, TokenizerKeepsLettersNumbersAndApostrophes)
{
    struct Row
    {
        QString text;
        QStringList words;
    };
    const Row rows[] = {
        {QString::fromUtf8("Don\u2019t remove the dentist\u2019s 2nd e-mail"),
         {"don't", "remove", "the", "dentist's", "2nd", "e", "mail"}},
        {QString::fromUtf8("\u2019tis"), {"'tis"}},
        {QStringLiteral("REMOVE It"), {"remove", "it"}},
        {QString::fromUtf8("caf\u00E9 \u2167 \u00BD"), {QString::fromUtf8("caf\u00E9"), QString::fromUtf8("\u2177"), QString::fromUtf8("\u00BD")}},
        // A combining mark is no word character: it cuts the word.
        {QString::fromUtf8("cafe\u0301s"), {"cafe", "s"}},
        {QStringLiteral("  -- "), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(MemoryEditWords::words(row.text), row.words);
    }
}

TEST(MemoryEditWordsTest, ClausesEndAtSentenceBreaksOnly)
{
    EXPECT_EQ(MemoryEditWords::clauses(QString::fromUtf8("No, remove it: now. Then\u2026 stop; ok!\nfine\r?")),
              (QList<QStringList>{{"no", "remove", "it", "now"}, {"then"}, {"stop"}, {"ok"}, {"fine"}}));
}

TEST(MemoryEditWordsTest, EmptyPiecesAreDroppedButWordlessPiecesStay)
{
    EXPECT_TRUE(MemoryEditWords::clauses(QString()).isEmpty());
    EXPECT_TRUE(MemoryEditWords::clauses(QStringLiteral("..!?\n")).isEmpty());
    EXPECT_EQ(MemoryEditWords::clauses(QStringLiteral("   ")), QList<QStringList>{QStringList()});
    EXPECT_EQ(MemoryEditWords::clauses(QStringLiteral("--.a")), (QList<QStringList>{QStringList(), {"a"}}));
}

TEST(MemoryEditWordsTest, IntentRuleReadsEditWordsAndTheirNegations)
{
    struct Row
    {
        const char *text;
        bool asks;
    };
    const Row rows[] = {
        {"remove the dentist from my list", true},
        {"don't remove it", false},
        {"Don\u2019t remove it", false},
        {"No, remove it", false},
        {"Don't worry. Remove it.", true},
        {"remove nothing", false},
        {"Remove nothing", false},
        {"nothing to remove", true},
        {"Keep it rather than delete it", false},
        {"Keep it instead of deleting it", false},
        {"I'd rather delete it than keep it", true},
        // The pair's first word may stand just before the four-word window.
        {"rather than my old dentist delete", false},
        {"rather than my old dentist list delete", true},
        {"don't you ever ever ever remove it", true},
        {"don't you ever ever remove it", false},
        {"take the dentist off my list", true},
        {"take it", false},
        {"take a look at my list of notes and then maybe one day off", false},
        {"take one two three four out", true},
        {"take one two three four five out", false},
        {"start a new list", true},
        {"start again", false},
        {"Done!", true},
        {"remove.", true},
        {"stop deleting my notes", false},
        {"without changing anything", false},
        {"REMOVE IT", true},
        {"Please delete the old packing list.", true},
        {"Don't delete anything yet.", false},
        {"Take the milk off my list", true},
        {"get rid of the milk", true},
        {"never get rid of the milk", false},
        {"delete none of it", false},
        {"delete it and then none", false},
        {"delete it and then maybe none", true},
        // An edit word cancelled once does not stop the scan.
        {"don't delete the list, just clear the milk", true},
        // A window never reaches into the next clause.
        {"remove. nothing", true},
        {"Bitte l\u00F6sche die Liste", false},
        {"", false},
        {"   ", false},
        {"...", false},
    };
    for (const Row &row : rows) {
        const QString text = QString::fromUtf8(row.text);
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MemoryEditWords::asksForEdit(text), row.asks);
    }
}

} // namespace

}  // namespace MemoryEditIntentTests
