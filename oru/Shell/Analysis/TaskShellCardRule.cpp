/*
 * Judges a shell command line from its text alone and answers install, write, stop or no reason.
 * The line is parsed into segments, whose words lose reserved words, assignments and wrappers
 * until a command name is left; commands that run other text send it back through the same steps
 * one level deeper. A cd adds to a shared set of folders, and later relative paths must lie in an
 * allowed tree from each folder in it. Text that cannot be parsed, paths that cannot be resolved
 * and exhausted work limits count as a write.
 */
#include "oru/Shell/Analysis/TaskShellCardRule.h"

#include "oru/Shell/Analysis/TaskShellInstallers.h"
#include "oru/Shell/Analysis/TaskShellPhrases.h"
#include "oru/Shell/Analysis/TaskShellText.h"
#include "oru/Shell/Analysis/TaskShellWords.h"
#include "oru/Shell/Analysis/TaskShellWrappers.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

using Reason = TaskShellCardRule::Reason;

// Words the shell reads in front of a command without being one. judgeWords strips them, so "then
// rm x" is judged as "rm x". "for" and "select" are left out: they stay command names, so that
// setsCDPATH sees the variable they assign.
bool isReserved(const QString &word)
{
    static const QSet<QString> reserved =
        TaskShellText::wordSet({"!", "{", "}", "then", "do", "else", "elif", "if", "while", "until", "done", "fi", "esac"});
    return reserved.contains(word);
}

// What a pattern expands to depends on existing files, which are not consulted, so a command word
// or cd target that holds one of these characters is treated as unknown.
bool hasGlob(const QString &word)
{
    return word.contains(QLatin1Char('*')) || word.contains(QLatin1Char('?')) || word.contains(QLatin1Char('['));
}

// A lone "-" and anything starting with "--" do not count. Single-hyphen words such as "-name" do,
// and are then read letter by letter like "-lA".
bool isShortCluster(const QString &word)
{
    return word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1String("--")) && word.size() >= 2;
}

// zsh ties the lower-case array "cdpath" to CDPATH: setting either changes
// where a relative "cd" goes.
bool isCdpathName(const QString &name)
{
    return name == QLatin1String("CDPATH") || name == QLatin1String("cdpath");
}

// Parameters whose value decides where a "cd" goes: the search path, zsh's
// array of shell options (AUTO_CD, CDABLE_VARS) and the shell options bash
// takes from its environment when it starts.
bool steersCd(const QString &name)
{
    return isCdpathName(name) || name == QLatin1String("options") || name == QLatin1String("BASHOPTS");
}

// The parameter a word names where a builtin takes the name of a parameter
// to fill: the word up to a subscript ("cdpath[1]"), the prompt of zsh's
// "read NAME?prompt", or the "=" or "+=" of an assignment.
QString parameterNamed(const QString &word)
{
    // Only ASCII letters, digits and "_" belong to a name. "cdpath[1]=/etc" stops at index 6 on
    // "[" and gives "cdpath"; "CDPATHS" is taken whole and so matches nothing; "/CDPATH" stops at
    // 0 and gives an empty name, which steers nothing.
    qsizetype end = 0;
    while (end < word.size()
           && (word[end] == QLatin1Char('_') || (word[end].unicode() < 0x80 && word[end].isLetterOrNumber())))
        ++end;
    if (end == 0)
        return QString();
    if (end == word.size() || word[end] == QLatin1Char('[') || word[end] == QLatin1Char('?')
        || word[end] == QLatin1Char('=') || word.mid(end).startsWith(QLatin1String("+=")))
        return word.left(end);
    return QString();
}

bool namesSteering(const QString &word)
{
    return steersCd(parameterNamed(word));
}

// An assignment word or declaring argument that sets such a parameter, also
// one element of it ("cdpath[1]=/etc", "options[cdablevars]=on").
bool assignsCdpath(const QString &word)
{
    const QString name = parameterNamed(word);
    if (!steersCd(name))
        return false;
    // For "cdpath[1]+=/etc" the name ends at 6, the bracket closes at 8 and the rest from 9 starts
    // with "+=", so it assigns. A bare "CDPATH", as in "export CDPATH", has nothing after the name
    // and does not count.
    qsizetype at = name.size();
    if (at < word.size() && word[at] == QLatin1Char('[')) {
        const qsizetype close = word.indexOf(QLatin1Char(']'), at);
        if (close < 0)
            return false;
        at = close + 1;
    }
    return word.mid(at).startsWith(QLatin1Char('=')) || word.mid(at).startsWith(QLatin1String("+="));
}

// Whether a word names CDPATH or cdpath as a parameter, alone or glued to an
// option cluster ("-vCDPATH").
bool namesCdpath(const QString &word)
{
    if (isCdpathName(parameterNamed(word)))
        return true;
    if (!isShortCluster(word))
        return false;
    // In "-vCDPATH" the name starts at 2 and the text between is "v", a plain option letter, so
    // the word counts. In "-x/CDPATH" the text between is "x/", which is no option cluster. A
    // position below 2 would leave no option letter at all.
    for (const QString &name : {QStringLiteral("CDPATH"), QStringLiteral("cdpath")}) {
        const qsizetype at = word.indexOf(name);
        if (at < 2)
            continue;
        const QString letters = word.mid(1, at - 1);
        if (std::all_of(letters.begin(), letters.end(),
                        [](QChar c) { return c.unicode() < 0x80 && c.isLetter(); }))
            return true;
    }
    return false;
}

// A zsh option name as zsh compares it: case and underscores do not count
// (hyphens neither, on a shell's own command line), and a leading "no"
// turns the option off. The value is none for other options, else whether
// the word turns AUTO_CD or CDABLE_VARS on.
std::optional<bool> cdOptionSense(const QString &word)
{
    // "AUTO_CD" is reduced to "autocd" and gives true, "no-cdable-vars" gives false, and "notify"
    // loses its "no" but leaves "tify", so it gives none. Callers compare with a definite true or
    // false, which keeps none from matching either.
    QString name;
    for (QChar c : word) {
        if (c != QLatin1Char('_') && c != QLatin1Char('-'))
            name.append(c.toLower());
    }
    const auto steering = [](const QString &n) {
        return n == QLatin1String("autocd") || n == QLatin1String("cdablevars");
    };
    if (steering(name))
        return true;
    if (name.startsWith(QLatin1String("no")) && steering(name.mid(2)))
        return false;
    return std::nullopt;
}

bool isShell(const QString &name)
{
    static const QSet<QString> shells = TaskShellText::wordSet({"sh", "ash", "bash", "dash", "zsh", "ksh", "mksh"});
    return shells.contains(name);
}

bool isDeclaring(const QString &name)
{
    // zsh's "integer", "float" and "private" declare as "typeset" does.
    static const QSet<QString> declaring =
        TaskShellText::wordSet({"export", "declare", "typeset", "readonly", "local", "integer", "float", "private"});
    return declaring.contains(name);
}

// The letters that stand for AUTO_CD and CDABLE_VARS in zsh's option clusters.
bool isCdOptionLetter(QChar letter)
{
    return letter == QLatin1Char('J') || letter == QLatin1Char('T');
}

// Looks at the whole word, values glued to an option included: "sort -to", where "o" is the
// separator given to "-t", also holds "o". For most callers such a hit only means the command is
// not taken as read-only and goes on to the path checks.
bool clusterHolds(const QStringList &arguments, QChar letter)
{
    return std::any_of(arguments.begin(), arguments.end(), [letter](const QString &word) {
        return isShortCluster(word) && word.indexOf(letter, 1) > 0;
    });
}

// Matching by prefix covers both "--output=x" and "--output x", and a short prefix covers
// abbreviated long options too.
bool anyStartsWith(const QStringList &arguments, std::initializer_list<const char *> prefixes)
{
    return std::any_of(arguments.begin(), arguments.end(), [&prefixes](const QString &word) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&word](const char *prefix) { return word.startsWith(QLatin1String(prefix)); });
    });
}

// Cuts a value given with "=", so "--file=a.tar" can be looked up as "--file".
QString optionName(const QString &word)
{
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    return equals < 0 ? word : word.left(equals);
}

// A lone "-" is an operand, as it names standard input or output, and after "--" the remaining
// words are operands whatever they start with. Options are not known here, so a separate option
// value counts as an operand: "-f 1 a" gives "1" and "a".
QStringList plainOperands(const QStringList &arguments)
{
    QStringList operands;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--")) {
            operands += arguments.mid(i + 1);
            break;
        }
        if (!arguments[i].startsWith(QLatin1Char('-')) || arguments[i] == QLatin1String("-"))
            operands.append(arguments[i]);
    }
    return operands;
}

// The operands of a builtin that reads options: a letter among `valued`
// takes a value; the value of `collected` is an operand too (read -a NAME).
QStringList optionOperands(const QStringList &arguments, const QString &valued, QChar collected)
{
    // With "a" collected, "read -ra NAME" skips "r", finds "a" at the end of the cluster and takes
    // the next word, so NAME is an operand. "read -d: x" has ":" glued to "d"; that value is
    // dropped and only "x" remains. A value consumes the rest of its word, hence the break, and a
    // missing value at the end of the line adds nothing.
    QStringList operands;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (word == QLatin1String("--")) {
            operands += arguments.mid(i + 1);
            break;
        }
        if (word.startsWith(QLatin1Char('-')) && word.size() > 1) {
            for (qsizetype k = 1; k < word.size(); ++k) {
                const QChar letter = word[k];
                const bool isCollected = !collected.isNull() && letter == collected;
                if (!isCollected && !valued.contains(letter))
                    continue;
                QString value = word.mid(k + 1);
                bool hasValue = true;
                if (value.isEmpty()) {
                    if (i + 1 < arguments.size())
                        value = arguments[++i];
                    else
                        hasValue = false;
                }
                if (isCollected && hasValue)
                    operands.append(value);
                break;
            }
            continue;
        }
        operands.append(word);
    }
    return operands;
}

// Built once and shared. The pattern has no anchors, so it suits a match against the whole name,
// as isReadOnly asks for; the pointer is null if the pattern did not compile.
const QRegularExpression *interpreterPattern()
{
    static const QRegularExpression pattern(QStringLiteral("python[0-9.]*"));
    return pattern.isValid() ? &pattern : nullptr;
}

// Read-only means that listing is asked for, no letter of another mode appears, and the long
// options are all on a known list. "-tf a.tar" passes and "-xf a.tar" does not.
bool readOnlyTar(const QStringList &arguments)
{
    static const QSet<QString> listing = TaskShellText::wordSet({"--list", "--file", "--verbose", "--gzip", "--gunzip", "--bzip2",
                                                "--xz", "--zstd", "--lzma", "--auto-compress"});
    QStringList optionWords;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        // The first word may be an option cluster without a hyphen, the old style of "tar tvf
        // a.tar".
        if (isShortCluster(word) || (i == 0 && !word.startsWith(QLatin1Char('-'))))
            optionWords.append(word);
    }
    const auto letters = [](const QString &word) {
        qsizetype start = 0;
        while (start < word.size() && word[start] == QLatin1Char('-'))
            ++start;
        return word.mid(start);
    };
    bool lists = arguments.contains(QStringLiteral("--list"));
    for (const QString &word : optionWords) {
        const QString held = letters(word);
        if (held.contains(QLatin1Char('t')))
            lists = true;
        // The letters of a glued value are read as options as well, so "-tfarchive.tar" is refused
        // for its "r" and "c". That only sends the command on to the path checks.
        for (QChar doing : {u'x', u'c', u'r', u'u', u'A', u'd'}) {
            if (held.contains(doing))
                return false;
        }
    }
    if (!lists)
        return false;
    // Some long options make tar run a program or write a file, so an unknown one ends the
    // read-only reading even when "--list" is present.
    return std::all_of(arguments.begin(), arguments.end(), [](const QString &word) {
        return !word.startsWith(QLatin1String("--")) || listing.contains(optionName(word));
    });
}

// The subcommand has to be the very first argument: "git log" can pass, while "git -C dir log"
// starts with "-C", is not read-only here and has its words checked as paths.
bool readOnlyGit(const QStringList &arguments)
{
    static const QSet<QString> reading = TaskShellText::wordSet({"log", "status", "diff", "show", "ls-files", "rev-parse", "branch"});
    static const QSet<QString> branchChanging =
        TaskShellText::wordSet({"-d", "-D", "-m", "-M", "-c", "-C", "-f", "-u", "--delete", "--move", "--copy", "--force",
               "--set-upstream-to", "--unset-upstream", "--edit-description"});
    if (arguments.isEmpty() || !reading.contains(arguments.first()))
        return false;
    // The log and diff family can write its result to a file with "--output".
    if (anyStartsWith(arguments, {"--output"}))
        return false;
    // A plain word after "branch" creates or names a branch, so only options may follow, and none
    // that changes one: "git branch -a" reads, "git branch new" does not. optionName lets
    // "--set-upstream-to=x" be found in the set.
    if (arguments.first() == QLatin1String("branch")) {
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            if (!arguments[i].startsWith(QLatin1Char('-')) || branchChanging.contains(optionName(arguments[i])))
                return false;
        }
    }
    return true;
}

// A line that assigns the search path, or zsh's option array, through a
// "${NAME:=...}" expansion or (the search path) arithmetic.
bool assignsInExpansion(const QString &text)
{
    for (const char *name : {"CDPATH", "cdpath"}) {
        if (TaskShellText::mayAssign(text, QLatin1String(name), true))
            return true;
    }
    for (const char *name : {"options", "BASHOPTS"}) {
        if (TaskShellText::mayAssign(text, QLatin1String(name), false))
            return true;
    }
    return false;
}

} // namespace

QString TaskShellCardRule::text(Reason reason)
{
    switch (reason) {
    case Reason::install:
        return QStringLiteral("install");
    case Reason::write:
        return QStringLiteral("write");
    case Reason::stop:
        return QStringLiteral("stop");
    }
    // Reached only by a value outside the enumerators; it reads as a write, the answer given to
    // doubtful input elsewhere.
    return QStringLiteral("write");
}

// m_folders is built from m_guest, so m_guest must be declared before it in the class. The set
// starts with one folder, and changeFolder only adds to it.
TaskShellCardRule::TaskShellCardRule(const QString &folder)
    : m_guest(GuestPaths::forSandbox(folder))
    , m_folders{m_guest.workspaceFolder}
{
}

std::optional<Reason> TaskShellCardRule::reason(const QString &command, const QString &folder)
{
    // The length is in UTF-16 units, and a line over the limit is not parsed at all.
    if (command.size() > maxCommandUnits)
        return Reason::write;
    TaskShellCardRule rule(folder);
    Judgement judged = rule.judgeLine(command, 0);
    if (!judged) {
        // Again against every folder a cd of the line can reach, also those a
        // later command enters.
        rule.m_following = false;
        // In "touch a; cd /etc" the first pass sees "a" only from the starting folder. If a loop
        // runs the line twice, "a" would land in /etc; the second pass, with /etc already in the
        // set, reports that. The counters are not reset, so both passes draw on one budget.
        judged = rule.judgeLine(command, 0);
    }
    if (judged)
        return judged;
    // A stop is the weakest answer: it is held back until neither pass found a write or an install
    // and the install pattern did not match the flattened line either. The textual stop test is
    // the last resort when no parsed command raised the mark.
    const Judgement soFar = rule.m_stops ? Judgement(Reason::stop) : std::nullopt;
    if (TaskShellPhrases::installPattern().match(TaskShellPhrases::flattened(command)).hasMatch())
        return Reason::install;
    if (!soFar)
        return TaskShellText::stopsEverything(command) ? Judgement(Reason::stop) : std::nullopt;
    return Reason::stop;
}

// Charges work to the whole judgement. The sum only grows, so once the limit is passed each
// further call fails too and the callers give up with a write.
bool TaskShellCardRule::spend(qint64 units)
{
    m_work += units;
    return m_work <= maxWork;
}

// An entry without a value stands for a folder that cannot be known. The list is never empty, and
// pathOutside relies on that: with no folder to loop over, it would call any resolvable path
// inside.
std::vector<std::optional<GuestPaths::Components>> TaskShellCardRule::currentFolders() const
{
    if (m_foundFolderUnknown)
        return {std::nullopt};
    return {m_folders.begin(), m_folders.end()};
}

// Returns the first reason found, in the order redirection targets, nested commands, then the
// segment's own words. Folders entered by a nested command stay in the set for the segments after
// it.
TaskShellCardRule::Judgement TaskShellCardRule::judgeLine(const QString &text, int depth)
{
    if (depth > maxDepth)
        return Reason::write;
    if (!spend(text.size()))
        return Reason::write;
    // Done on the raw text before parsing, because such an expansion takes effect in any word,
    // even of a command that is otherwise read-only: "echo ${CDPATH:=/etc}".
    if (assignsInExpansion(text))
        return Reason::write;
    std::vector<TaskShellWords::Segment> segments;
    try {
        TaskShellWords words(text);
        segments = words.parse();
    } catch (const TaskShellWords::Unreadable &) {
        return Reason::write;
    }
    for (const auto &segment : segments) {
        for (const QString &target : segment.writes) {
            if (pathOutside(target))
                return Reason::write;
        }
        for (const QString &nested : segment.nested) {
            if (const Judgement judged = judgeLine(nested, depth + 1))
                return judged;
        }
        if (const Judgement judged = judgeWords(segment.words, depth))
            return judged;
    }
    return std::nullopt;
}

// Each round takes one layer off the words and either starts again with what is left or returns.
// In "FOO=1 env rm a" the first round drops the assignment and finds the wrapper "env", the second
// judges "rm a".
TaskShellCardRule::Judgement TaskShellCardRule::judgeWords(QStringList words, int depth)
{
    bool xargs = false;
    while (true) {
        // Bounds long chains of wrappers. The count belongs to the rule object, so rounds of
        // nested lines and of the second pass add to it.
        if (++m_steps > maxSteps || !spend(1))
            return Reason::write;
        qsizetype first = 0;
        while (first < words.size() && (isReserved(words[first]) || TaskShellWrappers::isAssignment(words[first])))
            ++first;
        QStringList assignments;
        for (qsizetype i = 0; i < first; ++i) {
            if (TaskShellWrappers::isAssignment(words[i]))
                assignments.append(words[i]);
        }
        if (std::any_of(assignments.begin(), assignments.end(), assignsCdpath))
            return Reason::write;
        const auto assignmentsOutside = [&] {
            return std::any_of(assignments.begin(), assignments.end(),
                               [this](const QString &word) { return wordOutside(word); });
        };
        // Assignments alone run nothing, but may hold outside paths. Behind xargs the command
        // would come from its input, which is unknown, so that is a write.
        if (first == words.size()) {
            if (xargs)
                return Reason::write;
            return assignmentsOutside() ? Judgement(Reason::write) : std::nullopt;
        }
        // "[" and "[[" are accepted first because the pattern test would refuse them for their
        // bracket. A command name that is empty, filled in later or made by a pattern cannot be
        // judged by name.
        const QString commandWord = words[first];
        const bool plain = commandWord == QLatin1String("[") || commandWord == QLatin1String("[[")
            || (!commandWord.isEmpty() && commandWord != QLatin1String("{}")
                && !TaskShellText::holdsOpaqueMark(commandWord) && !hasGlob(commandWord));
        if (!plain)
            return Reason::write;
        const QString name = TaskShellText::afterLastSlash(commandWord);
        if (commandWord == QLatin1String("function")) {
            words = words.mid(first + 1);
            continue;
        }
        const TaskShellWrappers::Wrapper *wrapper = TaskShellWrappers::table(name);
        const TaskShellWrappers::Wrapper *xargsWrapper = wrapper ? nullptr : TaskShellWrappers::xargsTable(name);
        if (wrapper || xargsWrapper) {
            const auto handed = TaskShellWrappers::hand(wrapper ? *wrapper : *xargsWrapper, words.mid(first + 1));
            if (!handed)
                return Reason::write;
            if (std::any_of(handed->own.begin(), handed->own.end(), assignsCdpath))
                return Reason::write;
            if (assignmentsOutside())
                return Reason::write;
            for (const QString &own : handed->own) {
                if (wordOutside(own))
                    return Reason::write;
            }
            // A wrapper without a command, such as a bare "env", runs nothing. The xargs flag is
            // set only after this test, so a bare "xargs" gives no reason, while "xargs env" is a
            // write since input words could become the command.
            if (handed->command.isEmpty())
                return xargs ? Judgement(Reason::write) : std::nullopt;
            xargs = xargs || xargsWrapper;
            words = handed->command;
            continue;
        }
        QStringList arguments = words.mid(first + 1);
        // Stands for the words xargs adds from its input. The mark does not resolve to a path, so
        // "xargs rm" is a write, while "xargs cat" ends at the read-only test before the mark
        // matters.
        if (xargs)
            arguments.append(TaskShellText::opaqueMark());
        // Must come before the read-only test: "printf" is on that list, yet "printf -v CDPATH
        // /etc" changes where a later cd goes.
        if (setsCDPATH(name, arguments) || turnsOnCdOption(name, arguments))
            return Reason::write;
        if (TaskShellInstallers::installs(name, arguments))
            return Reason::install;
        // Only noted, not returned, so that a write or an install later in the line takes
        // precedence.
        if (TaskShellText::stopsEverythingCommand(name, arguments))
            m_stops = true;
        if (isReadOnly(name, arguments))
            return std::nullopt;
        // Kept after the read-only test so that "grep CDPATH notes" gives no reason, while "touch
        // CDPATH" is taken as a possible setting of the parameter.
        if (mayFillSteering(name, arguments))
            return Reason::write;
        if (assignmentsOutside())
            return Reason::write;
        return judgeCommand(name, arguments, depth);
    }
}

// Handles commands that run text, change the folder or take their own command; for the others the
// arguments are checked as paths. Text to run goes through judgeLine with a greater depth, which
// ends runaway nesting.
TaskShellCardRule::Judgement TaskShellCardRule::judgeCommand(const QString &name, const QStringList &arguments,
                                                             int depth)
{
    if (name == QLatin1String("cd") || name == QLatin1String("pushd"))
        return changeFolder(arguments);
    // changeFolder keeps earlier folders beside the new one, so the folder a popd returns to is
    // still in the set.
    if (name == QLatin1String("popd"))
        return std::nullopt;
    // A sourced file holds commands that are not in the line, and chroot changes what an absolute
    // path means; neither can be judged from the text.
    if (name == QLatin1String(".") || name == QLatin1String("source") || name == QLatin1String("chroot"))
        return Reason::write;
    if (isShell(name)) {
        // Without a script in the arguments the shell would take its commands from a file or its
        // input, which the text does not show.
        const auto script = TaskShellWrappers::shellScript(arguments);
        return script ? judgeLine(*script, depth + 1) : Judgement(Reason::write);
    }
    if (name == QLatin1String("su")) {
        const auto command = TaskShellWrappers::suCommand(arguments);
        return command ? judgeLine(*command, depth + 1) : Judgement(Reason::write);
    }
    // eval joins its arguments with spaces before the shell reads them again, so they are judged
    // as that one line.
    if (name == QLatin1String("eval"))
        return judgeLine(arguments.join(QLatin1Char(' ')), depth + 1);
    // The action runs later, on a signal or at exit, but is judged as if it ran here. With no
    // operand there is no action to judge.
    if (name == QLatin1String("trap")) {
        const auto action = TaskShellWrappers::firstOperand(arguments);
        return action ? judgeLine(*action, depth + 1) : std::nullopt;
    }
    if (name == QLatin1String("alias")) {
        // The text after "=" is judged at the definition, so later uses of the alias need no
        // lookup. An argument without "=" only prints an alias.
        for (const QString &argument : arguments) {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            if (equals < 0)
                continue;
            if (const Judgement judged = judgeLine(argument.mid(equals + 1), depth + 1))
                return judged;
        }
        return std::nullopt;
    }
    if (name == QLatin1String("watch")) {
        const auto handed = TaskShellWrappers::hand(TaskShellWrappers::watchWrapper(), arguments);
        if (!handed)
            return Reason::write;
        for (const QString &own : handed->own) {
            if (wordOutside(own))
                return Reason::write;
        }
        // watch hands its words to a shell as one line, so they are joined and parsed again
        // instead of being judged as separate words.
        return judgeLine(handed->command.join(QLatin1Char(' ')), depth + 1);
    }
    if (name == QLatin1String("find"))
        return judgeFind(arguments, depth);
    // These builtins may carry code in an argument. After that code passes, the arguments still go
    // through the path check below.
    if (name == QLatin1String("emulate") || name == QLatin1String("zstyle") || name == QLatin1String("zpty")) {
        const QString code = TaskShellWrappers::builtinCode(name, arguments);
        if (!code.isEmpty()) {
            if (const Judgement judged = judgeLine(code, depth + 1))
                return judged;
        }
    }
    // For a command not known to be read-only, an argument that may name a path outside the trees
    // is a write: "cp a /etc/b" is, "cp a b" in the starting folder is not.
    for (const QString &argument : arguments) {
        if (wordOutside(argument))
            return Reason::write;
    }
    return std::nullopt;
}

// Entering a folder is no reason by itself: "cd /etc; ls" gives none. The folder joins the set,
// and in "cd /etc; touch a" the path "a" is then checked from /etc as well.
TaskShellCardRule::Judgement TaskShellCardRule::changeFolder(const QStringList &arguments)
{
    static const QSet<QString> options = TaskShellText::wordSet({"-L", "-P", "-e", "-@", "--"});
    QStringList operands;
    for (const QString &argument : arguments) {
        if (!options.contains(argument))
            operands.append(argument);
    }
    // No operand means the home folder, and two mean a replacement in the current path in zsh. An
    // option not on the list counts as an operand, so "cd -q x" ends here too.
    if (operands.size() != 1)
        return Reason::write;
    const QString &target = operands.first();
    if (target == QLatin1String("-") || hasGlob(target))
        return Reason::write;
    const auto resolved = GuestPaths::resolve(target);
    if (!resolved)
        return Reason::write;
    // The new folder is worked out from every possible current one, since the cd may run after any
    // of those before it. An absolute target gives the same result for each and does not need the
    // folder to be known.
    std::vector<Components> reached;
    for (const auto &folder : currentFolders()) {
        if (resolved->absolute) {
            reached.push_back(resolved->components);
            continue;
        }
        if (!folder)
            return Reason::write;
        Components base = *folder;
        // Climbing stops at the root. From work/a, "../b" gives work/b, and "../../../b" gives
        // size 2 - 3, raised to 0, and so /b.
        base.resize(std::max<qsizetype>(0, base.size() - resolved->ups));
        reached.push_back(base + resolved->components);
    }
    for (const Components &folder : reached) {
        if (!spend(folder.size() + 1))
            return Reason::write;
    }
    // The old folders stay, because a cd may fail or sit in a branch that does not run. In the
    // second pass the set is fixed; otherwise "cd a", judged again from a folder it had already
    // reached, would add a/a and go on growing.
    if (m_following) {
        for (const Components &folder : reached) {
            if (std::find(m_folders.begin(), m_folders.end(), folder) == m_folders.end())
                m_folders.push_back(folder);
        }
    }
    // Relative steps can multiply the set, and each path check walks all of it, so its size is
    // capped.
    if (qsizetype(m_folders.size()) > maxFolders)
        return Reason::write;
    return std::nullopt;
}

// Splits the arguments into the commands after the action options, judged like any other command,
// and the remaining words, checked as paths. It is reached only when isReadOnly found an action or
// an option that writes.
TaskShellCardRule::Judgement TaskShellCardRule::judgeFind(const QStringList &arguments, int depth)
{
    static const QSet<QString> actions = TaskShellText::wordSet({"-exec", "-execdir", "-ok", "-okdir"});
    QStringList collected;
    qsizetype i = 0;
    while (i < arguments.size()) {
        const QString &argument = arguments[i];
        if (!actions.contains(argument)) {
            collected.append(argument);
            ++i;
            continue;
        }
        // The command ends at ";" or at a "+" right after "{}"; a "+" elsewhere is an ordinary
        // argument. In ". -exec rm {} +" the action is at 1 and the end at 4, so the two words
        // "rm" and "{}" are taken. With no end the command cannot be told apart from the rest.
        qsizetype end = -1;
        for (qsizetype j = i + 1; j < arguments.size(); ++j) {
            if (arguments[j] == QLatin1String(";")
                || (arguments[j] == QLatin1String("+") && j - 1 > i && arguments[j - 1] == QLatin1String("{}"))) {
                end = j;
                break;
            }
        }
        if (end < 0)
            return Reason::write;
        QStringList command = arguments.mid(i + 1, end - i - 1);
        // The found name is unknown, so "-exec rm {} ;" is a write, while "-exec grep x {} ;"
        // gives no reason, as grep is read-only.
        for (QString &word : command)
            word.replace(QStringLiteral("{}"), TaskShellText::opaqueMark());
        // "-execdir" and "-okdir" run in the folder of each found file. While the flag is set,
        // relative paths count as outside and absolute ones are judged as usual; it is cleared
        // afterwards because the next commands run in the known folders again.
        const bool inFoundFolder = argument.endsWith(QLatin1String("dir"));
        if (inFoundFolder)
            m_foundFolderUnknown = true;
        const Judgement judged = judgeWords(command, depth);
        m_foundFolderUnknown = false;
        if (judged)
            return judged;
        i = end + 1;
    }
    for (const QString &argument : collected) {
        if (wordOutside(argument))
            return Reason::write;
    }
    return std::nullopt;
}

// Answers true for anything doubtful: an exhausted budget, a text that does not resolve or an
// unknown folder. One folder from which the path leaves the trees is enough.
bool TaskShellCardRule::pathOutside(const QString &target)
{
    const auto folders = currentFolders();
    if (!spend(target.size() + qint64(folders.size())))
        return true;
    const auto resolved = GuestPaths::resolve(target);
    if (!resolved)
        return true;
    for (const auto &folder : folders) {
        if (resolved->absolute) {
            if (!GuestPaths::contains({}, resolved->components, m_guest.treeNames))
                return true;
            continue;
        }
        if (!folder)
            return true;
        // The path is checked as a folder part and a rest. From work/a, "../b" has one step up, so
        // the base is work and the rest is b; more steps than the folder is deep leave an empty
        // base, the root.
        const Components base = resolved->ups == 0 ? *folder : folder->mid(0, std::max<qsizetype>(0, folder->size() - resolved->ups));
        if (!GuestPaths::contains(base, resolved->components, m_guest.treeNames))
            return true;
    }
    return false;
}

// A word may name a path in several ways, and one reading that leads outside is enough.
bool TaskShellCardRule::wordOutside(const QString &word)
{
    const QStringList candidates = GuestPaths::candidates(word);
    return std::any_of(candidates.begin(), candidates.end(),
                       [this](const QString &candidate) { return pathOutside(candidate); });
}

// Covers the other steering parameters as well as CDPATH. Each builtin is read by its own option
// rules, so that an option's value is not mistaken for the name it fills.
bool TaskShellCardRule::setsCDPATH(const QString &name, const QStringList &arguments)
{
    if (isDeclaring(name))
        return std::any_of(arguments.begin(), arguments.end(), assignsCdpath);
    const auto namesOne = [](const QStringList &operands) {
        return std::any_of(operands.begin(), operands.end(), namesSteering);
    };
    // These letters take a value, which is skipped, while the value of "-a" is the array to fill.
    // So "read -a cdpath" is caught here, and in "read -p Name x" only "x" is looked at.
    if (name == QLatin1String("read"))
        return namesOne(optionOperands(arguments, QStringLiteral("dinNptu"), u'a'));
    if (name == QLatin1String("mapfile") || name == QLatin1String("readarray"))
        return namesOne(optionOperands(arguments, QStringLiteral("dnOsuCc"), QChar()));
    // The first operand is the option string, the second the variable getopts fills.
    if (name == QLatin1String("getopts")) {
        const QStringList operands = optionOperands(arguments, QString(), QChar());
        return operands.size() >= 2 && namesSteering(operands[1]);
    }
    if (name == QLatin1String("printf")) {
        // "-v" counts only as the first argument, with the name as the next word or glued to it:
        // "-v CDPATH" or "-vCDPATH". After a format, the same text is only data to print.
        if (arguments.isEmpty())
            return false;
        const QString &first = arguments.first();
        if (first == QLatin1String("-v"))
            return arguments.size() > 1 && namesSteering(arguments[1]);
        if (first.startsWith(QLatin1String("-v")))
            return namesSteering(first.mid(2));
        return false;
    }
    // zsh's "print -v NAME" stores what it would print.
    if (name == QLatin1String("print")) {
        // Options end at the first word that is no option, and the words from there on are only
        // printed.
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString &word = arguments[i];
            if (!word.startsWith(QLatin1Char('-')) || word == QLatin1String("-") || word == QLatin1String("--"))
                return false;
            for (qsizetype k = 1; k < word.size(); ++k) {
                const QChar letter = word[k];
                if (!QStringLiteral("CfuvxX").contains(letter))
                    continue;
                // In "-rv NAME" the "v" ends its word, so the value is the next word, which is
                // then skipped as an option. In "-vNAME" the rest of the word is the value. Either
                // way the value uses up the cluster.
                const bool glued = k + 1 < word.size();
                const QString value = glued ? word.mid(k + 1) : (i + 1 < arguments.size() ? arguments[i + 1] : QString());
                if (letter == QLatin1Char('v') && namesSteering(value))
                    return true;
                if (!glued)
                    ++i;
                break;
            }
        }
        return false;
    }
    // zsh's "set -A NAME values" fills an array, cdpath among them.
    if (name == QLatin1String("set")) {
        for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
            if ((arguments[i] == QLatin1String("-A") || arguments[i] == QLatin1String("+A"))
                && namesSteering(arguments[i + 1]))
                return true;
        }
        return false;
    }
    // Builtins of zsh and its modules that fill a parameter named among their
    // arguments, and loops that assign their variable.
    static const QSet<QString> filling =
        TaskShellText::wordSet({"vared", "getln", "zstyle", "zparseopts", "sysread", "strftime", "zstat", "zformat",
                                "zregexparse", "pcre_match", "zselect", "zpty", "for", "select", "foreach"});
    if (filling.contains(name)) {
        return std::any_of(arguments.begin(), arguments.end(), [](const QString &word) {
            if (namesSteering(word))
                return true;
            // The name glued to an option cluster ("-Aoptions").
            if (!isShortCluster(word))
                return false;
            // Starts at 2 to leave at least one option letter in front of the name, and tries each
            // later start, since the number of letters before the name is not known.
            for (qsizetype k = 2; k < word.size(); ++k) {
                if (namesSteering(word.mid(k)))
                    return true;
            }
            return false;
        });
    }
    return false;
}

bool TaskShellCardRule::mayFillSteering(const QString &name, const QStringList &arguments)
{
    // zsh reads "read -p NAME" (from the coprocess) and "read -t NAME" with
    // no option value, so every word of zsh's read that is no option may be
    // the name to fill, "NAME?prompt" too.
    if (name == QLatin1String("read")
        && std::any_of(arguments.begin(), arguments.end(), [](const QString &word) {
               return !word.startsWith(QLatin1Char('-')) && namesSteering(word);
           }))
        return true;
    // zsh has many builtins, some in modules, that fill the parameter they
    // are given: a command that may change files and names the search path
    // is taken to set it. Declaring it or unsetting it leaves no search path
    // behind, and "print" and "set" were read option by option already.
    static const QSet<QString> known = TaskShellText::wordSet({"unset", "print", "set"});
    return !isDeclaring(name) && !known.contains(name)
        && std::any_of(arguments.begin(), arguments.end(), namesCdpath);
}

// Tells whether a command switches on AUTO_CD or CDABLE_VARS, with which a cd, or a bare folder
// name, can go somewhere the path arithmetic does not foresee. Options that cannot be read count
// as switching them on.
bool TaskShellCardRule::turnsOnCdOption(const QString &name, const QStringList &arguments)
{
    const bool setopt = name == QLatin1String("setopt");
    const bool unsetopt = name == QLatin1String("unsetopt");
    const bool set = name == QLatin1String("set");
    const bool emulate = name == QLatin1String("emulate");
    const bool shell = isShell(name);
    // An option named after "-o" (or bash's "-O"), on or off as "sense" says.
    const auto namedOn = [](const QString &option, bool sense) {
        // "set -o autocd" gives true with sense true, and "set +o noautocd" gives false with sense
        // false; both turn the option on. "set -o noautocd" differs from its sense and does not.
        const auto turns = cdOptionSense(option);
        return TaskShellText::holdsOpaqueMark(option) || (turns && *turns == sense);
    };
    if (name == QLatin1String("shopt")) {
        // The "-s" and the option name may stand in any order, so both are collected before the
        // answer: "shopt -s autocd" counts, "shopt -u autocd" does not.
        bool sets = false;
        bool named = false;
        for (const QString &word : arguments) {
            if (TaskShellText::holdsOpaqueMark(word))
                return true;
            if (word.startsWith(QLatin1Char('-')))
                sets = sets || word.contains(QLatin1Char('s'));
            else
                named = named || cdOptionSense(word) == std::optional<bool>(true);
        }
        return sets && named;
    }
    if (!setopt && !unsetopt && !set && !emulate && !shell)
        return false;
    bool readingOptions = true;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        const bool isOption = readingOptions && word.size() > 1
            && (word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1Char('+')));
        if (!isOption) {
            // After the options: setopt and unsetopt take names, set and a
            // shell positional words or the script, emulate the name of the
            // emulated shell and more options.
            if (set || shell)
                return false;
            if (emulate)
                continue;
            readingOptions = false;
            // The sense needed is true for setopt and false for unsetopt: "setopt autocd" and
            // "unsetopt noautocd" both turn the option on. An unrelated name gives none and equals
            // neither.
            if (TaskShellText::holdsOpaqueMark(word) || cdOptionSense(word) == std::optional<bool>(setopt))
                return true;
            continue;
        }
        if (word == QLatin1String("--")) {
            if (set || shell)
                return false;
            readingOptions = false;
            continue;
        }
        if (TaskShellText::holdsOpaqueMark(word))
            return true;
        // "-" turns an option on for setopt, set, emulate and a shell, off
        // for unsetopt; "+" the other way.
        const bool sense = word.startsWith(QLatin1Char('-')) != unsetopt;
        // zsh takes option names as long options, so "--autocd" counts and "--no-autocd" does not.
        // The two file options have a value in the next word, which must not be read as the
        // script.
        if (shell && word.startsWith(QLatin1String("--"))) {
            if (word == QLatin1String("--rcfile") || word == QLatin1String("--init-file"))
                ++i;
            else if (namedOn(word.mid(2), true))
                return true;
            continue;
        }
        for (qsizetype k = 1; k < word.size(); ++k) {
            const QChar letter = word[k];
            const bool valued = letter == QLatin1Char('o') || (shell && letter == QLatin1Char('O'))
                || (emulate && letter == QLatin1Char('c'));
            // The value is the rest of the word or the next one, so "-oautocd" and "-o autocd" are
            // read alike. An "-o" with nothing after it only lists options. The code after
            // emulate's "-c" is skipped here, as judgeCommand judges it.
            if (valued) {
                const bool glued = k + 1 < word.size();
                if (!glued && i + 1 >= arguments.size())
                    break;
                const QString value = glued ? word.mid(k + 1) : arguments[++i];
                if (letter != QLatin1Char('c') && namedOn(value, sense))
                    return true;
                break;
            }
            // Options chosen by pattern may be any.
            if ((setopt || unsetopt) && letter == QLatin1Char('m'))
                return true;
            // "set -A NAME" fills an array: the words after it are values.
            if (set && letter == QLatin1Char('A'))
                return false;
            // In a shell's cluster the "c" takes nothing glued to it: the letters after it are
            // still options, and the script is the first word that is no option.
            if (shell && letter == QLatin1Char('c'))
                continue;
            if (sense && isCdOptionLetter(letter))
                return true;
        }
    }
    return false;
}

// True ends the judgement with no reason, wherever the arguments point: "cat /etc/hosts" passes.
// False is no verdict; the command goes on to the path checks, so "sort -o out in" can still pass
// inside the trees. Redirections are handled in judgeLine before this.
bool TaskShellCardRule::isReadOnly(const QString &name, const QStringList &arguments)
{
    static const QSet<QString> readOnly = TaskShellText::wordSet(
        {"cat",      "head",   "tail",   "less",     "more",    "grep",   "egrep",  "fgrep",     "rg",
         "ls",       "stat",   "file",   "wc",       "du",      "df",     "echo",   "printf",    "pwd",
         "which",    "type",   "whereis", "id",      "whoami",  "uname",  "date",   "cal",       "sort",
         "uniq",     "cut",    "tr",     "diff",     "cmp",     "md5sum", "sha1sum", "sha256sum", "sha512sum",
         "base64",   "od",     "hexdump", "xxd",     "strings", "nl",     "tac",    "rev",       "fold",
         "column",   "paste",  "comm",   "join",     "seq",     "yes",    "true",   "false",     "test",
         "[",        "[[",     ":",      "sleep",    "printenv", "hostname", "arch", "nproc",    "free",
         "uptime",   "ps",     "top",    "htop",     "pgrep",   "readlink", "realpath", "basename", "dirname"});
    if (readOnly.contains(name)) {
        // "-o" and "--output" write the result to a file, and the short prefix "--o" catches
        // abbreviations of the long form. "--compress-program" names a program to run.
        if (name == QLatin1String("sort"))
            return !anyStartsWith(arguments, {"--o", "--compress"}) && !clusterHolds(arguments, u'o');
        // Both letters and the long form make less copy its input to a log file.
        if (name == QLatin1String("less") || name == QLatin1String("more"))
            return !anyStartsWith(arguments, {"--log", "--LOG"}) && !clusterHolds(arguments, u'o')
                && !clusterHolds(arguments, u'O');
        // A second operand is the output file: "uniq a" reads, "uniq a b" writes b. A separate
        // option value also counts, so "uniq -f 1 a" is not taken as read-only.
        if (name == QLatin1String("uniq") || name == QLatin1String("xxd"))
            return plainOperands(arguments).size() <= 1;
        if (name == QLatin1String("file"))
            return !arguments.contains(QStringLiteral("--compile")) && !clusterHolds(arguments, u'C');
        // Both options name a program that rg runs. The prefix "--pre" also covers "--pretty",
        // which then merely gets the path checks.
        if (name == QLatin1String("rg"))
            return !anyStartsWith(arguments, {"--pre", "--hostname-bin"});
        return true;
    }
    if (TaskShellText::wholeMatch(name, interpreterPattern())) {
        static const QSet<QString> versions = TaskShellText::wordSet({"-V", "-VV", "--version"});
        // Without arguments the interpreter would read a program from its input, so an empty list
        // does not count as asking for the version.
        return !arguments.isEmpty()
            && std::all_of(arguments.begin(), arguments.end(), [](const QString &w) { return versions.contains(w); });
    }
    if (name == QLatin1String("node")) {
        static const QSet<QString> versions = TaskShellText::wordSet({"-v", "--version"});
        return !arguments.isEmpty()
            && std::all_of(arguments.begin(), arguments.end(), [](const QString &w) { return versions.contains(w); });
    }
    // In-place editing writes the result back to the input file.
    if (name == QLatin1String("jq") || name == QLatin1String("yq"))
        return !arguments.contains(QStringLiteral("--in-place")) && !arguments.contains(QStringLiteral("--inplace"))
            && !clusterHolds(arguments, u'i');
    if (name == QLatin1String("find")) {
        static const QSet<QString> doing =
            TaskShellText::wordSet({"-delete", "-exec", "-execdir", "-ok", "-okdir", "-fprint", "-fprint0", "-fprintf", "-fls"});
        // The search itself may look anywhere; running commands, deleting or writing a list to a
        // file leads to judgeFind instead.
        return std::none_of(arguments.begin(), arguments.end(), [](const QString &w) { return doing.contains(w); });
    }
    if (name == QLatin1String("tar"))
        return readOnlyTar(arguments);
    if (name == QLatin1String("unzip"))
        return clusterHolds(arguments, u'l');
    if (name == QLatin1String("zip"))
        return arguments.contains(QStringLiteral("-sf")) || arguments.contains(QStringLiteral("--show-files"));
    if (name == QLatin1String("git"))
        return readOnlyGit(arguments);
    return false;
}
