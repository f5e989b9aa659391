// When a command needs the person's approval before it runs in the sandbox.
#include "oru/Shell/Analysis/TaskShellCardRule.h"
#include "oru/Shell/Analysis/TaskShellText.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ShellCardRuleTests {

namespace {

using Reason = TaskShellCardRule::Reason;

// The folder that commands are judged from. A relative path is taken from here: out.txt stays
// inside, while ../x lands in /home/a/.local/share/oru/sandbox and earns a card.
const QString sandbox = QStringLiteral("/home/a/.local/share/oru/sandbox/workspace");

// An empty result means that the command may run without a card.
std::optional<Reason> reasonFor(const QString &command)
{
    return TaskShellCardRule::reason(command, sandbox);
}

// Turns a result into words, so a failed check prints the sentence for the reason. The checks
// compare these words, so two reasons with the same sentence would count as equal.
std::string describe(std::optional<Reason> reason)
{
    return (reason ? TaskShellCardRule::text(*reason) : QStringLiteral("none")).toStdString();
}

// Puts the running number in place of %1, which keeps the pieces distinct: "cd r%1" three times
// gives "cd r0; cd r1; cd r2". A piece without %1 is repeated unchanged.
QString repeated(const QString &piece, int times, const QString &separator = QStringLiteral("; "))
{
    QStringList pieces;
    for (int i = 0; i < times; ++i)
        pieces.append(piece.arg(i));
    return pieces.join(separator);
}

struct Case
{
    // Read as UTF-8, so the escaped bytes F0 A0 80 80 in a later table become one character that
    // takes two UTF-16 units. A rule that counts units must not lose its place there.
    const char *command;
    std::optional<Reason> reason;
};

// The rows come in near pairs, where a small change turns the answer. Reading outside the sandbox
// is free and writing there is not, though /tmp and /dev/null are allowed. The order of a write
// and a cd does not matter: "touch x; cd /etc" earns a card just as "cd /etc; touch x" does. A cd
// whose target is not plain, such as "cd -" or "cd *", earns one even with no write after it.
TEST(ShellCardRule, JudgesCommandsByWhatTheyMayWrite)
{
    // Some rows fix a choice between answers. "kill -9 -1; pip install x" gives install, though
    // the stop comes first. Four nested evals are followed and a fifth earns a card. "A=/etc/x
    // make" earns one because the program is handed an outside path, while the same assignment
    // before true does not. After xargs, rm takes its targets from input that the rule cannot see,
    // so it earns a card where cat does not.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"ls -la", std::nullopt},
        {"echo hi > out.txt", std::nullopt},
        {"echo hi > /tmp/x", std::nullopt},
        {"echo hi > /dev/null", std::nullopt},
        {"echo hi > ../x", Reason::write},
        {"echo hi > /etc/x", Reason::write},
        {"echo hi > ~/x", Reason::write},
        {"cp a.txt /tmp/b", std::nullopt},
        {"cp a.txt ../b", Reason::write},
        {"rm -rf /", Reason::write},
        {"cat /etc/passwd", std::nullopt},
        {"cd /etc; touch x", Reason::write},
        {"touch x; cd /etc", Reason::write},
        {"cd sub; touch x", std::nullopt},
        {"cd", Reason::write},
        {"cd a b", Reason::write},
        {"cd -", Reason::write},
        {"cd ~/x", Reason::write},
        {"cd *", Reason::write},
        {"cd -P sub", std::nullopt},
        {"A=1 B=inside", std::nullopt},
        {"CDPATH=/etc", Reason::write},
        {"env CDPATH=/etc ls", Reason::write},
        {"A=/etc/x make", Reason::write},
        {"A=/etc/x true", std::nullopt},
        {"sh -c 'rm -rf /'", Reason::write},
        {"bash script.sh", Reason::write},
        {"bash", Reason::write},
        {"sh -c 'ls /'", std::nullopt},
        {"eval eval eval eval ls", std::nullopt},
        {"eval eval eval eval eval ls", Reason::write},
        {"find . -name x", std::nullopt},
        {"find . -exec rm {} \\;", Reason::write},
        {"find . -exec cat {} \\;", std::nullopt},
        {"find . -exec cat {} +", std::nullopt},
        {"find . -exec rm x", Reason::write},
        {"find / -delete", Reason::write},
        {"find . -execdir touch new \\;", Reason::write},
        {"find . -execdir touch /tmp/new \\;", std::nullopt},
        {"ls | xargs rm", Reason::write},
        {"ls | xargs cat", std::nullopt},
        {"xargs", std::nullopt},
        {"xargs xargs", Reason::write},
        {"kill -9 -1", Reason::stop},
        {"kill -9 -1; pip install x", Reason::install},
        {"python3 -c \"import os; os.system('pip install x')\"", Reason::install},
        {"apt-get install vim", Reason::install},
        {"sudo apt install vim", Reason::install},
        {"echo $HOME", std::nullopt},
        {"rm $HOME/x", Reason::write},
        {"$CMD", Reason::write},
        {"./run.sh", std::nullopt},
        {"{} x", Reason::write},
        {"*.sh", Reason::write},
        {"source x.sh", Reason::write},
        {"trap 'rm /etc/x' EXIT", Reason::write},
        {"trap -p", std::nullopt},
        {"alias x='rm /etc/x'", Reason::write},
        {"watch -n 1 ls /", std::nullopt},
        {"watch -n 1 rm /x", Reason::write},
        {"su -c 'rm /etc/x' bob", Reason::write},
        {"su bob", Reason::write},
        {"function f", std::nullopt},
        {"timeout 5 touch /etc/x", Reason::write},
        {"env -C /x ls", Reason::write},
        {"strace -o /etc/out ls", Reason::write},
        {"curl https://example.org/a -o out", std::nullopt},
        {"curl https://example.org/a -o /etc/out", Reason::write},
        {"echo $(rm /etc/x)", Reason::write},
        {"echo \"$(touch /etc/x)\"", Reason::write},
        {"echo a`touch /etc/x`b", Reason::write},
        {"echo $(ls)", std::nullopt},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the command
    // printed with it tells which row failed. Each row is judged by a call of its own.
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// Forms of zsh that hide a write when read the simple way must earn a card.
TEST(ShellCardRule, GivesACardToShellFormsThatHideWrites)
{
    // How zsh reads some of these: "$((touch /etc/x)&&(true))" is a command substitution holding
    // two subshells, not arithmetic. An e glob qualifier runs its text, and the (e) flag expands a
    // value once more. "&!" ends a command, so bash starts a new one right after it. After "cd
    // /etc", ">>& 1" appends to a file named 1, here /etc/1. A no-break space does not end a word,
    // so the # after it starts no comment and the rm still runs. Quoting the here-document's
    // delimiter turns expansion off, which is why the <<'E' row needs no card.
    const std::vector<Case> cases = {
        {"echo $((touch /etc/x)&&(true))", Reason::write},
        {"echo *(e:'touch /etc/x':)", Reason::write},
        {"ls *(+func)", Reason::write},
        {"echo (f1)(e:'touch /etc/x':)", Reason::write},
        {"x='touch /etc/x'; echo ${(e)x}", Reason::write},
        {"echo hi >! /etc/passwd", Reason::write},
        {"sleep 1 &!bash -c 'rm -rf /etc/x'", Reason::write},
        {"cd /etc && echo hi >>& 1", Reason::write},
        {"echo hi\u00A0# ; rm -rf /etc/x", Reason::write},
        {"echo $\xF0\xA0\x80\x80/etc/x > $\xF0\xA0\x80\x80/etc/x", Reason::write},
        {"x='$(cd ..; touch y)'; cat <<E\n${(e)x}\nE", Reason::write},
        {"cat <<E\n${x:-${(e)y}}\nE", Reason::write},
        {"cat <<E\n${x} ${#y} ${z:-w}\nE", std::nullopt},
        {"cat <<'E'\n${(e)x}\nE", std::nullopt},
        {"cdpath=/etc", Reason::write},
        {"typeset cdpath=/etc", Reason::write},
        {"env cdpath=/etc ls", Reason::write},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// A line that changes where a later "cd" goes (the search path, or an option
// that makes a bare name or "cd NAME" go elsewhere) leaves the rule unable to
// tell where the following writes land.
TEST(ShellCardRule, GivesACardToLinesThatMoveWhereCdGoes)
{
    // With CDPATH set to /etc, "cd x" can enter /etc/x, and "echo hi > y" then writes /etc/x/y
    // although both names look local. zsh ties the array cdpath to CDPATH, so both spellings
    // count. For options, zsh ignores case and underscores, and a leading "no" turns the meaning
    // round, so "unsetopt noautocd" switches AUTO_CD on. Its single letters are J for AUTO_CD and
    // T for CDABLE_VARS. Many rows hold no cd at all: the change alone is enough for a card.
    const std::vector<Case> cases = {
        // Expansions that assign the search path, as zsh reads them.
        {": ${CDPATH:=/etc}; cd x && echo hi > y", Reason::write},
        {": ${CDPATH=/etc}", Reason::write},
        {": ${CDPATH::=/etc}", Reason::write},
        {": ${cdpath:=/etc}", Reason::write},
        {": ${cdpath::=/etc}", Reason::write},
        {": ${cdpath[1]:=/etc}", Reason::write},
        {": ${CDPATH[1,-1]::=/etc}", Reason::write},
        {": ${=CDPATH:=/etc}", Reason::write},
        {": ${^^CDPATH::=/etc}", Reason::write},
        {": ${#CDPATH::=/etc}", Reason::write},
        {": \"${CDPATH:=/etc}\"", Reason::write},
        {": ${${CDPATH:=/etc}}", Reason::write},
        {"echo $(( ${#${CDPATH::=/etc}} ))", Reason::write},
        {"echo $[ ${#${CDPATH::=/etc}} ]", Reason::write},
        {": <<< ${CDPATH:=/etc}", Reason::write},
        {": <<E\n${CDPATH:=/etc}\nE\ncd x", Reason::write},
        {": ${CDPA\\\nTH:=/etc}", Reason::write},
        {"echo $(: ${CDPATH:=/etc})", Reason::write},
        {"eval : \"\\$\"'{CDPATH:=/etc}'", Reason::write},
        // Arithmetic assigns the search path a number.
        {"(( CDPATH = 5 ))", Reason::write},
        {"((cdpath++))", Reason::write},
        {"(( --CDPATH ))", Reason::write},
        {"(( cdpath[1]++ ))", Reason::write},
        {"echo $((CDPATH*=2))", Reason::write},
        {"let CDPATH=7", Reason::write},
        {"integer n; n=C\\DPATH=5", Reason::write},
        {"[[ CDPATH=9 -eq 9 ]]", Reason::write},
        // Builtins that fill the search path they are given.
        {"read -t CDPATH <<< /etc", Reason::write},
        {"read 'CDPATH?where' <<< /etc", Reason::write},
        {"coproc cat; read -p CDPATH", Reason::write},
        {"print -v CDPATH '\\x2fetc'", Reason::write},
        {"print -rv cdpath x", Reason::write},
        {"vared CDPATH", Reason::write},
        {"print -z x; getln CDPATH", Reason::write},
        {"zstyle -s :a b CDPATH", Reason::write},
        {"for CDPATH in x; do :; done", Reason::write},
        {"strftime -sCDPATH %D 0", Reason::write},
        {"noglob read CDPATH <<< /etc", Reason::write},
        {"typeset 'cdpath[1]=x'", Reason::write},
        {"export CDPATH+=:/etc", Reason::write},
        // AUTO_CD and CDABLE_VARS, in the spellings zsh takes.
        {"setopt autocd; ..; echo hi > y", Reason::write},
        {"setopt AUTO_CD", Reason::write},
        {"setopt _a_u_t_o_c_d_", Reason::write},
        {"unsetopt noautocd", Reason::write},
        {"unsetopt NO_AUTO_CD", Reason::write},
        {"setopt -J", Reason::write},
        {"setopt -eJ", Reason::write},
        {"unsetopt +J", Reason::write},
        {"set -o autocd", Reason::write},
        {"set -oautocd", Reason::write},
        {"set +o noautocd", Reason::write},
        {"setopt -o autocd", Reason::write},
        {"setopt -m '*cd'", Reason::write},
        {"setopt $opt", Reason::write},
        {"setopt cdablevars; cd d", Reason::write},
        {"setopt CDABLE_VARS", Reason::write},
        {"set -T", Reason::write},
        {"emulate zsh -o cdablevars", Reason::write},
        {"emulate -L zsh -J", Reason::write},
        {"builtin setopt autocd", Reason::write},
        {"zsh --cdable-vars -c 'cd d'", Reason::write},
        {"zsh -o autocd -c ls", Reason::write},
        {"bash -O cdable_vars -c 'cd d'", Reason::write},
        {"shopt -s cdable_vars", Reason::write},
        {"BASHOPTS=cdable_vars bash -c ls", Reason::write},
        // zsh's option array, filled or assigned.
        {": ${options[cdablevars]::=on}", Reason::write},
        {"print -v 'options[cdablevars]' on", Reason::write},
        {"printf -v 'options[autocd]' on", Reason::write},
        {"typeset 'options[cdablevars]=on'", Reason::write},
        {"read -A options <<< 'cdablevars on'", Reason::write},
        {"set -A options cdablevars on", Reason::write},
        {"read -A -t options", Reason::write},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// Reading the search path, clearing it, or turning the options off is
// harmless, and so are other options and parameters.
TEST(ShellCardRule, LeavesReadingTheSearchPathAndOtherOptionsAlone)
{
    // Close relatives of the rows above that must stay free of cards, or ordinary commands would
    // keep asking. The forms :-, - and :+ only choose a value, while := also stores it. A plus
    // sign turns a single-letter option off. After "set --", and after the array name in "set -A
    // arr", -J is just a word. "options" and "CDPATH" are likewise plain words in a file name, a
    // flag or a here-document.
    const std::vector<Case> cases = {
        {"echo $CDPATH", std::nullopt},
        {"echo ${CDPATH:-none} ${CDPATH-x} ${CDPATH:+set}", std::nullopt},
        {"echo ${#cdpath} ${cdpath[1]}", std::nullopt},
        {"[[ -z $CDPATH ]]", std::nullopt},
        {"(( CDPATH == 5 ))", std::nullopt},
        {"grep -n CDPATH notes.txt", std::nullopt},
        {"unset CDPATH; cd sub && make", std::nullopt},
        {"typeset -p CDPATH; export CDPATH", std::nullopt},
        {"echo ${x:=default} $((i+1))", std::nullopt},
        {"((i++))", std::nullopt},
        {"read -r line < f; read -A words <<< 'a b'", std::nullopt},
        {"print -v out hi; print -r -- CDPATH", std::nullopt},
        {"ls -- CDPATH; ls CDPATH --", std::nullopt},
        {"setopt noautocd; unsetopt autocd; setopt +J", std::nullopt},
        {"set +o autocd; set +T", std::nullopt},
        {"setopt extendedglob; setopt -e; set -euo pipefail", std::nullopt},
        {"set -- a -J; set -A arr x -J", std::nullopt},
        {"emulate -L zsh; emulate zsh", std::nullopt},
        {"shopt -s globstar; shopt -u cdable_vars", std::nullopt},
        {"bash -ex -c ls; zsh -f -c ls", std::nullopt},
        {"echo ${options[autocd]}", std::nullopt},
        {"make options; git log --options=x", std::nullopt},
        {"cat <<EOF\noptions and CDPATH are words\nEOF", std::nullopt},
        {"zstyle :a b c; zstyle -s :a b out", std::nullopt},
        {"for f in *.txt; do wc -l $f; done", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// zsh builtins and precommand words that run a command, seen through.
TEST(ShellCardRule, JudgesWhatZshBuiltinsRun)
{
    // Most hidden commands here are "cd ..; touch x", which makes a file in the sandbox's parent
    // folder, so a card shows that the rule looked inside. The rows with ls, cat or echo show that
    // the outer word alone does not earn one. "zpty -r n out" reads from a terminal that already
    // exists and starts nothing. The rule stays on the careful side with zstyle -e: 'reply=(x)'
    // earns a card, while reply=x does not.
    const std::vector<Case> cases = {
        {"emulate zsh -c 'cd ..; touch x'", Reason::write},
        {"emulate -R sh -c'cd ..; touch x'", Reason::write},
        {"emulate zsh -c ls", std::nullopt},
        {"zstyle -e :a b 'cd ..; touch x'", Reason::write},
        {"zstyle -e :a b 'reply=(x)'", Reason::write},
        {"zstyle -e :a b reply=x", std::nullopt},
        {"zpty n 'cd ..; touch x'", Reason::write},
        {"zpty -b n ls", std::nullopt},
        {"zpty -r n out", std::nullopt},
        {"coproc sh -c 'cd ..; touch x'", Reason::write},
        {"coproc cat", std::nullopt},
        {"repeat 2 sh -c 'cd ..; touch x'", Reason::write},
        {"repeat 3 echo hi", std::nullopt},
        {"noglob sh -c 'cd ..; touch x'", Reason::write},
        {"nocorrect rm ../x", Reason::write},
        {"noglob echo *", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// The text test behind the expansion and arithmetic cases: where a name
// stands as the target of an assignment, and where it does not.
TEST(ShellCardRule, FindsAssignmentsToANameInText)
{
    struct TextCase
    {
        const char *text;
        // Whether the text is read as arithmetic, where a bare name can be assigned: "CDPATH=1"
        // counts with this set and does not without it.
        bool arithmetic;
        bool assigns;
    };
    // The name must stand whole: XCDPATH, CDPATHS and a name with an accented letter in front do
    // not match. Quoting inside it does not hide it, since the shell drops the backslash in
    // C\DPATH, the empty quotes in C''DPATH and an escaped line break. Operators are told apart by
    // their full form: >>= and **= assign, while == and <= compare. "ls -- CDPATH" is no
    // decrement, as a space parts the dashes from the name. An expansion inside single quotes
    // still counts.
    const std::vector<TextCase> cases = {
        {"${CDPATH:=x}", false, true},        {"${CDPATH=x}", false, true},        {"${CDPATH::=x}", false, true},
        {"${=~^#+CDPATH:=x}", false, true},   {"${CDPATH[2]:=x}", false, true},    {"n=C\\DPATH=5", true, true},
        {"${CDPA\\\nTH:=x}", false, true},   {"${CDPATH:-x}", false, false},      {"${CDPATH:+x}", false, false},
        {"${CDPATH}", false, false},          {"$CDPATH=x", true, false},          {"${XCDPATH:=x}", false, false},
        {"${CDPATHS:=x}", false, false},      {"CDPATH=1", false, false},          {"CDPATH=1", true, true},
        {"CDPATH = 1", true, true},           {"CDPATH == 1", true, false},        {"CDPATH <= 1", true, false},
        {"CDPATH **= 2", true, true},         {"CDPATH >>= 1", true, true},        {"CDPATH[1] = 2", true, true},
        {"CDPATH++", true, true},             {"--CDPATH", true, true},            {"ls -- CDPATH", true, false},
        {"CDPATH --", true, false},           {"CDPATH", true, false},             {"x CDPATH y", true, false},
        {"\u00e9CDPATH=1", true, false},      {"n=C''DPATH=5", true, true},        {"'${CDPATH:=x}'", false, true},
    };
    for (const TextCase &c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(TaskShellText::mayAssign(text, QStringLiteral("CDPATH"), c.arithmetic), c.assigns)
            << c.text << (c.arithmetic ? " (arithmetic)" : "");
    }
}

// Each limit is tried from both sides: the largest command that is still judged, then one step
// more. Past a limit the answer is a write card, so a command too large to follow is never let
// through silently.
TEST(ShellCardRule, StaysWithinItsBounds)
{
    // 8,000 UTF-16 units are judged; one more is refused unread.
    const QString atLimit = QStringLiteral("echo ") + QString(TaskShellCardRule::maxCommandUnits - 5, QLatin1Char('a'));
    // "echo " takes 5 units, so the letters fill the rest exactly. The test stops here if the
    // length is off, since the two checks below would then say nothing about the limit.
    ASSERT_EQ(atLimit.size(), TaskShellCardRule::maxCommandUnits);
    EXPECT_EQ(reasonFor(atLimit), std::nullopt);
    EXPECT_EQ(reasonFor(atLimit + QLatin1Char('a')), Reason::write);

    // The sandbox folder counts among the 32 folders.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd /tmp/d%1"), 31)), std::nullopt);
    // Each cd names a new folder, so 31 of them and the sandbox make 32, and one more makes 33.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd /tmp/d%1"), 32)), Reason::write);
    // Relative targets multiply: five reach 32 folders, a sixth goes over.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd r%1"), 5)), std::nullopt);
    // Each relative cd can double the set, as every folder known so far may gain a subfolder: 1,
    // 2, 4, 8, 16, 32 after five, and 64 after the sixth.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd r%1"), 6)), Reason::write);

    // Steps over both passes: 1,000 commands pass, 1,001 are too many.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("a"), 1000, QStringLiteral(";"))), std::nullopt);
    // This command is 1,001 letters and 1,000 semicolons, 2,001 units in all. That is well under
    // the length limit, so it is the number of steps that decides.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("a"), 1001, QStringLiteral(";"))), Reason::write);
}

} // namespace

}  // namespace ShellCardRuleTests
