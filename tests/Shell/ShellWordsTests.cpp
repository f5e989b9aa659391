// How a command line splits into simple commands, as the approval rule sees it.
#include "oru/Shell/Analysis/TaskShellWords.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ShellWordsTests {

namespace {

// "§" in an expectation stands for the opaque mark.
QString marked(const char *text)
{
    // The mark is U+0000, which would end a C string early, so expectations write "§" and it is
    // swapped in only after decoding.
    QString out = QString::fromUtf8(text);
    out.replace(QStringLiteral("§"), QString(QChar(u'\0')));
    return out;
}

// Keeps the order of the texts; an empty list stays empty, which is how a case says that nothing
// is written or nested.
QStringList markedList(const std::vector<const char *> &texts)
{
    QStringList out;
    for (const char *text : texts)
        out.append(marked(text));
    return out;
}

// One simple command of the line. The defaults let a case leave out trailing lists: {{"cat", "a",
// "b"}} expects three words, no writes and nothing nested.
struct Expected
{
    std::vector<const char *> words;
    // Targets of output redirections, /dev/null included. Input files and copies of descriptors do
    // not belong here.
    std::vector<const char *> writes = {};
    // The inner text of command substitutions as it was written, not split into words: "$(rm -rf
    // /tmp/x)" gives "rm -rf /tmp/x".
    std::vector<const char *> nested = {};
};

struct Case
{
    const char *name;
    // A QString and not a C string, because one case holds a NUL in the middle of the line.
    QString text;
    // An empty list is something else than none: it stands for a line that was read and holds no
    // command, such as a lone comment.
    std::optional<std::vector<Expected>> segments; // none: unreadable
};

// Turns only the Unreadable exception into an empty optional; another exception would still fail
// the test.
std::optional<std::vector<TaskShellWords::Segment>> parsed(const QString &text)
{
    try {
        TaskShellWords words(text);
        return words.parse();
    } catch (const TaskShellWords::Unreadable &) {
        return std::nullopt;
    }
}

// Both sides of a comparison pass through here, so a mismatch prints as readable text. "echo hi >
// out.txt" becomes "[echo|hi > out.txt $ ]", with the words first, then the writes, then the
// nested texts.
std::string describe(const std::optional<std::vector<TaskShellWords::Segment>> &segments)
{
    if (!segments)
        return "unreadable";
    QStringList parts;
    for (const auto &segment : *segments) {
        QString words = segment.words.join(QStringLiteral("|"));
        // One arg call fills all three places at once, so a "%2" inside a word would not be taken
        // for a place to fill. The mark is turned back into "§" last, to keep NULs out of the
        // printed text.
        parts.append(QStringLiteral("[%1 > %2 $ %3]")
                         .arg(words, segment.writes.join(QStringLiteral("|")), segment.nested.join(QStringLiteral("|")))
                         .replace(QChar(u'\0'), QStringLiteral("§")));
    }
    return parts.join(QLatin1Char(' ')).toStdString();
}

void expectReadings(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        std::optional<std::vector<TaskShellWords::Segment>> expected;
        if (c.segments) {
            // Creates the list even when the case has no commands. Without it, an empty line would
            // be expected as "unreadable" instead of as an empty text.
            expected.emplace();
            for (const Expected &e : *c.segments)
                expected->push_back({markedList(e.words), markedList(e.writes), markedList(e.nested)});
        }
        // EXPECT lets the loop go on after a mismatch, so one run shows all the cases that fail;
        // the name tells them apart.
        EXPECT_EQ(describe(parsed(c.text)), describe(expected)) << c.name;
    }
}

// For characters outside ASCII, written as UTF-16 so that one beyond the first plane arrives as a
// surrogate pair.
QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

TEST(ShellWords, ReadsLinesAsTheShellDoes)
{
    // A digit belongs to a redirection only when it is unquoted and touches the ">". "ls
    // 2>/dev/null" therefore has the one word "ls", while "echo 2 >x" and "echo \"2\">x" both keep
    // "2" as a word. A missing target still counts as a write, to "§". The body of a here-document
    // joins the words of its command, and a quoted delimiter keeps "$HOME" in it literal. Each
    // process substitution becomes a segment after the command that uses it, so the diff line
    // gives three.
    const std::vector<Case> cases = {
        {"pipeline and redirection", QStringLiteral("echo hi > out.txt; cat a b | wc -l"),
         std::vector<Expected>{{{"echo", "hi"}, {"out.txt"}}, {{"cat", "a", "b"}}, {{"wc", "-l"}}}},
        {"stderr to null", QStringLiteral("ls 2>/dev/null"), std::vector<Expected>{{{"ls"}, {"/dev/null"}}}},
        {"descriptor copy", QStringLiteral("cmd 2>&1"), std::vector<Expected>{{{"cmd"}}}},
        {"to stderr", QStringLiteral("cmd >&2"), std::vector<Expected>{{{"cmd"}}}},
        {"close", QStringLiteral("cmd >&-"), std::vector<Expected>{{{"cmd"}}}},
        {"both streams", QStringLiteral("cmd &> log"), std::vector<Expected>{{{"cmd"}, {"log"}}}},
        {"clobber bar", QStringLiteral("cmd >| log"), std::vector<Expected>{{{"cmd"}, {"log"}}}},
        {"digit word before blank", QStringLiteral("echo 2 >x"), std::vector<Expected>{{{"echo", "2"}, {"x"}}}},
        {"quoted digit", QStringLiteral("echo \"2\">x"), std::vector<Expected>{{{"echo", "2"}, {"x"}}}},
        {"write without target", QStringLiteral("echo > ;"), std::vector<Expected>{{{"echo"}, {"§"}}}},
        {"input", QStringLiteral("cat < in"), std::vector<Expected>{{{"cat"}}}},
        {"substitution", QStringLiteral("echo $(rm -rf /tmp/x)"),
         std::vector<Expected>{{{"echo", "§"}, {}, {"rm -rf /tmp/x"}}}},
        {"arithmetic", QStringLiteral("echo $((1+2))"), std::vector<Expected>{{{"echo", "§"}}}},
        {"subshells in a substitution", QStringLiteral("echo $((cd a; ls))"),
         std::vector<Expected>{{{"echo", "§"}, {}, {"(cd a; ls)"}}}},
        {"nested substitution", QStringLiteral("echo $(echo $(date))"), std::nullopt},
        {"comment in substitution", QStringLiteral("echo $(ls # x)"), std::nullopt},
        {"backquotes", QStringLiteral("echo `ls`"), std::vector<Expected>{{{"echo", "§"}, {}, {"ls"}}}},
        {"quotes and escapes", QStringLiteral("echo 'a b' d\\ e"), std::vector<Expected>{{{"echo", "a b", "d e"}}}},
        {"variable in double quotes", QStringLiteral("\"c $HOME\""), std::vector<Expected>{{{"c §HOME"}}}},
        {"line continuation", QStringLiteral("a\\\nb"), std::vector<Expected>{{{"ab"}}}},
        {"ansi-c string", QStringLiteral("echo $'a\\tb'"), std::vector<Expected>{{{"echo", "§"}}}},
        {"comment", QStringLiteral("echo a#b # note"), std::vector<Expected>{{{"echo", "a#b"}}}},
        {"glob in folder", QStringLiteral("ls *.txt"), std::vector<Expected>{{{"ls", "*.txt"}}}},
        {"glob above", QStringLiteral("ls ../*.txt"), std::vector<Expected>{{{"ls", "../*.txt§"}}}},
        {"hidden glob", QStringLiteral("ls .*"), std::vector<Expected>{{{"ls", ".*§"}}}},
        {"brace expansion", QStringLiteral("echo {a,b}"), std::vector<Expected>{{{"echo", "{a,b}§"}}}},
        {"quoted braces", QStringLiteral("echo '{a,b}'"), std::vector<Expected>{{{"echo", "{a,b}"}}}},
        {"quoted glob", QStringLiteral("echo \"*/x\""), std::vector<Expected>{{{"echo", "*/x"}}}},
        {"literal here-document", QStringLiteral("cat <<'EOF'\n$HOME\nEOF"),
         std::vector<Expected>{{{"cat", "$HOME"}}}},
        {"here-document", QStringLiteral("cat <<EOF\n$HOME\nEOF"), std::vector<Expected>{{{"cat", "§HOME"}}}},
        {"here-document with write", QStringLiteral("cat <<EOF > out\nhello world\nEOF"),
         std::vector<Expected>{{{"cat", "hello", "world"}, {"out"}}}},
        {"unclosed here-document", QStringLiteral("cat <<EOF"), std::nullopt},
        {"here-document without delimiter", QStringLiteral("cat << ;"), std::nullopt},
        {"variable delimiter", QStringLiteral("cat <<$X"), std::nullopt},
        {"process substitutions", QStringLiteral("diff <(ls a) <(ls b)"),
         std::vector<Expected>{{{"diff"}}, {{"ls", "a"}}, {{"ls", "b"}}}},
        {"output process substitution", QStringLiteral("tee >(cat)"),
         std::vector<Expected>{{{"tee"}, {"§"}}, {{"cat"}}}},
        {"empty", QString(), std::vector<Expected>{}},
        {"blank", QStringLiteral("  \t "), std::vector<Expected>{}},
        {"only a comment", QStringLiteral("# just a note"), std::vector<Expected>{}},
        {"unclosed single quote", QStringLiteral("echo 'a"), std::nullopt},
        {"unclosed double quote", QStringLiteral("echo \"a"), std::nullopt},
        {"unclosed ansi-c", QStringLiteral("echo $'a"), std::nullopt},
        {"written nul", QStringLiteral("echo a") + QChar(u'\0') + QStringLiteral("b"),
         std::vector<Expected>{{{"echo", "a§b"}}}},
        {"subshell at command start", QStringLiteral("(cd a; ls)"),
         std::vector<Expected>{{{"cd", "a"}}, {{"ls"}}}},
        {"subshell after a reserved word", QStringLiteral("if (true); then ls; fi"),
         std::vector<Expected>{{{"if"}}, {{"true"}}, {{"then", "ls"}}, {{"fi"}}}},
    };
    // Unclosed quotes, a here-document without its end and a substitution inside another must come
    // out as unreadable, not as a partial list.
    expectReadings(cases);
}

// Forms the shell reads differently from a simple split, each of which would
// hide a write or a command if it were read the simple way.
TEST(ShellWords, ReadsTheShellsOwnFormsThatHideCommands)
{
    // These forms are zsh syntax. A qualifier such as "(e:...:)" runs code while file names
    // expand, and "${(e)x}" expands the value once more, so neither can be described by words and
    // both must be unreadable. Plain "${HOME}" only hides a value and stays readable, as
    // "§{HOME}".
    const std::vector<Case> cases = {
        // Two subshells inside $(( )) are a command substitution, not arithmetic.
        {"subshells in double parentheses", QStringLiteral("echo $((touch /etc/x)&&(true))"),
         std::vector<Expected>{{{"echo", "§"}, {}, {"(touch /etc/x)&&(true)"}}}},
        // Glob qualifiers can run code.
        {"eval glob qualifier", QStringLiteral("echo *(e:'touch /etc/x':)"), std::nullopt},
        {"function glob qualifier", QStringLiteral("ls *(+func)"), std::nullopt},
        {"grouped glob with qualifier", QStringLiteral("echo (f1)(e:'touch /etc/x':)"), std::nullopt},
        {"glued groups at command start", QStringLiteral("(f1)(e:x:)"), std::nullopt},
        // Parameter flags in parentheses evaluate the value.
        {"evaluating parameter flag", QStringLiteral("echo ${(e)x}"), std::nullopt},
        {"evaluating flag in double quotes", QStringLiteral("echo \"${(e)x}\""), std::nullopt},
        {"plain braces", QStringLiteral("echo ${HOME}"), std::vector<Expected>{{{"echo", "§{HOME}"}}}},
        // ">!" clobbers like ">|".
        {"clobber bang", QStringLiteral("echo hi >! /etc/passwd"),
         std::vector<Expected>{{{"echo", "hi"}, {"/etc/passwd"}}}},
        {"append clobber bang", QStringLiteral("echo hi >>! /etc/passwd"),
         std::vector<Expected>{{{"echo", "hi"}, {"/etc/passwd"}}}},
        // "&!" and "&|" end a command; the "!" is no part of the next word.
        {"disown bang", QStringLiteral("sleep 1 &!bash -c 'rm -rf /x'"),
         std::vector<Expected>{{{"sleep", "1"}}, {{"bash", "-c", "rm -rf /x"}}}},
        {"disown bar", QStringLiteral("sleep 1 &| ls"), std::vector<Expected>{{{"sleep", "1"}}, {{"ls"}}}},
        // ">>&", ">&!" and ">&|" write a file even when it is named by digits.
        {"append both streams", QStringLiteral("cmd >>& 1"), std::vector<Expected>{{{"cmd"}, {"1"}}}},
        {"both streams clobber", QStringLiteral("cmd >&! 1"), std::vector<Expected>{{{"cmd"}, {"1"}}}},
        {"both streams clobber bar", QStringLiteral("cmd >&| 1"), std::vector<Expected>{{{"cmd"}, {"1"}}}},
        // Only space, tab and newline separate words.
        {"no-break space", u(u"echo hi\u00A0# ; rm -rf /x"),
         std::vector<Expected>{{{"echo", "hi\u00A0#"}}, {{"rm", "-rf", "/x"}}}},
        {"carriage return", QStringLiteral("echo a\r# ; rm x"),
         std::vector<Expected>{{{"echo", "a\r#"}}, {{"rm", "x"}}}},
        // A parameter name may start with any letter, in any plane.
        {"astral letter name", u(u"ls $\U00020000/etc/x"), std::vector<Expected>{{{"ls", "§\xF0\xA0\x80\x80/etc/x"}}}},
    };
    // In "cmd >>& 1" the digit names a file, whereas "2>&1" in the table above copies a descriptor
    // and writes nothing. After "hi" the no-break space is part of the word, so the "#" does not
    // start a comment and the "rm" behind it must show up as a second command. In the last case
    // the four escaped bytes are the UTF-8 form of U+20000; as a letter it makes the "$" before it
    // a variable, hence the mark.
    expectReadings(cases);
}

} // namespace

}  // namespace ShellWordsTests
