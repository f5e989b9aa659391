// A long code block at the head of a text is converted over a stand-in for
// its body, and a streaming answer reads that body only once. Whatever the
// route, everything must come out exactly as the conversions over the text
// as written give it: tables of texts cut at many places (fences opened and
// closed, markers, citations and links in code, surrogate pairs split) are
// compared both ways.
#include "oru/Speech/Voice/SpokenProgressOps.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"
#include "oru/Speech/Voice/SpokenSentences.h"
#include "oru/Speech/Voice/SpokenText.h"
#include "oru/Speech/Voice/SpokenUnits.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Speech/Voice/SpokenVoice.h"
#include "tests/Speech/SpokenStreamReference.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>

namespace SpokenQuietCodeTests {

namespace {

namespace Quiet = Voice::QuietCode;
namespace Ops = Voice::SpokenProgressOps;
using SpokenStreamReference::Spoken;
using SpokenStreamReference::speakInPieces;
using SpokenStreamReference::speakInTwo;
using SpokenStreamReference::repeated;
using SpokenStreamReference::WrittenVoice;


// Code lines that hold what prose would lose: citations, links, addresses,
// brackets, backticks, a note-marker look-alike and letters beyond ASCII.
QString trickyBody(qsizetype size = 700)
{
    return repeated(u"int a[1] = f(b); // see [1], [2] and [docs](https://example.com/x) `t` <b> << \u00e9 \U0001D400\n", size);
}

QString symbolBody(qsizetype size = 700)
{
    // No letter or digit occurs here, so a block made of these lines has nothing speakable,
    // however long it is.
    return repeated(u"{}();  --> [ ] <> ...\n", size);
}

struct Text
{
    const char *name;
    QString text;
};

// The table the comparison tests share. It varies the things that decide where a block starts and
// ends: the kind and length of the fence, indentation, text after the fence, line endings, and
// blank lines before the closer. Entries where the fence does not open or close a block matter as
// much as the others, since a wrong guess there would turn prose into code or code into prose.
QList<Text> texts()
{
    const QString body = trickyBody();
    return {
        {"open block", u"```cpp\n"_qs + body + u"int last = 1; // [3"_qs},
        {"closed, then prose", u"```cpp\n"_qs + body + u"```\n\nThat is all [1]. More [link](http://a.b) here.\nAnd https://example.com/x too"_qs},
        {"closed, then sources", u"```\n"_qs + body + u"```\nDone.\n\nSources:\n[1] https://example.com\n[2] Title\n"_qs},
        {"tilde block, backticks inside", u"~~~\n"_qs + body + u"```\nstill code [1].\n"_qs + body + u"~~~\nAfter [2].\n"_qs},
        {"longer fence, shorter inside", u"````md\n"_qs + body + u"```\ninside [1].\n````\nOut [3].\n"_qs},
        {"indented closer", u"```\n"_qs + body + u"   ```\nOut [1]. Yes.\n"_qs},
        {"closer with trailing blanks", u"```\n"_qs + body + u"```  \t\nOut [1]. Yes.\n"_qs},
        {"four spaces: no closer", u"```\n"_qs + body + u"    ```\nStill [1].\n"_qs + body},
        {"tab before the fence", u"```\n"_qs + body + u"\t```\nStill [1].\n"_qs + body + u"```\nOut [2].\n"_qs},
        {"closer with info: no closer", u"```\n"_qs + body + u"``` x\nStill [1].\n"_qs + body + u"```\nOut.\n"_qs},
        {"indented opener", u"   ```js\n"_qs + body + u"```\nOut [1]. Next.\n"_qs},
        {"four-space opener", u"    ```js\n"_qs + body + u"```\nOut [1]. Next.\n"_qs},
        {"backtick in the info: no block", u"```a`b\n"_qs + body + u"```\nOut [1]. Next.\n"_qs},
        {"six-backtick opener", u"``````\n"_qs + body + u"``````\nOut [1]. Next.\n"_qs},
        {"note marker inside", u"```\n"_qs + body + u"<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\n"_qs + body + u"```\nOut. Next.\n"_qs},
        {"CR line ends", u"```\n"_qs + body + u"a\r\nb\rc\n"_qs + body + u"```\r\nOut [1].\r\nNext.\r\n"_qs},
        {"CR in the opener", u"```\r\n"_qs + body + u"```\r\nOut [1].\r\n"_qs},
        {"nothing speakable, open", u"```\n"_qs + symbolBody()},
        {"nothing speakable, closed", u"```\n"_qs + symbolBody() + u"```\n[1]\n"_qs},
        {"symbols, then words", u"```\n"_qs + symbolBody() + u"```\nWords here [1]. Yes.\n"_qs},
        {"blank lines at the end", u"```\n"_qs + body + u"\n   \n\t\n"_qs},
        {"blank lines before the closer", u"```\n"_qs + body + u"\n \n```\n\nOut.\n"_qs},
        {"surrogate pairs and a lone one",
         u"```\n"_qs + repeated(u"\U0001F600 \U0001D400 x\n", 600) + QString(QChar(0xD800)) + u"y\n```\n\U0001D400 [1]. \U0001F600\n"_qs},
        {"prose before the block", u"Here it is:\n```\n"_qs + body + u"```\nOut [1].\n"_qs},
        {"short block", u"```\nint a[1];\n```\nOut [1]. Next.\n"_qs},
    };
}

// The cuts a growing text is looked at: every `step` units, around the
// closing line and at the end.
QList<qsizetype> cuts(const QString &text, qsizetype step)
{
    QList<qsizetype> out;
    for (qsizetype at = 0; at < text.size(); at += step)
        out.append(at);
    // Around the last fence every unit is tried, because a closer that is only partly there must
    // not yet count as one. With the fence at 100 the cuts run from 98 to 105, and those at 101
    // and 102 split its three characters. A text without a fence gives -1, and the loop does not
    // run.
    const qsizetype lastFence = std::max(text.lastIndexOf(u"```"_qs), text.lastIndexOf(u"~~~"_qs));
    for (qsizetype d = -2; d <= 5 && lastFence >= 0; ++d) {
        if (lastFence + d > 0 && lastFence + d <= text.size())
            out.append(lastFence + d);
    }
    out.append(text.size());
    // Ascending order is a condition of the test that reads on with one scan, since each prefix
    // there must extend the one before it. Sorting also brings equal cuts together, which
    // std::unique needs in order to remove them.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Installs only the note store, because each test chooses its own voice to speak with. The
// teardown clears the voice too, so that the last one used does not stay installed for other
// tests.
class QuietCodeProgressTest : public ::testing::Test
{
protected:
    void SetUp() override { ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>()); }
    void TearDown() override
    {
        VoiceServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }
};

} // namespace

TEST(QuietCode, TheStandInIsTakenOnlyForALongBlockOnTheFirstLine)
{
    const QString body = trickyBody();
    struct Case
    {
        const char *name;
        QString text;
        bool midLine;
        bool found;
    };
    // The body is long enough in all cases but "short body", so each other refusal comes from its
    // own cause: the fence is not at a line start, is not on the first line, is not a valid
    // opener, or is followed at once by a note marker.
    const Case cases[] = {
        {"open block", u"```cpp\n"_qs + body, false, true},
        {"tilde block", u"~~~\n"_qs + body, false, true},
        {"continuing a line", u"```cpp\n"_qs + body, true, false},
        {"prose first", u"See:\n```\n"_qs + body, false, false},
        {"four spaces", u"    ```\n"_qs + body, false, false},
        {"backtick in the info", u"```a`b\n"_qs + body, false, false},
        {"two backticks", u"``\n"_qs + body, false, false},
        {"short body", u"```\nint a;\n```\n"_qs, false, false},
        {"marker at the top of the body", u"```\n<<<ORUMEMORY A>>>\n"_qs + body, false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Quiet::find(c.text, c.midLine).has_value(), c.found) << c.name;

    // The body is whole lines after the opener, up to the last line before
    // the closer that holds more than blanks.
    const QString text = u"```\n"_qs + body + u"\n  \n```\nOut.\n"_qs;
    const std::optional<Quiet::Body> found = Quiet::find(text, false);
    ASSERT_TRUE(found);
    // The three backticks and the line break take units 0 to 3, so the body begins at 4.
    EXPECT_EQ(found->from, 4);
    EXPECT_EQ(found->to, 4 + body.size());
    EXPECT_TRUE(found->speakable);
    // A body without letters or digits is still found; it is only marked as having nothing to
    // speak.
    EXPECT_FALSE(Quiet::find(u"```\n"_qs + symbolBody(), false)->speakable);
}

// A scan kept from one prefix to the next must end in the same state as a new scan that reads the
// prefix from its start. This is what allows a streaming answer to read its code block only once.
TEST(QuietCode, ReadingOnGivesWhatReadingAfreshGives)
{
    for (const Text &t : texts()) {
        // Declared outside the loop over the cuts so that it carries its state along; the fresh
        // scan inside the loop is the measure for it.
        Quiet::Scan scan;
        for (const qsizetype cut : cuts(t.text, 41)) {
            const QStringView prefix = QStringView(t.text).left(cut);
            const std::optional<Quiet::Body> resumed = scan.advance(prefix);
            Quiet::Scan fresh;
            EXPECT_EQ(resumed, fresh.advance(prefix)) << t.name << " at " << cut;
            // How far the scan has read is compared as well, since a difference there could stay
            // hidden in this result and show only after a later append.
            EXPECT_EQ(scan.read(), fresh.read()) << t.name << " at " << cut;
        }
    }
}

TEST(QuietCode, TheBodyCountsItsLettersAndLoneSurrogatesAsTheConversionsDo)
{
    for (const Text &t : texts()) {
        for (const qsizetype cut : cuts(t.text, 41)) {
            const QStringView prefix = QStringView(t.text).left(cut);
            Quiet::Scan scan;
            const std::optional<Quiet::Body> body = scan.advance(prefix);
            // Short prefixes and texts whose first line opens no block have no body to compare.
            if (!body)
                continue;
            const QStringView units = prefix.mid(body->from, body->length());
            // The marks are counted over repaired text, as in the conversions. Cuts can fall
            // between the halves of a surrogate pair, so a lone half may stand at the end of the
            // text as well as where the table puts one.
            EXPECT_EQ(body->marks, Voice::SpokenScan::speakableMarks(Voice::repairedUtf16(units))) << t.name << " at " << cut;
            EXPECT_EQ(body->speakable, Voice::hasSpeakableContent(units)) << t.name << " at " << cut;
            EXPECT_EQ(body->loneSurrogate, Voice::hasLoneSurrogate(units)) << t.name << " at " << cut;
        }
    }
}

TEST(QuietCode, SpeakableTextAgreesWithTheTextAsWritten)
{
    for (const Text &t : texts()) {
        for (const qsizetype cut : cuts(t.text, 97)) {
            const QString prefix = t.text.left(cut);
            // Mid-line, a fence at the start of the prefix opens no block, so the quick route has
            // to step aside and still give the same text.
            for (const bool midLine : {false, true}) {
                const QString quick = Voice::SpokenScan::speakableText(prefix, midLine);
                const QString written = Voice::SpokenScan::speakableTextAsWritten(prefix, midLine);
                // Compared as a plain truth value so that a failure prints the last 80 units of
                // each side instead of two whole texts.
                EXPECT_TRUE(quick == written) << t.name << " at " << cut << (midLine ? " mid-line" : "")
                                              << "\n quick: " << quick.right(80).toStdString()
                                              << "\n written: " << written.right(80).toStdString();
            }
        }
    }
}

TEST(QuietCode, SentenceEndsAgreeWithTheTextAsWritten)
{
    for (const Text &t : texts()) {
        for (const qsizetype cut : cuts(t.text, 97)) {
            const QStringView prefix = QStringView(t.text).left(cut);
            for (const bool midLine : {false, true}) {
                EXPECT_EQ(Voice::SpokenSentences::ends(prefix, midLine), Voice::SpokenSentences::endsAsWritten(prefix, midLine))
                    << t.name << " at " << cut << (midLine ? " mid-line" : "");
            }
        }
    }
}

TEST(QuietCode, ABodyKnownFromALongerTextServesItsStart)
{
    // What the scans read of the whole tail serves the sentence cut from it.
    for (const Text &t : texts()) {
        Quiet::Scan scan;
        // The whole text is read in one go here, and the body found is then applied to shorter
        // starts of the same text.
        const std::optional<Quiet::Body> body = scan.advance(t.text);
        if (!body || body->length() == 0)
            continue;
        // Cuts begin at the end of the body, because a shorter prefix would not contain all that
        // the body describes. From there on the closer and the prose after it may be cut anywhere.
        for (qsizetype cut = body->to; cut <= t.text.size(); cut += 53) {
            const QString prefix = t.text.left(cut);
            EXPECT_TRUE(Voice::SpokenScan::speakableTextAround(prefix, false, *body)
                        == Voice::SpokenScan::speakableTextAsWritten(prefix, false))
                << t.name << " at " << cut;
            EXPECT_EQ(Voice::SpokenSentences::endsAround(prefix, false, *body),
                      Voice::SpokenSentences::endsAsWritten(prefix, false))
                << t.name << " at " << cut;
        }
    }
}

// Runs each answer through two voices, SpokenVoice and the reference WrittenVoice, with the same
// pieces. What comes out after each piece is compared, not just the joined text, so a sentence
// spoken too early or too late also fails.
TEST_F(QuietCodeProgressTest, AStreamedAnswerSpeaksAsTheConversionsAsWrittenDo)
{
    // At this size the waiting tail can pass the 2048 units up to which it is rescanned on each
    // arrival, so the delayed rescans take part in the comparison too.
    const QString body = trickyBody(3000);
    const QStringList answers = {
        u"Here is the program:\n\n```cpp\n"_qs + body + u"```\n\nThat is all of it [1]. Thanks.\n"_qs,
        u"Intro [1].\n```\n"_qs + body + u"```\nMid. "_qs + u"~~~\n"_qs + body + u"```\nstill [2].\n~~~\nEnd [3]. "_qs,
        u"Code:\n```\n"_qs + body + u"<<<ORUMEMORY Note>>>\nkept\n<<<RUDUZEREDIZO>>>\n"_qs + body + u"```\nDone.\n"_qs,
        u"A file. <<<ORUFILE a.txt>>>\n```\n"_qs + body + u"```\n<<<ORUENDFILE>>> After. "_qs,
        u"Open to the end:\n```\n"_qs + body,
        u"Emoji \U0001F600.\n```\n"_qs + repeated(u"\U0001F600\U0001D400 [1]\n", 3000) + u"```\n\U0001D400 end [2]. "_qs,
        u"CR ends.\r\n```\r\n"_qs + body + u"```\r\nOut [1].\r\n"_qs,
    };
    for (const QString &answer : answers) {
        // Pieces of one unit split every fence, marker and surrogate pair, while pieces of 1000
        // can bring an opener and a good part of its block at once.
        for (const qsizetype piece : {1, 3, 40, 97, 1000}) {
            const Spoken quick = speakInPieces(answer, piece, std::make_shared<SpokenVoice>());
            const Spoken written = speakInPieces(answer, piece, std::make_shared<WrittenVoice>());
            EXPECT_EQ(quick.perPiece, written.perPiece) << answer.left(20).toStdString() << " in pieces of " << piece;
            EXPECT_EQ(quick.rest, written.rest) << answer.left(20).toStdString() << " in pieces of " << piece;
            // Marks and the file state are carried into later sentences and into a rebase, so
            // equal text alone would not be enough.
            EXPECT_EQ(quick.marks, written.marks) << answer.left(20).toStdString() << " in pieces of " << piece;
            EXPECT_EQ(quick.insideFile, written.insideFile) << answer.left(20).toStdString() << " in pieces of " << piece;
        }
    }
}

TEST_F(QuietCodeProgressTest, AnAnswerCutAnywhereSpeaksAsTheConversionsAsWrittenDo)
{
    // Long enough to be read around; short enough to cut at every unit.
    const QString code = repeated(u"x[1] = y; // [a](http://b.c) `t` \u4e2d\u6587 \U0001F600\n", 560);
    // The answers differ mostly in what follows the block: prose with links, complete and
    // unfinished note markers, Chinese or Japanese text with its own full stops, lone surrogates,
    // sources, or nothing. That is where the text after the body has to join up again with what
    // was read around.
    const QStringList answers = {
        u"```py\n"_qs + code + u"```\n\nDone [1]. See [the docs](https://example.com/a) and https://x.y/z too. "_qs,
        u"```\n"_qs + code + u"```\nNext.\n<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\nAfter [2]."_qs,
        u"```\n"_qs + code + u"```\n<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>"_qs,
        u"```\n"_qs + code + u"```\n<<<ORUSUGGEST Tea>>>\ngreen\n<<<ORUENDSUGGEST>>>\n<<<ORUMEMORY Gro"_qs,
        u"```\n"_qs + code + u"```\n\u3053\u308c\u306f\u6587\u3067\u3059\u3002\u3082\u3046\u4e00\u3064\u3002 (a [b] c) [1, 2]."_qs,
        u"```\n"_qs + code + u"```\n\U0001D400 pair [3]. "_qs + QString(QChar(0xDC00)) + u" lone."_qs,
        u"```\n"_qs + code + QString(QChar(0xD83D)) + u"\n```\nA lone one above [1]."_qs,
        u"Before. <<<ORUFILE a.txt>>>\n```\n"_qs + code + u"```\n<<<ORUENDFILE>>> After [1]. "_qs,
        u"~~~\n"_qs + code + u"~~~\n\nSources:\n[1] https://example.com\n"_qs,
        u"```\n"_qs + code,
        u"```\n"_qs + code + u"\n  \n"_qs,
    };
    for (const QString &answer : answers) {
        // Both ends are included, so the first or the second part may be empty. Cuts also fall
        // inside fences, markers and surrogate pairs.
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const Spoken quick = speakInTwo(answer, cut, std::make_shared<SpokenVoice>());
            const Spoken written = speakInTwo(answer, cut, std::make_shared<WrittenVoice>());
            // An assertion rather than an expectation, since one wrong conversion could otherwise
            // fail at hundreds of neighbouring cuts.
            ASSERT_EQ(quick, written) << answer.right(40).toStdString() << " cut at " << cut << "\n quick: "
                                      << quick.perPiece.join(u'/').right(60).toStdString() << " + "
                                      << quick.rest.value_or(QString()).right(60).toStdString() << "\n written: "
                                      << written.perPiece.join(u'/').right(60).toStdString() << " + "
                                      << written.rest.value_or(QString()).right(60).toStdString();
        }
    }
}

TEST_F(QuietCodeProgressTest, WhatWasReadIsNotTrustedOnceTheBufferChanged)
{
    VoiceServices::install(std::make_shared<SpokenVoice>());
    const QString body = trickyBody(3000);
    SpokenProgress progress;
    progress.buffer = u"```\n"_qs + body;
    // The block is still open and gives no sentence end, but this call reads it, so the progress
    // now holds knowledge about this buffer.
    EXPECT_EQ(Ops::takeReady(progress), std::nullopt);

    // The same length, but the block now closes early and prose follows.
    QString changed = u"```\nx\n```\nNow prose. "_qs;
    // Filled up to the old length, so that the size alone cannot reveal that the buffer was
    // exchanged.
    changed += QString(progress.buffer.size() - changed.size(), u'a');
    progress.buffer = changed;
    // Without this the buffer would look fully scanned, with nothing new arrived, and takeReady
    // would not look at the changed text.
    progress.scanned = 0;
    const std::optional<qsizetype> end = Ops::takeReady(progress);
    // The expected end comes from the conversion as written, which remembers nothing. If it found
    // none, the -1 would match no real offset and the comparison would fail.
    EXPECT_EQ(end, Voice::SpokenSentences::endsAsWritten(changed, false).value(0, -1));
    ASSERT_TRUE(end);

    // A copy starts without what the original read.
    SpokenProgress copy = progress;
    // What was read belongs to one buffer, and a copy may go on to hold another text, so it has to
    // read for itself. Leaving the reading behind must not make the copy compare unequal.
    EXPECT_FALSE(copy.reading.reading);
    EXPECT_EQ(copy, progress);
}

} // namespace SpokenQuietCodeTests
