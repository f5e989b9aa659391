/*
 * Text tools for judging shell command lines: conversion to Unicode scalars, matching, and
 * searches for paths, URLs, brace expansions, assignments and kill commands. Most scanners turn a
 * QString into Scalars first, so their indexes count code points and not UTF-16 units. Text whose
 * value cannot be known is carried as a NUL scalar, the opaque mark, which hereDocText() writes
 * and holdsOpaqueMark() finds. stopsEverything() flattens a raw line and hands each kill command
 * it finds to the same test that serves commands already split into words. Apart from tables and
 * patterns built once, the functions keep no state.
 */
#include "oru/Shell/Analysis/TaskShellText.h"

#include "oru/Shell/Analysis/TaskShellPhrases.h"

#include <QChar>
#include <QVector>

#include <algorithm>
#include <string_view>

namespace TaskShellText {
namespace {

bool asciiLetter(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

bool asciiLetterOrDigit(char32_t c)
{
    return asciiLetter(c) || (c >= U'0' && c <= U'9');
}

bool isNameScalar(char32_t c)
{
    // Letters and digits beyond ASCII also continue a name, so a wanted name glued to one of them
    // is not taken for the name itself.
    return c == U'_' || asciiLetterOrDigit(c) || (c > 0x7F && isLetterOrDigit(c));
}

// The text as the shell sees it once line continuations are joined, with
// every quote mark and backslash dropped, so that C""DPATH, C\DPATH and a
// name split over two lines all read as one name.
Scalars unquoted(const QString &text)
{
    const Scalars raw = scalars(text);
    Scalars out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char32_t c = raw[i];
        // The pair is dropped as a whole before the single backslash test; otherwise the newline
        // would stay behind and split the name.
        if (c == U'\\' && i + 1 < raw.size() && raw[i + 1] == U'\n') {
            ++i;
            continue;
        }
        if (c == U'\\' || c == U'\'' || c == U'"')
            continue;
        out.push_back(c);
    }
    return out;
}

bool startsAt(const Scalars &text, std::size_t at, const char32_t *piece)
{
    // The piece ends at its zero scalar. Text that runs out first is a mismatch, so callers may
    // pass an index at or past the end.
    for (std::size_t k = 0; piece[k]; ++k) {
        if (at + k >= text.size() || text[at + k] != piece[k])
            return false;
    }
    return true;
}

std::size_t skipBlanks(const Scalars &text, std::size_t at)
{
    while (at < text.size() && (text[at] == U' ' || text[at] == U'\t' || text[at] == U'\n'))
        ++at;
    return at;
}

// Past a subscript "[...]" at `at` (brackets nest); the text's end when it
// never closes.
std::size_t skipSubscript(const Scalars &text, std::size_t at)
{
    if (at >= text.size() || text[at] != U'[')
        return at;
    // The count lets "[a[1]]" end after its outer bracket and not at the first "]".
    int depth = 0;
    for (std::size_t i = at; i < text.size(); ++i) {
        if (text[i] == U'[')
            ++depth;
        else if (text[i] == U']' && --depth == 0)
            return i + 1;
    }
    return text.size();
}

bool arithmeticAssignmentAt(const Scalars &text, std::size_t at)
{
    // A lone "=" is an assignment, "==" a comparison.
    static const char32_t *const operators[] = {U"**=", U"<<=", U">>=", U"&&=", U"||=", U"^^=", U"+=", U"-=",
                                                U"*=",  U"/=",  U"%=",  U"&=",  U"|=",  U"^="};
    for (const char32_t *op : operators) {
        if (startsAt(text, at, op))
            return true;
    }
    return at < text.size() && text[at] == U'=' && !startsAt(text, at, U"==");
}

// "++" or "--" glued to the name: apart from it, "--" reads as the end of a
// command's options far more often than as arithmetic.
bool stepsAt(const Scalars &text, std::size_t at)
{
    return startsAt(text, at, U"++") || startsAt(text, at, U"--");
}

// Whether the braces opening at `open` close and hold no "(".
bool bracesWithoutParentheses(const Scalars &text, std::size_t open)
{
    // An unclosed brace gives false just as a "(" does, and hereDocText() then refuses the whole
    // text.
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == U'(')
            return false;
        if (text[i] == U'{')
            ++depth;
        else if (text[i] == U'}' && --depth == 0)
            return true;
    }
    return false;
}

bool endsURL(char32_t c)
{
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == U'"' || c == U'\'')
        return true;
    // Values beyond the Unicode range have no category to ask for, so they are kept as part of the
    // URL.
    if (c > 0x10FFFF)
        return false;
    const auto category = QChar::category(char32_t(c));
    return category == QChar::Separator_Space || category == QChar::Separator_Line
        || category == QChar::Separator_Paragraph;
}

bool pathNameScalar(char32_t c)
{
    return asciiLetterOrDigit(c) || c == U'_' || c == U'.' || c == U'-' || c > 0x7F;
}

bool joinsBeforeSlash(char32_t c)
{
    static const std::u32string joiners = U"_.~:/$^*+?)]\\-";
    return joiners.find(c) != std::u32string::npos;
}

bool joinsBeforeOther(char32_t c)
{
    static const std::u32string joiners = U"_.~:/-";
    return joiners.find(c) != std::u32string::npos;
}

const QRegularExpression *killPattern()
{
    // The second group takes only words of letters, digits and hyphens after single spaces. In
    // "kill -9 -1; ls" it ends before the semicolon and holds " -9 -1".
    static const QRegularExpression pattern(QStringLiteral(
        "(?<![A-Za-z0-9_.-])(killall5|kill)(?![A-Za-z0-9_.-])((?: [A-Za-z0-9-]+)*)"));
    return pattern.isValid() ? &pattern : nullptr;
}

const QRegularExpression *everyProcessPattern()
{
    // With a whole match, "-1" and "-001" qualify and "-10" does not.
    static const QRegularExpression pattern(QStringLiteral("-0*1"));
    return pattern.isValid() ? &pattern : nullptr;
}

bool isListSignal(const QString &signal)
{
    return signal == QLatin1String("l") || signal == QLatin1String("L");
}

} // namespace

QSet<QString> wordSet(std::initializer_list<const char *> words)
{
    QSet<QString> out;
    for (const char *word : words)
        out.insert(QString::fromLatin1(word));
    return out;
}

QString opaqueMark()
{
    // Built from a QChar so that the string has length one; a C string holding only NUL would give
    // an empty string.
    return QString(QChar(u'\0'));
}

bool holdsOpaqueMark(const QString &text)
{
    return text.contains(QChar(u'\0'));
}

Scalars scalars(const QString &text)
{
    // A surrogate pair becomes one scalar here, so an index into the result is not an index into
    // the QString.
    const QList<uint> units = text.toUcs4();
    Scalars out;
    out.reserve(std::size_t(units.size()));
    for (uint u : units)
        out.push_back(char32_t(u));
    return out;
}

QString string(const Scalars &text)
{
    return QString::fromUcs4(text.data(), qsizetype(text.size()));
}

QString string(const Scalars &text, std::size_t from, std::size_t to)
{
    // Clamping first means that `to` may be npos, and that a `from` past the end falls into the
    // empty case below.
    to = std::min(to, text.size());
    if (from >= to)
        return QString();
    return QString::fromUcs4(text.data() + from, qsizetype(to - from));
}

bool isLetterOrDigit(char32_t c)
{
    if (c > 0x10FFFF)
        return false;
    switch (QChar::category(char32_t(c))) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

bool isParameterScalar(char32_t c)
{
    // "(" is absent, as the caller in hereDocText() deals with "$(" before it asks.
    static const std::u32string parameters = U"_{?#@*!$-";
    return parameters.find(c) != std::u32string::npos;
}

bool startsExpansion(char32_t c)
{
    return isLetterOrDigit(c) || isParameterScalar(c);
}

bool scalarsEqual(const QString &a, const QString &b)
{
    return a == b;
}

bool scalarsHavePrefix(const QString &prefix, const QString &text)
{
    return text.startsWith(prefix, Qt::CaseSensitive);
}

bool wholeMatch(const QString &text, const QRegularExpression *expression)
{
    // No usable pattern reads as "no match". A caller for which that is the lenient answer has to
    // test the pattern itself, as stopsEverything() does.
    if (!expression || !expression->isValid())
        return false;
    const auto match = expression->match(text, 0, QRegularExpression::NormalMatch,
                                         QRegularExpression::AnchorAtOffsetMatchOption);
    // Comparing the length demands that the match cover the text to its last unit, a trailing
    // newline included.
    return match.hasMatch() && match.capturedStart(0) == 0 && match.capturedLength(0) == text.size();
}

QString afterLastSlash(const QString &text)
{
    // "/usr/bin/kill" gives "kill", and a text ending in a slash gives an empty string.
    const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? text : text.mid(slash + 1);
}

std::optional<std::size_t> urlSchemeStart(const Scalars &text, std::size_t colon)
{
    std::size_t runStart = std::min(colon, text.size());
    while (runStart > 0) {
        const char32_t c = text[runStart - 1];
        if (!(asciiLetterOrDigit(c) || c == U'+' || c == U'.' || c == U'-'))
            break;
        --runStart;
    }
    for (std::size_t i = runStart; i < colon && i < text.size(); ++i) {
        if (asciiLetter(text[i]))
            return i;
    }
    return std::nullopt;
}

QString blankURLs(const QString &input)
{
    Scalars text = scalars(input);
    static const Scalars separator = U"://";
    std::size_t from = 0;
    bool changed = false;
    while (true) {
        const std::size_t colon = text.find(separator, from);
        if (colon == Scalars::npos)
            break;
        const auto start = urlSchemeStart(text, colon);
        std::size_t end = colon + separator.size();
        while (end < text.size() && !endsURL(text[end]))
            ++end;
        if (start) {
            // Overwriting with as many spaces keeps the length, so the scalars around the URL keep
            // their indexes.
            std::fill(text.begin() + std::ptrdiff_t(*start), text.begin() + std::ptrdiff_t(end), U' ');
            changed = true;
        }
        // The search resumes past the whole run, so a second "://" inside the same URL is not
        // examined on its own.
        from = std::max(end, colon + 1);
    }
    return changed ? string(text) : input;
}

std::size_t pathTokenEnd(const Scalars &text, std::size_t from)
{
    const std::size_t n = text.size();
    // Returning `from` unchanged, here and below, means "no token"; pathTokens() relies on it by
    // testing end > b.
    if (from >= n)
        return from;
    const auto runFrom = [&](std::size_t i) {
        while (i < n && (pathNameScalar(text[i]) || text[i] == U'/'))
            ++i;
        return i;
    };
    const char32_t c = text[from];
    if (c == U'/' && from + 1 < n && pathNameScalar(text[from + 1]))
        return runFrom(from);
    // The slash is required, so a bare ".." is no token. Near the end of the text compare() sees
    // fewer than three scalars and reports a difference.
    if (c == U'.' && text.compare(from, 3, U"../") == 0)
        return runFrom(from + 3);
    if (c == U'~') {
        std::size_t i = from + 1;
        while (i < n && pathNameScalar(text[i]))
            ++i;
        // The token stops right after the first slash: "~/docs/a" yields "~/" and "~bob/x" yields
        // "~bob/".
        if (i < n && text[i] == U'/')
            return i + 1;
        return from;
    }
    return from;
}

QStringList pathTokens(const QString &input)
{
    const Scalars text = scalars(input);
    QStringList tokens;
    std::size_t b = 0;
    while (b < text.size()) {
        bool start = true;
        // What stands before decides whether a path can begin. In "src/lib" the slash follows a
        // letter and is passed over, while in ">/etc/x" and "--out=/etc/x" it starts a token.
        if (b > 0) {
            const char32_t before = text[b - 1];
            if (isLetterOrDigit(before))
                start = false;
            else if (text[b] == U'/' ? joinsBeforeSlash(before) : joinsBeforeOther(before))
                start = false;
        }
        if (!start) {
            ++b;
            continue;
        }
        const std::size_t end = pathTokenEnd(text, b);
        if (end > b)
            tokens.append(string(text, b, end));
        // Moves at least one scalar even without a token, so the loop ends.
        b = std::max(end, b + 1);
    }
    return tokens;
}

bool hasBraceExpansion(const Scalars &text)
{
    // One flag per open brace, set once a comma or ".." is seen directly inside it. "{a,b}" and
    // "{1..3}" are expansions; "{a}" and "${x}" are not, and a comma outside braces is ignored.
    std::vector<bool> flags;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'{') {
            flags.push_back(false);
        } else if (c == U',') {
            if (!flags.empty())
                flags.back() = true;
        } else if (c == U'.' && i + 1 < text.size() && text[i + 1] == U'.') {
            if (!flags.empty())
                flags.back() = true;
        } else if (c == U'}') {
            if (!flags.empty()) {
                const bool set = flags.back();
                flags.pop_back();
                if (set)
                    return true;
            }
        }
    }
    return false;
}

bool hasBraceExpansion(const QString &text)
{
    return hasBraceExpansion(scalars(text));
}

std::optional<Scalars> hereDocText(const Scalars &input)
{
    Scalars body;
    body.reserve(input.size());
    // Continuations are joined in a pass of their own, so that a "$" and a "(" parted by backslash
    // and newline stand side by side when the second pass looks for "$(".
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == U'\\' && i + 1 < input.size() && input[i + 1] == U'\n') {
            ++i;
            continue;
        }
        body.push_back(input[i]);
    }
    Scalars out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char32_t c = body[i];
        const bool hasNext = i + 1 < body.size();
        if (c == U'$') {
            if (hasNext && body[i + 1] == U'(')
                return std::nullopt;
            // Parameter flags in parentheses ("${(e)x}") can run code held in
            // a variable, here as on a command line.
            if (hasNext && body[i + 1] == U'{' && !bracesWithoutParentheses(body, i + 1))
                return std::nullopt;
            // Only the "$" is replaced, so "$HOME/x" becomes the mark followed by "HOME/x". A "$"
            // that starts no expansion stays as written.
            out.push_back(hasNext && startsExpansion(body[i + 1]) ? opaqueMarkScalar : U'$');
        } else if (c == U'`') {
            return std::nullopt;
        } else if (c == U'\\' && hasNext) {
            // The escaped scalar is copied along with its backslash and skipped, so "\$(" and an
            // escaped backquote remain plain text.
            out.push_back(c);
            out.push_back(body[i + 1]);
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

QStringList splitOnAsciiBlanks(const Scalars &text)
{
    QStringList words;
    std::size_t i = 0;
    // Space and the controls from tab to carriage return separate words; wider Unicode spaces stay
    // inside them.
    const auto blank = [](char32_t c) { return c == U' ' || (c >= 0x09 && c <= 0x0D); };
    while (i < text.size()) {
        while (i < text.size() && blank(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !blank(text[i]))
            ++i;
        if (i > start)
            words.append(string(text, start, i));
    }
    return words;
}

bool mayAssign(const QString &input, const QString &name, bool arithmetic)
{
    const Scalars wanted = scalars(name);
    if (wanted.empty())
        return false;
    const Scalars text = unquoted(input);
    // The search goes on one scalar after each hit, so a rejected occurrence such as "XCDPATH"
    // does not hide a later real one.
    for (std::size_t at = text.find(wanted); at != Scalars::npos; at = text.find(wanted, at + 1)) {
        const std::size_t end = at + wanted.size();
        // Part of a longer name, or "$NAME", which reads the parameter and does not set it.
        if (at > 0 && (isNameScalar(text[at - 1]) || text[at - 1] == U'$'))
            continue;
        if (end < text.size() && isNameScalar(text[end]))
            continue;
        // Steps over blanks and a subscript, so in "cdpath [1] = x" this lands on the "=".
        const std::size_t after = skipBlanks(text, skipSubscript(text, skipBlanks(text, end)));
        // "${" and zsh's flag characters right before the name.
        std::size_t before = at;
        while (before > 0 && std::u32string_view(U"^=~#+").find(text[before - 1]) != std::u32string_view::npos)
            --before;
        const bool braced = before >= 2 && text[before - 1] == U'{' && text[before - 2] == U'$';
        // "${NAME:=value}" and its relatives assign while expanding, so they count even when
        // `arithmetic` is false.
        if (braced
            && (startsAt(text, after, U"=") || startsAt(text, after, U":=") || startsAt(text, after, U"::=")))
            return true;
        if (!arithmetic)
            continue;
        // Blanks are skipped before an operator like "+=", but "++" and "--" must touch the name
        // or its subscript.
        if (arithmeticAssignmentAt(text, after) || stepsAt(text, skipSubscript(text, end))
            || (at >= 2 && stepsAt(text, at - 2)))
            return true;
    }
    return false;
}

bool stopsEverything(const QString &command)
{
    const QRegularExpression *kill = killPattern();
    // Without its pattern the question cannot be answered, so the command counts as stopping
    // everything.
    if (!kill)
        return true;
    // The pattern expects single spaces and no quotes, so "kill  '-9' -1" has to become "kill -9
    // -1" first.
    const QString text = TaskShellPhrases::flattened(command);
    auto matches = kill->globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        if (match.capturedStart(1) < 0 || match.capturedStart(2) < 0)
            return true;
        const QStringList words = match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (stopsEverythingCommand(match.captured(1), words))
            return true;
    }
    return false;
}

bool stopsEverythingCommand(const QString &name, const QStringList &words)
{
    if (name == QLatin1String("killall5")) {
        // "killall5 -l" is taken as a request to list signals; any other call counts.
        if (!words.isEmpty() && words.first().startsWith(QLatin1Char('-')) && isListSignal(words.first().mid(1)))
            return false;
        return true;
    }
    if (name == QLatin1String("kill"))
        return killTargetsEveryProcess(words);
    return false;
}

bool killTargetsEveryProcess(const QStringList &words)
{
    std::optional<QString> signal;
    QStringList operands;
    // Each branch ends in a break, so the first word alone settles how the rest divides into
    // signal and operands. In "kill -9 -- -1" the signal is "9" and the operands are "--" and
    // "-1".
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words[i];
        if (word == QLatin1String("--")) {
            operands = words.mid(i + 1);
            break;
        }
        if (word == QLatin1String("-s") || word == QLatin1String("-n")) {
            signal = i + 1 < words.size() ? words[i + 1] : QString();
            // With "-s" as the last word the signal is empty and mid() gives an empty list, which
            // ends in false below.
            operands = words.mid(i + 2);
            break;
        }
        if (word.startsWith(QLatin1Char('-')) && word.size() > 1) {
            signal = word.mid(1);
            operands = words.mid(i + 1);
            break;
        }
        operands = words.mid(i);
        break;
    }
    if (signal && signal->startsWith(QLatin1Char('0')))
        return false;
    if (signal && isListSignal(*signal))
        return false;
    // A lone dashed word may be the target and not a signal, so "kill -1" is put back together as
    // "-1" and counts, while "kill -9" does not.
    if (signal && operands.isEmpty())
        return wholeMatch(QLatin1Char('-') + *signal, everyProcessPattern());
    if (operands.isEmpty())
        return false;
    // One matching operand is enough: "kill 120 -1" counts because of its second operand.
    return std::any_of(operands.begin(), operands.end(),
                       [](const QString &operand) { return wholeMatch(operand, everyProcessPattern()); });
}

} // namespace TaskShellText
