// Streaming answers: the incremental block parse equals a full parse of the
// same text after every piece that arrives, and citation linking never
// changes what is drawn as code. Answers come from a generator with fixed
// seeds that mixes the blocks an answer holds.
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"

#include <gtest/gtest.h>

#include <random>

namespace MarkdownAnswerStreamTests {

namespace {

class AnswerGenerator
{
public:
    // `wider` adds blocks that test where a text may be cut: indented code,
    // wide tables right after lists, byte order marks, reference definitions.
    explicit AnswerGenerator(unsigned seed, bool wider = false) : m_random(seed), m_wider(wider) {}

    QString answer(int blocks)
    {
        QString out;
        for (int b = 0; b < blocks; ++b) {
            if (b > 0)
                out += pick(4) == 0 ? QStringLiteral("\n") : QStringLiteral("\n\n");
            const bool last = b == blocks - 1;
            out += block(last);
        }
        if (pick(2) == 0)
            out += QLatin1Char('\n');
        return out;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    QString citation() { return QStringLiteral("[%1]").arg(1 + pick(12)); }

    QString words()
    {
        static const char *const list[] = {"oslo", "ferry", "the", "museum", "a*b*", "**bold**", "`a[1]`",
                                           "``x ` [2]``", "\\[3]", "[l](https://x.org/a[4])", "tilde~", "x|y"};
        QString out;
        const int n = 2 + pick(5);
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                out += QLatin1Char(' ');
            out += pick(4) == 0 ? citation() : QString::fromUtf8(list[pick(12)]);
        }
        return out;
    }

    QString fence(bool last)
    {
        const QChar marker = pick(2) == 0 ? QLatin1Char('`') : QLatin1Char('~');
        const int length = 3 + pick(3);
        const QString indent(pick(4), QLatin1Char(' '));
        const QString open = indent + QString(length, marker);
        QString out = open + (pick(2) == 0 ? QStringLiteral("python") : QString()) + QLatin1Char('\n');
        const int lines = 1 + pick(3);
        for (int i = 0; i < lines; ++i) {
            switch (pick(4)) {
            case 0: out += QStringLiteral("x = a") + citation(); break;
            case 1: out += QStringLiteral("```python"); break;
            case 2: out += QStringLiteral("~~~"); break;
            default: out += QString(length - 1, marker); break;
            }
            out += QLatin1Char('\n');
        }
        if (last && pick(3) == 0)
            return out; // left open to the end
        return out + indent + QString(length + pick(2), marker);
    }

    QString table()
    {
        QString out;
        if (pick(2) == 0)
            out += words() + QLatin1Char('\n'); // a line directly above
        const int columns = 2 + pick(3);
        QStringList header, rule, row;
        for (int c = 0; c < columns; ++c) {
            header << QStringLiteral("h%1").arg(c);
            rule << QStringLiteral("---");
            row << (pick(3) == 0 ? QStringLiteral("`c[1]`") : citation());
        }
        out += QStringLiteral("| ") + header.join(QStringLiteral(" | ")) + QStringLiteral(" |\n|")
               + rule.join(QLatin1Char('|')) + QStringLiteral("|\n| ") + row.join(QStringLiteral(" | ")) + QStringLiteral(" |");
        return out;
    }

    QString widerBlock()
    {
        switch (pick(6)) {
        case 0: return QStringLiteral("    indented ") + citation() + QStringLiteral("\n    more");
        case 1: return QStringLiteral("  two spaces in ") + citation();
        case 2: return QStringLiteral("| a | b | c | d |\n|---|---|---|---|\n| ") + citation()
                       + QStringLiteral(" | `x[1]` | | y |");
        case 3: return QChar(0xFEFF) + QStringLiteral("    marked ") + citation();
        case 4: return pick(4) == 0 ? QStringLiteral("[4]: https://x.org/") + citation() : words();
        default: return QStringLiteral("* ") + words() + QStringLiteral("\n\n      code ") + citation();
        }
    }

    QString block(bool last)
    {
        if (m_wider && pick(3) == 0)
            return widerBlock();
        switch (pick(9)) {
        case 0: return QStringLiteral("## ") + words();
        case 1: return words() + QStringLiteral("\n---");
        case 2: return table();
        case 3: return pick(2) == 0 ? QStringLiteral("<div>\nraw ") + citation() + QStringLiteral("\n</div>")
                                    : QStringLiteral("<script>x") + citation() + QStringLiteral("</script>");
        case 4: return fence(last);
        case 5: {
            QString out = QStringLiteral("- ") + words() + QStringLiteral("\n- ") + words();
            if (pick(2) == 0)
                out += QStringLiteral("\n  ```\n  a") + citation() + QStringLiteral("\n  ```");
            if (pick(2) == 0)
                out += QStringLiteral("\n\n  ") + words();
            return out;
        }
        case 6: return QStringLiteral("1. ") + words() + QStringLiteral("\n2. ") + words();
        case 7: {
            QString out = QStringLiteral("> ") + words() + QStringLiteral("\n> ") + words();
            if (pick(2) == 0)
                out += QStringLiteral("\n> ```\n> b") + citation() + QStringLiteral("\n> ```");
            return out;
        }
        default: return words() + QLatin1Char('\n') + words();
        }
    }

    std::mt19937 m_random;
    bool m_wider = false;
};

std::string describe(const MarkdownBlock &b)
{
    return markdownBlockKindName(b.kind).toStdString() + " " + std::to_string(b.startLine) + ".."
           + std::to_string(b.endLine);
}

// Whether the parser holds the blocks of a whole parse of `text`, naming the
// first that differs.
::testing::AssertionResult holdsTheWholeParse(const MarkdownBlockParser &parser, const QString &text)
{
    const QList<MarkdownBlock> expected = parseMarkdownBlocks(text);
    if (parser.blocks().size() != expected.size())
        return ::testing::AssertionFailure() << parser.blocks().size() << " blocks where a whole parse has "
                                             << expected.size();
    for (qsizetype i = 0; i < expected.size(); ++i) {
        if (!(parser.blocks()[i] == expected[i]))
            return ::testing::AssertionFailure() << "block " << i << ": " << describe(parser.blocks()[i]) << " vs "
                                                 << describe(expected[i]);
    }
    return ::testing::AssertionSuccess();
}

// Feeds `full` in pieces of `sizes` (cycled) and compares with a full parse
// of every prefix.
void expectStreamMatchesFull(const QString &full, const std::vector<int> &sizes, bool prepared)
{
    MarkdownBlockParser parser;
    MarkdownAnswerText::Preparer preparer;
    qsizetype at = 0;
    for (size_t k = 0;; ++k) {
        at = qMin(full.size(), at + sizes[k % sizes.size()]);
        const QString prose = full.left(at);
        const QString text = prepared ? preparer.update(prose, true) : prose;
        if (prepared) {
            ASSERT_EQ(text, MarkdownAnswerText::prepare(prose, true));
        }
        parser.update(text);
        ASSERT_TRUE(holdsTheWholeParse(parser, text)) << "at " << at << " of:\n" << full.toStdString();
        if (at == full.size())
            break;
    }
}

TEST(GeneratedStreams, IncrementalParseEqualsFullParseForEveryPieceSize)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        const QString full = AnswerGenerator(seed).answer(6);
        SCOPED_TRACE(seed);
        for (int size = 1; size <= full.size(); ++size)
            expectStreamMatchesFull(full, {size}, false);
        expectStreamMatchesFull(full, {int(full.size())}, false);
    }
}

TEST(GeneratedStreams, IncrementalParseEqualsFullParseForRandomPieces)
{
    for (unsigned seed = 100; seed < 160; ++seed) {
        AnswerGenerator generator(seed);
        const QString full = generator.answer(5);
        std::mt19937 random(seed);
        std::vector<int> sizes;
        for (int i = 0; i < 16; ++i)
            sizes.push_back(std::uniform_int_distribution<int>(1, 40)(random));
        SCOPED_TRACE(seed);
        expectStreamMatchesFull(full, sizes, seed % 2 == 0);
    }
}

// Feeds `full` in pieces of `size` and compares the preparer's result with
// preparing the whole text, at every piece.
void expectPreparedMatchesWhole(const QString &full, int size, bool compact)
{
    MarkdownAnswerText::Preparer preparer;
    for (qsizetype at = qMin(full.size(), qsizetype(size));; at = qMin(full.size(), at + size)) {
        const QString prose = full.left(at);
        ASSERT_EQ(preparer.update(prose, compact).toStdString(), MarkdownAnswerText::prepare(prose, compact).toStdString())
            << "at " << at << (compact ? " (compact)" : "") << " of:\n"
            << full.toStdString();
        if (at == full.size())
            break;
    }
}

TEST(GeneratedStreams, PreparedTextEqualsWholePreparationForEveryPieceSize)
{
    for (unsigned seed = 1; seed <= 16; ++seed) {
        const QString full = AnswerGenerator(seed, true).answer(7);
        SCOPED_TRACE(seed);
        for (bool compact : {false, true}) {
            for (int size = 1; size <= qMin(full.size(), qsizetype(48)); ++size)
                expectPreparedMatchesWhole(full, size, compact);
            expectPreparedMatchesWhole(full, int(full.size()), compact);
        }
    }
}

// Told how much of each text is kept of the one before (as a streaming
// answer tells them), the preparer and the parser compare none of it and
// still give what preparing and parsing the whole text give, for every
// piece size, with line ends of either kind, on both widths.
TEST(GeneratedStreams, ToldWhatWasKeptPreparedAndParsedEqualTheWholeForEveryPieceSize)
{
    for (unsigned seed = 1; seed <= 9; ++seed) {
        QString full = AnswerGenerator(seed, true).answer(7);
        if (seed % 3 == 0)
            full.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
        SCOPED_TRACE(seed);
        for (bool compact : {false, true}) {
            for (int size = 1; size <= full.size(); size = size < 48 ? size + 1 : int(full.size())) {
                MarkdownAnswerText::Preparer preparer;
                MarkdownBlockParser parser;
                qsizetype last = -1;
                for (qsizetype at = qMin(full.size(), qsizetype(size));; at = qMin(full.size(), at + size)) {
                    const QString prose = full.left(at);
                    const QString text = preparer.update(prose, compact, last);
                    ASSERT_EQ(text.toStdString(), MarkdownAnswerText::prepare(prose, compact).toStdString())
                        << "size " << size << " at " << at << (compact ? " (compact)" : "");
                    parser.update(text, preparer.reusedChars());
                    ASSERT_TRUE(holdsTheWholeParse(parser, text)) << "size " << size << " at " << at;
                    last = at;
                    if (at == full.size())
                        break;
                }
                if (size == full.size())
                    break;
            }
        }
    }
}

// The parser handed the document the preparer made of the part it
// prepared (as the answer's model hands it) gives what parsing the whole
// text gives, for every piece size, on both widths: a document is handed
// only when it is that of the prepared text (no citation linked, no table
// reflowed in that part), and read only from where it starts. Streams with
// citations, tables and code hand one at some pieces and none at others.
TEST(GeneratedStreams, BlocksReadFromThePreparersDocumentEqualTheWholeForEveryPieceSize)
{
    int handed = 0;
    int notHanded = 0;
    for (unsigned seed = 1; seed <= 9; ++seed) {
        const QString full = AnswerGenerator(seed, true).answer(7);
        SCOPED_TRACE(seed);
        for (bool compact : {false, true}) {
            for (int size = 1; size <= full.size(); size = size < 48 ? size + 1 : int(full.size())) {
                MarkdownAnswerText::Preparer preparer;
                MarkdownBlockParser parser;
                qsizetype last = -1;
                for (qsizetype at = qMin(full.size(), qsizetype(size));; at = qMin(full.size(), at + size)) {
                    const QString prose = full.left(at);
                    parser.releaseText();
                    preparer.update(prose, compact, last);
                    qsizetype from = -1;
                    MarkdownParse::NodePtr parsed = preparer.takeParsedTail(&from);
                    (parsed ? handed : notHanded) += 1;
                    // Taken once: a second taker gets none.
                    EXPECT_FALSE(preparer.takeParsedTail(nullptr));
                    const QString &text = preparer.prepared();
                    parser.update(text, preparer.reusedChars(), from, std::move(parsed));
                    ASSERT_TRUE(holdsTheWholeParse(parser, text)) << "size " << size << " at " << at;
                    last = at;
                    if (at == full.size())
                        break;
                }
                if (size == full.size())
                    break;
            }
        }
    }
    EXPECT_GT(handed, 0);
    EXPECT_GT(notHanded, 0);
}

// A document handed for another place, or of another text at another
// place, is not read: the blocks are those of the text.
TEST(MarkdownBlockParserHanded, ADocumentOfAnotherPlaceIsNotRead)
{
    const QString first = QStringLiteral("# Title\n\nA paragraph.\n\n");
    const QString next = first + QStringLiteral("- a list\n- of two\n");
    for (qsizetype from : {qsizetype(1), qsizetype(first.size() - 1), next.size()}) {
        SCOPED_TRACE(from);
        MarkdownBlockParser parser;
        parser.update(first);
        parser.update(next, first.size(), from, MarkdownParse::parse(QByteArrayLiteral("```\nnot this\n"), 0));
        EXPECT_EQ(parser.blocks(), parseMarkdownBlocks(next));
    }
}

// A stream that goes back on itself (a retried turn, an edited text) still
// prepares as a whole text does.
TEST(GeneratedStreams, PreparedTextEqualsWholePreparationAcrossEdits)
{
    for (unsigned seed = 300; seed < 340; ++seed) {
        const QString a = AnswerGenerator(seed, true).answer(6);
        const QString b = AnswerGenerator(seed + 1000, true).answer(6);
        std::mt19937 random(seed);
        MarkdownAnswerText::Preparer preparer;
        const bool compact = seed % 2 == 0;
        for (int step = 0; step < 40; ++step) {
            const QString &source = step % 10 < 7 ? a : b;
            const qsizetype keep = std::uniform_int_distribution<qsizetype>(0, source.size())(random);
            const QString prose = source.left(keep);
            ASSERT_EQ(preparer.update(prose, compact).toStdString(), MarkdownAnswerText::prepare(prose, compact).toStdString())
                << "seed " << seed << " step " << step;
        }
    }
}

// A long answer that streams on prepares only its last blocks again.
TEST(GeneratedStreams, PreparerRedoesOnlyTheLastBlocks)
{
    const QString section = QStringLiteral(
        "## Part %1\n\nText [1] with `code [2]` and [3, 4].\n\n- item [5]\n- item\n\n"
        "| a | b | c | d |\n|---|---|---|---|\n| 1 | [2] | 3 | 4 |\n\n```\nx[1]\n```\n\n> quote [6]\n\n");
    QString full;
    for (int i = 1; full.size() < 8000; ++i)
        full += section.arg(i);
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "regular");
        MarkdownAnswerText::Preparer preparer;
        preparer.update(full.left(4000), compact);
        EXPECT_EQ(preparer.preparedChars(), 4000);
        qsizetype largest = 0;
        for (qsizetype at = 4040; at <= full.size(); at += 40) {
            ASSERT_EQ(preparer.update(full.left(at), compact), MarkdownAnswerText::prepare(full.left(at), compact));
            largest = qMax(largest, preparer.preparedChars());
            EXPECT_GE(preparer.reusedChars(), at - section.size() - 200);
        }
        // No block of a section is longer than the section.
        EXPECT_LE(largest, section.size());
    }
}

// Every code block literal and inline code run, in order.
QStringList codeOf(const QString &text)
{
    QStringList out;
    for (const MarkdownBlock &b : parseMarkdownBlocks(text)) {
        if (b.kind == MarkdownBlock::Kind::codeBlock)
            out << QStringLiteral("block:") + b.info.value_or(QString()) + QLatin1Char(':') + b.literal;
        QList<QList<MarkdownInline>> runs{b.inlines};
        runs.append(b.table.header);
        for (const auto &row : b.table.rows)
            runs.append(row);
        for (const auto &cell : runs) {
            for (const MarkdownInline &run : cell) {
                if (run.kind == MarkdownInline::Kind::code)
                    out << QStringLiteral("span:") + run.text;
            }
        }
    }
    return out;
}

TEST(GeneratedStreams, LinkingNeverChangesCode)
{
    for (unsigned seed = 200; seed < 300; ++seed) {
        const QString full = AnswerGenerator(seed).answer(5);
        const QString linked = MarkdownAnswerText::linkCitations(full);
        ASSERT_EQ(codeOf(linked), codeOf(full)) << full.toStdString();
        // What linking changed was prose: the same blocks in the same places.
        const QList<MarkdownBlock> before = parseMarkdownBlocks(full);
        const QList<MarkdownBlock> after = parseMarkdownBlocks(linked);
        ASSERT_EQ(before.size(), after.size()) << full.toStdString();
        for (qsizetype i = 0; i < before.size(); ++i)
            ASSERT_EQ(describe(after[i]), describe(before[i])) << full.toStdString();
    }
}

} // namespace

}  // namespace MarkdownAnswerStreamTests
