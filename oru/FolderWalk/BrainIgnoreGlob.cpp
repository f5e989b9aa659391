/*
 * Turns the text of an ignore file into rules and judges paths against them.
 * BrainIgnoreRules::parse cuts the text into lines, parseLine strips the "!" and "/" markers, and
 * compile turns the rest into segments of tokens. A verdict tries the rules from last to first,
 * matching path components against segments and characters against tokens with the same
 * backtracking at both levels. Patterns and paths must both pass through characters(), which makes
 * the normalised, user-visible character the unit of comparison. A pattern that cannot be read
 * matches nothing instead of raising an error.
 */
#include "oru/FolderWalk/BrainIgnoreGlob.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

using BrainIgnoreGlob::Character;
using BrainIgnoreGlob::Characters;
using BrainIgnoreGlob::Member;
using BrainIgnoreGlob::Segment;
using BrainIgnoreGlob::Segments;
using BrainIgnoreGlob::Token;

// Patterns longer than this match nothing, which bounds the cost of any one.
constexpr std::size_t kMaxPatternCharacters = 1024;

// Only a character of one scalar can be a pattern sign. A "*" followed by a combining accent forms
// one cluster of two scalars and is taken as a literal.
bool is(const Character &character, char32_t scalar)
{
    return character.size() == 1 && character[0] == scalar;
}

Character single(char32_t scalar)
{
    return Character(1, scalar);
}

// ASCII-only folding: one scalar in A-Z becomes lower case; nothing else moves.
Character folded(const Character &character)
{
    if (character.size() == 1 && character[0] >= U'A' && character[0] <= U'Z')
        return single(character[0] + (U'a' - U'A'));
    return character;
}

// The one ASCII code a character stands for in a class test, or -1. The
// two-scalar CR LF cluster counts as a line feed.
int asciiCode(const Character &character)
{
    if (character.size() == 1 && character[0] < 128)
        return static_cast<int>(character[0]);
    if (character == U"\r\n")
        return 10;
    return -1;
}

bool inClass(BrainIgnoreCharacterClass characterClass, int c, bool foldsCase)
{
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    const bool digit = c >= '0' && c <= '9';
    switch (characterClass) {
    case BrainIgnoreCharacterClass::alnum: return upper || lower || digit;
    case BrainIgnoreCharacterClass::alpha: return upper || lower;
    case BrainIgnoreCharacterClass::blank: return c == ' ' || c == '\t';
    case BrainIgnoreCharacterClass::cntrl: return (c >= 0 && c <= 31) || c == 127;
    case BrainIgnoreCharacterClass::digit: return digit;
    case BrainIgnoreCharacterClass::graph: return c >= 33 && c <= 126;
    case BrainIgnoreCharacterClass::lower: return lower || (foldsCase && upper);
    case BrainIgnoreCharacterClass::print: return c >= 32 && c <= 126;
    case BrainIgnoreCharacterClass::punct: return c >= 33 && c <= 126 && !upper && !lower && !digit;
    case BrainIgnoreCharacterClass::space: return (c >= 9 && c <= 13) || c == 32;
    // With folding, the path character arrives in lower case already, so "[:upper:]" has to accept
    // lower-case letters or it would match none.
    case BrainIgnoreCharacterClass::upper: return upper || (foldsCase && lower);
    case BrainIgnoreCharacterClass::xdigit:
        return digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    }
    return false;
}

// `chars[open]` is "[" and `chars[open + 1]` is ":": the index of the "]" that
// closes a "[:name:]" class starting there, or nullopt when it is not one.
std::optional<std::size_t> classEnd(const Characters &chars, std::size_t open)
{
    if (open + 1 >= chars.size() || !is(chars[open + 1], U':'))
        return std::nullopt;
    const std::size_t colon = open + 1;
    for (std::size_t j = colon + 1; j < chars.size(); ++j) {
        if (!is(chars[j], U']'))
            continue;
        // The "]" must follow a ":" other than the opening one: "[:]" is no class, while "[::]" is
        // one with an empty name, which parseSet then rejects. Only the first "]" is considered.
        if (j - colon >= 2 && is(chars[j - 1], U':'))
            return j;
        return std::nullopt;
    }
    return std::nullopt;
}

bool memberMatches(const Member &member, const Character &character, bool foldsCase)
{
    switch (member.kind) {
    case Member::Kind::single:
        // matchCharacter has folded the path character already, so only the member's side is
        // folded here.
        return (foldsCase ? folded(member.lower) : member.lower) == character;
    case Member::Kind::range: {
        if (member.lower <= character && character <= member.upper)
            return true;
        // On a folding volume "[A-Z]" also takes the lower-case letters.
        if (foldsCase && character.size() == 1 && character[0] >= U'a' && character[0] <= U'z') {
            const Character upper = single(character[0] - (U'a' - U'A'));
            return member.lower <= upper && upper <= member.upper;
        }
        return false;
    }
    case Member::Kind::characterClass: {
        // Characters outside ASCII give -1 and belong to no class, so "[![:alpha:]]" matches "é".
        const int code = asciiCode(character);
        return code >= 0 && inClass(member.characterClass, code, foldsCase);
    }
    }
    return false;
}

// Cuts a pattern into raw segments at unbracketed slashes (an escaped slash
// still separates).
std::vector<Characters> splitSegments(const Characters &chars)
{
    // Has to agree with parseSet on where a bracket ends, or a slash inside a set would cut it in
    // two. A bracket left open swallows the remaining slashes; nameSegment then finds no set in
    // it, so "[a/b" matches nothing.
    std::vector<Characters> segments;
    std::size_t start = 0;
    bool inBracket = false;
    std::size_t firstMember = 0;
    std::size_t i = 0;
    const auto cut = [&](std::size_t end, std::size_t next) {
        segments.emplace_back(chars.begin() + static_cast<std::ptrdiff_t>(start),
                              chars.begin() + static_cast<std::ptrdiff_t>(end));
        start = next;
    };
    while (i < chars.size()) {
        const Character &c = chars[i];
        if (is(c, U'\\')) {
            // The backslash is dropped along with the slash: "a\/b" gives "a" and "b", since the
            // next segment starts two characters on.
            if (!inBracket && i + 1 < chars.size() && is(chars[i + 1], U'/'))
                cut(i, i + 2);
            i += 2;
        } else if (is(c, U'[') && !inBracket) {
            inBracket = true;
            // A "]" at this position is a member, not the end: in "[]/]" the set closes at the
            // last character, and the slash belongs to it.
            firstMember = i + 1;
            if (i + 1 < chars.size() && (is(chars[i + 1], U'!') || is(chars[i + 1], U'^')))
                firstMember = i + 2;
            ++i;
        } else if (is(c, U'[') && inBracket) {
            const auto end = classEnd(chars, i);
            i = end ? *end + 1 : i + 1;
        } else if (is(c, U']') && inBracket && i > firstMember) {
            inBracket = false;
            ++i;
        } else if (is(c, U'/') && !inBracket) {
            cut(i, i + 1);
            ++i;
        } else {
            ++i;
        }
    }
    cut(chars.size(), chars.size());
    return segments;
}

// Makes one token per wildcard, set or plain character. A single never token makes the whole name
// fail, because matchName lets only "*" tokens go unused, so scanning may simply go on after it.
Segment nameSegment(const Characters &raw)
{
    Segment segment;
    std::size_t i = 0;
    while (i < raw.size()) {
        const Character &c = raw[i];
        Token token;
        if (is(c, U'*')) {
            token.kind = Token::Kind::anyRun;
            ++i;
        } else if (is(c, U'?')) {
            token.kind = Token::Kind::anyCharacter;
            ++i;
        } else if (is(c, U'\\')) {
            if (i + 1 < raw.size()) {
                token.kind = Token::Kind::literal;
                token.character = raw[i + 1];
                i += 2;
            } else {
                token.kind = Token::Kind::never;
                ++i;
            }
        } else if (is(c, U'[')) {
            if (auto set = BrainIgnoreGlob::parseSet(raw, i)) {
                token = std::move(set->token);
                i = set->end;
            } else {
                token.kind = Token::Kind::never;
                ++i;
            }
        } else {
            token.kind = Token::Kind::literal;
            token.character = c;
            ++i;
        }
        segment.tokens.push_back(std::move(token));
    }
    return segment;
}

bool isAnyDepth(const Segment &segment)
{
    return segment.kind == Segment::Kind::anyDepth;
}

// The single-backtrack wildcard walk of components over segments, consuming
// the first `count` components.
bool walkComponents(const Segments &segments, std::span<const Characters> components, std::size_t count,
                    bool foldsCase)
{
    std::size_t t = 0;
    std::size_t c = 0;
    std::optional<std::size_t> star;
    std::size_t starComponent = 0;
    while (c < count) {
        if (t < segments.size() && isAnyDepth(segments[t])) {
            star = t;
            starComponent = c;
            ++t;
        } else if (t < segments.size()
                   && BrainIgnoreGlob::matchName(components[c], segments[t].tokens, foldsCase)) {
            ++t;
            ++c;
        } else if (star) {
            c = ++starComponent;
            t = *star + 1;
        } else {
            return false;
        }
    }
    // Leftover "**" segments may stand for nothing; a leftover name means the path was too short.
    return std::all_of(segments.begin() + static_cast<std::ptrdiff_t>(t), segments.end(), isAnyDepth);
}

std::vector<Characters> splitComponents(const QStringList &components)
{
    std::vector<Characters> result;
    result.reserve(static_cast<std::size_t>(components.size()));
    for (const QString &component : components)
        result.push_back(BrainIgnoreGlob::characters(component));
    return result;
}

} // namespace

const std::vector<BrainIgnoreCharacterClass> &BrainIgnoreCharacterClasses::all()
{
    static const std::vector<BrainIgnoreCharacterClass> classes = {
        BrainIgnoreCharacterClass::alnum, BrainIgnoreCharacterClass::alpha, BrainIgnoreCharacterClass::blank,
        BrainIgnoreCharacterClass::cntrl, BrainIgnoreCharacterClass::digit, BrainIgnoreCharacterClass::graph,
        BrainIgnoreCharacterClass::lower, BrainIgnoreCharacterClass::print, BrainIgnoreCharacterClass::punct,
        BrainIgnoreCharacterClass::space, BrainIgnoreCharacterClass::upper, BrainIgnoreCharacterClass::xdigit,
    };
    return classes;
}

QString BrainIgnoreCharacterClasses::toRaw(BrainIgnoreCharacterClass characterClass)
{
    // Indexed by the enum's value, so the names must stay in the enum's order. A new class also
    // needs an entry in all(), or fromRaw will not find it.
    static const char *const names[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                        "lower", "print", "punct", "space", "upper", "xdigit"};
    return QString::fromLatin1(names[static_cast<int>(characterClass)]);
}

std::optional<BrainIgnoreCharacterClass> BrainIgnoreCharacterClasses::fromRaw(QStringView raw)
{
    // The comparison is exact, so "[:ALPHA:]" names no class and spoils its pattern even with
    // folding.
    for (BrainIgnoreCharacterClass characterClass : all()) {
        if (raw == toRaw(characterClass))
            return characterClass;
    }
    return std::nullopt;
}

BrainIgnoreGlob::Characters BrainIgnoreGlob::characters(QStringView text)
{
    Characters result;
    result.reserve(static_cast<std::size_t>(text.size()));
    const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 128; });
    if (ascii) {
        // Plain ASCII needs no normalising; only CR LF forms one cluster.
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                result.push_back(U"\r\n");
                ++i;
            } else {
                result.push_back(single(text[i].unicode()));
            }
        }
        return result;
    }
    // Composing first makes "e" plus a combining acute equal to the single "é", so a name matches
    // in either form. The result needs its own variable because the views taken below point into
    // it.
    const QString composed = text.toString().normalized(QString::NormalizationForm_C);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, composed);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        const QList<uint> scalars = QStringView(composed).mid(start, end - start).toUcs4();
        result.emplace_back(scalars.begin(), scalars.end());
        start = end;
    }
    return result;
}

const BrainIgnoreGlob::Segments &BrainIgnoreGlob::neverPattern()
{
    // One name segment rather than an empty list: parseLine drops a rule without segments, and
    // matchPath lets an empty list match an empty path.
    static const Segments pattern = {Segment{Segment::Kind::name, {Token{}}}};
    return pattern;
}

BrainIgnoreGlob::Segments BrainIgnoreGlob::compile(QStringView pattern)
{
    const Characters chars = characters(pattern);
    if (chars.size() > kMaxPatternCharacters)
        return neverPattern();
    std::vector<Characters> raw = splitSegments(chars);
    // A leading slash leaves an empty first segment, which is dropped: "/a" becomes "a". An empty
    // pattern loses its only segment and compiles to nothing. An empty segment elsewhere, as in
    // "a//b", makes the pattern match nothing.
    if (!raw.empty() && raw.front().empty())
        raw.erase(raw.begin());
    if (std::any_of(raw.begin(), raw.end(), [](const Characters &segment) { return segment.empty(); }))
        return neverPattern();
    Segments segments;
    for (const Characters &segment : raw) {
        // Two or more stars alone in a segment span folders, so "***" equals "**". In "**a" the
        // stars are ordinary runs inside one name.
        const bool allStars = std::all_of(segment.begin(), segment.end(), [](const Character &c) { return is(c, U'*'); });
        if (segment.size() >= 2 && allStars)
            segments.push_back(Segment{Segment::Kind::anyDepth, {}});
        else
            segments.push_back(nameSegment(segment));
    }
    return segments;
}

// Gives the set and the index just past its "]". An unclosed set, an unknown class name or a
// backslash at the end gives nullopt, which nameSegment turns into a never token.
std::optional<BrainIgnoreGlob::ParsedSet> BrainIgnoreGlob::parseSet(const Characters &pattern, std::size_t open)
{
    Token token;
    token.kind = Token::Kind::set;
    std::size_t i = open + 1;
    if (i < pattern.size() && (is(pattern[i], U'!') || is(pattern[i], U'^'))) {
        token.negated = true;
        ++i;
    }
    // Reads one member character (an escaped one included) at `at`.
    const auto readCharacter = [&](std::size_t &at) -> std::optional<Character> {
        if (is(pattern[at], U'\\')) {
            if (at + 1 >= pattern.size())
                return std::nullopt;
            at += 2;
            return pattern[at - 1];
        }
        return pattern[at++];
    };
    while (i < pattern.size()) {
        // While no member has been read, "]" is itself a member, so "[]a]" holds "]" and "a".
        if (is(pattern[i], U']') && !token.members.empty())
            return ParsedSet{std::move(token), i + 1};
        if (is(pattern[i], U'[')) {
            if (const auto end = classEnd(pattern, i)) {
                QString name;
                // For "[:digit:]" at i = 0, classEnd gives 8 and k runs from 2 to 6, the letters
                // of the name.
                for (std::size_t k = i + 2; k + 1 < *end; ++k)
                    name += QString::fromUcs4(pattern[k].data(), static_cast<qsizetype>(pattern[k].size()));
                const auto characterClass = BrainIgnoreCharacterClasses::fromRaw(name);
                if (!characterClass)
                    return std::nullopt;
                Member member;
                member.kind = Member::Kind::characterClass;
                member.characterClass = *characterClass;
                token.members.push_back(member);
                i = *end + 1;
                continue;
            }
        }
        const auto lower = readCharacter(i);
        if (!lower)
            return std::nullopt;
        Member member;
        member.lower = *lower;
        // A "-" makes a range only when another member follows: "[a-]" holds "a" and "-".
        if (i + 1 < pattern.size() && is(pattern[i], U'-') && !is(pattern[i + 1], U']')) {
            std::size_t at = i + 1;
            const auto upper = readCharacter(at);
            if (!upper)
                return std::nullopt;
            i = at;
            // A reversed range keeps only its lower end.
            if (*lower <= *upper) {
                member.kind = Member::Kind::range;
                member.upper = *upper;
            }
        }
        token.members.push_back(std::move(member));
    }
    return std::nullopt;
}

bool BrainIgnoreGlob::matchCharacter(const Character &character, const Token &token, bool foldsCase)
{
    const Character path = foldsCase ? folded(character) : character;
    switch (token.kind) {
    case Token::Kind::literal:
        return (foldsCase ? folded(token.character) : token.character) == path;
    case Token::Kind::anyCharacter:
    case Token::Kind::anyRun:
        return true;
    case Token::Kind::never:
        return false;
    case Token::Kind::set: {
        const bool any = std::any_of(token.members.begin(), token.members.end(),
                                     [&](const Member &member) { return memberMatches(member, path, foldsCase); });
        // A negated set matches when no member does, so the two flags must differ.
        return any != token.negated;
    }
    }
    return false;
}

bool BrainIgnoreGlob::matchName(const Characters &component, const std::vector<Token> &tokens, bool foldsCase)
{
    std::size_t t = 0;
    std::size_t c = 0;
    std::optional<std::size_t> star;
    std::size_t starCharacter = 0;
    while (c < component.size()) {
        // The run has to be caught before matchCharacter, which would answer true for it and use
        // it up on a single character, making "*" behave like "?".
        if (t < tokens.size() && tokens[t].kind == Token::Kind::anyRun) {
            star = t;
            starCharacter = c;
            ++t;
        } else if (t < tokens.size() && matchCharacter(component[c], tokens[t], foldsCase)) {
            ++t;
            ++c;
        } else if (star) {
            // Take "*ab" against "aab": the run first takes nothing, and "b" fails on the second
            // "a". The run then takes one character, and "ab" fits the rest. Going back only to
            // the latest run keeps the work within about the product of the two lengths.
            c = ++starCharacter;
            t = *star + 1;
        } else {
            return false;
        }
    }
    // "a*" matches "a" because the run may take nothing; "a?" does not, since "?" needs a
    // character.
    return std::all_of(tokens.begin() + static_cast<std::ptrdiff_t>(t), tokens.end(),
                       [](const Token &token) { return token.kind == Token::Kind::anyRun; });
}

bool BrainIgnoreGlob::matchPath(const Segments &segments, std::span<const Characters> components, bool foldsCase)
{
    if (segments.empty())
        return components.empty();
    if (isAnyDepth(segments.back())) {
        // A trailing "**" takes one or more components, never the empty rest.
        if (components.empty())
            return false;
        return walkComponents(segments, components, components.size() - 1, foldsCase);
    }
    return walkComponents(segments, components, components.size(), foldsCase);
}

bool BrainIgnoreGlob::matchPath(const Segments &segments, const QStringList &components, bool foldsCase)
{
    return matchPath(segments, splitComponents(components), foldsCase);
}

BrainIgnoreRules BrainIgnoreRules::parse(QStringView text, bool foldsCase)
{
    BrainIgnoreRules result;
    result.foldsCase = foldsCase;
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1);
    qsizetype start = 0;
    // A last line without a newline runs to the end of the text, and start then moves past size(),
    // which ends the loop. After a final newline one empty line is read, and parseLine drops it.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = text.mid(start, end - start);
        // Left in place, the CR of a CR LF ending would become part of the pattern and hide a
        // closing "/" or trailing spaces.
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (auto rule = parseLine(line))
            result.rules.push_back(std::move(*rule));
        start = end + 1;
    }
    return result;
}

std::optional<BrainIgnoreRules::Rule> BrainIgnoreRules::parseLine(QStringView line)
{
    // Trailing spaces go first, so that "build/" with a space behind it still ends in a slash. A
    // "#" counts only as the very first character, so "\#a" is a pattern for the name "#a".
    QString pattern = trimTrailingSpaces(line);
    if (pattern.isEmpty() || pattern.startsWith(u'#'))
        return std::nullopt;
    Rule rule;
    if (pattern.startsWith(u'!')) {
        rule.isNegated = true;
        pattern.remove(0, 1);
    }
    // The closing slash goes before the anchor test, so "build/" matches a folder of that name at
    // any depth, while "/build" is bound to the top.
    if (pattern.endsWith(u'/')) {
        rule.directoryOnly = true;
        pattern.chop(1);
    }
    const bool anchored = pattern.contains(u'/');
    rule.segments = BrainIgnoreGlob::compile(pattern);
    if (rule.segments.empty())
        return std::nullopt;
    // The added "**" may take no components, so "build" also matches at the top.
    if (!anchored)
        rule.segments.insert(rule.segments.begin(), BrainIgnoreGlob::Segment{BrainIgnoreGlob::Segment::Kind::anyDepth, {}});
    return rule;
}

QString BrainIgnoreRules::trimTrailingSpaces(QStringView line)
{
    // The end of the text that must stay: just past the last character that is
    // not an unescaped space.
    qsizetype keep = 0;
    qsizetype i = 0;
    while (i < line.size()) {
        if (line[i] == u'\\') {
            // An escape keeps both of its characters, so a space right after a backslash stays
            // while further spaces behind it go. The minimum stops i at the end when the line
            // closes with a lone backslash.
            i = std::min(i + 2, line.size());
            keep = i;
        } else {
            if (line[i] != u' ')
                keep = i + 1;
            ++i;
        }
    }
    return line.left(keep).toString();
}

BrainIgnoreRules::Verdict BrainIgnoreRules::verdict(std::span<const BrainIgnoreGlob::Characters> components,
                                                    bool isDirectory) const
{
    // The last matching rule decides: with "*.log" followed by "!keep.log", keep.log is
    // reincluded. Only the given path is judged, not its parents: under the rule "build", build/x
    // gets noMatch, so a caller has to ask about the folder itself.
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
        if (rule->directoryOnly && !isDirectory)
            continue;
        if (BrainIgnoreGlob::matchPath(rule->segments, components, foldsCase))
            return rule->isNegated ? Verdict::reincluded : Verdict::ignored;
    }
    return Verdict::noMatch;
}

BrainIgnoreRules::Verdict BrainIgnoreRules::verdict(const QStringList &components, bool isDirectory) const
{
    return verdict(splitComponents(components), isDirectory);
}
