// The errand's system prompt: the template filled in order, the platform
// notes and the screen line, and the skills block with its order, limit,
// escaping and white-space rules.
#include "oru/Errands/Contract/TaskSystemPrompt.h"

#include "oru/Errands/Runtime/TaskToolScreenOffer.h"
#include "oru/Skills/Skill.h"

#include <gtest/gtest.h>

namespace TaskSystemPromptTests {

namespace {

using TaskContract::SkillEntry;

// A fixed UTC instant, so the dates that the block sorts by do not depend on the clock or time
// zone of the machine running the tests.
const QDateTime kNoon = QDateTime(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc());

// The slug doubles as the name, so one word in a test stands for both in the rendered block and in
// the disabled list.
Skill skill(const QString &slug, const QString &description, const QDateTime &modified)
{
    Skill made;
    made.slug = slug;
    made.name = slug;
    made.description = description;
    made.modified = modified;
    return made;
}

// The date, zone and language are fixed so the filled line can be compared word for word; only the
// skills text varies between tests.
TaskPromptContext context(const QString &skills = {})
{
    return TaskPromptContext{QStringLiteral("Tuesday 2026-12-15"), QStringLiteral("Europe/Berlin"),
                             QStringLiteral("de-DE"), skills};
}

// Empty parts are kept, so text that ends in a line feed gives one more, empty, element. The line
// counts below add 1 for it.
QStringList linesOf(const QString &text)
{
    return text.split(QLatin1Char('\n'));
}

TEST(TaskSystemPrompt, WithoutScreenOrSkillsIsTheFilledTemplateThenTheSixNotes)
{
    const QString prompt = TaskPromptContext::systemPrompt(context(), false);

    const QStringList lines = linesOf(prompt);
    // 17 template lines, 6 note lines, and nothing after the last line feed.
    ASSERT_EQ(lines.size(), 17 + 6 + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    EXPECT_EQ(lines[2], QStringLiteral("Today is Tuesday 2026-12-15 in the Europe/Berlin time zone. The device "
                                       "language is de-DE; answer in the language of the ask."));
    // Indexes start at zero: 0 to 16 are the template, 17 to 22 the six notes, and 23 the empty
    // text after the last line feed.
    EXPECT_EQ(lines[16], QStringLiteral("- Be honest about what you could not find or do."));
    EXPECT_TRUE(lines[17].startsWith(QStringLiteral("- This computer has a sandbox: run_shell runs a command with zsh")));
    EXPECT_TRUE(lines[22].startsWith(QStringLiteral("- schedule_create runs an ask")));
    // An opening brace pair left in the result would mean a placeholder was not filled.
    EXPECT_FALSE(prompt.contains(QStringLiteral("{{")));
    EXPECT_TRUE(prompt.endsWith(TaskContract::platformNotes()));
}

TEST(TaskSystemPrompt, TheNotesSpeakOfThisComputerNotAnotherPlatform)
{
    // The three fixed texts are joined so that a wrong word is caught whichever of them holds it.
    const QString all = TaskContract::promptTemplate() + TaskContract::platformNotes() + TaskContract::screenNotes();
    // The search is case-sensitive, so "Mac" does not trip over a word like "machine".
    for (const char *word : {"Mac", "App Sandbox", "swift", "apk"})
        EXPECT_FALSE(all.contains(QString::fromLatin1(word))) << word;
    EXPECT_TRUE(TaskContract::platformNotes().contains(QStringLiteral("(python3, curl, zip, sqlite3)")));
    EXPECT_TRUE(TaskContract::platformNotes().contains(QStringLiteral("Memory \u203a Skills.")));
}

TEST(TaskSystemPrompt, TheScreenLineFollowsTheScheduleLineAndPrecedesTheSkills)
{
    const QString block = QStringLiteral("<available_skills>\nX\n</available_skills>\n");
    const QString prompt = TaskPromptContext::systemPrompt(context(block), true);

    // Comparing the tail as one string pins both the order (notes, screen line, skills) and that
    // nothing is put between the parts.
    const QString expectedTail = TaskContract::platformNotes() + TaskContract::screenNotes() + block;
    EXPECT_TRUE(prompt.endsWith(expectedTail));
    EXPECT_TRUE(TaskContract::screenNotes().startsWith(QStringLiteral("- O.ru can use other apps on this computer.")));
}

TEST(TaskSystemPrompt, ScreenControlIsAskedForEachPrompt)
{
    // Counts how often it is asked. The counter is mutable because the question itself is const.
    struct Offer final : TaskScreenOffer
    {
        mutable int asked = 0;
        bool answer = true;
        bool toolsOffered() const override
        {
            ++asked;
            return answer;
        }
    } offer;
    // The answer is flipped between two otherwise equal calls, so a prompt that reused the first
    // answer would still end with the screen notes and fail the next check.
    EXPECT_TRUE(TaskPromptContext::systemPrompt(context(), offer).endsWith(TaskContract::screenNotes()));
    offer.answer = false;
    EXPECT_FALSE(TaskPromptContext::systemPrompt(context(), offer).contains(TaskContract::screenNotes()));
    EXPECT_FALSE(TaskPromptContext::systemPrompt(context(), TaskScreenOfferNone()).contains(TaskContract::screenNotes()));
    // Two of the three prompts were given this offer, and building each asked it once; the third
    // used TaskScreenOfferNone.
    EXPECT_EQ(offer.asked, 2);
}

TEST(TaskSystemPrompt, PlaceholdersInsideTheSkillsBlockStayAsTheyAre)
{
    // Skill text can hold anything, even the placeholders' own spelling. If filling ran over the
    // inserted block again, {{date}} here would become the date and the prompt would no longer end
    // with the block.
    const QString block = QStringLiteral("{{date}} {{skills}} {{language}}\n");
    const QString prompt = TaskPromptContext::systemPrompt(context(block), false);
    EXPECT_TRUE(prompt.endsWith(block));
}

TEST(TaskSystemPrompt, EmptyContextTextsLeaveNothingInTheirPlace)
{
    const QString prompt = TaskPromptContext::systemPrompt(TaskPromptContext{}, false);
    // An empty value removes only the placeholder. The spaces around it stay, hence the two spaces
    // after "is" and after "the".
    EXPECT_TRUE(prompt.contains(QStringLiteral("Today is  in the  time zone. The device language is ;")));
}

TEST(TaskSkillsBlock, NoSkillsOrAllDisabledGivesEmptyText)
{
    EXPECT_EQ(TaskContract::skillsBlock({}, {}), QString());
    const QList<Skill> skills{skill(QStringLiteral("a"), QStringLiteral("A"), kNoon)};
    // With its only skill disabled, the block is empty text and not a pair of tags around nothing.
    EXPECT_EQ(TaskContract::skillsBlock(skills, {QStringLiteral("a")}), QString());
}

TEST(TaskSkillsBlock, DisabledNamesCompareExactly)
{
    const QList<Skill> skills{skill(QStringLiteral("github"), QStringLiteral("Repos"), kNoon),
                              skill(QStringLiteral("notion"), QStringLiteral("Pages"), kNoon)};
    // "GitHub" differs from "github" in case and so disables nothing, while "notion" matches and
    // is left out.
    const QString block = TaskContract::skillsBlock(skills, {QStringLiteral("GitHub"), QStringLiteral("notion")});
    EXPECT_EQ(block, QStringLiteral("<available_skills>\n"
                                    "<skill><name>github</name><description>Repos</description></skill>\n"
                                    "</available_skills>\n"
                                    "Use a skill by reading it with skill_read before you follow it.\n"));
}

TEST(TaskSkillsBlock, ListsTheTwentyMostRecentTiesByName)
{
    QList<SkillEntry> entries;
    for (int i = 0; i < 25; ++i)
        entries.append({QStringLiteral("s%1").arg(i, 2, 10, QLatin1Char('0')), QString(), kNoon.addSecs(i)});
    // Two changed at the same instant, given in reverse name order.
    entries.append({QStringLiteral("tie-b"), QString(), kNoon.addSecs(100)});
    entries.append({QStringLiteral("tie-a"), QString(), kNoon.addSecs(100)});

    const QStringList lines = linesOf(TaskContract::renderSkills(entries));
    // Of 27 entries 20 are kept: the two at 100 seconds, then s24 down to s07, which is 18 more.
    // The lines are the opening tag, 20 skills, the closing tag, the instruction and the empty
    // end.
    ASSERT_EQ(lines.size(), 1 + 20 + 1 + 1 + 1);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("<name>tie-a</name>")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("<name>tie-b</name>")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("<name>s24</name>")));
    EXPECT_TRUE(lines[20].contains(QStringLiteral("<name>s07</name>")));
    EXPECT_FALSE(TaskContract::renderSkills(entries).contains(QStringLiteral("<name>s06</name>")));
}

TEST(TaskSkillsBlock, NamesWithEqualDatesSortByCodePointNotUtf16Unit)
{
    // U+1F600 (a surrogate pair in UTF-16) is above U+FF21 as a code point.
    const QString emoji = QString::fromUcs4(U"\U0001F600");
    const QString fullWidth = QString(QChar(0xFF21));
    const QString block = TaskContract::renderSkills({{emoji, {}, kNoon}, {fullWidth, {}, kNoon}});
    // In UTF-16 the emoji starts with the unit 0xD83D, which is below 0xFF21, so a comparison unit
    // by unit, as QString's own operator does, would put the emoji first.
    EXPECT_LT(block.indexOf(fullWidth), block.indexOf(emoji));
}

TEST(TaskSkillLine, EscapesMarkupAmpersandFirst)
{
    const QString line = TaskContract::skillLine({QStringLiteral("bob's"), QStringLiteral("a < b & \"c\" > d &amp;"), kNoon});
    // Were the ampersand replaced after the other signs, the &lt; made from "<" would turn into
    // &amp;lt;. Text that already looks escaped gets no exception: "&amp;" becomes "&amp;amp;", so
    // it reads the same once decoded.
    EXPECT_EQ(line, QStringLiteral("<skill><name>bob&apos;s</name><description>a &lt; b &amp; &quot;c&quot; &gt; d "
                                   "&amp;amp;</description></skill>\n"));
}

TEST(TaskSkillLine, DescriptionIsOneLineCutAfterTwoHundredScalarsBeforeEscaping)
{
    QString description = QStringLiteral("  first\n\n line \t");
    // 200 scalars in all after collapsing: "first line " is 11, then 189 more.
    description += QString(188, QLatin1Char('x')) + QString::fromUcs4(U"\U0001F600") + QStringLiteral("&tail");
    // 11 + 188 + 1 makes 200, so the emoji is the last scalar kept and "&tail" is cut. The emoji
    // takes two UTF-16 units; a cut after 200 units would split the pair.
    const QString line = TaskContract::skillLine({QStringLiteral("s"), description, kNoon});
    const QString expected = QStringLiteral("first line ") + QString(188, QLatin1Char('x'))
        + QString::fromUcs4(U"\U0001F600");
    EXPECT_EQ(line, QStringLiteral("<skill><name>s</name><description>%1</description></skill>\n").arg(expected));
}

TEST(TaskCollapseWhitespace, OnlyTheSixAsciiSpacesCollapse)
{
    struct Case
    {
        QString in;
        QString out;
    };
    // Runs at either end vanish and inner runs become one space. The no-break space (U+00A0) and
    // the em space (U+2003) stay, which is why QString::simplified, which folds those too, would
    // not pass here.
    const QList<Case> cases{
        {QStringLiteral(" \t\n\v\f\r"), QString()},
        {QStringLiteral("\ra \n\t b\f"), QStringLiteral("a b")},
        {QStringLiteral("a\u00A0\u00A0b"), QStringLiteral("a\u00A0\u00A0b")},
        {QStringLiteral("a\u2003 b"), QStringLiteral("a\u2003 b")},
        {QString(), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TaskContract::collapseWhitespace(c.in), c.out) << c.in.toStdString();
}

} // namespace

}  // namespace TaskSystemPromptTests
