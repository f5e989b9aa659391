#pragma once
// Decides, from the text of a command line alone, whether the person must
// approve it on a card before it runs in the sandbox folder, and why. It
// reads the line as the shell would, sees through wrapper commands, and
// judges every path the line may write or names as an argument against the
// sandbox folder and /tmp. It runs, reads and resolves nothing; whatever it
// cannot read or cannot bound counts as a write outside the sandbox.
//
// The confinement of the sandbox is the boundary; this rule only decides
// when to ask.
#include "oru/Shell/Analysis/GuestPaths.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class TaskShellCardRule
{
public:
    enum class Reason { install, write, stop };
    static QString text(Reason reason);

    // Limits that bound the judgement whatever the input.
    static constexpr qsizetype maxCommandUnits = 8000;
    static constexpr int maxDepth = 4;
    static constexpr qint64 maxSteps = 2000;
    static constexpr qint64 maxWork = 2000000;
    static constexpr qsizetype maxFolders = 32;

    // The reason for a card, or none when the command runs without one.
    static std::optional<Reason> reason(const QString &command, const QString &folder);

    // Whether the command sets the search path of "cd" (CDPATH, or zsh's
    // cdpath array tied to it), or the parameters holding the shell options
    // that steer "cd" (zsh's options array, bash's BASHOPTS).
    static bool setsCDPATH(const QString &name, const QStringList &arguments);
    // Whether the command may turn on AUTO_CD (a bare folder name changes
    // folder) or CDABLE_VARS ("cd NAME" goes where the parameter NAME says),
    // in zsh's spellings: case, underscores and a leading "no" as zsh reads
    // them, option letters, "set -o", "emulate" and a shell's own options;
    // also bash's "shopt -s".
    static bool turnsOnCdOption(const QString &name, const QStringList &arguments);
    // Whether the command cannot change files whatever its arguments name.
    static bool isReadOnly(const QString &name, const QStringList &arguments);

private:
    using Components = GuestPaths::Components;
    using Judgement = std::optional<Reason>;

    explicit TaskShellCardRule(const QString &folder);

    Judgement judgeLine(const QString &text, int depth);
    Judgement judgeWords(QStringList words, int depth);
    Judgement judgeCommand(const QString &name, const QStringList &arguments, int depth);
    Judgement changeFolder(const QStringList &arguments);
    Judgement judgeFind(const QStringList &arguments, int depth);
    // Whether a command that is not read-only may fill CDPATH or another
    // parameter that steers "cd" (checked after the read-only test, so that
    // "grep CDPATH notes.txt" stays free).
    static bool mayFillSteering(const QString &name, const QStringList &arguments);
    bool pathOutside(const QString &target);
    bool wordOutside(const QString &word);
    bool spend(qint64 units);
    // The folders the shell may be in now; none stands for the unknown folder
    // of a "find -execdir" command.
    std::vector<std::optional<Components>> currentFolders() const;

    GuestPaths m_guest;
    std::vector<Components> m_folders;
    bool m_following = true;
    bool m_foundFolderUnknown = false;
    bool m_stops = false;
    qint64 m_steps = 0;
    qint64 m_work = 0;
};
