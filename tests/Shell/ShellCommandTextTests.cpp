// The small text routines, phrases, wrappers, guest paths and installer and
// read-only tests that the approval rule is made of.
#include "oru/Shell/Analysis/GuestPaths.h"
#include "oru/Shell/Analysis/TaskShellCardRule.h"
#include "oru/Shell/Analysis/TaskShellInstallers.h"
#include "oru/Shell/Analysis/TaskShellPhrases.h"
#include "oru/Shell/Analysis/TaskShellText.h"
#include "oru/Shell/Analysis/TaskShellWrappers.h"

#include <gtest/gtest.h>

#include <vector>

namespace ShellCommandTextTests {

namespace {

// Cuts at single blanks and knows no quoting, so an argument that holds a blank cannot be written
// through it. Empty parts are dropped, so an empty text gives an empty list; the wrapper table
// below relies on that for a wrapper with no words of its own.
QStringList words(const char *line)
{
    return QString::fromUtf8(line).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// The character hereDocText puts in place of the dollar sign of an expansion whose value the text
// cannot tell. It is built from a QChar because a conversion from a C string would stop at the
// null and give an empty string.
QString mark()
{
    return QString(QChar(u'\0'));
}

TEST(ShellCommandText, StopsEverythingOnlyForKillsOfEveryProcess)
{
    // The command is judged as plain text, so a kill inside echo's quotes counts too. Leading
    // zeros do not hide the target: -01 and -001 both mean -1. Signal 0 only asks whether
    // processes exist, so "kill -0 -1" stops nothing, and names that merely contain kill, such as
    // pkill or kill.sh, do not match.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"kill -9 -1", true},     {"kill -- -1", true},     {"kill -s KILL -1", true}, {"kill -1", true},
        {"/bin/kill -9 -01", true}, {"killall5 -9", true},  {"killall5", true},        {"kill -0 -1", false},
        {"kill -l", false},       {"kill 123", false},      {"pkill -1", false},       {"kill.sh -1", false},
        {"killall5 -l", false},   {"echo 'kill -9 -1'", true}, {"ls; kill -TERM 12 -001", true},
        {"kill -s", false},       {"kill -n 0 -1", false},
    };
    for (const auto &[command, stops] : cases)
        EXPECT_EQ(TaskShellText::stopsEverything(QString::fromUtf8(command)), stops) << command;
}

TEST(ShellCommandText, FindsURLsAndPathFragments)
{
    // A redirection glued to a URL is blanked with it; a closing quote ends the URL.
    const QString url = QStringLiteral("https://x.org/a");
    const QString glued = url + QStringLiteral(">/tmp/x");
    // The blanks match the length of what they replace, here 15 characters of URL and 7 of
    // redirection, so what follows keeps its position in the text.
    EXPECT_EQ(TaskShellText::blankURLs(QStringLiteral("curl ") + glued + QStringLiteral(" y")),
              QStringLiteral("curl ") + QString(glued.size(), QLatin1Char(' ')) + QStringLiteral(" y"));
    // Only the 15 characters inside the quotes go. The redirection after the closing quote stays
    // readable, so its target /tmp/x can still be found as a path.
    EXPECT_EQ(TaskShellText::blankURLs(QStringLiteral("curl '") + url + QStringLiteral("'>/tmp/x")),
              QStringLiteral("curl '") + QString(url.size(), QLatin1Char(' ')) + QStringLiteral("'>/tmp/x"));
    // Without a scheme that begins with a letter there is no URL, so this text and the next come
    // back unchanged.
    EXPECT_EQ(TaskShellText::blankURLs(QStringLiteral("://x/y")), QStringLiteral("://x/y"));
    EXPECT_EQ(TaskShellText::blankURLs(QStringLiteral("1+2://x")), QStringLiteral("1+2://x"));

    const auto scalars = [](const char *text) { return TaskShellText::scalars(QString::fromUtf8(text)); };
    // The result is the index just past the token, and a result equal to the start means no token.
    // A home path ends right after its slash, giving 2, while a path beginning with dots runs on
    // to the blank, giving 6 for "../a/b".
    EXPECT_EQ(TaskShellText::pathTokenEnd(scalars("~/docs"), 0), 2u);
    EXPECT_EQ(TaskShellText::pathTokenEnd(scalars("~user"), 0), 0u);
    EXPECT_EQ(TaskShellText::pathTokenEnd(scalars("../a/b c"), 0), 6u);

    // A plain relative name such as a.txt is not reported, only words that begin like a path
    // leading elsewhere.
    EXPECT_EQ(TaskShellText::pathTokens(QStringLiteral("cp a.txt /etc/hosts")), QStringList{"/etc/hosts"});
    EXPECT_EQ(TaskShellText::pathTokens(QStringLiteral("x=/tmp/y")), QStringList{"/tmp/y"});
    // A slash in the middle of a word starts no token, so neither the part after a variable nor
    // a/b is reported.
    EXPECT_TRUE(TaskShellText::pathTokens(QStringLiteral("$HOME/x a/b")).isEmpty());
    // A token may begin after an equals sign or a comma as well as after a blank. The home path is
    // again cut to its first two characters.
    EXPECT_EQ(TaskShellText::pathTokens(QStringLiteral("--out=~/x,../y")), (QStringList{"~/", "../y"}));

    EXPECT_EQ(TaskShellText::afterLastSlash(QStringLiteral("/usr/bin/")), QString());
    EXPECT_EQ(TaskShellText::afterLastSlash(QStringLiteral("ls")), QStringLiteral("ls"));
    // The two texts look the same on screen but are one composed letter against a letter plus an
    // accent. Comparison is by scalar, with no normalisation.
    EXPECT_FALSE(TaskShellText::scalarsEqual(QString::fromUtf8("\u00e9"), QString::fromUtf8("e\u0301")));
    const QRegularExpression everyProcess(QStringLiteral("-0*1"));
    // The pattern is found inside "-1x", but a match has to cover the whole text. A null pattern,
    // tried last, matches nothing.
    EXPECT_FALSE(TaskShellText::wholeMatch(QStringLiteral("-1x"), &everyProcess));
    EXPECT_TRUE(TaskShellText::wholeMatch(QStringLiteral("-001"), &everyProcess));
    EXPECT_FALSE(TaskShellText::wholeMatch(QStringLiteral("-1"), nullptr));

    // Expansion needs a comma or a range inside a closed pair of braces. In the refused list,
    // "{a}" has neither, "a,b" has no braces, and "}{," opens a brace that never closes.
    for (const char *yes : {"{a,b}", "{1..3}", "x{a,{b}}"})
        EXPECT_TRUE(TaskShellText::hasBraceExpansion(QString::fromUtf8(yes))) << yes;
    for (const char *no : {"{}", "{a}", "a,b", "}{,"})
        EXPECT_FALSE(TaskShellText::hasBraceExpansion(QString::fromUtf8(no))) << no;
}

TEST(ShellCommandText, MarksHereDocumentExpansions)
{
    // Keeps the two outcomes apart: no value means the body cannot be reduced to text, which
    // differs from a body that is merely empty.
    const auto body = [](const QString &text) -> std::optional<QString> {
        const auto out = TaskShellText::hereDocText(TaskShellText::scalars(text));
        if (!out)
            return std::nullopt;
        return TaskShellText::string(*out);
    };
    // Backslash and newline join the lines to "ab". Only the dollar that starts a name becomes the
    // mark; the lone dollar stays, and the escaped one keeps its backslash.
    EXPECT_EQ(body(QStringLiteral("a\\\nb $x $ \\$y")), QStringLiteral("ab ") + mark() + QStringLiteral("x $ \\$y"));
    // A command substitution runs code when the here-document is read, so there is no text to give
    // back, in either spelling.
    EXPECT_EQ(body(QStringLiteral("$(date)")), std::nullopt);
    EXPECT_EQ(body(QStringLiteral("`date`")), std::nullopt);
    // A name may begin with a letter outside the first plane.
    EXPECT_EQ(body(QString::fromUtf8("$\xF0\xA0\x80\x80")), mark() + QString::fromUtf8("\xF0\xA0\x80\x80"));
}

TEST(ShellPhrases, FindInstallsInTheFlattenedText)
{
    // Phrases are sought anywhere in the text, so an install inside echo or a quoted script
    // matches. Both ends are bounded: "xpip", "a.pip" and "addx" fail, while "install." passes.
    // This is narrower than TaskShellInstallers::installs, which also accepts pip3.11 and pipx.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"pip install requests", true}, {"pip3 install x", true}, {"pip -q install x", true},
        {"pip --index-url mirror install x", true}, {"pipx install x", false}, {"pip3.11 install x", false},
        {"pip list", false}, {"apk add curl", true}, {"apk del curl", true}, {"apk --no-cache add curl", true},
        {"apk upgrade", true}, {"apk info", false}, {"apk addx", false}, {"npm install -g x", true},
        {"npm -g install x", true}, {"npm install --global x", true}, {"npm install -D foo -g", true},
        {"npm install x", false}, {"npm i -g x", false}, {"npm install foo -g", false},
        {"cargo install ripgrep", true}, {"go install example/cmd", true}, {"gem install rails", true},
        {"cargo build", false}, {"sh -c 'pip install x'", true}, {"pip\\tinstall", true},
        {"echo pip install", true}, {"pip install.", true}, {"a.pip install", false}, {"xpip install", false},
    };
    for (const auto &[command, matches] : cases) {
        // The pattern is meant for flattened text, not the raw line. The row with a written
        // backslash and t between pip and install matches only by way of this pair.
        const QString flat = TaskShellPhrases::flattened(QString::fromUtf8(command));
        EXPECT_EQ(TaskShellPhrases::installPattern().match(flat).hasMatch(), matches) << command;
    }
}

TEST(ShellWrappers, HandTheWrappedCommandOn)
{
    struct Case
    {
        const char *line; // wrapper name, then its arguments
        // No value means the wrapper must not hand a command on. Otherwise the first text is the
        // wrapper's own words and the second the command it runs.
        std::optional<std::pair<const char *, const char *>> handed;
    };
    // Option values must not be mistaken for the command: in "timeout 5 -s KILL cmd" the own words
    // are 5, -s and KILL, leaving cmd. Options that change the folder, split a string or start a
    // shell give no value. A bare nohup differs from those: it hands on an empty command.
    const std::vector<Case> cases = {
        {"env A=1 B=2 make", std::pair{"A=1 B=2", "make"}},
        {"env -C /x ls", std::nullopt},
        {"env -S a", std::nullopt},
        {"env --chdir=/x ls", std::nullopt},
        {"sudo -u root rm x", std::pair{"-u root", "rm x"}},
        {"sudo -uroot rm x", std::pair{"-uroot", "rm x"}},
        {"sudo -i", std::nullopt},
        {"sudo -s", std::nullopt},
        {"sudo --login", std::nullopt},
        {"sudo -Eu root ls", std::nullopt},
        {"timeout 5 curl x", std::pair{"5", "curl x"}},
        {"timeout -s KILL 5 curl x", std::pair{"-s KILL 5", "curl x"}},
        {"timeout --signal=KILL 5 curl x", std::pair{"--signal=KILL 5", "curl x"}},
        {"timeout -- 5 curl x", std::pair{"-- 5", "curl x"}},
        {"timeout 5 -s KILL cmd", std::pair{"5 -s KILL", "cmd"}},
        {"nice -n 10 make", std::pair{"-n 10", "make"}},
        {"nice make", std::pair{"", "make"}},
        {"nice -5 make", std::pair{"-5", "make"}},
        {"flock /tmp/l make", std::pair{"/tmp/l", "make"}},
        {"flock -c make /tmp/l", std::nullopt},
        {"strace -o out.txt ls", std::pair{"-o out.txt", "ls"}},
        {"taskset -c 0-3 make", std::pair{"-c 0-3", "make"}},
        {"xargs -I{} cp {} /x", std::pair{"-I{}", "cp {} /x"}},
        {"xargs -n 1 echo", std::pair{"-n 1", "echo"}},
        {"nohup", std::pair{"", ""}},
    };
    for (const Case &c : cases) {
        QStringList line = words(c.line);
        const QString name = line.takeFirst();
        const TaskShellWrappers::Wrapper *wrapper = TaskShellWrappers::table(name);
        // xargs has a table of its own, so a name missing from the first lookup is tried there
        // before the row fails.
        if (!wrapper)
            wrapper = TaskShellWrappers::xargsTable(name);
        // An assertion rather than an expectation, because the pointer is dereferenced next.
        ASSERT_NE(wrapper, nullptr) << c.line;
        const auto handed = TaskShellWrappers::hand(*wrapper, line);
        if (!c.handed) {
            EXPECT_FALSE(handed.has_value()) << c.line;
            // Rows without an expected hand-over end here, since the lines below read c.handed.
            continue;
        }
        ASSERT_TRUE(handed.has_value()) << c.line;
        EXPECT_EQ(handed->own, words(c.handed->first)) << c.line;
        EXPECT_EQ(handed->command, words(c.handed->second)) << c.line;
    }
}

TEST(ShellWrappers, FindCommandTextsGivenAsOneString)
{
    using TaskShellWrappers::firstOperand;
    using TaskShellWrappers::shellScript;
    using TaskShellWrappers::suCommand;
    // The arguments are given as lists, not through words(), because a script is one argument that
    // may hold blanks.
    EXPECT_EQ(shellScript({"-c", "ls"}), QStringLiteral("ls"));
    EXPECT_EQ(shellScript({"-xc", "ls", "name"}), QStringLiteral("ls"));
    // errexit is the value of -o, so it must be stepped over; read as a script file name, it would
    // end the search before -c.
    EXPECT_EQ(shellScript({"-o", "errexit", "-c", "ls"}), QStringLiteral("ls"));
    EXPECT_EQ(shellScript({"script.sh"}), std::nullopt);
    EXPECT_EQ(shellScript({}), std::nullopt);
    // The word after -c is not taken blindly: with "--" there, no script is reported.
    EXPECT_EQ(shellScript({"-c", "--", "ls"}), std::nullopt);
    EXPECT_EQ(shellScript({"--norc", "x"}), std::nullopt);
    EXPECT_EQ(suCommand({"-c", "ls", "bob"}), QStringLiteral("ls"));
    EXPECT_EQ(suCommand({"bob", "--command=ls"}), QStringLiteral("ls"));
    // A login shell gives no command text even when -c follows, whereas "bob --command=ls" above
    // shows that an option after the user name is still found.
    EXPECT_EQ(suCommand({"-", "bob", "-c", "ls"}), std::nullopt);
    EXPECT_EQ(suCommand({"-l", "bob"}), std::nullopt);
    EXPECT_EQ(suCommand({"--login", "bob"}), std::nullopt);
    EXPECT_EQ(suCommand({"bob"}), std::nullopt);
    EXPECT_EQ(suCommand({"-cls", "bob"}), QStringLiteral("ls"));
    EXPECT_EQ(firstOperand({"-p"}), std::nullopt);
    // The shape of trap's arguments: the command comes back whole, with its blank, and the signal
    // name is left out.
    EXPECT_EQ(firstOperand({"rm x", "EXIT"}), QStringLiteral("rm x"));
}

TEST(GuestPaths, ResolveAndContainByText)
{
    using Resolved = GuestPaths::Resolved;
    // Resolved holds whether the path is absolute, how many steps it climbs above its start, and
    // the names left. Here ".." removes b, leaving a and c; in the next line nothing is left to
    // remove, so two climbs are counted.
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("a/./b/../c")), (Resolved{false, 0, {"a", "c"}}));
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("../../x")), (Resolved{false, 2, {"x"}}));
    // Dots are resolved before any containment test, so a path that begins with /tmp but leaves it
    // ends up as etc/x. No file system is consulted.
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("/tmp/../etc/x")), (Resolved{true, 0, {"etc", "x"}}));
    EXPECT_EQ(GuestPaths::resolve(QString()), (Resolved{false, 0, {}}));
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral(".")), (Resolved{false, 0, {}}));
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("/")), (Resolved{true, 0, {}}));
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("..")), (Resolved{false, 1, {}}));
    // A home path or a mark depends on a value the text does not hold, so resolving gives none
    // instead of guessing. The mark has this effect at the end of a name as well as at the start.
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("~/x")), std::nullopt);
    EXPECT_EQ(GuestPaths::resolve(mark() + QStringLiteral("HOME/x")), std::nullopt);
    EXPECT_EQ(GuestPaths::resolve(QStringLiteral("a") + mark()), std::nullopt);

    const GuestPaths guest = GuestPaths::forSandbox(QStringLiteral("/home/a/sandbox"));
    const auto inside = [&guest](const char *path) {
        return GuestPaths::contains({}, GuestPaths::components(QString::fromUtf8(path)), guest.treeNames);
    };
    // A tree's own root counts as inside, as /tmp shows, and so does anything below it. From /dev
    // only particular names are listed here.
    for (const char *yes : {"/tmp", "/tmp/x/y", "/home/a/sandbox/f", "/dev/null", "/dev/stderr", "/proc/self/fd/1"})
        EXPECT_TRUE(inside(yes)) << yes;
    // Names are compared whole, so /tmpx is not in /tmp. A parent of an allowed place is not
    // inside either: /proc/self/fd fails although /proc/self/fd/1 passes.
    for (const char *no : {"/tmpx", "/private/tmp/x", "/home/a", "/dev/disk0", "/dev", "/proc/self/fd"})
        EXPECT_FALSE(inside(no)) << no;

    // The whole word comes first, then the paths that may be hidden in it. Repeats are kept, so
    // the same path is expected twice here.
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("--log-file=/var/log/x")),
              (QStringList{"--log-file=/var/log/x", "/var/log/x", "/var/log/x"}));
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("-o/x/y")), (QStringList{"-o/x/y", "/x/y"}));
    // Without a slash or an equals sign nothing shows where a glued value begins, so only the word
    // itself is offered. An empty value, as in "--out=" below, adds nothing.
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("-ofile")), QStringList{"-ofile"});
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("-")), QStringList{"-"});
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("--")), QStringList{"--"});
    EXPECT_EQ(GuestPaths::candidates(QStringLiteral("--out=")), QStringList{"--out="});
}

TEST(ShellInstallers, TellInstallsFromTheirWords)
{
    // The verb is sought past options, known or not: "--root /r" skips its value, and "--weird"
    // does not hide add. For python only -m with pip or ensurepip counts, as words after a script
    // name belong to the script. npm needs a sign of a global or relocated install.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"apk add x", true}, {"apk del x", true}, {"apk fix", true}, {"apk info", false}, {"apk search x", false},
        {"apk --root /r add x", true}, {"apk --weird add x", true}, {"apk -q -v", false},
        {"cargo +nightly install x", true}, {"cargo build", false}, {"cargo --frozen install x", true},
        {"cargo --strange install x", true}, {"go -C dir get x", true}, {"go build", false},
        {"gem update", true}, {"gem list", false}, {"pip3.11 install x", true}, {"pip freeze", false},
        {"pipx run x", true}, {"python3 -m pip install x", true}, {"python3 -mpip install x", true},
        {"python -m ensurepip", true}, {"python3.12 -m ensurepip --upgrade", true},
        {"python3 -m pip list", false}, {"python3 -m", false}, {"python3 script.py install", false},
        {"npm install x", false}, {"npm install -g x", true}, {"npm install --global x", true},
        {"npm install --location=global x", true}, {"npm install --location=user x", true},
        {"yarn global add x", true}, {"pnpm -Dg add x", true}, {"brew list", true}, {"apt-get update", true},
        {"dpkg -l", false},
    };
    for (const auto &[line, expected] : cases) {
        QStringList all = words(line);
        const QString name = all.takeFirst();
        EXPECT_EQ(TaskShellInstallers::installs(name, all), expected) << line;
    }
    // An unknown word is weighed by tool: pip with a marked verb is not taken for an install,
    // while go is.
    EXPECT_FALSE(TaskShellInstallers::installs(QStringLiteral("pip"), {mark()}));
    EXPECT_TRUE(TaskShellInstallers::installs(QStringLiteral("go"), {mark()}));
}

TEST(ShellCardRuleTests, ReadOnlyAndSearchPathTests)
{
    // What matters is whether the name stands where the builtin writes. "read -p CDPATH" is a
    // prompt here, getopts writes to its second operand, and printf honours -v only before its
    // format.
    const std::vector<std::pair<const char *, bool>> sets = {
        {"export CDPATH=/x", true}, {"export A=1", false}, {"read -a CDPATH", true}, {"read -p CDPATH", false},
        {"read -r CDPATH", true}, {"mapfile -t CDPATH", true}, {"getopts ab CDPATH", true},
        {"printf -v CDPATH x", true}, {"printf -vCDPATH x", true}, {"printf %s -v CDPATH", false},
        // zsh's lower-case array is the same search path.
        {"typeset cdpath=/x", true}, {"read -A cdpath", true}, {"set -A cdpath /etc", true}, {"set -e", false},
    };
    for (const auto &[line, expected] : sets) {
        QStringList all = words(line);
        const QString name = all.takeFirst();
        EXPECT_EQ(TaskShellCardRule::setsCDPATH(name, all), expected) << line;
    }
    // One writing option is enough to refuse, even inside a cluster: "sort -ro" names an output
    // file, and the x in "tar -txf" outweighs the t. Operands count too, as a second one for uniq
    // is its output and a bare name for git branch creates a branch. Interpreters pass only when
    // asked for their version.
    const std::vector<std::pair<const char *, bool>> readOnly = {
        {"sort -ro x", false}, {"sort -r", true}, {"sort --output=x", false}, {"uniq a", true}, {"uniq a b", false},
        {"uniq - b", false}, {"less -O log", false}, {"file -C", false}, {"file --compile", false},
        {"rg --pre x y", false}, {"python3 --version", true}, {"python3.11 -V", true}, {"python3", false},
        {"python3 s.py", false}, {"node -v", true}, {"node app.js", false}, {"jq -i . f", false}, {"jq . f", true},
        {"tar -tvf a.tar", true}, {"tar tvf a.tar", true}, {"tar --list --file=a.tar", true},
        {"tar -txf a.tar", false}, {"tar -tf a.tar --to-command=x", false}, {"git log", true},
        {"git status -s", true}, {"git branch -a", true}, {"git branch new", false}, {"git branch -D x", false},
        {"git diff --output=x", false}, {"git commit", false}, {"git", false}, {"unzip -l a.zip", true},
        {"zip -sf a.zip", true}, {"unzip a.zip", false}, {"zip a.zip f", false}, {"find . -name x", true},
        {"find . -fprint x", false}, {"hostname newname", true},
    };
    for (const auto &[line, expected] : readOnly) {
        QStringList all = words(line);
        const QString name = all.takeFirst();
        EXPECT_EQ(TaskShellCardRule::isReadOnly(name, all), expected) << line;
    }
}

} // namespace

}  // namespace ShellCommandTextTests
