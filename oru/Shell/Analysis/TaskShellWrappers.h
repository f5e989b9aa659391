#pragma once
// What the approval rule knows about commands that only run another command
// ("sudo rm x", "env A=1 make", "timeout 5 curl ..."): how each takes its own
// arguments, so that the rule can judge the wrapped command as well as the
// wrapper's words, and which options make the wrapped command unknowable (a
// new root or working folder, a login shell, a command given as one string).
// Also the command text inside "sh -c", "su", "trap" and the zsh builtins
// that run code. All pure.
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace TaskShellWrappers {

struct Wrapper
{
    QString valued;      // short option letters that take a value
    QSet<QString> valuedLong; // long options that take a value (without "=")
    int operands = 0;    // plain words the wrapper takes before the command
    QSet<QString> unknowable; // options that make the wrapped command unknowable
};

// A wrapper's argument words split into its own and the wrapped command's.
struct Handed
{
    QStringList own;
    QStringList command;
    bool operator==(const Handed &) const = default;
};

// The wrappers by command name (the word after its last "/").
const Wrapper *table(const QString &name);
// xargs, kept apart: the command it runs receives further arguments.
const Wrapper *xargsTable(const QString &name);
const Wrapper &watchWrapper();

// A word that wholly matches NAME=... or NAME+=...
bool isAssignment(const QString &word);

// The split of a wrapper's argument words, or none when the wrapped command
// cannot be known from the text.
std::optional<Handed> hand(const Wrapper &wrapper, const QStringList &arguments);

// How many words a short option cluster takes (1 or 2), or none when it is
// unknowable.
std::optional<int> shortOptions(const Wrapper &wrapper, const QString &word);

// The script of a shell started with "-c", or none.
std::optional<QString> shellScript(const QStringList &arguments);
// The command text "su" runs, or none (a login shell, or no command).
std::optional<QString> suCommand(const QStringList &arguments);
// The code a zsh builtin runs in this shell: "emulate ... -c CODE",
// "zstyle -e PATTERN STYLE CODE..." (run whenever the style is looked up)
// and "zpty NAME COMMAND..." (the words joined with spaces, as eval joins
// them). Empty when the call runs none.
QString builtinCode(const QString &name, const QStringList &arguments);
// The first argument that does not begin with "-".
std::optional<QString> firstOperand(const QStringList &arguments);

} // namespace TaskShellWrappers
