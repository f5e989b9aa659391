// The ignore-pattern language: lines to rules, patterns to segments, and
// matching paths, as one table of patterns against paths.
#include "oru/FolderWalk/BrainIgnoreGlob.h"

#include <gtest/gtest.h>

namespace BrainIgnoreGlobTests {

namespace {

using Verdict = BrainIgnoreRules::Verdict;

// One row of the pattern table. Folding is last and has a default, so rows for exact case can
// leave it out.
struct Case
{
    const char *ignoreFile;  // the whole ignore file's text
    const char *path;        // relative to the directory holding the file
    bool isDirectory;
    Verdict expected;
    bool foldsCase = false;
};

// Parses the text afresh for each question and hands the path over as its components. Empty parts
// are dropped, so a doubled slash in a path has no effect, unlike one in a pattern.
Verdict verdictOf(const QString &text, const QString &path, bool isDirectory, bool foldsCase)
{
    return BrainIgnoreRules::parse(text, foldsCase).verdict(path.split(u'/', Qt::SkipEmptyParts), isDirectory);
}

// One-letter names keep the table rows short. R and N differ: R means a negated rule decided, N
// that no rule matched, so a caller can let an N leave an earlier decision standing.
constexpr Verdict I = Verdict::ignored;
constexpr Verdict R = Verdict::reincluded;
constexpr Verdict N = Verdict::noMatch;

} // namespace

TEST(BrainIgnoreGlob, PatternTable)
{
    const QString decomposedE = QStringLiteral("e\u0301");
    const Case cases[] = {
        // Directory-only and anchoring.
        {"out/", "out", true, I},
        {"out/", "a/b/out", true, I},
        {"out/", "out", false, N},
        {"/out", "out", false, I},
        {"/out", "out", true, I},
        {"/out", "a/out", false, N},
        // Unanchored names match at any depth; a slash anchors.
        {"*.log", "a.log", false, I},
        {"*.log", "x/y/a.log", false, I},
        {"doc/*.txt", "doc/a.txt", false, I},
        {"doc/*.txt", "doc/sub/a.txt", false, N},
        {"doc/*.txt", "x/doc/a.txt", false, N},
        {"doc/**/*.txt", "doc/a.txt", false, I},
        {"doc/**/*.txt", "doc/sub/deeper/a.txt", false, I},
        // "**" forms.
        {"a/**", "a/b", false, I},
        {"a/**", "a/b/c", false, I},
        {"a/**", "a", true, N},
        {"**", "anything", false, I},
        {"**", "x/y/z", false, I},
        {"a/**/b", "a/b", false, I},
        {"a/**/b", "a/x/y/b", false, I},
        {"a/**/b", "a/x/y/c", false, N},
        {"**/b", "x/y/b", false, I},
        {"a***", "abc", false, I},
        // Trailing spaces, escapes, comments and negation.
        {"foo   ", "foo", false, I},
        {"foo\\ ", "foo ", false, I},
        {"foo\\ ", "foo", false, N},
        {"foo \\", "foo ", false, N},
        {"foo \\", "foo", false, N},
        {"#x", "#x", false, N},
        {"\\#x", "#x", false, I},
        {"  #x", "  #x", false, I},
        {"!x", "x", false, R},
        {"\\!x", "!x", false, I},
        {"\\!x", "x", false, N},
        {"!", "!", false, N},
        {"/", "x", false, N},
        {"\t", "\t", false, I},              // tabs are never trimmed
        {"*.txt\n!keep.txt", "keep.txt", false, R},
        {"!keep.txt\n*.txt", "keep.txt", false, I},
        {"*.txt\n!keep.txt", "other.txt", false, I},
        {"a//b", "a/b", false, N},           // an empty inner segment matches nothing
        {"a\\/b", "a/b", false, I},          // an escaped slash still separates
        {"a\\/b", "x/a/b", false, N},        // and anchors
        // Byte-order mark and CR LF line ends.
        {"\xEF\xBB\xBF*.log\r\nbuild.txt\r\n", "x.log", false, I},
        {"\xEF\xBB\xBF*.log\r\nbuild.txt\r\n", "build.txt", false, I},
        // Bracket sets.
        {"[!a-c]x", "dx", false, I},
        {"[!a-c]x", "ax", false, N},
        {"[^a-c]x", "dx", false, I},
        {"[^a-c]x", "cx", false, N},
        {"[]]", "]", false, I},
        {"[]a]", "a", false, I},
        {"[!]a]", "b", false, I},
        {"[!]a]", "]", false, N},
        {"[a-]", "a", false, I},
        {"[a-]", "-", false, I},
        {"[a-]", "b", false, N},
        {"[-a]", "-", false, I},
        {"[z-a]", "z", false, I},
        {"[z-a]", "m", false, N},
        {"[z-a]", "a", false, N},
        {"[c-c]", "c", false, I},
        {"[\\]]", "]", false, I},
        {"[a\\-z]", "-", false, I},
        {"[a\\-z]", "m", false, N},
        {"[[:digit:]]", "7", false, I},
        {"[[:digit:]]", "x", false, N},
        {"[[:digits:]]x", "7x", false, N},
        {"[[::]]", ":", false, N},
        {"[[:alpha:][:digit:]]", "q", false, I},
        {"[[:space:]]", " ", false, I},
        {"[[:punct:]]", "!", false, I},
        {"[[:punct:]]", "a", false, N},
        {"[[:xdigit:]]", "F", false, I},
        {"[[:xdigit:]]", "g", false, N},
        {"[abc", "[abc", false, N},
        {"[abc", "a", false, N},
        {"[]", "[]", false, N},
        {"a\\", "a", false, N},
        {"a\\", "a\\", false, N},
        {"a[b/c]d", "abd", false, I},
        {"a[b/c]d", "acd", false, I},
        {"a[b/c]d", "x/abd", false, N},      // a slash in a bracket still anchors
        {"\\*", "*", false, I},
        {"\\*", "x", false, N},
        {"\\?", "?", false, I},
        {"?", "ab", false, N},
        {"*", ".hidden", false, I},          // no special leading dot
        {"?hidden", ".hidden", false, I},
        // Exact case on a volume that does not fold.
        {"README", "readme", false, N},
        {"[A-Z]x", "qx", false, N},
        {"[F]oo", "foo", false, N},
        {"[[:upper:]]", "a", false, N},
        {"README", "README", false, I},
        // Folding volumes fold ASCII only.
        {"README", "readme", false, I, true},
        {"readme.md", "README.MD", false, I, true},
        {"[A-Z]x", "qx", false, I, true},
        {"[F]oo", "foo", false, I, true},
        {"[F]oo", "FOO", false, I, true},
        {"[[:upper:]]", "a", false, I, true},
        {"[[:lower:]]", "A", false, I, true},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, N, true},  // "Été" vs "été"
        // Characters are user-perceived characters, compared composed.
        {"?", "e\xCC\x81", false, I},                                   // e + combining acute
        {"caf\xC3\xA9", "cafe\xCC\x81", false, I},                    // precomposed vs decomposed
        {"caf[\xC3\xA9]", "cafe\xCC\x81", false, I},
        {"[[:alpha:]]", "\xC3\xA9", false, N},
        {"[!a]", "\xC3\xA9", false, I},                               // negated sets take non-ASCII too
        {"[a-z]", "\xC3\xA9", false, N},
    };
    for (const Case &c : cases) {
        const QString text = QString::fromUtf8(c.ignoreFile);
        const QString path = QString::fromUtf8(c.path);
        // The rows have no names, so the trace spells out the one that failed.
        SCOPED_TRACE(("pattern '" + text + "' path '" + path + "' fold " + (c.foldsCase ? "yes" : "no")).toStdString());
        EXPECT_EQ(verdictOf(text, path, c.isDirectory, c.foldsCase), c.expected);
    }
    EXPECT_EQ(verdictOf(QStringLiteral("?"), decomposedE, false, false), I);
}

TEST(BrainIgnoreGlob, PatternLengthCap)
{
    // The cap is 1024 units and applies to the pattern, not the path: the first pattern is 1023
    // letters and a star, exactly 1024, and matches a path of 1025. The second has 1025 units. Its
    // star could match nothing, so without the cap it would match the 1024 letters; instead it
    // compiles to the pattern that never matches.
    const QString fits = QString(1023, u'a') + u'*';
    const QString tooLong = QString(1024, u'a') + u'*';
    ASSERT_EQ(fits.size(), 1024);
    EXPECT_EQ(verdictOf(fits, QString(1023, u'a') + QStringLiteral("zz"), false, false), I);
    EXPECT_EQ(verdictOf(tooLong, QString(1024, u'a'), false, false), N);
    EXPECT_EQ(BrainIgnoreGlob::compile(tooLong), BrainIgnoreGlob::neverPattern());
}

TEST(BrainIgnoreGlob, LinesToRules)
{
    // Blank lines, comments and patterns without segments give no rule; the
    // broken rule keeps its place and matches nothing.
    const BrainIgnoreRules rules = BrainIgnoreRules::parse(
        QStringLiteral("\n# comment\n!\n/\n*.log\n[abc\n!keep.log\nout/\n"), false);
    // The rules left are *.log, [abc, !keep.log and out/, in file order. An assertion that stops
    // the test is needed, because the lines below index the list.
    ASSERT_EQ(rules.rules.size(), 4u);
    EXPECT_FALSE(rules.rules[0].isNegated);
    // The last segment is the one to look at, since an unanchored pattern has the any-depth
    // segment in front of its name.
    EXPECT_EQ(rules.rules[1].segments.back().tokens.front().kind, BrainIgnoreGlob::Token::Kind::never);
    EXPECT_TRUE(rules.rules[2].isNegated);
    EXPECT_TRUE(rules.rules[3].directoryOnly);
    // Unanchored patterns get a leading any-depth segment, anchored ones none.
    EXPECT_EQ(rules.rules[0].segments.front().kind, BrainIgnoreGlob::Segment::Kind::anyDepth);
    // The leading slash anchors the pattern but makes no segment of its own, so two names remain:
    // a and b.
    const auto anchored = BrainIgnoreRules::parseLine(u"/a/b");
    ASSERT_TRUE(anchored);
    EXPECT_EQ(anchored->segments.size(), 2u);
    EXPECT_EQ(anchored->segments.front().kind, BrainIgnoreGlob::Segment::Kind::name);
    // A lone carriage return inside a line stays part of it.
    EXPECT_EQ(verdictOf(QStringLiteral("a\rb\n"), QStringLiteral("a\rb"), false, false), I);
}

TEST(BrainIgnoreGlob, TrailingSpaces)
{
    // A backslash protects the one space right after it: of two spaces after foo and a backslash,
    // the second is removed and the first stays. Backslashes pair up from the left, so after two
    // of them the space is unprotected and goes. A tab stops the trimming.
    const struct
    {
        const char *line;
        const char *trimmed;
    } cases[] = {
        {"foo   ", "foo"}, {"foo\\ ", "foo\\ "}, {"foo\\  ", "foo\\ "}, {"foo \\", "foo \\"},
        {"   ", ""},       {"a\t ", "a\t"},     {"\\\\ ", "\\\\"},      {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrainIgnoreRules::trimTrailingSpaces(QString::fromUtf8(c.line)), QString::fromUtf8(c.trimmed)) << c.line;
}

TEST(BrainIgnoreGlob, CharacterClassNames)
{
    // The order matters as well as the names, because the loop compares this list with all() index
    // by index.
    const char *names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                           "lower", "print", "punct", "space", "upper", "xdigit"};
    ASSERT_EQ(BrainIgnoreCharacterClasses::all().size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_EQ(BrainIgnoreCharacterClasses::toRaw(BrainIgnoreCharacterClasses::all()[i]), QLatin1String(names[i]));
        // Together with the line above this checks the round trip, so a name that maps to the
        // wrong class is caught in either direction.
        EXPECT_EQ(BrainIgnoreCharacterClasses::fromRaw(QString::fromLatin1(names[i])), BrainIgnoreCharacterClasses::all()[i]);
    }
    // Names compare exactly; an unknown one gives no value instead of a default class.
    EXPECT_FALSE(BrainIgnoreCharacterClasses::fromRaw(u"Alpha"));
    EXPECT_FALSE(BrainIgnoreCharacterClasses::fromRaw(u""));
}

TEST(BrainIgnoreGlob, ClassesOnControlCharacters)
{
    using BrainIgnoreGlob::Token;
    // Gets the token of a class by the same way a pattern takes: the name is put into [[:name:]],
    // split into characters and parsed as a set from index 0. The checks below therefore cover the
    // parsing too.
    const auto classToken = [](BrainIgnoreCharacterClass characterClass) {
        const auto parsed = BrainIgnoreGlob::parseSet(
            BrainIgnoreGlob::characters(QStringLiteral("[[:%1:]]").arg(BrainIgnoreCharacterClasses::toRaw(characterClass))), 0);
        // This has to be EXPECT, since ASSERT returns without a value and cannot stand in a lambda
        // that returns a Token. The empty Token on the next line avoids reading a result that is
        // not there.
        EXPECT_TRUE(parsed);
        return parsed ? parsed->token : Token{};
    };
    // CR LF is one user-perceived character, so it arrives as a single element of two scalars, and
    // the classes must cope with that.
    const auto crlf = BrainIgnoreGlob::characters(QStringLiteral("\r\n"));
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_TRUE(BrainIgnoreGlob::matchCharacter(crlf[0], classToken(BrainIgnoreCharacterClass::space), false));
    EXPECT_TRUE(BrainIgnoreGlob::matchCharacter(crlf[0], classToken(BrainIgnoreCharacterClass::cntrl), false));
    EXPECT_TRUE(BrainIgnoreGlob::matchCharacter(U"\x7f", classToken(BrainIgnoreCharacterClass::cntrl), false));
    EXPECT_TRUE(BrainIgnoreGlob::matchCharacter(U"\t", classToken(BrainIgnoreCharacterClass::blank), false));
    // A newline is white space but not blank, which covers space and tab.
    EXPECT_FALSE(BrainIgnoreGlob::matchCharacter(U"\n", classToken(BrainIgnoreCharacterClass::blank), false));
    // The space is what separates these two classes: print takes it and graph does not.
    EXPECT_FALSE(BrainIgnoreGlob::matchCharacter(U" ", classToken(BrainIgnoreCharacterClass::graph), false));
    EXPECT_TRUE(BrainIgnoreGlob::matchCharacter(U" ", classToken(BrainIgnoreCharacterClass::print), false));
    // CR LF is not folded into anything else.
    EXPECT_FALSE(BrainIgnoreGlob::matchCharacter(crlf[0], Token{Token::Kind::literal, U"\n", {}, false}, true));
}

}  // namespace BrainIgnoreGlobTests
