/*
 * Judges one command from its name and arguments: does it install or remove packages? installs()
 * tries the tool families in a fixed order and the first one that fits the name decides. For apk
 * and the tools in the table, subcommand() steps over the known global options, and an option it
 * does not know becomes the opaque mark, which installs() counts as an install. The pip, pipx and
 * node families are judged by scanning their arguments, while a Python interpreter goes to
 * moduleInstalls(). The word tables are local statics, built on first use and only read
 * afterwards.
 */
#include "oru/Shell/Analysis/TaskShellInstallers.h"

#include "oru/Shell/Analysis/TaskShellText.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace TaskShellInstallers {
namespace {

const Globals &apkGlobals()
{
    // The first set holds options that take the following word as their value, the second those
    // that stand alone. An entry in the wrong set makes subcommand() take a value for the
    // subcommand, or swallow the real one.
    static const Globals globals{
        TaskShellText::wordSet({"--root", "-p", "--repository", "-X", "--cache-dir", "--keys-dir", "--arch", "--repositories-file",
               "--cache-max-age", "--progress-fd", "--wait"}),
        TaskShellText::wordSet({"-q", "-v", "-i", "-U", "-f", "-h", "-V", "--quiet", "--verbose", "--interactive", "--update-cache",
               "--force", "--no-cache", "--allow-untrusted", "--no-progress", "--progress", "--purge",
               "--no-network", "--help", "--version"})};
    return globals;
}

struct Tool
{
    Globals globals;
    QSet<QString> installing;
};

const QHash<QString, Tool> &toolsWithSubcommands()
{
    // The empty flag set for go means that an option other than -C standing before its subcommand
    // gives the opaque mark, and so counts as an install.
    static const QHash<QString, Tool> tools = {
        {QStringLiteral("go"), Tool{Globals{TaskShellText::wordSet({"-C"}), {}}, TaskShellText::wordSet({"install", "get"})}},
        {QStringLiteral("cargo"),
         Tool{Globals{TaskShellText::wordSet({"-Z", "--config", "--color", "-C"}),
                      TaskShellText::wordSet({"-v", "-vv", "-q", "-V", "-h", "--verbose", "--quiet", "--frozen", "--locked", "--offline",
                             "--version", "--list", "--help"})},
              TaskShellText::wordSet({"install", "uninstall"})}},
        {QStringLiteral("gem"),
         Tool{Globals{TaskShellText::wordSet({"--config-file"}),
                      TaskShellText::wordSet({"-q", "-V", "-h", "--quiet", "--verbose", "--backtrace", "--debug", "--norc", "--version",
                             "--help"})},
              TaskShellText::wordSet({"install", "uninstall", "update"})}},
    };
    return tools;
}

const QRegularExpression *pipPattern()
{
    // Matched against a whole name, this takes pip, pip3 and pip3.11 but not pipx, which has its
    // own branch in installs().
    static const QRegularExpression pattern(QStringLiteral("pip[0-9.]*"));
    return pattern.isValid() ? &pattern : nullptr;
}

const QRegularExpression *interpreterPattern()
{
    static const QRegularExpression pattern(QStringLiteral("python[0-9.]*"));
    return pattern.isValid() ? &pattern : nullptr;
}

const QSet<QString> &pipSubcommands()
{
    static const QSet<QString> words = TaskShellText::wordSet({"install", "uninstall", "download"});
    return words;
}

bool isShortCluster(const QString &word)
{
    return word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1String("--")) && word.size() >= 2;
}

// The subcommand after the tool's global options; the opaque mark when an
// option outside the tables stands first (what follows cannot be told).
std::optional<QString> subcommand(const QStringList &arguments, const Globals &globals)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        // A leading "+" word picks a toolchain for cargo, so "cargo +nightly install x" still
        // yields "install".
        if (word.startsWith(QLatin1Char('+')))
            continue;
        if (!word.startsWith(QLatin1Char('-')))
            return word;
        if (word == QLatin1String("-"))
            return word;
        // After "--" the next word is the subcommand even if it starts with a dash; with nothing
        // after it there is none.
        if (word == QLatin1String("--")) {
            if (i + 1 < arguments.size())
                return arguments[i + 1];
            return std::nullopt;
        }
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? word : word.left(equals);
        if (globals.valued.contains(name)) {
            // In "--root /mnt add" the value is a word of its own and must be skipped, or "/mnt"
            // would pass for the subcommand. "--root=/mnt" carries its value with it.
            if (equals < 0)
                ++i;
            continue;
        }
        if (globals.flags.contains(name))
            continue;
        return TaskShellText::opaqueMark();
    }
    return std::nullopt;
}

bool moduleInstalls(const QStringList &arguments)
{
    // Only the last pip subcommand is kept, because the test below asks whether one follows the
    // module switch, and the last follows it if any does. "-m pip install x" gives lastPip 2 and
    // the switch at 0, so it counts.
    qsizetype lastPip = -1;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (pipSubcommands().contains(arguments[i]))
            lastPip = i;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (!isShortCluster(word))
            continue;
        // The "m" may close a cluster, as in "-Im pip", or carry the module in the same word, as
        // in "-mpip". Both forms end up with "pip" in module.
        const qsizetype m = word.indexOf(QLatin1Char('m'), 1);
        if (m < 0)
            continue;
        QString module = word.mid(m + 1);
        if (module.isEmpty()) {
            if (i + 1 >= arguments.size())
                return false;
            module = arguments[i + 1];
        }
        // This module installs pip by itself, so no subcommand is asked for.
        if (module == QLatin1String("ensurepip"))
            return true;
        if (TaskShellText::wholeMatch(module, pipPattern()) && lastPip >= 0 && i < lastPip)
            return true;
    }
    return false;
}

} // namespace

bool installs(const QString &name, const QStringList &arguments)
{
    const auto any = [&arguments](const QSet<QString> &words) {
        return std::any_of(arguments.begin(), arguments.end(), [&words](const QString &w) { return words.contains(w); });
    };
    if (name == QLatin1String("apk")) {
        // The table lists what does not count, the reverse of the other tools, so an apk
        // subcommand missing here is taken as an install.
        static const QSet<QString> reading =
            TaskShellText::wordSet({"info", "search", "list", "version", "policy", "stats", "audit", "verify"});
        const auto sub = subcommand(arguments, apkGlobals());
        if (!sub)
            return false;
        return TaskShellText::holdsOpaqueMark(*sub) || !reading.contains(*sub);
    }
    // Options are not parsed here: a listed word counts wherever it stands, so an option value
    // before "install" cannot hide it.
    if (TaskShellText::wholeMatch(name, pipPattern()))
        return any(pipSubcommands());
    if (name == QLatin1String("pipx")) {
        static const QSet<QString> pipx =
            pipSubcommands() + TaskShellText::wordSet({"inject", "upgrade", "upgrade-all", "reinstall", "reinstall-all", "uninstall-all", "run"});
        return any(pipx);
    }
    if (TaskShellText::wholeMatch(name, interpreterPattern()))
        return moduleInstalls(arguments);
    static const QSet<QString> nodeTools = TaskShellText::wordSet({"npm", "pnpm", "yarn"});
    if (nodeTools.contains(name)) {
        static const QSet<QString> globalSwitches = TaskShellText::wordSet({"-g", "--global", "--location=global", "global"});
        // Only the global switch is looked for, not the subcommand. A cluster such as "-gD" counts
        // through its "g", and "--location=" counts with any value.
        return std::any_of(arguments.begin(), arguments.end(), [](const QString &word) {
            return globalSwitches.contains(word) || word.startsWith(QLatin1String("--global="))
                || word.startsWith(QLatin1String("--location="))
                || (isShortCluster(word) && word.indexOf(QLatin1Char('g'), 1) > 0);
        });
    }
    const auto tool = toolsWithSubcommands().constFind(name);
    if (tool != toolsWithSubcommands().constEnd()) {
        const auto sub = subcommand(arguments, tool->globals);
        if (!sub)
            return false;
        return TaskShellText::holdsOpaqueMark(*sub) || tool->installing.contains(*sub);
    }
    static const QSet<QString> managers = TaskShellText::wordSet({"brew", "apt", "apt-get", "dnf", "yum", "pacman", "zypper", "nix-env"});
    // These managers count whatever their arguments are, even when they only query.
    return managers.contains(name);
}

} // namespace TaskShellInstallers
