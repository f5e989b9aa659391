// The one-line texts under history rows.
#include "oru/History/ErrandSummaries.h"

#include <gtest/gtest.h>

namespace ErrandSummariesTests {

using namespace ErrandSummaries;

namespace {

const QString kEllipsis = QString(QChar(0x2026));

OruTask task(TaskStatus status, std::optional<QString> result = std::nullopt, QList<TaskStep> steps = {})
{
    OruTask t;
    t.status = status;
    t.result = std::move(result);
    t.steps = std::move(steps);
    return t;
}

// Passing std::nullopt makes a question step without text, which is treated differently from one
// whose text is blank; the subtitle test covers both.
TaskStep question(std::optional<QString> text)
{
    TaskStep s;
    s.kind = TaskStep::Kind::question;
    s.text = std::move(text);
    return s;
}

} // namespace

TEST(ErrandSummariesTest, PreviewFoldsLinesAndCutsAt160Characters)
{
    const QString family = QStringLiteral("👩🏽‍👩🏽‍👧🏽"); // one character, many code units
    struct Case
    {
        const char *name;
        std::optional<QString> text;
        QString expected;
    };
    // The text with every break kind is split into pieces because b and c are hex digits: in one
    // piece, the escape before each would swallow the letter. CR LF gives one space. Exactly 160
    // characters stay whole, while 161 become 160 plus the ellipsis.
    const QList<Case> cases{
        {"absent", std::nullopt, QStringLiteral("No messages yet")},
        {"empty", QString(), QStringLiteral("No messages yet")},
        {"only blanks and breaks", QStringLiteral(" \t\r\n\u2028 \n"), QStringLiteral("No messages yet")},
        {"two lines", QStringLiteral("first line\r\nsecond line"), QStringLiteral("first line second line")},
        {"every break kind", QStringLiteral("a\x0B" "b\x0C" "c\u0085d\u2029e\re"), QStringLiteral("a b c d e e")},
        {"edges trimmed", QStringLiteral("\t  hello \u00A0"), QStringLiteral("hello")},
        {"exactly 160", QString(160, QLatin1Char('x')), QString(160, QLatin1Char('x'))},
        {"161", QString(161, QLatin1Char('y')), QString(160, QLatin1Char('y')) + kEllipsis},
        {"graphemes counted", family.repeated(161), family.repeated(160) + kEllipsis},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(historyPreviewText(c.text), c.expected);
    }
}

// A long text's preview is taken from its start; it must be exactly what
// folding and cutting the whole text gives, whatever sits around the cut.
TEST(ErrandSummariesTest, LongTextsPreviewAsTheirWholeFoldedText)
{
    const QString family = QStringLiteral("👩🏽‍👩🏽‍👧🏽");
    const QString words = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    // 44 characters repeated 200 times make 8800, far more than the 160 a preview shows.
    const QString tail = words.repeated(200);
    struct Case
    {
        const char *name;
        QString text;
    };
    // Several cases aim at the point where a long text is cut off before folding. With 703 letters
    // in front, CR is at index 703 and LF at 704, so a head of 704 units would end between them.
    // The same count splits the first surrogate pair of the family emoji.
    const QList<Case> cases{
        {"plain prose", tail},
        {"many short lines", QStringLiteral("line\r\n").repeated(400)},
        {"blank lines and breaks of every kind first", QStringLiteral(" \n\r\n\u2028\t \x0B\x0C\u0085\u2029") + tail},
        {"leading spaces of every width", QStringLiteral("\t\u00A0\u2003 ") + tail},
        {"CR LF straddling the head", QString(703, QLatin1Char('a')) + QStringLiteral("\r\n") + tail},
        {"a surrogate pair straddling the head", QString(703, QLatin1Char('b')) + family + tail},
        {"characters of many code units", family.repeated(400)},
        {"combining marks piled on", (QStringLiteral("e") + QString(12, QChar(0x0301))).repeated(300)},
        {"one character then only white space", QStringLiteral("x") + QString(3000, QLatin1Char(' '))},
        {"160 characters then only white space", QString(160, QLatin1Char('z')) + QStringLiteral(" \n ").repeated(1000)},
        {"161 characters then only white space", QString(161, QLatin1Char('z')) + QStringLiteral(" \n ").repeated(1000)},
        {"white space past the head, then words", QString(2000, QLatin1Char(' ')) + tail},
        {"nothing but breaks and spaces", QStringLiteral("\n \t\r\n").repeated(500)},
        {"regional indicator flags", QStringLiteral("🇫🇷🇩🇪").repeated(300)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The expected preview is made the long way, by folding the whole text and cutting the
        // outcome. foldsToNothing() must agree with that, also when the first word comes after
        // 2000 spaces.
        const QString folded = fold(c.text);
        const QString whole = folded.isEmpty() ? QStringLiteral("No messages yet") : cut(folded);
        EXPECT_EQ(historyPreviewText(c.text), whole);
        EXPECT_EQ(foldsToNothing(c.text), folded.isEmpty());
        // Read from a start alone (a long message read only so far), the
        // preview is the whole text's or none, at every length around the
        // least that may settle it and at lengths further on.
        int settled = 0;
        // Goes one unit at a time from three below kPreviewStartUnits to 40 above it, then in
        // steps of 97. left() may cut inside a character or between CR and LF, and the answer must
        // hold there too.
        for (qsizetype length = kPreviewStartUnits - 3; length <= c.text.size();
             length += length < kPreviewStartUnits + 40 ? 1 : 97) {
            const auto fromStart = historyPreviewFromStart(c.text.left(length));
            if (length < kPreviewStartUnits) {
                // Below the minimum there is no answer, whatever the text, so a caller has to read
                // more.
                EXPECT_FALSE(fromStart) << length;
            } else if (fromStart) {
                // A start may decline to answer, but an answer that the rest of the text would
                // change is a failure.
                EXPECT_EQ(*fromStart, whole) << length;
            }
            settled += fromStart ? 1 : 0;
        }
        // An ordinary long text's start settles it.
        if (QByteArrayView(c.name) == "plain prose" || QByteArrayView(c.name) == "many short lines") {
            // Declining is allowed at every length above, so a function that never settled would
            // pass those checks. These two cases demand at least one answer.
            EXPECT_GT(settled, 0);
        }
    }
}

TEST(ErrandSummariesTest, SummaryLineIsTheFirstSentenceOfTheFirstPlainLine)
{
    struct Case
    {
        const char *name;
        QString result;
        std::optional<QString> expected;
    };
    // Headings and blank lines are skipped, but a line of asterisks ends the search with no
    // result. A list marker is taken off before a quote mark and not after it, so "- > Quoted"
    // loses both while "> - Item" keeps its dash. A sentence ends at a mark followed by white
    // space or the end of the line, so 2.5 does not end one.
    const QList<Case> cases{
        {"heading then bold sentence", QStringLiteral("# Report\n\n**The trip is booked.** Details follow."),
         QStringLiteral("The trip is booked.")},
        {"numbered marker", QStringLiteral("1) Call the bank"), QStringLiteral("Call the bank")},
        {"numbered with point", QStringLiteral("12.  Pay rent! Then relax"), QStringLiteral("Pay rent!")},
        {"list then quote", QStringLiteral("- > Quoted"), QStringLiteral("Quoted")},
        {"quote then list keeps the list", QStringLiteral("> - Item"), QStringLiteral("- Item")},
        {"version number is no end", QStringLiteral("Updated to 2.5 today? Yes"), QStringLiteral("Updated to 2.5 today?")},
        {"only headings", QStringLiteral("# One\n## Two"), std::nullopt},
        {"emphasis rule stops the search", QStringLiteral("***\nReal text."), std::nullopt},
        {"blank lines skipped", QStringLiteral("   \n\t\nDone it"), QStringLiteral("Done it")},
        {"sentence at the end", QStringLiteral("All set."), QStringLiteral("All set.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultSummaryLine(c.result), c.expected);
    }
    // There is no sentence end in 200 letters, so the whole line counts as the sentence and is cut
    // like a preview.
    const auto longLine = resultSummaryLine(QString(200, QLatin1Char('z')));
    ASSERT_TRUE(longLine);
    EXPECT_EQ(*longLine, QString(160, QLatin1Char('z')) + kEllipsis);
}

TEST(ErrandSummariesTest, SubtitlePrefersTheOpenQuestionThenTheResultThenTheStatus)
{
    const QList<TaskStep> asked{question(QStringLiteral("Old?")), question(QStringLiteral("Which\nhotel?"))};
    // The last question is taken, with its line break folded to a space, and it goes before the
    // result.
    EXPECT_EQ(historySubtitle(task(TaskStatus::waiting, QStringLiteral("Booked."), asked)), QStringLiteral("Which hotel?"));
    // Only a waiting errand has an open question.
    EXPECT_EQ(historySubtitle(task(TaskStatus::approving, std::nullopt, asked)), QStringLiteral("Needs your OK"));
    // The errand no longer waits, so its questions are ignored and the result's first sentence is
    // used.
    EXPECT_EQ(historySubtitle(task(TaskStatus::done, QStringLiteral("Booked the hotel. Paid."), asked)),
              QStringLiteral("Booked the hotel."));
    EXPECT_EQ(historySubtitle(task(TaskStatus::done)), QStringLiteral("Done"));
    // The latest question without text leaves the question empty, even when an earlier one had text.
    const QList<TaskStep> silent{question(QStringLiteral("Earlier?")), question(std::nullopt)};
    EXPECT_FALSE(openQuestion(task(TaskStatus::waiting, std::nullopt, silent)));
    EXPECT_EQ(historySubtitle(task(TaskStatus::waiting, std::nullopt, silent)), QStringLiteral("Needs you"));
    // A question that folds to nothing is still the subtitle.
    EXPECT_EQ(historySubtitle(task(TaskStatus::waiting, QStringLiteral("Done."), {question(QStringLiteral("\n \n"))})),
              QString());

    // These are the words a subtitle falls back to when there is neither an open question nor a
    // result line.
    const QList<std::pair<TaskStatus, const char *>> words{
        {TaskStatus::running, "Running"}, {TaskStatus::waiting, "Needs you"}, {TaskStatus::approving, "Needs your OK"},
        {TaskStatus::done, "Done"},       {TaskStatus::stopped, "Stopped"},   {TaskStatus::failed, "Failed"},
        {TaskStatus::paused, "Paused"}};
    for (const auto &[status, word] : words)
        EXPECT_EQ(statusWord(status), QLatin1String(word));
}

}  // namespace ErrandSummariesTests
