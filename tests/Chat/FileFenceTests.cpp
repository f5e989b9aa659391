// Finding quoted file text in model output: the fence walk over one text and
// the same answer kept while the text arrives in pieces.
#include "oru/Chat/FileFence.h"

#include <gtest/gtest.h>

#include <QList>

namespace FileFenceTests {

namespace {

QList<TextRange> walk(QStringView text)
{
    QList<TextRange> fences;
    qsizetype from = 0;
    while (const auto fence = nextFileFence(text, from)) {
        fences.append(*fence);
        from = fence->end;
    }
    return fences;
}

struct FenceCase
{
    const char *name;
    QString text;
    QList<TextRange> fences; // every fence, in the order the walk finds them
    bool unclosed;
};

QList<FenceCase> fenceCases()
{
    const auto s = [](const char16_t *text) { return QString::fromUtf16(text); };
    return {
        {"no opener", s(u"plain prose >>> and <<<ORUENDFILE>>>"), {}, false},
        {"a closed fence, then prose", s(u"a <<<ORUFILE notes.txt>>>\nbody\n<<<ORUENDFILE>>> after"), {{2, 47}}, false},
        {"a closed fence at the very end", s(u"a <<<ORUFILE notes.txt>>>\nbody\n<<<ORUENDFILE>>>"), {{2, 47}}, false},
        {"a body cut off", s(u"a <<<ORUFILE notes.txt>>>\npart of the bo"), {{2, 40}}, true},
        {"a header that never ends", s(u"a <<<ORUFILE notes.txt\nstill the header"), {{2, 39}}, true},
        {"an empty header and nothing else", s(u"<<<ORUFILE>>>"), {{0, 13}}, true},
        {"the opener alone", s(u"<<<ORUFILE"), {{0, 10}}, true},
        {"two closed fences and a third cut off",
         s(u"<<<ORUFILE a>>>x<<<ORUENDFILE>>> <<<ORUFILE b>>>y<<<ORUENDFILE>>> <<<ORUFILE c>>>z"),
         {{0, 32}, {33, 65}, {66, 82}},
         true},
        {"a lower-case opener is no opener", s(u"<<<orufile a>>>x"), {}, false},
        {"a header ends at the first >>> anywhere after the opener", s(u"<<<ORUFILE a\nb\n>>>c<<<ORUENDFILE>>>d"),
         {{0, 35}},
         false},
        // The header takes the closer's ">>>" as its end, so the fence stays
        // open after it, unless the text ends right there.
        {"a header without >>> takes the closer's, text ends there", s(u"<<<ORUFILE a<<<ORUENDFILE>>>"), {{0, 28}}, false},
        {"a header without >>> takes the closer's, text goes on", s(u"<<<ORUFILE a<<<ORUENDFILE>>> more"), {{0, 33}},
         true},
        {"... until the next closer", s(u"<<<ORUFILE a<<<ORUENDFILE>>> b<<<ORUENDFILE>>> c"), {{0, 46}}, false},
        {"an opener inside a body is body text", s(u"<<<ORUFILE a>>><<<ORUFILE b>>>x<<<ORUENDFILE>>>"), {{0, 47}}, false},
        {"extra angle brackets around markers", s(u"<<<<ORUFILE>>>>x<<<<ORUENDFILE>>>>"), {{1, 33}}, false},
        {"text outside the basic plane keeps its units", s(u"\U0001F600<<<ORUFILE \U0001F4C4>>>\U0001F600"),
         {{2, 20}}, true},
    };
}

TEST(FileFenceTest, WalkFindsEveryFenceAndTellsWhetherTheLastIsOpen)
{
    for (const FenceCase &c : fenceCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(walk(c.text), c.fences);
        EXPECT_EQ(hasUnclosedFileFence(c.text), c.unclosed);
    }
}

TEST(FileFenceTest, NextFenceFromAnyPosition)
{
    const QString text = QStringLiteral("ab<<<ORUFILE x>>>\nbody<<<ORUENDFILE>>>cd<<<ORUFILE y\nopen");
    const TextRange first{2, 38};
    const TextRange second{40, text.size()};
    struct Case
    {
        const char *name;
        qsizetype from;
        std::optional<TextRange> expected;
    };
    const Case cases[] = {
        {"from the start", 0, first},
        {"at the opener", first.start, first},
        {"just after the opener's first unit: the next opener", first.start + 1, second},
        {"from the end of the first fence", first.end, second},
        {"past every opener", second.start + 1, std::nullopt},
        {"at the end of the text", text.size(), std::nullopt},
        {"negative counts as 0", -5, first},
        {"past the end", text.size() + 3, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextFileFence(text, c.from), c.expected);
    }
    for (qsizetype from = 0; from <= 20; ++from)
        EXPECT_EQ(nextFileFence(u"no file text here >>>", from), std::nullopt) << from;
}

// Feeds the pieces cut at `cuts` and checks, after each piece, that the
// stream agrees with the walk over all the text read so far.
void expectStreamAgrees(const QString &text, const QList<qsizetype> &cuts)
{
    FileFenceStream stream;
    qsizetype from = 0;
    for (qsizetype cut : cuts + QList<qsizetype>{text.size()}) {
        const bool inside = stream.feed(QStringView(text).sliced(from, cut - from));
        ASSERT_EQ(inside, hasUnclosedFileFence(QStringView(text).first(cut))) << "cut at " << cut;
        ASSERT_EQ(stream.inside(), inside);
        from = cut;
    }
}

TEST(FileFenceTest, StreamAgreesWithTheWholeTextWhereverItIsCut)
{
    QList<QString> texts;
    for (const FenceCase &c : fenceCases())
        texts.append(QStringLiteral("intro ") + c.text + QStringLiteral(" <<<ORUEND"));
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        // One cut anywhere, two cuts anywhere, and one unit at a time.
        for (qsizetype a = 0; a <= text.size(); ++a) {
            expectStreamAgrees(text, {a});
            for (qsizetype b = a; b <= text.size(); b += 3)
                expectStreamAgrees(text, {a, b});
        }
        QList<qsizetype> everyUnit;
        for (qsizetype at = 1; at < text.size(); ++at)
            everyUnit.append(at);
        expectStreamAgrees(text, everyUnit);
    }
}

// The fault this guards against: each piece was looked at on its own, so a
// marker split between two pieces was never seen.
TEST(FileFenceTest, AMarkerSplitBetweenTwoPiecesIsStillFound)
{
    struct Case
    {
        const char *name;
        QString before; // text that ends just before the marker
        QStringView marker;
        QString after;
        bool insideBefore; // before the marker
        bool insideAfter;  // once the whole marker and the rest are read
    };
    const Case cases[] = {
        {"the opener", QStringLiteral("prose "), kFileFenceOpener, QStringLiteral(" a.txt>>> body"), false, true},
        {"the header end", QStringLiteral("prose <<<ORUFILE a.txt"), kFileFenceHeaderEnd, QStringLiteral(" body"), true,
         true},
        {"the closer", QStringLiteral("<<<ORUFILE a.txt>>> body "), kFileFenceCloser, QStringLiteral(" prose"), true,
         false},
        {"the closer at the very end", QStringLiteral("<<<ORUFILE a.txt>>> body "), kFileFenceCloser, QString(), true,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (qsizetype split = 1; split < c.marker.size(); ++split) {
            SCOPED_TRACE(split);
            FileFenceStream stream;
            EXPECT_EQ(stream.feed(c.before + c.marker.first(split).toString()), c.insideBefore);
            EXPECT_EQ(stream.feed(c.marker.sliced(split).toString() + c.after), c.insideAfter);
        }
    }
    // A closer split over three pieces, and a stream that reads nothing.
    FileFenceStream stream;
    EXPECT_FALSE(stream.inside());
    EXPECT_TRUE(stream.feed(u"<<<ORUFILE>>>x<<<ORU"));
    EXPECT_TRUE(stream.feed(u""));
    EXPECT_TRUE(stream.feed(u"ENDFI"));
    EXPECT_FALSE(stream.feed(u"LE>>>"));
}

} // namespace

}  // namespace FileFenceTests
