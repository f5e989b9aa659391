#pragma once
// The gitignore-style pattern language a linked folder's ignore files are
// written in: how one file's text becomes an ordered list of rules, how one
// pattern compiles into path segments, and how those segments match a path
// given as components relative to the directory whose file holds the rule.
//
// Nothing here touches the disk or fails: a broken construct (an unclosed
// bracket, an unknown class name, a trailing backslash, an empty inner
// segment, an over-long pattern) compiles into something that matches nothing,
// so the rule keeps its place in the last-match-wins order. Every value is
// immutable once built and may be shared between threads.
//
// Text is compared as user-perceived characters (grapheme clusters) after
// canonical composition, so "?" eats "e" plus a combining accent, and a
// precomposed letter equals its decomposed spelling. Case folding, when a
// volume asks for it, is ASCII-only.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <span>
#include <string>
#include <vector>

// The POSIX class names a bracket set may hold, in their customary order.
enum class BrainIgnoreCharacterClass {
    alnum,
    alpha,
    blank,
    cntrl,
    digit,
    graph,
    lower,
    print,
    punct,
    space,
    upper,
    xdigit,
};

namespace BrainIgnoreCharacterClasses {
// Every class, in the order above.
const std::vector<BrainIgnoreCharacterClass> &all();
QString toRaw(BrainIgnoreCharacterClass characterClass);
// Exact, case-sensitive lookup; nullopt for any other name.
std::optional<BrainIgnoreCharacterClass> fromRaw(QStringView raw);
} // namespace BrainIgnoreCharacterClasses

namespace BrainIgnoreGlob {

// One user-perceived character: the Unicode scalars of one grapheme cluster in
// composed form. Ordering is plain scalar order, which for ASCII is code order.
using Character = std::u32string;
// The characters of one text (one path component or one pattern).
using Characters = std::vector<Character>;

// Splits text into its characters (composed, grapheme clusters).
Characters characters(QStringView text);

struct Member
{
    enum class Kind { single, range, characterClass };
    Kind kind = Kind::single;
    Character lower;  // the character of `single`, the lower end of `range`
    Character upper;  // the upper end of `range`, never below `lower`
    BrainIgnoreCharacterClass characterClass = BrainIgnoreCharacterClass::alnum;

    bool operator==(const Member &) const = default;
};

struct Token
{
    enum class Kind {
        literal,       // one character
        set,           // a bracket set
        anyCharacter,  // "?"
        anyRun,        // "*"
        never,         // the remains of a broken construct: matches nothing
    };
    Kind kind = Kind::never;
    Character character;          // of `literal`
    std::vector<Member> members;  // of `set`
    bool negated = false;         // of `set`

    bool operator==(const Token &) const = default;
};

struct Segment
{
    enum class Kind {
        name,      // one whole path component
        anyDepth,  // "**": any number of whole components
    };
    Kind kind = Kind::name;
    std::vector<Token> tokens;  // of `name`, never empty

    bool operator==(const Segment &) const = default;
};

using Segments = std::vector<Segment>;

// One `name` segment holding one `never` token; matches no path.
const Segments &neverPattern();

// A pattern (without its "!" and trailing "/") to segments; may be empty.
Segments compile(QStringView pattern);

// The bracket set starting at `open` (which holds "["): the set token and the
// index just past its closing "]", or nullopt when it is not a valid set.
struct ParsedSet
{
    Token token;
    std::size_t end = 0;
};
std::optional<ParsedSet> parseSet(const Characters &pattern, std::size_t open);

bool matchCharacter(const Character &character, const Token &token, bool foldsCase);
// One path component against the tokens of one `name` segment.
bool matchName(const Characters &component, const std::vector<Token> &tokens, bool foldsCase);
// Path components against a rule's segments.
bool matchPath(const Segments &segments, std::span<const Characters> components, bool foldsCase);
bool matchPath(const Segments &segments, const QStringList &components, bool foldsCase);

} // namespace BrainIgnoreGlob

// The rules of one ignore file, in file order.
struct BrainIgnoreRules
{
    struct Rule
    {
        BrainIgnoreGlob::Segments segments;
        bool isNegated = false;      // a match re-includes the path
        bool directoryOnly = false;  // applies to directories only

        bool operator==(const Rule &) const = default;
    };

    enum class Verdict { ignored, reincluded, noMatch };

    std::vector<Rule> rules;
    bool foldsCase = false;

    bool operator==(const BrainIgnoreRules &) const = default;

    // The rules of one ignore file's decoded text.
    static BrainIgnoreRules parse(QStringView text, bool foldsCase);
    // One line to a rule; nullopt for a blank line, a comment, or a pattern
    // with no segment.
    static std::optional<Rule> parseLine(QStringView line);
    // The line without its unescaped trailing spaces.
    static QString trimTrailingSpaces(QStringView line);

    // The last rule that matches decides. `components` are relative to the
    // directory whose file holds the rules.
    Verdict verdict(std::span<const BrainIgnoreGlob::Characters> components, bool isDirectory) const;
    Verdict verdict(const QStringList &components, bool isDirectory) const;
};
