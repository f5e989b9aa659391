// What a voice reads of speakable text: code, rules, table rows, bullets and
// marks dropped, and long texts cut into parts for one speech request each.
#include "oru/Speech/Voice/StreamedSpeechText.h"

#include <gtest/gtest.h>

#include <QString>

namespace StreamedSpeechTextTests {

namespace {

using Voice::StreamedSpeechText;

// Sentences of `words` words of `letters` letters each, each ending with a
// full stop.
QString sentences(int count, int words, int letters)
{
    // With 5 words of 7 letters, a sentence is 35 letters, 4 spaces and a full stop, 40 units; 19
    // of them joined by spaces give 19 * 40 + 18 = 778.
    QStringList out;
    for (int s = 0; s < count; ++s) {
        QStringList sentence;
        for (int w = 0; w < words; ++w)
            sentence.append(QString(letters, QChar(u'a' + (s + w) % 26)));
        out.append(sentence.join(u' ') + u'.');
    }
    return out.join(u' ');
}

} // namespace

TEST(StreamedSpeechText, MarkdownIsReadPlain)
{
    struct Case
    {
        QString text;
        QString plain;
    };
    // Look-alikes must survive: a numbered step keeps its number, and a bar between words is no
    // table row, while a line that starts and ends with a bar is dropped. Line breaks, including
    // U+2028 and U+2029, come out as single spaces.
    const Case cases[] = {
        {u"- item one\n* item two"_qs, u"item one item two"_qs},
        {u"1. step"_qs, u"1. step"_qs},
        {u"## Title"_qs, u"Title"_qs},
        {u"**bold** and _em_"_qs, u"bold and em"_qs},
        {u"a | b"_qs, u"a | b"_qs},
        {u"above\n---\n* * *\n___ \n| x | y |\nbelow"_qs, u"above below"_qs},
        {u"> quoted `code`  here\t~x~"_qs, u"quoted code here x"_qs},
        {u"before\n```one-line```\nafter"_qs, u"before after"_qs},
        {u"  \r\n a\u2028b\u2029c  "_qs, u"a b c"_qs},
    };
    for (const Case &c : cases) {
        // The object carries its fence state from call to call, so each case gets a new one; the
        // check on insideFence shows that a fence opened and closed on one line leaves nothing
        // open.
        StreamedSpeechText text;
        EXPECT_EQ(text.plainText(c.text), c.plain) << c.text.toStdString();
        EXPECT_FALSE(text.insideFence) << c.text.toStdString();
    }
}

TEST(StreamedSpeechText, AFenceOpenInOneChunkDropsTheNextChunksUntilItCloses)
{
    StreamedSpeechText text;
    EXPECT_EQ(text.plainText(u"Look:\n```python\nx = 1"_qs), u"Look:"_qs);
    EXPECT_TRUE(text.insideFence);
    // This chunk has no opening fence of its own; "y = 2" is dropped only because the call before
    // left insideFence set.
    EXPECT_EQ(text.plainText(u"y = 2\n```\nDone."_qs), u"Done."_qs);
    EXPECT_FALSE(text.insideFence);
    // The run of six tildes does not end the block here: the line after it is still dropped and
    // the flag stays set.
    EXPECT_EQ(text.plainText(u"~~~~\nz\n~~~~~~\nstill code"_qs), QString());
    EXPECT_TRUE(text.insideFence);
}

TEST(StreamedSpeechText, ShortTextsAreOnePartAndLongOnesAreCutAtSentences)
{
    // 800 units stay one part although the limit passed is 250; the 801 units below are cut. The
    // limit therefore matters only for texts above 800.
    const QString short800 = QString(799, u'a') + u'\n';
    EXPECT_EQ(StreamedSpeechText::chunks(short800, 250), QStringList{QString(799, u'a')});
    EXPECT_EQ(StreamedSpeechText::chunks(u"one\ntwo"_qs, 250), QStringList{u"one two"_qs});
    EXPECT_TRUE(StreamedSpeechText::chunks(u" \n "_qs, 250).isEmpty());

    // 801 units in sentences of about 40 units each.
    QString text = sentences(19, 5, 7);
    text.append(QString(801 - text.size() - 1, u'z') + u'.');
    ASSERT_EQ(text.size(), 801);
    const QStringList parts = StreamedSpeechText::chunks(text, 250);
    ASSERT_GT(parts.size(), 1);
    // The last part may be short, as it takes what is left; the others must fill at least half the
    // limit. Six 40-unit sentences with their spaces take 245 units, so cuts at sentence ends can
    // meet both bounds.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        EXPECT_LE(parts[i].size(), 250) << i;
        if (i + 1 < parts.size()) {
            EXPECT_GE(parts[i].size(), 125) << i;
        }
        EXPECT_TRUE(parts[i].endsWith(u'.')) << parts[i].toStdString();
    }
    // A cut swallows the space it falls on, so both sides are compared without spaces: no letter
    // or full stop may be lost, doubled or moved.
    QString rejoined = parts.join(u' ');
    EXPECT_EQ(rejoined.remove(u' '), QString(text).remove(u' '));
}

TEST(StreamedSpeechText, WordsLongerThanTheLimitAreCutBetweenCharacters)
{
    EXPECT_EQ(StreamedSpeechText::wrapWords(u"abcdefghij"_qs, 4), (QStringList{u"abcd"_qs, u"efgh"_qs, u"ij"_qs}));
    EXPECT_EQ(StreamedSpeechText::wrapWords(u"ab cd ef gh"_qs, 5), (QStringList{u"ab cd"_qs, u"ef gh"_qs}));
    // The tail of a cut word is still open to the next word: "g" and "z" share a part of exactly 3
    // units.
    EXPECT_EQ(StreamedSpeechText::wrapWords(u"xy abcdefg z"_qs, 3), (QStringList{u"xy"_qs, u"abc"_qs, u"def"_qs, u"g z"_qs}));
    // A character longer than the limit stands alone.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // The family is one visible character of 8 units, three surrogate pairs and two joiners, so a
    // cut at 3 would split it.
    EXPECT_EQ(StreamedSpeechText::wrapWords(family + family + u" a"_qs, 3), (QStringList{family, family, u"a"_qs}));
    EXPECT_TRUE(StreamedSpeechText::wrapWords(QString(), 3).isEmpty());
}

TEST(StreamedSpeechText, PartsWithoutLettersOrDigitsAreDropped)
{
    StreamedSpeechText text;
    EXPECT_TRUE(text.parts(u"... !!! ---"_qs).isEmpty());
    EXPECT_EQ(text.parts(u"**Hi** there"_qs), QStringList{u"Hi there"_qs});
}

TEST(StreamedSpeechText, PlainLinesKeepLineBreaks)
{
    struct Case
    {
        QString text;
        QString lines;
    };
    // Unlike plainText, this keeps the bullet's dash. Lines left with nothing vanish instead of
    // leaving a gap: the third text goes from eight lines to three.
    const Case cases[] = {
        {u"[1] (https://example.com)"_qs, QString()},
        {u"[1](https://example.com)"_qs, QString()},
        {u"# Plan [1]\n\n- buy *milk*\n|a|b|\n```\ncode\n```\n  see   https://x.example  now"_qs,
         u"Plan\n- buy milk\nsee now"_qs},
        {u"Keep.<<<ORUMEMORY T>>>\nsecret\n<<<RUDUZEREDIZO>>>\nGo."_qs, u"Keep.\nGo."_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(StreamedSpeechText::plainLines(c.text), c.lines) << c.text.toStdString();
}

} // namespace StreamedSpeechTextTests
