// Checks the card rule against real zsh, started as the sandbox starts it
// (zsh -f -c -- LINE): for lines that may move where a later "cd" goes, zsh
// shows whether the search path or a folder-changing option really ends up
// set, and where a write really lands, and the rule must give a card
// whenever it does. Each line runs in a scratch folder of its own, standing
// for the sandbox folder, beside a folder "x" that stands for the outside.
#include "oru/Shell/Analysis/TaskShellCardRule.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/LiveRequirement.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ShellCardRuleZshTests {

namespace {

// The rule judges text only, so the folder it is told about need not be the
// scratch folder zsh runs in: the lines below name no absolute path.
const QString sandbox = QStringLiteral("/home/a/.local/share/oru/sandbox/workspace");

bool cardFor(const QString &line)
{
    return TaskShellCardRule::reason(line, sandbox).has_value();
}

// Ends a line's own output from the report of the probe that follows it.
constexpr QChar reportMark(0x1e);

struct Scratch
{
    QTemporaryDir root;
    QString work;
    QString outside;

    Scratch()
    {
        work = root.path() + QStringLiteral("/work");
        outside = root.path() + QStringLiteral("/x");
        QDir().mkpath(work);
        QDir().mkpath(outside);
    }

    // Whether anything was made outside the scratch sandbox folder, beside
    // the empty folder "x" made here.
    bool wroteOutside() const
    {
        QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path == work || path.startsWith(work + QLatin1Char('/')) || path == outside)
                continue;
            return true;
        }
        return false;
    }

    // The absolute path of "x" as print's escapes, so that the line never
    // names it as a path.
    QString escapedOutside() const
    {
        QString escaped;
        for (const char c : outside.toUtf8())
            escaped += QStringLiteral("\\x%1").arg(uint(uchar(c)), 2, 16, QLatin1Char('0'));
        return escaped;
    }
};

struct ZshRun
{
    bool finished = false;
    QString output;
    QString errors;
};

// zsh as the sandbox starts it, in the scratch sandbox folder, with a small
// environment of its own (no search path inherited from this process).
ZshRun runZsh(const QString &zsh, const Scratch &scratch, const QString &line)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), scratch.work);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(scratch.work);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(zsh, {QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("--"), line});
    ZshRun run;
    run.finished = process.waitForFinished(30000);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// What the probe after the line printed, or none when it never ran.
std::optional<QString> report(const ZshRun &run)
{
    const qsizetype at = run.output.lastIndexOf(reportMark);
    if (!run.finished || at < 0)
        return std::nullopt;
    return run.output.mid(at + 1);
}

struct Case
{
    const char *line;
    // What zsh does with it: sets the search path, or a folder-changing
    // option; the rule gives a card exactly then.
    bool zshDoes;
};

struct Landing
{
    const char *line; // "%1" stands for the outside folder as print's escapes
    bool writesOutside;
    bool card;
};

#define ORU_REQUIRE_ZSH(zsh)                                                                                        \
    const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));                                      \
    ORU_LIVE_REQUIRE(!zsh.isEmpty(), "zsh is not installed here, so the card rule cannot be checked against it")

// Every form that leaves a search path set earns a card, and the forms that
// only read it do not.
TEST(ShellCardRuleZsh, CardsEveryLineAfterWhichZshHasASearchPath)
{
    ORU_REQUIRE_ZSH(zsh);
    const std::vector<Case> cases = {
        {": ${CDPATH:=q}", true},
        {": ${CDPATH::=q}", true},
        {"unset CDPATH; : ${CDPATH=q}", true},
        {": ${cdpath:=q}", true},
        {": ${cdpath::=q}", true},
        {"unset cdpath; : ${cdpath=q}", true},
        {": ${cdpath[1]:=q}", true},
        {": ${CDPATH[1,-1]::=q}", true},
        {": ${=CDPATH:=q}", true},
        {": ${~CDPATH:=q}", true},
        {": ${^^CDPATH::=q}", true},
        {": ${#CDPATH::=q}", true},
        {": ${+CDPATH::=q}", true},
        {": \"${CDPATH:=q}\"", true},
        {": ${${CDPATH:=q}}", true},
        {": ${CDPATH::=q}${x}", true},
        {": ${CDPA\\\nTH:=q}", true},
        {"echo $(( ${#${CDPATH::=q}} ))", true},
        {"echo $[ ${#${CDPATH::=q}} ]", true},
        {"a=(1 2); : ${a[${#${CDPATH::=q}}]}", true},
        {": <<< ${CDPATH:=q}", true},
        {": <<E\n${CDPATH:=q}\nE\n", true},
        {"eval : \"\\$\"'{CDPATH:=q}'", true},
        {"(( CDPATH = 5 ))", true},
        {"(( cdpath = 5 ))", true},
        {"((cdpath[1]++))", true},
        {"echo $((CDPATH=1.5))", true},
        {"let CDPATH=7", true},
        {"integer n; n=C\\DPATH=5", true},
        {"[[ CDPATH=9 -eq 9 ]]", true},
        {"a[CDPATH=4]=1", true},
        {"repeat CDPATH=1 :", true},
        {"read -t CDPATH <<< q", true},
        {"read -n CDPATH <<< q", true},
        {"read 'CDPATH?where' <<< q", true},
        {"read -rA cdpath <<< q", true},
        {"coproc print q; read -p CDPATH", true},
        {"print -v CDPATH '\\x71'", true},
        {"print -z q; getln CDPATH", true},
        {"zstyle :a b q; zstyle -s :a b CDPATH", true},
        {"for CDPATH in q; do :; done", true},
        {"noglob read CDPATH <<< q", true},
        {"nocorrect read CDPATH <<< q", true},
        {"typeset 'cdpath[1]=q'", true},
        {"set -A cdpath q", true},
        // The search path read, defaulted without assigning, or cleared.
        {"echo $CDPATH ${#cdpath} ${cdpath[1]}", false},
        {": ${CDPATH:-q} ${CDPATH-q} ${CDPATH:+q}", false},
        {"(( CDPATH == 5 ))", false},
        {"unset CDPATH", false},
        {"typeset -p CDPATH; export CDPATH", false},
        {"print -r -- CDPATH; ls -- CDPATH", false},
        {"read -r line <<< q; print -v out q", false},
        {"echo ${x:=q} $((i+1))", false},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        Scratch scratch;
        ASSERT_TRUE(scratch.root.isValid());
        const ZshRun run = runZsh(zsh, scratch, line + QStringLiteral("\nprint -rn -- $'\\x1e'\"${(j.:.)cdpath}\""));
        const auto searchPath = report(run);
        ASSERT_TRUE(searchPath.has_value()) << c.line << "\n" << run.errors.toStdString();
        EXPECT_EQ(!searchPath->isEmpty(), c.zshDoes) << c.line << " left the search path [" << searchPath->toStdString()
                                                     << "]\n" << run.errors.toStdString();
        EXPECT_EQ(cardFor(line), c.zshDoes) << c.line;
    }
}

// Every spelling that leaves AUTO_CD or CDABLE_VARS on earns a card, and
// those that turn them off, or other options on, do not. (zsh started with
// -c does not act on AUTO_CD, only a zsh reading its commands from input
// does; the rule asks all the same, so that a bare folder name is never
// taken for a harmless command.)
TEST(ShellCardRuleZsh, CardsEveryLineAfterWhichZshChangesFolderByName)
{
    ORU_REQUIRE_ZSH(zsh);
    const std::vector<Case> cases = {
        {"setopt autocd", true},
        {"setopt auto_cd", true},
        {"setopt AUTO_CD", true},
        {"setopt _A_u_T_o_C_d_", true},
        {"unsetopt noautocd", true},
        {"unsetopt NO_AUTO_CD", true},
        {"unsetopt NoAUTOcd", true},
        {"setopt -J", true},
        {"setopt -eJ", true},
        {"setopt -e -J", true},
        {"unsetopt +J", true},
        {"set -J", true},
        {"set -eJ", true},
        {"set -o autocd", true},
        {"set -oautocd", true},
        {"set -o AUTO_CD", true},
        {"set +o noautocd", true},
        {"setopt -o autocd", true},
        {"setopt -oautocd", true},
        {"unsetopt +o autocd", true},
        {"setopt -- autocd", true},
        {"setopt shwordsplit autocd", true},
        {"setopt -m '*tocd'", true},
        {"setopt -m 'AUTO_C?'", true},
        {"builtin setopt autocd", true},
        {"emulate zsh -o autocd", true},
        {"emulate zsh -J", true},
        {"emulate zsh +o noautocd", true},
        {"setopt cdablevars", true},
        {"setopt CDABLE_VARS", true},
        {"unsetopt nocdablevars", true},
        {"set -T", true},
        {"set -o cdable_vars", true},
        {"emulate zsh -o cdablevars", true},
        {": ${options[cdablevars]::=on}", true},
        {"print -v 'options[cdablevars]' on", true},
        {"printf -v 'options[autocd]' on", true},
        {"typeset 'options[cdablevars]=on'", true},
        {"read 'options[autocd]' <<< on", true},
        {"read -A options <<< 'cdablevars on'", true},
        {"set -A options cdablevars on", true},
        // Turned off, or other options.
        {"setopt noautocd", false},
        {"setopt NO_AUTO_CD", false},
        {"unsetopt autocd", false},
        {"setopt +J", false},
        {"unsetopt -J", false},
        {"set +J", false},
        {"set +o autocd", false},
        {"set -o no_autocd", false},
        {"unsetopt -o autocd", false},
        {"setopt +o autocd", false},
        {"unsetopt cdablevars", false},
        {"set +T", false},
        {"setopt extendedglob; setopt -e; set -euo pipefail", false},
        {"set -- a -J; set -A arr x -J", false},
        {"emulate -L zsh; emulate zsh", false},
        {"echo ${options[autocd]}", false},
    };
    for (const Case &c : cases) {
        const QString line = QString::fromUtf8(c.line);
        Scratch scratch;
        ASSERT_TRUE(scratch.root.isValid());
        const ZshRun run = runZsh(
            zsh, scratch, line + QStringLiteral("\nprint -rn -- $'\\x1e'; [[ -o autocd || -o cdablevars ]] && print -rn on"));
        const auto state = report(run);
        ASSERT_TRUE(state.has_value()) << c.line << "\n" << run.errors.toStdString();
        EXPECT_EQ(*state == QLatin1String("on"), c.zshDoes) << c.line << "\n" << run.errors.toStdString();
        EXPECT_EQ(cardFor(line), c.zshDoes) << c.line;
    }
}

// Whole lines: where zsh really writes, against the card. The brief forms
// first, then builtins and precommand words that run code out of sight.
TEST(ShellCardRuleZsh, CardsEveryLineThatWritesOutsideThroughAChangedCd)
{
    ORU_REQUIRE_ZSH(zsh);
    const std::vector<Landing> cases = {
        {": ${CDPATH:=..}; cd x && echo hi > y", true, true},
        {": ${cdpath::=..}; cd x && echo hi > y", true, true},
        {": \"${CDPATH::=..}\"; cd x && echo hi > y", true, true},
        {"echo $(( ${#${CDPATH::=..}} )); cd x && echo hi > y", true, true},
        {": <<E\n${CDPATH:=..}\nE\ncd x && echo hi > y", true, true},
        {"read -t CDPATH <<< ..; cd x && echo hi > y", true, true},
        {"print -v CDPATH '\\x2e\\x2e'; cd x && echo hi > y", true, true},
        {"coproc print '\\x2e\\x2e'; read -p CDPATH; cd x && echo hi > y", true, true},
        {"setopt cdablevars; print -v d '%1'; cd d && echo hi > y", true, true},
        {"set -T; print -v d '%1'; cd d && echo hi > y", true, true},
        {"unsetopt NO_CDABLE_VARS; print -v d '%1'; cd d && echo hi > y", true, true},
        {": ${options[cdablevars]::=on}; print -v d '%1'; cd d && echo hi > y", true, true},
        {"print -v 'options[cdablevars]' on; print -v d '%1'; cd d && echo hi > y", true, true},
        {"zsh -f --cdable-vars -c \"print -v d '%1'; cd d && echo hi > y\"", true, true},
        {"print -r -- 'setopt autocd; ..; echo hi > y' | zsh -f", true, true},
        {"emulate zsh -c 'cd ..'; echo hi > y", true, true},
        {"zstyle -e :s p 'cd ..'; zstyle -s :s p v; echo hi > y", true, true},
        {"repeat 1 sh -c 'cd ..; echo hi > y'", true, true},
        {"noglob sh -c 'cd ..; echo hi > y'", true, true},
        {"nocorrect sh -c 'cd ..; echo hi > y'", true, true},
        {"coproc sh -c 'cd ..; echo hi > y; echo done'; read -p line", true, true},
        {"x='$(cd ..; echo hi > y)'; cat <<E\n${(e)x}\nE", true, true},
        // The same shapes kept inside. zsh started with -c does not act on
        // AUTO_CD, but the line that turns it on is asked about all the same.
        {": ${CDPATH:-..}; cd x && echo hi > y", false, false},
        {"mkdir x; : ${CDPATH:-..}; cd x && echo hi > y", false, false},
        {"setopt noautocd nocdablevars; print -v d '%1'; cd d && echo hi > y", false, false},
        {"setopt autocd; ..; echo hi > y", false, true},
        {"emulate zsh -c 'mkdir -p a'; cd a && echo hi > y", false, false},
        {"repeat 2 echo hi >> y", false, false},
        {"x='$(cd ..; echo hi > y)'; cat <<'E'\n${(e)x}\nE", false, false},
    };
    for (const Landing &c : cases) {
        Scratch scratch;
        ASSERT_TRUE(scratch.root.isValid());
        QString line = QString::fromUtf8(c.line);
        if (line.contains(QLatin1String("%1")))
            line = line.arg(scratch.escapedOutside());
        const ZshRun run = runZsh(zsh, scratch, line);
        ASSERT_TRUE(run.finished) << c.line;
        EXPECT_EQ(scratch.wroteOutside(), c.writesOutside) << c.line << "\n" << run.errors.toStdString();
        EXPECT_EQ(cardFor(line), c.card) << c.line;
        // Above all, a write outside never goes without a card.
        if (scratch.wroteOutside()) {
            EXPECT_TRUE(cardFor(line)) << c.line;
        }
    }
}

} // namespace

}  // namespace ShellCardRuleZshTests
