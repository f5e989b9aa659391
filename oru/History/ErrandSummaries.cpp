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

bool foldsToNothing(QStringView text)
{
    for (const QChar c : text)
        if (!LineSplitting::isLineBreak(c) && !LineSplitting::isHorizontalSpace(c))
            return false;
    return true;
}

namespace {

// The preview of a long text from its start alone. A row's preview is read
// again each time its conversation is saved, which while an answer streams
// means every few deltas, and folding and cutting the whole answer each time
// costs in proportion to its length; the row only ever shows its first
// `limit` characters. Nothing when the start does not settle the result
// (a short text, characters built of many code units, or only white space
// after the cut), and the whole text is folded as before.
std::optional<QString> previewFromStart(const QString &text, int limit)
{
    // Room for `limit` characters of a few code units each.
    const qsizetype head = qsizetype(limit) * 4 + 64;
    static_assert(kPreviewStartUnits == (kPreviewCharacters * 4 + 64) * 2 + 1);
    if (text.size() <= head * 2)
        return std::nullopt;
    qsizetype take = head;
    if (text.at(take - 1).isHighSurrogate())
        ++take;
    // The folded head is a prefix of the folded text: the head's lines are
    // the text's first lines, the last perhaps cut short, and only the far
    // end's trim can differ, which the check after the cut rules out.
    const QString folded = fold(text.left(take));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, folded);
    qsizetype end = 0;
    for (int count = 0; count < limit; ++count) {
        end = finder.toNextBoundary();
        if (end < 0 || end >= folded.size() - 2)
            return std::nullopt;
    }
    // A grapheme boundary depends only on what comes before it and the
    // character at it, so the head's boundaries up to `end` are the whole
    // text's; with a visible character after `end` the whole text goes on.
    if (foldsToNothing(QStringView(folded).mid(end)))
        return std::nullopt;
    return folded.left(end) + QChar(0x2026);
}

} // namespace

QString historyPreviewText(const std::optional<QString> &text)
{
    static const QString none = QStringLiteral("No messages yet");
    if (!text)
        return none;
    if (auto quick = previewFromStart(*text, kPreviewCharacters))
        return *std::move(quick);
    const QString folded = fold(*text);
    return folded.isEmpty() ? none : cut(folded);
}

std::optional<QString> historyPreviewFromStart(const QString &start)
{
    // The preview from the start looks no further than its head and only
    // when the text is longer than twice that, which the whole text then is.
    return previewFromStart(start, kPreviewCharacters);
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
