#include "oru/History/ErrandSummaries.h"

#include "oru/Platform/LineSplitting.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTextBoundaryFinder>

namespace ErrandSummaries {

namespace {

// Pieces between line breaks, the empty ones left out (so CR LF is one break).
QStringList nonEmptyLines(const QString &text)
{
    return splitOnNewlines(text, LineSplitting::kNoLimit, /*omitEmpty=*/true);
}

// Drops the two-character prefix once when the text begins with it.
QString dropPrefix(const QString &text, const char *prefix)
{
    const QLatin1String p(prefix);
    return text.startsWith(p) ? text.mid(p.size()) : text;
}

} // namespace

QString statusWord(TaskStatus status)
{
    switch (status) {
    case TaskStatus::running: return QStringLiteral("Running");
    case TaskStatus::waiting: return QStringLiteral("Needs you");
    case TaskStatus::approving: return QStringLiteral("Needs your OK");
    case TaskStatus::done: return QStringLiteral("Done");
    case TaskStatus::stopped: return QStringLiteral("Stopped");
    case TaskStatus::failed: return QStringLiteral("Failed");
    case TaskStatus::paused: return QStringLiteral("Paused");
    }
    return QStringLiteral("Running");
}

QString fold(const QString &text)
{
    return LineSplitting::trimHorizontalSpace(nonEmptyLines(text).join(QLatin1Char(' ')));
}

QString cut(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int count = 0; count < limit; ++count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0 || next >= text.size())
            return text;
        end = next;
    }
    // `limit` characters taken and more follow.
    return text.left(end) + QChar(0x2026);
}

QString historyPreviewText(const std::optional<QString> &text)
{
    static const QString none = QStringLiteral("No messages yet");
    if (!text)
        return none;
    const QString folded = fold(*text);
    return folded.isEmpty() ? none : cut(folded);
}

std::optional<QString> resultSummaryLine(const QString &result)
{
    QString line;
    bool found = false;
    for (const QString &piece : nonEmptyLines(result)) {
        const QString trimmed = LineSplitting::trimHorizontalSpace(piece);
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#'))) {
            line = trimmed;
            found = true;
            break;
        }
    }
    if (!found)
        return std::nullopt;

    line.remove(QLatin1Char('*')).remove(QLatin1Char('_')).remove(QLatin1Char('`'));
    line = dropPrefix(dropPrefix(line, "- "), "> ");
    static const QRegularExpression numbered(QStringLiteral("^\\d+[.)]\\s+"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    if (const auto match = numbered.match(line); match.hasMatch())
        line.remove(match.capturedStart(), match.capturedLength());
    line = LineSplitting::trimHorizontalSpace(line);
    if (line.isEmpty())
        return std::nullopt;

    static const QRegularExpression sentenceEnd(QStringLiteral("[.!?](\\s|$)"),
                                                QRegularExpression::UseUnicodePropertiesOption);
    if (const auto match = sentenceEnd.match(line); match.hasMatch())
        line.truncate(match.capturedStart() + 1);
    return cut(line);
}

std::optional<QString> openQuestion(const OruTask &errand)
{
    return errand.openQuestion();
}

QString historySubtitle(const OruTask &errand)
{
    if (const auto question = openQuestion(errand))
        return cut(fold(*question));
    if (errand.result)
        if (const auto summary = resultSummaryLine(*errand.result))
            return *summary;
    return statusWord(errand.status);
}

} // namespace ErrandSummaries
