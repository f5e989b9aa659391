#pragma once
// Small text routines shared by everything that reads a command line before
// it runs. Command analysis works on Unicode scalars (not UTF-16 units, not
// grapheme clusters): a command is judged exactly as written, with no
// normalisation, so two spellings of the same letter stay different words.
// Everything here is pure; the few tables are built once and shared.
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>

namespace TaskShellText {

using Scalars = std::u32string;

// A constant table of exact words.
QSet<QString> wordSet(std::initializer_list<const char *> words);

// Stands in a shell word for a value that cannot be known before the command
// runs (a variable, a substitution, a glob that may leave the folder). Any
// path holding it counts as outside the sandbox folder.
inline constexpr char32_t opaqueMarkScalar = U'\0';
QString opaqueMark();
bool holdsOpaqueMark(const QString &text);

Scalars scalars(const QString &text);
QString string(const Scalars &scalars);
QString string(const Scalars &scalars, std::size_t from, std::size_t to);

// A letter or decimal digit by Unicode category, in every plane: the shell
// takes any letter into a parameter name under a UTF-8 locale.
bool isLetterOrDigit(char32_t scalar);
// "_" "{" "?" "#" "@" "*" "!" "$" "-": after "$" these make an expansion.
bool isParameterScalar(char32_t scalar);
// Whether "$" followed by this scalar expands something.
bool startsExpansion(char32_t scalar);

bool scalarsEqual(const QString &a, const QString &b);
bool scalarsHavePrefix(const QString &prefix, const QString &text);
// True when the match of `expression` anchored at the start covers the whole
// text; false when there is no expression.
bool wholeMatch(const QString &text, const QRegularExpression *expression);
// The part after the last "/" (empty when the text ends with "/").
QString afterLastSlash(const QString &text);

// Where the scheme of the URL whose "://" starts at `colon` begins, if any.
std::optional<std::size_t> urlSchemeStart(const Scalars &text, std::size_t colon);
// The text with every URL replaced by spaces, scalar for scalar.
QString blankURLs(const QString &text);
// The end of the path fragment that starts at `from`, or `from` when none does.
std::size_t pathTokenEnd(const Scalars &text, std::size_t from);
// The path fragments inside a text, in order.
QStringList pathTokens(const QString &text);
// A brace group with a comma or ".." at its own level ({a,b}, {1..3}).
bool hasBraceExpansion(const Scalars &text);
bool hasBraceExpansion(const QString &text);
// A here-document body with its expansions marked, or none when it holds a
// command substitution or a parameter expansion with flags in parentheses
// (which cannot be judged from here).
std::optional<Scalars> hereDocText(const Scalars &body);
// Words of a text split at ASCII blanks (U+0009 to U+000D, U+0020), empty
// pieces dropped.
QStringList splitOnAsciiBlanks(const Scalars &text);

// Whether the text may assign the parameter `name` other than through an
// assignment word: by an expansion "${name=...}", "${name:=...}" or
// "${name::=...}" (also behind zsh's "^", "=", "~", "#" and "+" and with a
// subscript), and with `arithmetic` also by an arithmetic assignment
// ("name = 5", "name+=1", "name[2]*=3", and "name++" or "--name" with the
// operator glued to the name). Line continuations and quote marks are
// dropped first, and quoted text counts too, since several builtins run
// quoted text as code. A name that only continues a longer name, or follows
// "$" (a reference), does not count.
bool mayAssign(const QString &text, const QString &name, bool arithmetic);

// Whether some kill or killall5 in the command would stop every process
// (true too when the test cannot be made).
bool stopsEverything(const QString &command);
bool stopsEverythingCommand(const QString &name, const QStringList &words);
bool killTargetsEveryProcess(const QStringList &words);

} // namespace TaskShellText
