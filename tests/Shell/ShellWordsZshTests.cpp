// Reads a generated corpus of command lines with our tokenizer and with zsh's
// own parser (${(Z+C+)line}, quotes removed with (Q)), and requires the same
// simple commands, words and written files. Lines with expansions are left
// out of the corpus: there our reading marks the value unknowable on purpose.
#include "oru/Shell/Analysis/TaskShellWords.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryFile>

#include "support/LiveRequirement.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace ShellWordsZshTests {

namespace {

// Entries at the same index in words and writes belong to one simple command, so the two lists
// must grow together. Equality compares both lists in order, so the same commands in another order
// count as a difference.
struct Reading
{
    QList<QStringList> words;
    QList<QStringList> writes;
    bool operator==(const Reading &) const = default;
};

// Shows each command as its words, then its written files: "echo a > out" becomes [echo|a > out].
// It indexes writes by the size of words, so it relies on the lists having equal length.
QString describe(const Reading &reading)
{
    QStringList parts;
    for (qsizetype i = 0; i < reading.words.size(); ++i)
        parts.append(QStringLiteral("[%1 > %2]")
                         .arg(reading.words[i].join(QLatin1Char('|')), reading.writes[i].join(QLatin1Char('|'))));
    return parts.join(QLatin1Char(' '));
}

// Builds count random lines, each of 1 to 4 commands with 1 to 5 words per command. The pieces
// include quotes, escapes, an escaped newline and a non-breaking space, where two tokenizers could
// easily part ways.
QStringList corpus(int count)
{
    // Pieces the shell reads without expanding anything.
    const QStringList words = {"ls", "echo", "cat", "a", "b.txt", "dir/f", "-l", "--opt=v", "2", "\u00fcber",
                               "\"x y\"", "'p q'", "a\\ b", "\"q;uote\"", "'s|q'", "e\\;", "\"\"", "x=1", "--", "-",
                               "a#b", "\"a\\\"b\"", "x\\\ny", "a\u00a0b", "a\rb", "1>out", "tab\tsep", "'it''s'"};
    // Writes, reads and descriptor copies are mixed on purpose, as only some of them name a
    // written file.
    const QStringList redirections = {"> out", ">>out", "2>&1", "2>err", "&> all", ">| c", ">! d", "< in", "<<< s",
                                      ">& e", ">>& f", "1>&-", ">&2", "<> rw", ">'q o'", "&>>g"};
    const QStringList operators = {"; ", " | ", " && ", " || ", " & ", " |& ", " &! ", "\n"};
    // The fixed seed gives the same lines on each run, so a reported difference can be reproduced.
    QRandomGenerator random(20261215);
    QStringList lines;
    for (int n = 0; n < count; ++n) {
        QString line;
        const int commands = 1 + int(random.bounded(4));
        for (int c = 0; c < commands; ++c) {
            if (c > 0)
                line += operators[random.bounded(operators.size())];
            QStringList pieces;
            const int length = 1 + int(random.bounded(5));
            for (int w = 0; w < length; ++w)
                pieces.append(words[random.bounded(words.size())]);
            // About one command in three gets a redirection. The bound is size + 1, so it can land
            // before the first word, between words or after the last.
            if (random.bounded(3) == 0)
                pieces.insert(random.bounded(pieces.size() + 1), redirections[random.bounded(redirections.size())]);
            QString command = pieces.join(QLatin1Char(' '));
            if (random.bounded(8) == 0)
                command = QStringLiteral("( ") + command + QStringLiteral(" )");
            line += command;
        }
        // The semicolon inside this comment must not start a new command; a tokenizer that missed
        // the # would report an extra "rm x".
        if (random.bounded(6) == 0)
            line += QStringLiteral(" # a note; rm x");
        lines.append(line);
    }
    return lines;
}

// Turns our parse into a Reading, or nullopt if the tokenizer throws Unreadable. The test counts
// nullopt as a difference, so giving up on a corpus line is a failure too.
std::optional<Reading> ours(const QString &line)
{
    try {
        TaskShellWords words(line);
        Reading reading;
        for (const auto &segment : words.parse()) {
            reading.words.append(segment.words);
            reading.writes.append(segment.writes);
        }
        return reading;
    } catch (const TaskShellWords::Unreadable &) {
        return std::nullopt;
    }
}

// zsh's tokens of one line, raw and with quotes removed.
Reading fromZsh(const QList<std::pair<QString, QString>> &tokens)
{
    // Matched against the raw token, so a quoted or escaped semicolon stays part of a word. A
    // newline needs no entry because zsh's splitting turns it into ";". Parentheses only end
    // commands here, so a subshell reads as the commands inside it.
    static const QSet<QString> separators = {";", "|", "||", "&&", "&", "|&", "&|", "&!", ";;", "(", ")"};
    // Group 1 is the operator without its descriptor number: "2>&" gives ">&". The anchors require
    // the whole token to be an operator, so a word that merely contains ">" does not match.
    static const QRegularExpression redirection(
        QStringLiteral("^[0-9]*(<<<|<<-|<<|<>|<&|<|>>&[|!]?|>&[|!]?|>>[|!]?|>[|!]?|&>>?[|!]?)$"));
    Reading reading;
    QStringList words;
    QStringList writes;
    // Ends the current command. Separators in a row add nothing, as in "( ls ) ; a", where ";"
    // follows an already closed command. A redirection without any word still counts as a command.
    const auto close = [&] {
        if (!words.isEmpty() || !writes.isEmpty()) {
            reading.words.append(words);
            reading.writes.append(writes);
        }
        words.clear();
        writes.clear();
    };
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const auto &[raw, unquoted] = tokens[i];
        if (separators.contains(raw)) {
            close();
            continue;
        }
        const auto match = redirection.match(raw);
        if (match.hasMatch()) {
            const QString op = match.captured(1);
            // The token after the operator is its target; ++i consumes it so that it is not also
            // added as a word. An operator at the end of the line gets an empty target.
            const QString target = i + 1 < tokens.size() ? tokens[++i].second : QString();
            // "<>" opens its file for reading and writing, so it is not treated as input only and
            // its target is recorded.
            const bool input = op.startsWith(QLatin1Char('<')) && op != QLatin1String("<>");
            // ">&" followed by digits or "-" copies or closes a descriptor: "2>&1" writes no file,
            // while ">& e" writes e.
            const bool copies = op == QLatin1String(">&")
                && (target == QLatin1String("-")
                    || (!target.isEmpty() && std::all_of(target.begin(), target.end(), [](QChar c) { return c.isDigit(); })));
            if (!input && !copies)
                writes.append(target);
            continue;
        }
        words.append(unquoted);
    }
    // The last command usually has no separator after it and would be lost without this call.
    close();
    return reading;
}

TEST(ShellWordsZsh, ReadsTheCorpusAsZshDoes)
{
    const QString zsh = QStandardPaths::findExecutable(QStringLiteral("zsh"));
    ORU_LIVE_REQUIRE(!zsh.isEmpty(), "zsh is not installed here, so the tokenizer cannot be compared with it");
    const QStringList lines = corpus(3000);

    // Lines go to zsh NUL-separated so that a line may hold newlines.
    QTemporaryFile input;
    ASSERT_TRUE(input.open());
    for (const QString &line : lines) {
        input.write(line.toUtf8());
        // The explicit length is needed: without it the literal would be taken as an empty string
        // and no NUL would be written.
        input.write("\0", 1);
    }
    // zsh opens the file by name and sees only what has left our buffer, so unflushed lines would
    // be missing.
    input.flush();
    QProcess process;
    process.setStandardInputFile(input.fileName());
    // -f skips the user's startup files, whose options could change the parsing. For each token
    // the script prints the raw text, 0x1d, the unquoted text and 0x1f, and it ends each line with
    // 0x1e. Empty IFS and -r keep blanks and backslashes as they were written.
    process.start(zsh, {QStringLiteral("-f"), QStringLiteral("-c"),
                        QStringLiteral("s=$'\\x1d'; f=$'\\x1f'; r=$'\\x1e'; "
                                       "while IFS= read -r -d '' line; do "
                                       "for t in \"${(@Z+C+)line}\"; do print -rn -- \"$t$s${(Q)t}$f\"; done; "
                                       "print -rn -- \"$r\"; done")});
    ASSERT_TRUE(process.waitForFinished(120000));
    const QStringList answers = QString::fromUtf8(process.readAllStandardOutput()).split(QChar(0x1e));
    // The final 0x1e leaves an empty piece at the end, so 3000 lines give 3001 answers. Fewer
    // answers than lines would make the indexing below run past the end.
    ASSERT_GE(answers.size(), lines.size());

    int compared = 0;
    QStringList differences;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QList<std::pair<QString, QString>> tokens;
        // Skipping empty parts drops only the piece after the last 0x1f. An empty word such as ""
        // still holds its raw quotes and 0x1d, so it is kept.
        for (const QString &token : answers[n].split(QChar(0x1f), Qt::SkipEmptyParts)) {
            const qsizetype split = token.indexOf(QChar(0x1d));
            tokens.append({token.left(split), token.mid(split + 1)});
        }
        const auto mine = ours(lines[n]);
        const Reading theirs = fromZsh(tokens);
        ++compared;
        if (!mine || *mine != theirs)
            differences.append(QStringLiteral("%1\n   ours: %2\n    zsh: %3")
                                   .arg(lines[n], mine ? describe(*mine) : QStringLiteral("unreadable"),
                                        describe(theirs)));
    }
    EXPECT_EQ(compared, lines.size());
    EXPECT_TRUE(differences.isEmpty()) << differences.size() << " of " << compared << " lines differ, first:\n"
                                       << differences.mid(0, 8).join(QLatin1Char('\n')).toStdString();
    std::printf("compared %d lines with zsh, %lld differ\n", compared, qlonglong(differences.size()));
}

} // namespace

}  // namespace ShellWordsZshTests
