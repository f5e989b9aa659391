// Reading the markers of a streaming answer as it grows: after every update
// the stream scan must show exactly what the whole-text reading shows for the
// text so far (strippingBlocks, and whether scanPieces finds anything but
// prose), however the text is cut into updates, and whatever text comes next
// (a retry that starts the answer again, a text that changed).
#include "oru/Memory/Store/MemoryMarkers.h"

#include <gtest/gtest.h>

#include <random>

namespace MemoryStreamScanTests {

using MemoryMarkers::MemoryBlock;

namespace {

QString q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

struct Reading
{
    QString display;
    bool holds = false;
    bool operator==(const Reading &) const = default;
};

Reading wholeText(const QString &text)
{
    const auto pieces = MemoryBlock::scanPieces(text);
    return Reading{MemoryBlock::strippingBlocks(text),
                   std::any_of(pieces.begin(), pieces.end(),
                               [](const MemoryBlock::Piece &piece) { return piece.kind != MemoryBlock::Piece::Kind::prose; })};
}

Reading streamed(MemoryBlock::StreamScan &scan, const QString &text)
{
    scan.read(text);
    return Reading{scan.displayText(), scan.holdsBlocks()};
}

void PrintTo(const Reading &reading, std::ostream *os)
{
    *os << (reading.holds ? "holds blocks, " : "no blocks, ") << '"' << reading.display.toStdString() << '"';
}

// Enough prose that a scan settles what lies before it.
QString prose(int lines)
{
    QString out;
    for (int i = 0; i < lines; ++i)
        out += QStringLiteral("Line %1 of ordinary prose, long enough to pass the end of a marker.\n").arg(i);
    return out;
}

// Answers with every kind of block, cut and uncut, between stretches of
// prose long and short.
QList<QString> answers()
{
    const QString p = prose(2);
    const QString longBody = prose(4);
    return {
        // Prose only, with spaces at both ends, and with angle brackets.
        QStringLiteral("  ") + p + QStringLiteral("Arrows <<< and >>> here.\n\n"),
        // A note written between two stretches of prose, with LF and CR LF.
        p + QStringLiteral("<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\n") + p,
        p + QStringLiteral("<<<ORUMEMORY Long>>>\r\n") + longBody + QStringLiteral("\r\n<<<RUDUZEREDIZO>>>\r\n") + p,
        // A note never closed, and a title never ended (hidden to the end).
        p + QStringLiteral("<<<ORUMEMORY Open>>>\n") + longBody,
        p + QStringLiteral("<<<ORUMEMORY A title that goes on ") + longBody.left(60) + QStringLiteral("\n>>>\n") + p,
        // Deletes, with words after on the same line, and adjacent blocks.
        p + QStringLiteral("<<<ORUMEMORYDELETE Old plan>>> is gone now.\n") + p,
        QStringLiteral("<<<ORUMEMORY A>>>\na\n<<<RUDUZEREDIZO>>><<<ORUMEMORYDELETE B>>><<<ORUMEMORY C>>>c\n") + p,
        // Suggestions: closed, open, cut short by a memory opener or a fence.
        p + QStringLiteral("Noted.\n<<<ORUSUGGEST Tea>>>\nGreen, no sugar\n<<<ORUENDSUGGEST>>>\n") + p,
        p + QStringLiteral("<<<ORUSUGGEST Open>>>\n") + longBody,
        p + QStringLiteral("<<<ORUSUGGEST T>>>\ns\n<<<ORUMEMORY W>>>\nw\n<<<RUDUZEREDIZO>>>\n<<<ORUENDSUGGEST>>>") + p,
        p + QStringLiteral("<<<ORUSUGGEST T<<<ORUFILE>>>f<<<ORUENDFILE>>> x>>>") + p,
        // Attached file text: closed with markers inside, never closed, a
        // header never ended, inside a note's body, quoting an opener's start.
        p + QStringLiteral("<<<ORUFILE notes.txt>>>\n<<<ORUMEMORY X>>>\ny\n<<<RUDUZEREDIZO>>>\n<<<ORUENDFILE>>>\n") + p +
            QStringLiteral("<<<ORUMEMORYDELETE After>>>\n") + p,
        p + QStringLiteral("<<<ORUFILE big.txt>>>\n") + longBody + QStringLiteral("<<<ORUMEMORY Inside>>>\n") + longBody,
        p + QStringLiteral("<<<ORUFILE no header end ") + longBody + QStringLiteral("<<<ORUENDFILE>>>") + p,
        p + QStringLiteral("<<<ORUMEMORY A>>>\nbody<<<ORUFILE f>>>x<<<ORUENDFILE>>>\n<<<RUDUZEREDIZO>>>\n") + p,
        p + QStringLiteral("<<<ORUFILE a>>>\ntext <<<ORUSUG"),
        // Words that are not openers, and openers split by another block.
        p + QStringLiteral("see <<<ORUMEMORYX>>> here, <<<ORUMEMORYDEL and <<<ORUSUGGESTED>>>\n") + p,
        p + QStringLiteral("x <<<ORU<<<ORUMEMORYDELETE A>>>FILE y\n") + p,
        // An opener inside a note's body is its text; a title ends on its line.
        p + QStringLiteral("<<<ORUMEMORY A>>>\nx <<<ORUMEMORY B>>>\ny\n<<<RUDUZEREDIZO>>>\nend\n") + p,
        p + QStringLiteral("ok\n<<<ORUMEMORY A\r\n>>>\nbody\n") + p,
        // Only blocks and blank lines, so the trimmed text is empty.
        QStringLiteral("\n\n<<<ORUMEMORY A>>>\na\n<<<RUDUZEREDIZO>>>\n   \n<<<ORUMEMORYDELETE B>>>\n \n"),
        // Many blocks of every kind on one line.
        QStringLiteral("w <<<ORUMEMORYDELETE n>>><<<ORUFILE>>>f<<<ORUENDFILE>>><<<ORUSUGGEST s>>>b"
                       "<<<ORUENDSUGGEST>>><<<ORUMEMORY t>>>\nbody\n<<<RUDUZEREDIZO>>>\n")
            .repeated(6),
        // Characters outside the basic plane, which a cut may split.
        p + q(u"Caf\u00e9 \U0001F600 <<<ORUMEMORY Caf\u00e9 \U0001F600>>>\n\U0001F600\n<<<RUDUZEREDIZO>>>\n\U0001F600") + p,
    };
}

TEST(MemoryStreamScan, ShowsWhatTheWholeTextShowsAfterEveryUnit)
{
    for (const QString &answer : answers()) {
        SCOPED_TRACE(answer.toStdString());
        MemoryBlock::StreamScan scan;
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            const QString text = answer.first(cut);
            ASSERT_EQ(streamed(scan, text), wholeText(text)) << "at " << cut;
        }
    }
}

TEST(MemoryStreamScan, ShowsWhatTheWholeTextShowsForUpdatesOfAnySize)
{
    std::mt19937 random(7);
    for (const QString &answer : answers()) {
        SCOPED_TRACE(answer.toStdString());
        for (const qsizetype step : {2, 3, 7, 19, 40, 240, -1}) {
            MemoryBlock::StreamScan scan;
            std::uniform_int_distribution<qsizetype> randomStep(1, 60);
            for (qsizetype cut = 0; cut < answer.size() + 1;) {
                cut = std::min(answer.size(), cut + (step > 0 ? step : randomStep(random)));
                const QString text = answer.first(cut);
                ASSERT_EQ(streamed(scan, text), wholeText(text)) << "step " << step << " at " << cut;
                if (cut == answer.size())
                    break;
            }
        }
    }
}

// From any point of the stream, one update may bring the rest at once.
TEST(MemoryStreamScan, ReadsOnFromAnyCutToTheEnd)
{
    for (const QString &answer : answers()) {
        SCOPED_TRACE(answer.toStdString());
        const Reading whole = wholeText(answer);
        for (qsizetype cut = 0; cut <= answer.size(); ++cut) {
            MemoryBlock::StreamScan scan;
            const QString text = answer.first(cut);
            ASSERT_EQ(streamed(scan, text), wholeText(text)) << "at " << cut;
            ASSERT_EQ(streamed(scan, answer), whole) << "from " << cut;
        }
    }
}

// A text that does not go on from the last one (a retry that starts the
// answer again, a shorter or changed text) is read afresh.
TEST(MemoryStreamScan, StartsOverWhenTheTextDoesNotGoOnFromTheLastOne)
{
    const QList<QString> all = answers();
    const QString p = prose(2);
    const QString withBlock = p + QStringLiteral("<<<ORUMEMORY A>>>\nsecret\n<<<RUDUZEREDIZO>>>\n") + p;
    QString changedBlock = withBlock;
    changedBlock.replace(QStringLiteral("<<<ORUMEMORY A>>>"), QStringLiteral("<<<ORUMEMORX A>>>"));
    QString changedStart = withBlock;
    changedStart[0] = u'X';
    const struct
    {
        const char *name;
        QString first;
        QString then;
    } cases[] = {
        {"a shorter text", withBlock, withBlock.first(p.size() + 10)},
        {"an empty text", withBlock, QString()},
        {"a block that is no longer one", withBlock, changedBlock},
        {"a block that appears in the settled part", changedBlock, withBlock + p},
        {"a change in the first unit only", withBlock, changedStart + p},
        {"another answer altogether", all.at(1), all.at(7)},
        {"the same text again", withBlock, withBlock},
        {"a retry that grows past the old length", all.at(11), all.at(2) + all.at(12)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype cut = 0; cut <= c.first.size(); cut += 17) {
            MemoryBlock::StreamScan scan;
            for (qsizetype at = 0; at < cut; at += 40)
                streamed(scan, c.first.first(at));
            ASSERT_EQ(streamed(scan, c.first.first(cut)), wholeText(c.first.first(cut))) << "at " << cut;
            ASSERT_EQ(streamed(scan, c.then), wholeText(c.then)) << "after a cut at " << cut;
            // And it reads on from the new text as from any other.
            const QString more = c.then + QStringLiteral(" <<<ORUMEMORYDELETE Z>>>\n") + p;
            ASSERT_EQ(streamed(scan, more), wholeText(more)) << "after a cut at " << cut;
        }
    }
}

// Told that each text only grew from the last, the scan compares nothing it
// read before and still shows what the whole text shows, after every unit
// and for updates of any size; what it says its display kept, the display
// kept.
TEST(MemoryStreamScan, ToldTheTextGrewItShowsWhatTheWholeTextShowsAndKeepsWhatItSays)
{
    std::mt19937 random(11);
    for (const QString &answer : answers()) {
        SCOPED_TRACE(answer.toStdString());
        for (const qsizetype step : {1, 3, 40, 240, -1}) {
            MemoryBlock::StreamScan scan;
            std::uniform_int_distribution<qsizetype> randomStep(1, 60);
            QString last;
            QString lastDisplay;
            for (qsizetype cut = 0;;) {
                // A copy of its own, as the message's text is after a refresh.
                const QString text = answer.first(cut);
                scan.read(text, last.size());
                const Reading reading{scan.displayText(), scan.holdsBlocks()};
                ASSERT_EQ(reading, wholeText(text)) << "step " << step << " at " << cut;
                const qsizetype kept = scan.displayKept();
                ASSERT_LE(kept, std::min(lastDisplay.size(), reading.display.size())) << "step " << step << " at " << cut;
                if (kept >= 0) {
                    ASSERT_EQ(reading.display.first(kept), lastDisplay.first(kept)) << "step " << step << " at " << cut;
                }
                last = text;
                lastDisplay = reading.display;
                if (cut == answer.size())
                    break;
                cut = std::min(answer.size(), cut + (step > 0 ? step : randomStep(random)));
            }
        }
    }
}

// What the display keeps is told exactly while the answer holds no marker,
// and, once it does, all the prose settled before the new end.
TEST(MemoryStreamScan, ToldTheTextGrewItKeepsAllButTheUnsettledEnd)
{
    const QString p = prose(6);
    const QString answer = p + QStringLiteral("<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\n") + p + p;
    MemoryBlock::StreamScan scan;
    QString last;
    QString lastDisplay;
    bool sawMarker = false;
    for (qsizetype cut = 0; cut <= answer.size(); cut += 40) {
        const QString text = answer.first(cut);
        scan.read(text, last.size());
        const qsizetype kept = scan.displayKept();
        const bool markerStarted = text.contains(QStringLiteral("<<<O"));
        if (!markerStarted) {
            EXPECT_EQ(kept, lastDisplay.size()) << "at " << cut;
        } else if (sawMarker) {
            // The settling margin and the step not yet settled, no more.
            EXPECT_GE(kept, lastDisplay.size() - 40 - 2 * 32 - 64) << "at " << cut;
        }
        sawMarker = markerStarted;
        last = text;
        lastDisplay = scan.displayText();
    }
}

// Texts made at random of marker strings, their fragments, line ends,
// spaces and words, read in updates of random size.
TEST(MemoryStreamScan, AgreesWithTheWholeTextOnRandomAnswers)
{
    const QStringList tokens = {
        QStringLiteral("<<<ORUMEMORY "), QStringLiteral("<<<ORUMEMORYDELETE "), QStringLiteral("<<<RUDUZEREDIZO>>>"),
        QStringLiteral("<<<ORUSUGGEST "), QStringLiteral("<<<ORUENDSUGGEST>>>"), QStringLiteral("<<<ORUFILE"),
        QStringLiteral("<<<ORUENDFILE>>>"), QStringLiteral(">>>"), QStringLiteral("<<<O"), QStringLiteral("<<<ORUM"),
        QStringLiteral("<"), QStringLiteral(">"), QStringLiteral("\n"), QStringLiteral("\r\n"), QStringLiteral("\r"),
        QStringLiteral(" "), QStringLiteral("  \n "), QStringLiteral("title"), QStringLiteral("word "),
        QStringLiteral("a longer stretch of ordinary words that runs past the settling margin "),
    };
    std::mt19937 random(2024);
    std::uniform_int_distribution<qsizetype> pick(0, tokens.size() - 1);
    std::uniform_int_distribution<int> length(1, 80);
    std::uniform_int_distribution<qsizetype> step(1, 45);
    for (int round = 0; round < 300; ++round) {
        QString answer;
        for (int i = length(random); i > 0; --i)
            answer += tokens.at(pick(random));
        SCOPED_TRACE(answer.toStdString());
        MemoryBlock::StreamScan scan;
        MemoryBlock::StreamScan toldItGrew;
        for (qsizetype cut = 0;;) {
            const qsizetype before = cut;
            cut = std::min(answer.size(), cut + step(random));
            const QString text = answer.first(cut);
            ASSERT_EQ(streamed(scan, text), wholeText(text)) << "at " << cut;
            toldItGrew.read(text, before);
            ASSERT_EQ((Reading{toldItGrew.displayText(), toldItGrew.holdsBlocks()}), wholeText(text)) << "at " << cut;
            if (cut == answer.size())
                break;
        }
    }
}

} // namespace

} // namespace MemoryStreamScanTests
