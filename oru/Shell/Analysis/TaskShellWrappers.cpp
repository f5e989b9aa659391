/*
 * Finds the command or code that wrapper programs and shell builtins run from their own arguments.
 * table(), xargsTable() and watchWrapper() describe how a wrapper's options take values, and
 * hand() walks the arguments by that description to split them into the wrapper's own part and the
 * command passed on. shellScript(), suCommand() and builtinCode() instead pull out code given as
 * text. Nothing is kept between calls except tables built on first use and only read after that.
 */
#include "oru/Shell/Analysis/TaskShellWrappers.h"

#include "oru/Shell/Analysis/TaskShellText.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace TaskShellWrappers {
namespace {

const QHash<QString, Wrapper> &wrappers()
{
    static const QHash<QString, Wrapper> table = [] {
        QHash<QString, Wrapper> t;
        // valued holds the short options that take a value and valuedLong the long ones; operands
        // counts the plain words that come before the command; unknowable lists options, with
        // their dashes, at which hand() gives no answer.
        const auto add = [&t](const char *name, const char *valued, std::initializer_list<const char *> valuedLong,
                              int operands, std::initializer_list<const char *> unknowable) {
            t.insert(QString::fromLatin1(name),
                     Wrapper{QString::fromLatin1(valued), TaskShellText::wordSet(valuedLong), operands, TaskShellText::wordSet(unknowable)});
        };
        // "-C" and "-S" are listed both as valued and as unknowable. The unknowable test comes
        // first in hand() and shortOptions(), so they end the reading: one changes the folder, the
        // other carries a command as a string.
        add("env", "uCS", {"--unset", "--chdir", "--split-string"}, 0, {"-C", "--chdir", "-S", "--split-string"});
        add("timeout", "sk", {"--signal", "--kill-after"}, 1, {});
        add("nice", "n", {"--adjustment"}, 0, {});
        add("time", "fo", {"--format", "--output"}, 0, {});
        add("exec", "a", {}, 0, {});
        // Besides options that move the folder or root, "-s" and "-i" are unknowable because they
        // start a shell.
        add("sudo", "ugpChDRTUrt",
            {"--user", "--group", "--prompt", "--close-from", "--host", "--chdir", "--chroot", "--command-timeout",
             "--other-user", "--role", "--type"},
            0, {"-D", "--chdir", "-R", "--chroot", "-s", "--shell", "-i", "--login"});
        add("doas", "uC", {}, 0, {"-s"});
        add("stdbuf", "ioe", {"--input", "--output", "--error"}, 0, {});
        add("ionice", "cnp", {"--class", "--classdata", "--pid"}, 0, {});
        add("taskset", "", {}, 1, {});
        add("chrt", "", {}, 1, {});
        // The one operand is the lock file. "-c" is unknowable because its command comes as a
        // string and not as words.
        add("flock", "wE", {"--wait", "--timeout", "--conflict-exit-code"}, 1, {"-c", "--command"});
        add("unshare", "", {}, 0, {"-w", "--wd", "-R", "--root"});
        add("nsenter", "tSG", {"--target", "--setuid", "--setgid"}, 0, {"-w", "--wd", "-r", "--root", "-W", "-R"});
        add("strace", "abeEIoOpPsSuX", {"--output", "--trace", "--signal", "--attach", "--user"}, 0, {});
        add("setarch", "", {}, 1, {});
        // zsh's "repeat COUNT command" runs the command COUNT times.
        add("repeat", "", {}, 1, {});
        for (const char *plain : {"nohup", "setsid", "command", "builtin", "busybox", "linux32", "linux64", "noglob",
                                  "nocorrect", "coproc"})
            add(plain, "", {}, 0, {});
        return t;
    }();
    return table;
}

const QRegularExpression *assignmentPattern()
{
    // (?s) lets "." match newlines, so a value that spans lines still makes an assignment. "+="
    // counts as well.
    static const QRegularExpression pattern(QStringLiteral("(?s)[A-Za-z_][A-Za-z0-9_]*\\+?=.*"));
    return pattern.isValid() ? &pattern : nullptr;
}

QString optionName(const QString &word)
{
    const qsizetype equals = word.indexOf(QLatin1Char('='));
    return equals < 0 ? word : word.left(equals);
}

} // namespace

const Wrapper *table(const QString &name)
{
    const auto it = wrappers().constFind(name);
    // The pointer leads into a static table that does not change once built, so it stays valid
    // between calls. Null means the name is not in that table.
    return it == wrappers().constEnd() ? nullptr : &*it;
}

// xargs is not in wrappers(), so table() gives null for it and it has to be asked for here.
const Wrapper *xargsTable(const QString &name)
{
    static const Wrapper xargs{QStringLiteral("InPsdaLE"),
                               TaskShellText::wordSet({"--max-args", "--max-procs", "--delimiter", "--arg-file", "--max-lines",
                                      "--max-chars", "--process-slot-var"}),
                               0,
                               {}};
    return name == QLatin1String("xargs") ? &xargs : nullptr;
}

const Wrapper &watchWrapper()
{
    static const Wrapper watch{QStringLiteral("n"), TaskShellText::wordSet({"--interval"}), 0, {}};
    return watch;
}

bool isAssignment(const QString &word)
{
    return TaskShellText::wholeMatch(word, assignmentPattern());
}

// Tells how many words a short option cluster takes, or none when it cannot be judged. With "n"
// valued, "-n" takes 2 (the value is the next word) and "-n5" takes 1. A lone "-" has no letters
// and takes 1.
std::optional<int> shortOptions(const Wrapper &wrapper, const QString &word)
{
    // Splitting into UCS-4 keeps a letter outside the Basic Multilingual Plane in one piece.
    const QList<uint> letters = word.mid(1).toUcs4();
    for (qsizetype position = 0; position < letters.size(); ++position) {
        const QString letter = QString::fromUcs4(reinterpret_cast<const char32_t *>(&letters[position]), 1);
        if (wrapper.unknowable.contains(QLatin1Char('-') + letter))
            return std::nullopt;
        if (wrapper.valued.contains(letter)) {
            // A valued letter is followed only at the start of a cluster: xargs "-0n" gives no
            // answer.
            if (position != 0)
                return std::nullopt;
            return word.size() == 2 ? 2 : 1;
        }
    }
    return 1;
}

// For timeout with "-k 5 10 ls", "-k" takes "5", "10" pays the one owed operand, and "ls" is the
// first word left, so the split falls before it.
std::optional<Handed> hand(const Wrapper &wrapper, const QStringList &arguments)
{
    qsizetype index = 0;
    int owed = wrapper.operands;
    bool commandFound = false;
    while (index < arguments.size()) {
        const QString &word = arguments[index];
        if (word == QLatin1String("--")) {
            ++index;
            break;
        }
        if (word.startsWith(QLatin1String("--"))) {
            const QString name = optionName(word);
            // This comes before the value handling, so "--chdir=x" is refused just like "--chdir
            // x".
            if (wrapper.unknowable.contains(name))
                return std::nullopt;
            // "--signal=KILL" carries its value and takes one word; "--signal KILL" takes two.
            if (word.contains(QLatin1Char('=')))
                index += 1;
            else
                index += wrapper.valuedLong.contains(name) ? 2 : 1;
            continue;
        }
        if (word.startsWith(QLatin1Char('-'))) {
            const auto taken = shortOptions(wrapper, word);
            if (!taken)
                return std::nullopt;
            index += *taken;
            continue;
        }
        // Leading assignments, as in "env A=1 ls", stay in the wrapper's part and do not use up an
        // operand.
        if (assignmentPattern() && isAssignment(word)) {
            index += 1;
            continue;
        }
        if (owed > 0) {
            --owed;
            index += 1;
            continue;
        }
        commandFound = true;
        break;
    }
    // The loop ended at "--" or ran out of words, so owed operands are still to be passed: timeout
    // with "-- 5 ls" stops at index 1, and adding 1 reaches "ls". The limit also covers a valued
    // option in last place, which moves index past the end.
    if (!commandFound)
        index = std::min<qsizetype>(index + owed, arguments.size());
    index = std::min<qsizetype>(index, arguments.size());
    return Handed{arguments.mid(0, index), arguments.mid(index)};
}

// Finds the script text given to a shell with "-c". For "-o pipefail -lc ls" the first two words
// are skipped, "-lc" sets sawC, and "ls" is the answer. Without a "c" the first plain word is not
// code given as text, and the answer is none.
std::optional<QString> shellScript(const QStringList &arguments)
{
    static const QSet<QString> valuedOptions = TaskShellText::wordSet({"-o", "+o", "-O", "+O", "--rcfile", "--init-file"});
    bool sawC = false;
    std::optional<QString> candidate;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &word = arguments[i];
        if (valuedOptions.contains(word)) {
            ++i;
            continue;
        }
        if (word == QLatin1String("-"))
            return std::nullopt;
        if (word == QLatin1String("--") || (!word.startsWith(QLatin1Char('-')) && !word.startsWith(QLatin1Char('+')))) {
            candidate = word;
            break;
        }
        // Long options are left out because a name such as "--norc" has a "c" in it too.
        if (!word.startsWith(QLatin1String("--")) && word.contains(QLatin1Char('c')))
            sawC = true;
    }
    if (sawC && candidate && *candidate != QLatin1String("-") && *candidate != QLatin1String("--"))
        return candidate;
    return std::nullopt;
}

// Finds the command text given to su; when several are given, the last one wins. A login request
// or a lone "-" or "--" gives no answer.
std::optional<QString> suCommand(const QStringList &arguments)
{
    static const QSet<QString> valuedLong =
        TaskShellText::wordSet({"--command", "--shell", "--group", "--supp-group", "--whitelist-environment"});
    static const QString valuedShort = QStringLiteral("csgGw");
    std::optional<QString> command;
    qsizetype i = 0;
    while (i < arguments.size()) {
        const QString &word = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        if (word == QLatin1String("-") || word == QLatin1String("--login") || word == QLatin1String("--"))
            return std::nullopt;
        if (word.startsWith(QLatin1String("--"))) {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            const QString name = equals < 0 ? word : word.left(equals);
            std::optional<QString> value;
            if (equals >= 0) {
                value = word.mid(equals + 1);
                i += 1;
            } else if (valuedLong.contains(name)) {
                if (hasNext)
                    value = arguments[i + 1];
                // This may step past the end when the value is missing; the loop test then stops,
                // and value stays unset.
                i += 2;
            } else {
                i += 1;
            }
            if (name == QLatin1String("--command") && value)
                command = value;
            continue;
        }
        if (word.startsWith(QLatin1Char('-'))) {
            qsizetype taken = 1;
            // "-mc ls" passes "m", finds "c" with nothing glued on, and takes the next word. In
            // "-cls" the rest, "ls", is the value, and the break keeps its "l" from being read as
            // the login option.
            for (qsizetype k = 1; k < word.size(); ++k) {
                const QChar letter = word[k];
                if (letter == QLatin1Char('l'))
                    return std::nullopt;
                if (valuedShort.contains(letter)) {
                    const QString rest = word.mid(k + 1);
                    std::optional<QString> value;
                    if (!rest.isEmpty()) {
                        value = rest;
                    } else {
                        taken = 2;
                        if (hasNext)
                            value = arguments[i + 1];
                    }
                    if (letter == QLatin1Char('c') && value)
                        command = value;
                    break;
                }
            }
            i += taken;
            continue;
        }
        // Plain words such as a user name are passed over, so options after them are still read.
        i += 1;
    }
    return command;
}

QString builtinCode(const QString &name, const QStringList &arguments)
{
    const auto isCluster = [](const QString &word) {
        return word.size() > 1 && (word.startsWith(QLatin1Char('-')) || word.startsWith(QLatin1Char('+')))
            && word != QLatin1String("--");
    };
    if (name == QLatin1String("emulate")) {
        QStringList code;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString &word = arguments[i];
            if (!isCluster(word))
                continue;
            for (qsizetype k = 1; k < word.size(); ++k) {
                const QChar letter = word[k];
                // "-o" is followed only so that its value is not mistaken for options: in "-oc"
                // the "c" is a value and adds no code.
                if (letter != QLatin1Char('o') && letter != QLatin1Char('c'))
                    continue;
                const bool glued = k + 1 < word.size();
                if (!glued && i + 1 >= arguments.size())
                    break;
                // Moving i here consumes the value, so the outer loop does not read it as another
                // option.
                const QString value = glued ? word.mid(k + 1) : arguments[++i];
                if (letter == QLatin1Char('c'))
                    code.append(value);
                break;
            }
        }
        return code.join(QLatin1Char('\n'));
    }
    if (name == QLatin1String("zstyle")) {
        // "-e", the pattern and the style come first, so the code starts at the fourth word. With
        // fewer words there is none.
        if (arguments.size() > 3 && arguments.first() == QLatin1String("-e"))
            return arguments.mid(3).join(QLatin1Char(' '));
        return QString();
    }
    if (name == QLatin1String("zpty")) {
        // Starting a command takes only "-e" and "-b"; the other options
        // read, write, test, list or end commands already started.
        qsizetype i = 0;
        for (; i < arguments.size() && isCluster(arguments[i]); ++i) {
            const QString letters = arguments[i].mid(1);
            if (!std::all_of(letters.begin(), letters.end(),
                             [](QChar c) { return c == QLatin1Char('e') || c == QLatin1Char('b'); }))
                return QString();
        }
        if (i < arguments.size() && arguments[i] == QLatin1String("--"))
            ++i;
        // arguments[i] is the session name, so the command starts one later: "-b name ls -l" gives
        // "ls -l". With nothing after the name the result is empty.
        return arguments.mid(i + 1).join(QLatin1Char(' '));
    }
    return QString();
}

// Judges each word by its first character alone and knows nothing of option values, so "-n 5 ls"
// gives "5".
std::optional<QString> firstOperand(const QStringList &arguments)
{
    for (const QString &word : arguments) {
        if (!word.startsWith(QLatin1Char('-')))
            return word;
    }
    return std::nullopt;
}

} // namespace TaskShellWrappers
