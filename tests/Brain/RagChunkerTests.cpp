// Cutting texts, paged documents and transcripts into retrieval excerpts, and
// ranking excerpts for a question.
#include "oru/Brain/HashedEmbeddingProvider.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Brain/RagChunkerText.h"

#include <gtest/gtest.h>

#include <QHash>

#include <atomic>
#include <cmath>
#include <limits>

namespace RagChunkerTests {

namespace {

// A paragraph of exactly `characters` characters: words of ordinary letters,
// starting and ending with a letter so trimming keeps all of it.
QString paragraph(qsizetype characters, QChar letter = u'w')
{
    QString text;
    // Adds four letters and a space until there is enough, then cuts to size. For 300 characters
    // the cut falls right after a space; the chunker would trim that and leave 299, so the last
    // space is turned into a letter.
    while (text.size() < characters)
        text += QString(4, letter) + u' ';
    text.truncate(characters);
    if (text.endsWith(u' '))
        text[text.size() - 1] = letter;
    return text;
}

// `count` copies of one user-perceived character made of several units.
QString repeatedCharacter(const QString &character, qsizetype count)
{
    return character.repeated(count);
}

// Counts as the chunker does, so an emoji of several units is one; QString::size() would give the
// units.
qsizetype characters(const QString &text)
{
    return RagChunkerText::characterCount(text);
}

QStringList textsOf(const QList<RagChunk> &chunks)
{
    QStringList texts;
    for (const RagChunk &chunk : chunks)
        texts.append(chunk.text);
    return texts;
}

const QString kThumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");   // thumb with a skin tone: 4 units
const QString kFamily = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // joined emoji: 8 units
const QString kAccentedE = QStringLiteral("e\u0301");                 // e with a combining acute: 2 units

} // namespace

TEST(RagChunker, CountsUserPerceivedCharacters)
{
    struct Case
    {
        const char *name;
        QString text;
        qsizetype characters;
    };
    const Case cases[] = {
        {"empty", QString(), 0},
        {"ascii", QStringLiteral("hello"), 5},
        {"carriage return and line feed are one", QStringLiteral("a\r\nb"), 3},
        {"skin-tone emoji", repeatedCharacter(kThumbsUp, 3), 3},
        {"joined family emoji", repeatedCharacter(kFamily, 2), 2},
        {"combining accent", repeatedCharacter(kAccentedE, 4), 4},
        {"mixed", QStringLiteral("a") + kFamily + kAccentedE + QStringLiteral("z"), 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RagChunkerText::characterCount(c.text), c.characters);
        // Holds the start of each character and, as a last entry, the end of the text. For a,
        // carriage return, line feed, b that is 0, 1, 3, 4: three characters and four entries. An
        // empty text still has the single entry 0.
        const std::vector<qsizetype> starts = RagChunkerText::characterStarts(c.text);
        EXPECT_EQ(qsizetype(starts.size()), c.characters + 1);
        EXPECT_EQ(starts.back(), c.text.size());
        EXPECT_EQ(RagChunkerText::firstCharacters(c.text, c.characters), c.text);
    }
    // The cut has to fall between characters: two of three families are 16 of 24 units, and a
    // joined emoji is never torn apart.
    EXPECT_EQ(RagChunkerText::firstCharacters(repeatedCharacter(kFamily, 3), 2), repeatedCharacter(kFamily, 2));
    EXPECT_EQ(RagChunkerText::firstCharacters(QStringLiteral("ab\r\ncd"), 3), QStringLiteral("ab\r\n"));
}

TEST(RagChunker, ChunksTexts)
{
    const QString p300 = paragraph(300);
    const QString p700 = paragraph(700, u'a');
    // The sizes sit on the border: 700 + 2 for the blank line + 698 is exactly 1400 and fits,
    // while 699 makes 1401 and does not.
    const QString p698 = paragraph(698, u'b');
    const QString p699 = paragraph(699, u'b');
    const QString p1399 = paragraph(1399, u'c');
    struct Case
    {
        const char *name;
        QString text;
        QStringList chunks;
    };
    // The floor of 40 characters applies after trimming. When p699 does not fit, the next chunk
    // starts with the tail of p700: its last 180 characters begin with a whole word and a space,
    // which are skipped, leaving 175. "tiny words" has only 10 characters and makes no chunk, but
    // survives as the tail in front of p1399, giving 1411 characters, so a carried tail may push a
    // chunk past 1400.
    const Case cases[] = {
        {"one paragraph is one chunk", p300, {p300}},
        {"white space around the text is trimmed", QStringLiteral("\n\n  ") + p300 + QStringLiteral(" \n"), {p300}},
        {"39 characters are too few", paragraph(39), {}},
        {"40 characters are enough", paragraph(40), {paragraph(40)}},
        {"39 characters with spaces around are still too few", QStringLiteral("   ") + paragraph(39) + u' ', {}},
        {"empty paragraphs are skipped", p300 + QStringLiteral("\n\n\n\n  \n\n") + p300,
         {p300 + QStringLiteral("\n\n") + p300}},
        {"two paragraphs that fill a chunk exactly", p700 + QStringLiteral("\n\n") + p698,
         {p700 + QStringLiteral("\n\n") + p698}},
        {"one character more starts a new chunk with the tail", p700 + QStringLiteral("\n\n") + p699,
         {p700, RagChunker::overlapTail(p700) + QStringLiteral("\n\n") + p699}},
        {"a short buffer is dropped but its tail carried",
         QStringLiteral("tiny words") + QStringLiteral("\n\n") + p1399,
         {QStringLiteral("tiny words\n\n") + p1399}},
        {"a single line break does not split", QStringLiteral("first line of the note here\nsecond line of it"),
         {QStringLiteral("first line of the note here\nsecond line of it")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<RagChunk> chunks = RagChunker::chunk(QStringLiteral("notes/a.md"), c.text);
        EXPECT_EQ(textsOf(chunks), c.chunks);
        for (const RagChunk &chunk : chunks) {
            EXPECT_EQ(chunk.source, QStringLiteral("notes/a.md"));
            EXPECT_EQ(chunk.breadcrumb, QString());
            // The optional fields stay unset for plain text; pages and times are filled in only by
            // the document and transcript functions.
            EXPECT_FALSE(chunk.relation || chunk.localSource || chunk.pageStart || chunk.timeStart);
        }
    }
}

TEST(RagChunker, CutsLongParagraphsIntoOverlappingWindows)
{
    struct Case
    {
        const char *name;
        QString character;        // one user-perceived character
        qsizetype length;         // of the paragraph, in characters
        QList<qsizetype> starts;  // of the windows, in characters
        QList<qsizetype> lengths; // of the windows, in characters
    };
    // Windows hold 1400 characters and repeat 180, so each starts 1220 after the one before. Of
    // 3000 letters the third window gets 3000 - 2440 = 560. With 1401 the second has 181, just one
    // of them new. With 2620 the second ends exactly at the end, and no third window follows that
    // would only repeat old text.
    const Case cases[] = {
        {"3000 letters", QStringLiteral("x"), 3000, {0, 1220, 2440}, {1400, 1400, 560}},
        {"1401 letters", QStringLiteral("x"), 1401, {0, 1220}, {1400, 181}},
        {"emoji count once", kThumbsUp, 1500, {0, 1220}, {1400, 280}},
        {"joined emoji count once", kFamily, 1500, {0, 1220}, {1400, 280}},
        {"accents count with their letter", kAccentedE, 2620, {0, 1220}, {1400, 1400}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = repeatedCharacter(c.character, c.length);
        const QList<RagChunk> chunks = RagChunker::chunk(QStringLiteral("s"), text);
        // The starts serve only for the count here, since equal characters look the same wherever
        // a window begins; the text of cycling letters further down checks the positions.
        ASSERT_EQ(chunks.size(), c.starts.size());
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(characters(chunks[i].text), c.lengths[i]);
            EXPECT_EQ(chunks[i].text, repeatedCharacter(c.character, c.lengths[i]));
        }
    }
    // Where each window starts, seen with distinct letters.
    QString numbered;
    // The alphabet repeats every 26 letters, so a window that starts a few characters off gives a
    // different text.
    for (int i = 0; i < 3000; ++i)
        numbered += QChar(u'a' + (i % 26));
    const QList<RagChunk> windows = RagChunker::chunk(QStringLiteral("s"), QStringLiteral("Too short to stand alone.\n\n") + numbered);
    ASSERT_EQ(windows.size(), 3); // the intro is too short to stand alone and no tail is carried into windows
    EXPECT_EQ(windows[0].text, numbered.mid(0, 1400));
    EXPECT_EQ(windows[1].text, numbered.mid(1220, 1400));
    // Runs to the end of the text, 560 letters, and so covers the shorter last window.
    EXPECT_EQ(windows[2].text, numbered.mid(2440));
}

TEST(RagChunker, HeadingsBecomeBreadcrumbs)
{
    const QString intro = paragraph(100, u'i');
    const QString body = paragraph(100, u'b');
    struct Case
    {
        const char *name;
        QString text;
        QStringList texts;
        QStringList breadcrumbs;
    };
    // A heading ends the current chunk even when there is plenty of room, and no tail is carried
    // across it: the 100 characters of the intro do not reappear under "Setup guide". Only the
    // first line of the heading paragraph gives the breadcrumb, while the chunk's text keeps the
    // heading, marks included.
    const Case cases[] = {
        {"a heading starts a new chunk under its name",
         intro + QStringLiteral("\n\n## Setup guide\nfirst steps\n\n") + body,
         {intro, QStringLiteral("## Setup guide\nfirst steps\n\n") + body},
         {QStringLiteral("Start"), QStringLiteral("Setup guide")}},
        {"a hash tag counts as a heading", QStringLiteral("#project ideas for the spring term\n\n") + body,
         {QStringLiteral("#project ideas for the spring term\n\n") + body},
         {QStringLiteral("project ideas for the spring term")}},
        {"marks alone give an empty breadcrumb", QStringLiteral("### #\n\n") + body,
         {QStringLiteral("### #\n\n") + body},
         {QString()}},
        {"the rest of the line is kept as it is", QStringLiteral("#  Two  spaces  inside \n\n") + body,
         {QStringLiteral("#  Two  spaces  inside\n\n") + body},
         {QStringLiteral("Two  spaces  inside")}},
        {"a later heading replaces the earlier", QStringLiteral("# One\n\n") + body + QStringLiteral("\n\n# Two\n\n") + body,
         {QStringLiteral("# One\n\n") + body, QStringLiteral("# Two\n\n") + body},
         {QStringLiteral("One"), QStringLiteral("Two")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is the breadcrumb that holds until the first heading; the intro in
        // the first case keeps "Start".
        const QList<RagChunk> chunks = RagChunker::chunk(QStringLiteral("s"), c.text, QStringLiteral("Start"));
        EXPECT_EQ(textsOf(chunks), c.texts);
        QStringList breadcrumbs;
        for (const RagChunk &chunk : chunks)
            breadcrumbs.append(chunk.breadcrumb);
        EXPECT_EQ(breadcrumbs, c.breadcrumbs);
    }
}

TEST(RagChunker, OverlapTail)
{
    const QString words180 = paragraph(180);
    struct Case
    {
        const char *name;
        QString text;
        QString tail;
    };
    // The tail is looked for in the last 180 characters and begins after the first white space
    // there, so it does not open in the middle of a word. In the third case these are "ab ", which
    // is dropped, and 177 letters. Up to 180 characters the text comes back unchanged, outer
    // spaces included.
    const Case cases[] = {
        {"a short text is its own tail", QStringLiteral(" short "), QStringLiteral(" short ")},
        {"180 characters are their own tail", words180, words180},
        {"a longer text starts after the first space", QStringLiteral("x").repeated(100) + QStringLiteral("ab ") + QStringLiteral("y").repeated(177),
         QStringLiteral("y").repeated(177)},
        {"a line break counts as white space", QStringLiteral("x").repeated(100) + QStringLiteral("ab\ncd ") + QStringLiteral("y").repeated(174),
         QStringLiteral("cd ") + QStringLiteral("y").repeated(174)},
        {"no white space keeps the last 180", QStringLiteral("z").repeated(400), QStringLiteral("z").repeated(180)},
        {"emoji count once", repeatedCharacter(kThumbsUp, 200), repeatedCharacter(kThumbsUp, 180)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RagChunker::overlapTail(c.text), c.tail);
    }
}

TEST(RagChunker, ChunksDocumentsPageByPage)
{
    const QString text = paragraph(120);
    DocumentText::Doc plain;
    plain.body = text;
    const QList<RagChunk> whole = RagChunker::chunkDocument(QStringLiteral("a.txt"), plain);
    ASSERT_EQ(whole.size(), 1);
    // Written as a whole record so that no field escapes the check. After the text, the second and
    // third optional fields are the first and last page, and the fourth and fifth the start and
    // end time.
    EXPECT_EQ(whole[0], (RagChunk{QStringLiteral("a.txt"), QString(), text, {}, {}, {}, {}, {}, {}}));

    DocumentText::Doc paged;
    paged.body = QStringLiteral("the body is not read when there are pages");
    // The pages are given as 2, 1 on purpose: the chunks must come out in page order. A page
    // without a heading is named by its number, one with a heading by that heading, and short text
    // stays with its own page.
    paged.pages = {DocumentText::Page{2, QStringLiteral("# Results\n\n") + text},
                   DocumentText::Page{1, text + QStringLiteral("\n\n") + QStringLiteral("tiny")}};
    const QList<RagChunk> pages = RagChunker::chunkDocument(QStringLiteral("r.pdf"), paged);
    ASSERT_EQ(pages.size(), 2);
    // The first and the last page are equal because a chunk does not run across pages; "tiny" was
    // joined to the paragraph before it as in plain text.
    EXPECT_EQ(pages[0], (RagChunk{QStringLiteral("r.pdf"), QStringLiteral("Page 1"), text + QStringLiteral("\n\ntiny"),
                                  {}, 1, 1, {}, {}, {}}));
    EXPECT_EQ(pages[1], (RagChunk{QStringLiteral("r.pdf"), QStringLiteral("Results"),
                                  QStringLiteral("# Results\n\n") + text, {}, 2, 2, {}, {}, {}}));
}

TEST(RagChunker, TimeLabels)
{
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    struct Case
    {
        double seconds;
        const char *label;
    };
    // Seconds are rounded to the nearest whole, halves upward, before they are split: 3599.5
    // becomes 3600 and so 1:00:00, not 59:60. 3725.4 is 3600 + 2 × 60 + 5. Negative values and NaN
    // count as 0. The longest label is 2147483647 seconds, as 596523 × 3600 + 14 × 60 + 7.
    const Case cases[] = {
        {5.0, "0:05"},         {0.0, "0:00"},        {0.5, "0:01"},          {0.49, "0:00"},
        {59.5, "1:00"},        {750, "12:30"},        {3599.4, "59:59"},      {3599.5, "1:00:00"},
        {3725.4, "1:02:05"},   {-3, "0:00"},          {-0.5, "0:00"},         {std::nan(""), "0:00"},
        {-kInfinity, "0:00"},  {360000, "100:00:00"},
        // Times too large for the label's fields stop at the longest label.
        {2147483647.0, "596523:14:07"}, {2147483647.6, "596523:14:07"}, {1e20, "596523:14:07"},
        {kInfinity, "596523:14:07"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(brainAudioTimeLabel(c.seconds), QString::fromLatin1(c.label));
    }
}

TEST(RagChunker, TimeRangeText)
{
    struct Case
    {
        std::optional<double> start;
        std::optional<double> end;
        std::optional<QString> text;
    };
    // Whether one or two times are shown depends on the labels and not on the numbers: 65 and 65.2
    // both read 1:05, and two huge times both stop at the longest label. Without a start there is
    // no text, even if the end is known.
    const Case cases[] = {
        {65, 130, QStringLiteral("1:05 to 2:10")},
        {65, 65.2, QStringLiteral("1:05")},
        {65, std::nullopt, QStringLiteral("1:05")},
        {std::nullopt, 130, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
        {3599, 3601, QStringLiteral("59:59 to 1:00:01")},
        {1e20, std::numeric_limits<double>::infinity(), QStringLiteral("596523:14:07")},
    };
    for (const Case &c : cases) {
        RagChunk chunk;
        chunk.timeStart = c.start;
        chunk.timeEnd = c.end;
        EXPECT_EQ(chunk.timeRangeText(), c.text);
    }
}

TEST(RagChunker, ChunksTranscripts)
{
    // A transcript without segments gives no chunk at all, not one with empty text.
    EXPECT_TRUE(RagChunker::chunkTranscript(QStringLiteral("a.m4a"), {}).isEmpty());

    // One short segment is kept although it is shorter than a chunk's floor.
    const QList<RagChunk> one = RagChunker::chunkTranscript(QStringLiteral("a.m4a"), {{5.0, 7.5, QStringLiteral("Hello")}});
    ASSERT_EQ(one.size(), 1);
    EXPECT_EQ(one[0], (RagChunk{QStringLiteral("a.m4a"), QString(), QStringLiteral("[0:05] Hello"), {}, {}, {}, 5.0, 7.5, {}}));

    // Fourteen lines of 99 characters (100 with their line break) fill one
    // batch exactly; a fifteenth, short, line is too short to stand alone
    // and joins the chunk before it, moving its end.
    QList<BrainAudioSegment> segments;
    QStringList lines;
    for (int i = 0; i < 14; ++i) {
        const double start = 10.0 * i;
        const QString label = QStringLiteral("[") + brainAudioTimeLabel(start) + QStringLiteral("] ");
        // The label takes part in the count: "[0:00] " has 7 characters, so 92 of text complete
        // the 99. The texts shrink if a label grows, which keeps each line the same length.
        const QString text = paragraph(99 - label.size());
        segments.append({start, start + 9, text});
        lines.append(label + text);
    }
    // With its label this line has 9 characters, below the floor of 40, so it cannot become a
    // chunk of its own.
    segments.append({150, 152, QStringLiteral("ok")});
    const QList<RagChunk> merged = RagChunker::chunkTranscript(QStringLiteral("talk.mp3"), segments);
    ASSERT_EQ(merged.size(), 1);
    // The batch has 14 × 99 characters and 13 line breaks, 1399 in all; the joined line adds 10
    // and makes 1409. Joining a short rest may therefore exceed 1400, which is preferred to losing
    // the words.
    EXPECT_EQ(merged[0].text, lines.join(u'\n') + QStringLiteral("\n[2:30] ok"));
    EXPECT_EQ(merged[0].timeStart, 0.0);
    EXPECT_EQ(merged[0].timeEnd, 152.0);
    EXPECT_FALSE(merged[0].pageStart);

    // A long enough last batch stands on its own with its own times.
    segments.removeLast();
    // Now the line has 7 + 60 = 67 characters and passes the floor, so it is no longer joined.
    segments.append({150, 160, paragraph(60)});
    const QList<RagChunk> split = RagChunker::chunkTranscript(QStringLiteral("talk.mp3"), segments);
    ASSERT_EQ(split.size(), 2);
    EXPECT_EQ(split[0].text, lines.join(u'\n'));
    // The last of the fourteen starts at 130 and ends 9 later. In the merged case above the end
    // was moved on to 152 instead.
    EXPECT_EQ(split[0].timeEnd, 139.0);
    EXPECT_EQ(split[1].text, QStringLiteral("[2:30] ") + paragraph(60));
    EXPECT_EQ(split[1].timeStart, 150.0);
    EXPECT_EQ(split[1].timeEnd, 160.0);

    // Huge and non-finite times are labelled, never overflowed.
    const QList<RagChunk> huge = RagChunker::chunkTranscript(
        QStringLiteral("a.wav"), {{1e20, std::numeric_limits<double>::infinity(), QStringLiteral("late words")}});
    ASSERT_EQ(huge.size(), 1);
    EXPECT_EQ(huge[0].text, QStringLiteral("[596523:14:07] late words"));
}

// ---------------------------------------------------------------- ranking

namespace {

// Gives a fixed vector per known text and counts what it was asked.
class ScriptedProvider final : public EmbeddingProvider
{
public:
    QHash<QString, QList<double>> vectors;
    // vector() is const in the interface, so the counter must be mutable to be raised there.
    mutable std::atomic<int> calls{0};

    // The object's address makes the identifier differ between two providers that are alive
    // together, so they can share one cache without finding each other's entries.
    QString identifier() const override { return QStringLiteral("scripted-") + QString::number(quintptr(this)); }
    std::optional<QList<double>> vector(const QString &text) const override
    {
        // Counted before the lookup, so a question about an unknown text counts as well.
        ++calls;
        const auto found = vectors.constFind(text);
        if (found == vectors.cend())
            return std::nullopt;
        return *found;
    }
};

// Leaves pages, times and the other optional fields unset; ranking is tested here on text,
// breadcrumb and source alone.
RagChunk excerpt(const QString &text, const QString &breadcrumb = {}, const QString &source = QStringLiteral("n.md"))
{
    RagChunk chunk;
    chunk.source = source;
    chunk.breadcrumb = breadcrumb;
    chunk.text = text;
    return chunk;
}

} // namespace

TEST(RagChunker, QuestionTerms)
{
    struct Case
    {
        QString question;
        QSet<QString> terms;
    };
    // Terms are lower-cased, and stop words are dropped. The shortest length depends on the
    // script: "go" and "ab" are too short, while two Korean, Chinese or Japanese characters are
    // enough and a single one is not. 会議の予算 stays one term, as nothing in it separates words. A
    // hyphen does separate them.
    const Case cases[] = {
        {QStringLiteral("What is the Budget for my trip?"), {QStringLiteral("budget"), QStringLiteral("trip")}},
        {QStringLiteral("the and of is it"), {}},
        {QStringLiteral("go to NYC, go!"), {QStringLiteral("nyc")}},
        {QStringLiteral("café-menu 2024"), {QStringLiteral("café"), QStringLiteral("menu"), QStringLiteral("2024")}},
        {QStringLiteral("cafe\u0301 notes"), {QStringLiteral("cafe\u0301"), QStringLiteral("notes")}}, // marks stay in the word
        {QStringLiteral("Привет мир"), {QStringLiteral("привет"), QStringLiteral("мир")}},
        {QStringLiteral("예산 회의 집"), {QStringLiteral("예산"), QStringLiteral("회의")}},
        {QStringLiteral("会議の予算 书 ab"), {QStringLiteral("会議の予算")}},
        {QStringLiteral("東京 ねこ"), {QStringLiteral("東京"), QStringLiteral("ねこ")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RagChunker::questionTerms(c.question), c.terms) << c.question.toStdString();
}

TEST(RagChunker, BestChunksLeavesAFewChunksAlone)
{
    ScriptedProvider provider;
    RagChunkerVectorCache cache;
    const QList<RagChunk> chunks = {excerpt(QStringLiteral("zeta")), excerpt(QStringLiteral("alpha budget"))};
    // With 17 or exactly 2 places for two chunks there is nothing to choose, so they come back in
    // their own order, although the second matches better, and no text is embedded.
    EXPECT_EQ(RagChunker::bestChunks(QStringLiteral("budget"), chunks, 17, provider, {}, cache), chunks);
    EXPECT_EQ(RagChunker::bestChunks(QStringLiteral("budget"), chunks, 2, provider, {}, cache), chunks);
    EXPECT_EQ(provider.calls, 0);
    EXPECT_TRUE(RagChunker::bestChunks(QStringLiteral("budget"), chunks, 0, provider, {}, cache).isEmpty());
}

TEST(RagChunker, BestChunksByWordsWithoutVectors)
{
    NullEmbeddingProvider none;
    RagChunkerVectorCache cache;
    const QList<RagChunk> chunks = {
        excerpt(QStringLiteral("nothing relevant here")),
        excerpt(QStringLiteral("the trip itself"), QStringLiteral("Plans")),
        excerpt(QStringLiteral("numbers only"), QStringLiteral("Budget"), QStringLiteral("trip.md")), // breadcrumb and source count
        excerpt(QStringLiteral("another trip")),
    };
    struct Case
    {
        QString question;
        qsizetype limit;
        QList<int> order;
    };
    // In the first case chunk 2 wins with both terms, one from its breadcrumb and one from its
    // source, though its text has neither. Chunks 1 and 3 match one term each and keep their
    // order. In the second case three chunks are equal and the limit keeps the first two.
    const Case cases[] = {
        {QStringLiteral("What is the budget of the trip?"), 3, {2, 1, 3}},
        {QStringLiteral("trip"), 2, {1, 2}},            // equal scores keep their order
        {QStringLiteral("what is the"), 3, {0, 1, 2}},  // only stop words: the input order, cut
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        QList<RagChunk> expected;
        for (int index : c.order)
            expected.append(chunks[index]);
        EXPECT_EQ(RagChunker::bestChunks(c.question, chunks, c.limit, none, {}, cache), expected);
    }
}

TEST(RagChunker, BestChunksBlendsMeaning)
{
    ScriptedProvider provider;
    const QString question = QStringLiteral("holiday costs");
    // Two dimensions are enough to set the angles by hand: along the first axis means alike, along
    // the second unrelated.
    provider.vectors[question] = {1, 0};
    provider.vectors[QStringLiteral("close in meaning")] = {0.9, 0.1};
    provider.vectors[QStringLiteral("the holiday costs, word for word")] = {-1, 0}; // opposite counts as 0, not less
    provider.vectors[QStringLiteral("far away")] = {0, 1};
    // "no vector at all, but costs" has none: its words alone score it.
    const QList<RagChunk> chunks = {
        excerpt(QStringLiteral("far away")),
        excerpt(QStringLiteral("no vector at all, but costs")),
        excerpt(QStringLiteral("the holiday costs, word for word")),
        excerpt(QStringLiteral("close in meaning")),
    };
    RagChunkerVectorCache cache;
    // The second place shows that a chunk without a vector is scored by its words at full weight.
    // Weighted by 0.4 like the others, its 0.5 would shrink to 0.2 and fall behind the 0.4 of the
    // word-for-word text.
    const QList<RagChunk> best = RagChunker::bestChunks(question, chunks, 3, provider, {}, cache);
    // Scores: close in meaning 0.6 × 0.994; holiday costs 0.4 × 1; costs 0.5 (words alone); far away 0.
    EXPECT_EQ(best, (QList<RagChunk>{chunks[3], chunks[1], chunks[2]}));

    // Each text was embedded once and is now kept under its own key.
    const int callsAfterFirst = provider.calls;
    // One for the question and four for the chunks, including the one for which the provider had
    // no answer.
    EXPECT_EQ(callsAfterFirst, 5);
    // This holds for the chunk without a vector too: the missing answer is remembered, so the
    // provider is not asked for it again.
    for (const RagChunk &chunk : chunks)
        EXPECT_TRUE(cache.contains(chunk.text, provider.identifier()));
    EXPECT_EQ(RagChunker::bestChunks(question, chunks, 3, provider, {}, cache), best);
    EXPECT_EQ(provider.calls, callsAfterFirst + 1); // only the question again

    // Without a question vector only the words count.
    ScriptedProvider blind;
    // The chunk vectors are still there and only the question's is taken away, so this shows that
    // one missing side is enough to fall back to words. Chunk 2 then has both terms, chunk 1 one
    // of two.
    blind.vectors = provider.vectors;
    blind.vectors.remove(question);
    EXPECT_EQ(RagChunker::bestChunks(question, chunks, 2, blind, {}, cache),
              (QList<RagChunk>{chunks[2], chunks[1]}));
}

TEST(RagChunker, BestChunksStopsWhenCancelled)
{
    HashedEmbeddingProvider provider;
    RagChunkerVectorCache cache;
    QList<RagChunk> chunks;
    for (int i = 0; i < 10; ++i)
        chunks.append(excerpt(QStringLiteral("note number %1 about gardens").arg(i)));
    int asked = 0;
    // Says no three times and yes on the fourth call. It is asked before each chunk is embedded,
    // so three vectors are made and kept before the work ends.
    const auto cancelAfterThree = [&] { return ++asked > 3; };
    // A cancelled ranking gives nothing rather than a best-of from the few chunks seen. The limit
    // of 2 is below the ten chunks, so the shortcut for short lists does not apply.
    EXPECT_TRUE(RagChunker::bestChunks(QStringLiteral("gardens"), chunks, 2, provider, cancelAfterThree, cache).isEmpty());
    // No further call after the first yes: the work ends at once instead of asking on for the
    // remaining chunks.
    EXPECT_EQ(asked, 4);
    EXPECT_EQ(cache.size(), 3);
}

TEST(RagChunker, VectorCacheKeysNeverCollide)
{
    // Texts differing only in an unpaired surrogate, or only past the
    // embedded prefix, are still different keys.
    const QString a = QStringLiteral("same start ") + QChar(0xD800);
    // Both lone surrogates turn into the same replacement when converted to UTF-8, so a key made
    // from converted text would be equal for the two.
    const QString b = QStringLiteral("same start ") + QChar(0xD801);
    EXPECT_NE(RagChunkerVectorCache::keyFor(a, QStringLiteral("p")), RagChunkerVectorCache::keyFor(b, QStringLiteral("p")));
    // The same text under another provider is another entry, since its vector differs.
    EXPECT_NE(RagChunkerVectorCache::keyFor(a, QStringLiteral("p")), RagChunkerVectorCache::keyFor(a, QStringLiteral("q")));
    // 700 characters lie past the 600 that the hashed embedder reads, so the added letter changes
    // no vector there and yet has to change the key.
    const QString longText = paragraph(700);
    EXPECT_NE(RagChunkerVectorCache::keyFor(longText, QStringLiteral("p")),
              RagChunkerVectorCache::keyFor(longText + u'x', QStringLiteral("p")));

    // The key holds the full SHA-256 of the text, not a short hash value.
    EXPECT_EQ(RagChunkerVectorCache::keyFor(a, QStringLiteral("p")).size(), 1 + 1 + 32);

    // A small cache forgets the least recently used entries.
    ScriptedProvider provider;
    // Room for two entries. The second request for "one" is answered from the cache and makes it
    // the most recent, so "three" pushes out "two".
    RagChunkerVectorCache small(2);
    small.vectorFor(QStringLiteral("one"), provider);
    small.vectorFor(QStringLiteral("two"), provider);
    small.vectorFor(QStringLiteral("one"), provider);
    small.vectorFor(QStringLiteral("three"), provider);
    // One call per different text; a fourth would mean that the repeated "one" was embedded again.
    // The provider knows none of these texts, so the remembered answers are missing vectors.
    EXPECT_EQ(provider.calls, 3);
    EXPECT_TRUE(small.contains(QStringLiteral("one"), provider.identifier()));
    EXPECT_FALSE(small.contains(QStringLiteral("two"), provider.identifier()));
}

}  // namespace RagChunkerTests
