/*
 * Supplies the shared regular expressions and the flattened text they are meant to read. Each
 * accessor compiles its pattern on first call into a local static, whose initialisation C++ makes
 * thread-safe. Text has to go through flattened() before installPattern() is applied, because that
 * pattern expects single spaces and no quote marks.
 */
#include "oru/Shell/Analysis/TaskShellPhrases.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>

namespace TaskShellPhrases {
namespace {

// The patterns are constants of this program: one that does not compile is a
// programming error, and no command may be judged without it.
QRegularExpression compiled(const QString &pattern)
{
    QRegularExpression expression(pattern);
    if (!expression.isValid()) {
        std::fprintf(stderr, "shell phrases: the pattern %s does not compile: %s\n", qPrintable(pattern),
                     qPrintable(expression.errorString()));
        std::abort();
    }
    expression.optimize();
    return expression;
}

} // namespace

QString optionRun()
{
    // The value is optional so that matching can back off: in "apk -q add" the run first takes
    // "add" as the value of -q, then gives it up so that the phrase can match it.
    return QStringLiteral("(?: -[^ \\t\\n\\x0B\\f\\r]+(?: [^ \\t\\n\\x0B\\f\\r]+)?)*");
}

const QRegularExpression &installPattern()
{
    static const QRegularExpression pattern = [] {
        const QString o = optionRun();
        const QStringList phrases = {
            QStringLiteral("apk") + o + QStringLiteral(" (?:add|del|upgrade|fix)"),
            QStringLiteral("pip3?") + o + QStringLiteral(" install"),
            QStringLiteral("npm") + o + QStringLiteral(" install") + o + QStringLiteral(" (?:-g|--global)"),
            QStringLiteral("npm") + o + QStringLiteral(" (?:-g|--global)") + o + QStringLiteral(" install"),
            QStringLiteral("(?:gem|cargo|go)") + o + QStringLiteral(" install"),
        };
        // The guards on both sides keep "myapk add" and "apk address" from matching.
        return compiled(QStringLiteral("(?<![A-Za-z0-9_.-])(?:") + phrases.join(QLatin1Char('|'))
                        + QStringLiteral(")(?![A-Za-z0-9_-])"));
    }();
    return pattern;
}

const QRegularExpression &escapedControls()
{
    static const QRegularExpression pattern = compiled(QStringLiteral("\\\\[tnrvf]"));
    return pattern;
}

const QRegularExpression &quoteMarks()
{
    static const QRegularExpression pattern = compiled(QStringLiteral("['\"\\\\]"));
    return pattern;
}

const QRegularExpression &blankRuns()
{
    static const QRegularExpression pattern = compiled(QStringLiteral("[ \\t\\n\\x0B\\f\\r]+"));
    return pattern;
}

QString flattened(const QString &command)
{
    QString text = command;
    // This has to come before the backslashes go, or "apk\tadd" with a written escape would become
    // "apktadd". Blank runs come last, since this step may leave several spaces together.
    text.replace(escapedControls(), QStringLiteral(" "));
    text.remove(quoteMarks());
    text.replace(blankRuns(), QStringLiteral(" "));
    return text;
}

} // namespace TaskShellPhrases
