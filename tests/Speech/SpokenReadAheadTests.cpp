// A long unspoken tail is read ahead while it waits for its rescan: cut after
// empty lines, its ends found a stretch at a time and its sentences made
// speakable before they are due. Whatever is read ahead, every piece of a
// streamed answer must hand out exactly the sentences the record's own rules
// give over the text as written, in exactly the same piece. Answers that put
// everything the cuts must respect after a long stretch without ends are fed
// in pieces starting at every offset, and compared piece by piece.
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Speech/Voice/SpokenProgressOps.h"
#include "oru/Speech/Voice/SpokenReadAhead.h"
#include "oru/Speech/Voice/SpokenSentences.h"
#include "oru/Speech/Voice/SpokenVoice.h"
#include "tests/Speech/SpokenStreamReference.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace SpokenReadAheadTests {

namespace {

using SpokenStreamReference::speakPieces;
using SpokenStreamReference::Spoken;
using SpokenStreamReference::repeated;
using SpokenStreamReference::WrittenVoice;


// A listing long enough that the tail after it waits for its rescan.
QString listing()
{
    return u"```cpp\n"_qs + repeated(u"int a[1] = f(b); // [2] `t` \u4e2d\n", 2600) + u"```\n\n"_qs;
}

// Plain paragraphs between the tricky ones, so that there is something to
// cut at and the rescan comes while the answer still streams.
QString plain(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out +=
            u"Paragraph %1 says a thing [1]. It goes on with a [link](https://example.com/%1) and more.\n\n"_qs.arg(i);
    return out;
}

struct Answer

{
    const char *name;
    QString text;
};

QList<Answer> answers()
{
    const QString lead = u"Here is the program:\n\n"_qs + listing() + u"That is all of it. Run it.\n\n"_qs;
    return {
        {"plain paragraphs", lead + plain(12)},
        {"fence with empty lines and letter lines",
         lead + plain(2) +
             u"```py\ndef f():\n\n    return 1\n\nvalue = f()\n\nPlain looking line. In code.\n```\n\nAfter the code. Yes.\n\n"_qs +
             plain(6)},
        {"fence still open", lead + plain(3) + u"~~~\ncode [1].\n\nMore code. Here.\n\n"_qs + plain(5)},
        {"memory block across empty lines",
         lead + plain(2) +
             u"Saved. <<<ORUMEMORY Groceries>>>\nmilk\n\nEggs and bread.\n\n<<<RUDUZEREDIZO>>>\n\nBack to prose. Done.\n\n"_qs +
             plain(5)},
        {"memory block left open",
         lead + plain(3) + u"<<<ORUSUGGEST Tea>>>\ngreen\n\nHot water. Steep it.\n\n"_qs + plain(4)},
        {"attached file across empty lines",
         lead + plain(2) +
             u"A file. <<<ORUFILE a.txt>>>\nline one.\n\nLine two. <<<ORUMEMORY X>>>\n\n<<<ORUENDFILE>>> After it. Yes.\n\n"_qs +
             plain(5)},
        {"brackets and links across empty lines",
         lead + plain(2) +
             u"Open (see the note\n\nbelow) here. A [link\n\ntext](https://a.b) there. Cite [1\n\n2] now.\n\n"_qs +
             plain(5)},
        {"html comment across empty lines",
         lead + plain(2) + u"<!-- hidden\n\nStill hidden. Yes.\n\n    indented. Code. Here.\n\n-->\n\nShown again. Yes.\n\n"_qs + plain(5)},
        {"list with continued items",
         lead + plain(2) +
             u"- first item. Here.\n\n  continued. More.\n\n      indented code. Here.\n\nOut of the list. Yes.\n\n1. one.\n\n2. two.\n\n"_qs +
             plain(5)},
        {"quote across empty lines",
         lead + plain(2) + u"> quoted. Here.\n\nNot quoted. Yes.\n\n> again `a\n\nb` text.\n\n"_qs + plain(5)},
        {"sources section", lead + plain(4) +
                                u"Sources:\n\n[1] https://example.com\n\nSmith and others. 2020.\n\n[2] Title\n\n"_qs +
                                plain(1)},
        {"sources heading after an empty line",
         lead + plain(4) + u"Sources\n\n[1] https://example.com\n\n[2] https://example.org\n"_qs},
        {"reference definition",
         lead + plain(8) + u"See [docs][d] and `[d]`. Here.\n\n[d]: https://example.com\n\n"_qs + plain(4)},
        {"citation line after an empty line",
         lead + plain(3) + u"[3] A cited line. Done.\n\n- [2 open\n\nNext one. Yes.\n\n"_qs + plain(4)},
        {"CR line ends", lead + plain(2) + u"Windows line. Ends.\r\n\r\nAnother one. Here.\r\n\r\n"_qs + plain(5)},
        {"CR line ends before code with empty lines",
         lead + plain(2) + repeated(u"Line.\r\n", 120) + u"```\ncode line\n\nLetter line in code. Yes.\n\nMore. Code.\n```\n\n"_qs + plain(5)},
        {"CJK and surrogate pairs",
         lead + plain(2) +
             u"\u3053\u308c\u306f\u6587\u3067\u3059\u3002\u3082\u3046\u4e00\u3064\u3002\n\n\U0001D400 pair [3]. \U0001F600 done.\n\n"_qs +
             QString(QChar(0xD800)) + u" lone. Yes.\n\n"_qs + plain(5)},
        {"code spans and tabs",
         lead + plain(2) + u"Use `a\n\nb` and `c`. Then\ttabs. Here.\n\n\tTabbed code. Line.\n\nBack. Yes.\n\n"_qs +
             plain(5)},
        {"headings and rules",
         lead + plain(2) +
             u"## A heading. Here\n\n---\n\nText under it. Yes.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nAfter the table. Done.\n\n"_qs +
             plain(5)},
        {"listing in the middle", plain(3) + listing() + u"After it. Yes.\n\n"_qs + plain(10)},
        {"mid-line start",
         u"Words then a long line without an end "_qs + repeated(u"word ", 2600) + u"\n\n"_qs + plain(10)},
    };
}

// The answer in pieces of `size` units, the first `first` units long.
QStringList inPieces(const QString &answer, qsizetype size, qsizetype first)
{
    QStringList out;
    if (first > 0)
        out.append(answer.left(first));
    for (qsizetype at = first; at < answer.size(); at += size)
        out.append(answer.mid(at, size));
    return out;
}

std::string describe(const Spoken &spoken)
{
    QStringList lines;
    for (qsizetype i = 0; i < spoken.perPiece.size(); ++i) {
        if (!spoken.perPiece[i].isEmpty())
            lines.append(u"%1: %2"_qs.arg(i).arg(spoken.perPiece[i].left(80)));
    }
    lines.append(u"rest: "_qs + spoken.rest.value_or(u"(none)"_qs).left(80));
    return lines.join(u'\n').toStdString();
}

class SpokenReadAheadTest : public ::testing::Test
{
protected:
    void SetUp() override { ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>()); }
    void TearDown() override
    {
        VoiceServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }

    static void expectSame(const Answer &answer, const QStringList &pieces, const std::string &how)
    {
        const Spoken ahead = speakPieces(pieces, std::make_shared<SpokenVoice>());
        const Spoken written = speakPieces(pieces, std::make_shared<WrittenVoice>());
        ASSERT_EQ(ahead, written) << answer.name << ", " << how << "\nread ahead:\n"
                                  << describe(ahead) << "\nas written:\n"
                                  << describe(written);
    }
};

} // namespace

TEST_F(SpokenReadAheadTest, EveryPieceSpeaksWhatTheTextAsWrittenGivesAtEveryOffset)
{
    for (const Answer &answer : answers()) {
        for (qsizetype first = 0; first < 40; ++first)
            expectSame(answer, inPieces(answer.text, 40, first), "pieces of 40 after " + std::to_string(first));
    }
}

TEST_F(SpokenReadAheadTest, EveryPieceSpeaksWhatTheTextAsWrittenGivesInOtherSizes)
{
    for (const Answer &answer : answers()) {
        for (const qsizetype size : {13, 160, 600})
            expectSame(answer, inPieces(answer.text, size, 0), "pieces of " + std::to_string(size));
    }
}

TEST(SpokenReadAhead, EndsFoundAheadAreTheEndsOfTheWholeTail)
{
    // The tail read ahead in pieces of 40 and asked for its ends at a
    // hundred lengths: whenever it answers, it gives what a scan of the whole
    // tail gives, and it does answer once a cut was found.
    const auto made = [](const QString &piece, bool, const std::optional<Voice::QuietCode::Body> &) {
        return VoiceServices::CountedPiece{piece, 0};
    };
    const auto noBody = [] { return std::optional<Voice::QuietCode::Body>(); };
    for (const Answer &answer : answers()) {
        SpokenProgress progress;
        QString units;
        Voice::SpokenReadAhead ahead;
        const qsizetype size = answer.text.size();
        qsizetype answered = 0;
        qsizetype answeredWithDefinition = 0; // a reference definition reaches across any cut
        qsizetype nextCheck = 0;
        for (qsizetype at = 40;; at = std::min(at + 40, size)) {
            const QStringView tail = QStringView(answer.text).left(at);
            ahead.advance(progress, tail, {units, 0}, noBody, 256, made);
            if (at >= nextCheck || at == size) {
                nextCheck += size / 100;
                if (const std::optional<QList<qsizetype>> ends = ahead.ends(progress, tail, {units, 0})) {
                    ++answered;
                    answeredWithDefinition += tail.contains(u"]:"_qs) ? 1 : 0;
                    ASSERT_EQ(*ends, Voice::SpokenSentences::endsAsWritten(tail, false)) << answer.name << " at " << at;
                }
            }
            if (at == size)
                break;
        }
        EXPECT_GT(answered, 10) << answer.name;
        EXPECT_EQ(answeredWithDefinition, 0) << answer.name;
    }
}

TEST(SpokenReadAhead, WhatWasReadServesOnlyTheSameTailAndFlags)
{
    const auto made = [](const QString &piece, bool, const std::optional<Voice::QuietCode::Body> &) {
        return VoiceServices::CountedPiece{piece, 0};
    };
    const auto noBody = [] { return std::optional<Voice::QuietCode::Body>(); };
    const QString answer = plain(40);
    SpokenProgress progress;
    QString units;
    Voice::SpokenReadAhead ahead;
    for (qsizetype at = 40; at < answer.size(); at += 40)
        ahead.advance(progress, QStringView(answer).left(at), {units, 0}, noBody, 256, made);
    ASSERT_TRUE(ahead.ends(progress, answer, {units, 0}));

    // Another text of the same length, the same units under another epoch,
    // and the same text read from the middle of a line are all read anew.
    QString changed = answer;
    changed[10] = u'X';
    EXPECT_FALSE(ahead.ends(progress, changed, {units, 0}));
    EXPECT_FALSE(ahead.ends(progress, answer, {units, 1}));
    progress.midLine = true;
    EXPECT_FALSE(ahead.ends(progress, answer, {units, 0}));
}

} // namespace SpokenReadAheadTests
