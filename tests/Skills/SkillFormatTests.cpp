// The SKILL.md grammar and the skill record: what reads as a skill, what
// every key gives, the secret names, the slug rules and the rewrite that
// drops the example ask.
#include "oru/Skills/Skill.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace SkillFormatTests {

namespace {

// Ends in 123 milliseconds, so a date cut to whole seconds on the way would not compare equal.
const QDateTime kWhen = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);

// The slug is fixed to "deploy", which is also the name a skill gets when its text gives none.
std::optional<Skill> parse(const QString &text)
{
    return Skill::parse(QStringLiteral("deploy"), text, kWhen);
}

// Wraps the lines in delimiters and reads one key. The two markers keep a text that does not parse
// and a key that is absent apart from a key whose value is empty.
QString valueOf(const QString &frontMatterLines, const QString &key)
{
    const auto parsed = SkillFrontMatter::parse(QStringLiteral("---\n") + frontMatterLines + QStringLiteral("\n---\n"));
    if (!parsed)
        return QStringLiteral("<not a skill>");
    return parsed->values.value(key, QStringLiteral("<absent>"));
}

TEST(SkillFormat, ByteOrderMarkAndCrLfReadLikeLf)
{
    const QString lf = QStringLiteral("---\nname: Deploy\ndescription: Ships it\n---\nStep one\nStep two\n");
    // The mark goes in front of the opening delimiter, where it would hide the "---" from a parser
    // that did not drop it.
    QString crlf = QChar(0xFEFF) + lf;
    crlf.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    const auto a = parse(lf);
    const auto b = parse(crlf);
    ASSERT_TRUE(a && b);
    // The whole records are equal although the texts differ in every line ending, so the body has
    // been brought to LF as well.
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(b->body, QStringLiteral("Step one\nStep two\n"));
    EXPECT_EQ(b->name, QStringLiteral("Deploy"));
    EXPECT_EQ(b->description, QStringLiteral("Ships it"));
    EXPECT_EQ(b->modified, kWhen);
    EXPECT_TRUE(b->downloaded);
}

TEST(SkillFormat, DelimiterLines)
{
    struct Case
    {
        const char *text;
        bool skill;
    };
    const Case cases[] = {
        {"---   \nname: x\n---  \nbody", true},    // trailing spaces allowed
        {" ---\nname: x\n---\nbody", false},       // indented opener
        {"---\nname: x\n ---\nbody", false},       // indented closer is an ordinary (bad) line
        {"\n---\nname: x\n---\n", false},          // blank line first
        {"---\nname: x\n", false},                 // never closed
        {"no front matter", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(QString::fromUtf8(c.text)).has_value(), c.skill) << c.text;
}

TEST(SkillFormat, TwoDelimiterLinesGiveTheDefaults)
{
    // There is no line break after the closing delimiter, and it still closes. The name falls back
    // to the slug and the version to 1.0.0, while the try ask stays unset.
    const auto skill = parse(QStringLiteral("---\n---"));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->name, QStringLiteral("deploy"));
    EXPECT_EQ(skill->description, QString());
    EXPECT_EQ(skill->version, QStringLiteral("1.0.0"));
    EXPECT_FALSE(skill->tryAsk);
    EXPECT_TRUE(skill->secrets.isEmpty());
    EXPECT_EQ(skill->body, QString());
}

TEST(SkillFormat, MalformedKeyLinesMakeItNoSkill)
{
    // The faults in turn: a space before the colon, none after it, no colon, an empty key, a dot
    // in the key, and a continuation line with no key before it. One such line rejects the whole
    // text.
    for (const char *line : {"name : Deploy", "name:Deploy", "Deploy notes", ": x", "na.me: x", "  indented first"})
        EXPECT_FALSE(parse(QStringLiteral("---\n") + QString::fromUtf8(line) + QStringLiteral("\n---\n")))
            << line;
    // A blank indented line before the first key is skipped, a comment too.
    EXPECT_TRUE(parse(QStringLiteral("---\n   \n# note\nname: x\n---\n")));
}

TEST(SkillFormat, EmptyValuesAndRepeatedKeys)
{
    // A key without a value counts as if it were absent, so the defaults apply and the try ask is
    // unset rather than an empty string.
    const auto skill = parse(QStringLiteral("---\nname:\ndescription:\nversion:\ntry:\n---\n"));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->name, QStringLiteral("deploy"));
    EXPECT_EQ(skill->description, QString());
    EXPECT_EQ(skill->version, QStringLiteral("1.0.0"));
    EXPECT_FALSE(skill->tryAsk);

    // When a key is repeated the last value wins, so "First" gives way to "Last".
    const auto repeated = parse(QStringLiteral("---\nname: First\nName: Cased\nname: Last\ntry: Ask me\n---\n"));
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->name, QStringLiteral("Last"));
    EXPECT_EQ(repeated->tryAsk, QStringLiteral("Ask me"));
}

TEST(SkillFormat, ScalarValues)
{
    struct Case
    {
        const char *lines;
        const char *expected;
    };
    // A "#" starts a comment only after a space, so tag#1 survives. Continuation lines join with
    // one space, but a comment ends the value: "first # gone" drops "second". Both "|" and "|-"
    // lose the final line break. With ">" a blank line counts as an empty piece, so "First", ""
    // and "Second" joined by spaces give two spaces between the words. Inside a block "#" is plain
    // text.
    const Case cases[] = {
        {"d: Uses tag#1 # for tests", "Uses tag#1"},
        {"d: 'It''s here'", "It's here"},
        {"d: \"A\\u0042C\"", "ABC"},
        {"d: \"quoted\"   # a comment", "quoted"},
        {"d: ' kept spaces '", " kept spaces "},
        {"d: \"tab\\there\\nnext \\\"q\\\" \\/ \\\\\"", "tab\there\nnext \"q\" / \\"},
        {"d: first part\n  second part", "first part second part"},
        {"d: first # gone\n  second", "first"},
        {"d:\n  only continuation", "only continuation"},
        {"d: |\n  First\n\n  Second\n", "First\n\nSecond"},
        {"d: |-\n  First\n  Second", "First\nSecond"},
        {"d: >\n  First\n\n  Second", "First  Second"},
        {"d: |\n  # stays text\n  line", "# stays text\nline"},
        {"d: # only a comment", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(valueOf(QString::fromUtf8(c.lines), QStringLiteral("d")), QString::fromUtf8(c.expected)) << c.lines;
}

TEST(SkillFormat, BadScalarsMakeItNoSkill)
{
    for (const char *line : {"d: \"quoted\" and more", "d: 'open", "d: '", "d: \"open", "d: \"bad \\q\"",
                             "d: \"short \\u12\"", "d: \"surrogate \\uD800\"", "d: 'x' y"})
        EXPECT_EQ(valueOf(QString::fromUtf8(line), QStringLiteral("d")), QStringLiteral("<not a skill>")) << line;
}

TEST(SkillFormat, BodyLosesLeadingEmptyLinesOnly)
{
    // The first closing delimiter ends the front matter, so a later "---" is ordinary text and
    // stays in the body.
    EXPECT_EQ(parse(QStringLiteral("---\n---\n\n\nText\n---\nmore\n"))->body, QStringLiteral("Text\n---\nmore\n"));
    // A line holding two spaces is not empty, so trimming stops there and keeps it.
    EXPECT_EQ(parse(QStringLiteral("---\n---\n  \nText"))->body, QStringLiteral("  \nText"));
}

TEST(SkillFormat, SecretNames)
{
    struct Case
    {
        // Empty when the key is missing altogether, which gives no names, just as a value without
        // a usable name does.
        std::optional<QString> raw;
        QStringList expected;
    };
    // Commas, brackets and list dashes separate names; a space alone does not, so "ALPHA BETA" is
    // one bad name. Lower case, a leading digit or underscore, an inner hyphen and 65 characters
    // are each dropped without affecting the rest. Repeats count once, and of nine good names the
    // first eight are kept.
    const Case cases[] = {
        {std::nullopt, {}},
        {QStringLiteral("[A, b, C_1, A]"), {QStringLiteral("A"), QStringLiteral("C_1")}},
        {QStringLiteral("API_KEY, TOKEN"), {QStringLiteral("API_KEY"), QStringLiteral("TOKEN")}},
        {QStringLiteral("- API_KEY - TOKEN"), {QStringLiteral("API_KEY"), QStringLiteral("TOKEN")}},
        {QStringLiteral("ALPHA BETA"), {}},
        {QStringLiteral(" \n [ X ] \n"), {QStringLiteral("X")}},
        {QStringLiteral("1A, _B, A-B, ") + QString(65, QLatin1Char('Z')), {}},
        {QStringLiteral("A,B,C,D,E,F,G,H,I"),
         {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"), QStringLiteral("E"),
          QStringLiteral("F"), QStringLiteral("G"), QStringLiteral("H")}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Skill::secretNames(c.raw), c.expected) << c.raw.value_or(QStringLiteral("<none>")).toStdString();

    // An indented block list under the key folds into the "- A - B" form.
    const auto skill = parse(QStringLiteral("---\nsecrets:\n  - API_KEY\n  - TOKEN\n---\n"));
    ASSERT_TRUE(skill);
    EXPECT_EQ(skill->secrets, (QStringList{QStringLiteral("API_KEY"), QStringLiteral("TOKEN")}));
}

TEST(SkillFormat, SlugRules)
{
    // Hyphens may stand at either end of a valid slug, although slugFrom does not produce them
    // there.
    for (const char *good : {"a-b", "-a-", "report2"})
        EXPECT_TRUE(Skill::isValidSlug(QString::fromUtf8(good))) << good;
    // Anything that could act as a path is refused, and so are capitals, underscores, a trailing
    // zero character and letters outside ASCII. 65 characters is one too many; the check after the
    // loop accepts 64.
    for (const QString &bad : {QStringLiteral("A-b"), QStringLiteral("a b"), QStringLiteral("a_b"), QString(),
                               QString(65, QLatin1Char('a')), QStringLiteral(".."), QStringLiteral(".hidden"),
                               QStringLiteral("a/b"), QStringLiteral("a\\b"), QStringLiteral("a") + QChar(0),
                               QStringLiteral("caf\u00e9")})
        EXPECT_FALSE(Skill::isValidSlug(bad)) << bad.toStdString();
    EXPECT_TRUE(Skill::isValidSlug(QString(64, QLatin1Char('a'))));

    // Letters become lower case, a run of other characters becomes one hyphen, and hyphens at the
    // ends are dropped. "../../etc" therefore gives "etc" and cannot climb out, and a text with
    // nothing left gives "skill".
    EXPECT_EQ(Skill::slugFrom(QStringLiteral("Weekly Report!")), QStringLiteral("weekly-report"));
    EXPECT_EQ(Skill::slugFrom(QStringLiteral("Caf\u00e9")), QStringLiteral("caf"));
    EXPECT_EQ(Skill::slugFrom(QStringLiteral("?!. ")), QStringLiteral("skill"));
    EXPECT_EQ(Skill::slugFrom(QStringLiteral("../../etc")), QStringLiteral("etc"));
    EXPECT_EQ(Skill::slugFrom(QString(100, QLatin1Char('Q'))), QString(64, QLatin1Char('q')));

    const QSet<QString> taken{QStringLiteral("report"), QStringLiteral("report-2")};
    // Numbering starts at 2, and "report-2" is taken too, so the result is "report-3".
    EXPECT_EQ(Skill::uniqueSlug(QStringLiteral("report"), taken), QStringLiteral("report-3"));
    EXPECT_EQ(Skill::uniqueSlug(QStringLiteral("fresh"), taken), QStringLiteral("fresh"));
    const QString longBase = QString(64, QLatin1Char('a'));
    // The base already has the full 64 characters. The suffix needs two, so the base is cut to 62
    // and the result is 64 again.
    EXPECT_EQ(Skill::uniqueSlug(longBase, {longBase}), QString(62, QLatin1Char('a')) + QStringLiteral("-2"));
    const QString dashed = QString(61, QLatin1Char('a')) + QStringLiteral("-bc");
    // Cutting this base to 62 leaves 61 letters and a hyphen. That hyphen is dropped before "-2"
    // is added, giving 63 characters and no double hyphen.
    EXPECT_EQ(Skill::uniqueSlug(dashed, {dashed}), QString(61, QLatin1Char('a')) + QStringLiteral("-2"));
}

TEST(SkillFormat, RemovingTryKeepsEveryOtherByte)
{
    // The indented line belongs to the try key and goes with it. The CRLF endings of the other
    // lines stay, and so does "try:" in the body.
    const QString text = QStringLiteral("---\r\ntry: Ask me\r\n  about it\r\nname: x\r\n---\r\nbody try: stays\r\n");
    EXPECT_EQ(SkillFrontMatter::removingTry(text), QStringLiteral("---\r\nname: x\r\n---\r\nbody try: stays\r\n"));

    // A key's lines run on to the next key, so the blank line, the comment and the indented text
    // all go. The second try is removed as well, but the one after the closing delimiter is body
    // text.
    const QString mixed = QStringLiteral("---\ntry:\n\n# c\n  more\nversion: 2\ntry: again\n---\ntry: body\n");
    EXPECT_EQ(SkillFrontMatter::removingTry(mixed), QStringLiteral("---\nversion: 2\n---\ntry: body\n"));

    // Without a closed front matter nothing may be cut, even where a line reads like the key. A
    // key that merely begins with "try" is a different key.
    for (const QString &unchanged : {QStringLiteral("no front matter\ntry: x\n"), QStringLiteral("---\ntry: x\n"),
                                     QString(), QStringLiteral("---\ntrying: x\n---\n")})
        EXPECT_EQ(SkillFrontMatter::removingTry(unchanged), unchanged);
}

TEST(SkillFormat, EqualityAndHashCoverEveryField)
{
    const Skill a = *parse(QStringLiteral("---\nname: A\nsecrets: X\n---\nbody"));
    Skill b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // One field is changed at a time and b is reset from a in between, so each difference is seen
    // on its own. For this field only inequality is asserted, not a different hash.
    b.downloaded = false;
    EXPECT_NE(a, b);
    b = a;
    // One millisecond is enough to make two records differ, in the comparison and in the hash.
    b.modified = a.modified.addMSecs(1);
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

} // namespace

}  // namespace SkillFormatTests
