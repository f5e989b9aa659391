// When a command needs the person's approval before it runs in the sandbox.
#include "OruMac/Shell/Analysis/TaskShellCardRule.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using Reason = TaskShellCardRule::Reason;

const QString sandbox = QStringLiteral("/home/a/.local/share/oru/sandbox/workspace");

std::optional<Reason> reasonFor(const QString &command)
{
    return TaskShellCardRule::reason(command, sandbox);
}

std::string describe(std::optional<Reason> reason)
{
    return (reason ? TaskShellCardRule::text(*reason) : QStringLiteral("none")).toStdString();
}

QString repeated(const QString &piece, int times, const QString &separator = QStringLiteral("; "))
{
    QStringList pieces;
    for (int i = 0; i < times; ++i)
        pieces.append(piece.arg(i));
    return pieces.join(separator);
}

struct Case
{
    const char *command;
    std::optional<Reason> reason;
};

TEST(ShellCardRule, JudgesCommandsByWhatTheyMayWrite)
{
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
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

// Forms of zsh that hide a write when read the simple way must earn a card.
TEST(ShellCardRule, GivesACardToShellFormsThatHideWrites)
{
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
        {"cdpath=/etc", Reason::write},
        {"typeset cdpath=/etc", Reason::write},
        {"env cdpath=/etc ls", Reason::write},
    };
    for (const Case &c : cases)
        EXPECT_EQ(describe(reasonFor(QString::fromUtf8(c.command))), describe(c.reason)) << c.command;
}

TEST(ShellCardRule, StaysWithinItsBounds)
{
    // 8,000 UTF-16 units are judged; one more is refused unread.
    const QString atLimit = QStringLiteral("echo ") + QString(TaskShellCardRule::maxCommandUnits - 5, QLatin1Char('a'));
    ASSERT_EQ(atLimit.size(), TaskShellCardRule::maxCommandUnits);
    EXPECT_EQ(reasonFor(atLimit), std::nullopt);
    EXPECT_EQ(reasonFor(atLimit + QLatin1Char('a')), Reason::write);

    // The sandbox folder counts among the 32 folders.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd /tmp/d%1"), 31)), std::nullopt);
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd /tmp/d%1"), 32)), Reason::write);
    // Relative targets multiply: five reach 32 folders, a sixth goes over.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd r%1"), 5)), std::nullopt);
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("cd r%1"), 6)), Reason::write);

    // Steps over both passes: 1,000 commands pass, 1,001 are too many.
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("a"), 1000, QStringLiteral(";"))), std::nullopt);
    EXPECT_EQ(reasonFor(repeated(QStringLiteral("a"), 1001, QStringLiteral(";"))), Reason::write);
}

} // namespace
