// Where the sentences of a streaming answer may end: only where nothing
// still arriving (a marker, a link, code, a list marker, a sources section)
// could change what was said.
#include "oru/Speech/Voice/SpokenSentences.h"

#include <gtest/gtest.h>

#include <QString>

namespace SpokenSentencesTests {

namespace {

using Voice::SpokenSentences::ends;

struct Case
{
    QString text;
    QList<qsizetype> ends;
    bool midLine = false;
};

} // namespace

TEST(SpokenSentences, EndsFallAfterSentenceMarksAndLineBreaks)
{
    const Case cases[] = {
        {u"First sentence. Second"_qs, {15}},
        {u"Hello\nWorld"_qs, {6}},
        {u"3.5 litres"_qs, {}},
        {u"e.g. this"_qs, {4}},
        {u"Hi. Yes. "_qs, {3, 8}},
        {u"Really?! Yes\u2026 no"_qs, {8, 13}},
        {u"Hi.\r\nThere"_qs, {3, 5}},
        {u"Hi.\rThere"_qs, {3, 4}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ends(c.text, c.midLine), c.ends) << c.text.toStdString();
}

TEST(SpokenSentences, NothingStillArrivingIsCut)
{
    const Case cases[] = {
        // An open marker cuts every later end; once it closes they appear.
        {u"Done. See [1"_qs, {5}},
        {u"Done. See [1] and more. Next"_qs, {5, 23}},
        // A growing list marker or an open citation line is held whole.
        {u"1. "_qs, {}},
        {u"Intro.\n1. "_qs, {6, 7}},
        {u"Intro.\n- [2"_qs, {6, 7}},
        // A line led by a citation holds its inside but not its line break.
        {u"Intro.\n[3] Cited. Line.\nNext."_qs, {6, 7, 24}},
        // An unmatched backtick on the growing line holds the rest of it.
        {u"Run `code. More"_qs, {}},
        {u"Run `code`. More"_qs, {11}},
        // A link still arriving.
        {u"See [the guide](https://exa. Next"_qs, {}},
        {u"See [the guide](https://example.com). Next"_qs, {37}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ends(c.text, c.midLine), c.ends) << c.text.toStdString();
}

TEST(SpokenSentences, CodeBlocksAndSourcesGiveNoEnds)
{
    const Case cases[] = {
        {u"Answer. More.\n\nSources:\n[1] x"_qs, {7, 13, 14, 15}},
        {u"```\ncode. more\n```\nAfter. Next"_qs, {25}},
        {u"<<<ORUMEMORY T>>>\nA. B.\n<<<RUDUZEREDIZO>>>\nC. D"_qs, {43, 45}},
        // Code as the chat draws it: an indented block (with the blank line
        // after it) gives no ends.
        {u"See:\n\n    a. b. c\n\nDone. Next"_qs, {5, 6, 24}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ends(c.text, c.midLine), c.ends) << c.text.toStdString();
}

TEST(SpokenSentences, AMidLineStartIsNoListCitationOrSourcesLine)
{
    EXPECT_EQ(ends(u"[3] x. More"_qs, false), QList<qsizetype>{});
    EXPECT_EQ(ends(u"[3] x. More"_qs, true), QList<qsizetype>{6});
    EXPECT_EQ(ends(u"1. "_qs, true), QList<qsizetype>{2});
    EXPECT_EQ(ends(u"1. "_qs, false), QList<qsizetype>{});
}

TEST(SpokenSentences, HoldsMergeWhenTheyMeet)
{
    using Voice::SpokenSentences::Hold;
    const QList<Hold> held = Voice::SpokenSentences::holds(u"[1] a.\n[2] b.\n- [3"_qs, 10, true, false);
    EXPECT_EQ(held, (QList<Hold>{{10, 16}, {17, 23}, {24, 28}}));
}

} // namespace SpokenSentencesTests
