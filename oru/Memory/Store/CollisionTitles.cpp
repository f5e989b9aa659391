#include "oru/Memory/Store/CollisionTitles.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <limits>

namespace {

// The copy number of a suffixed title: not empty, all digits, no leading
// zero and not 1 (the first copy carries no number).
bool isCopyNumber(QStringView text)
{
    return !text.isEmpty() && text.front() != QLatin1Char('0') && isAllASCIIDigits(text.toString())
        && text != QLatin1String("1");
}

bool isCharacterBoundary(const QString &text, qsizetype position)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

// `text` ends with `tail` as a reader sees it: the tail begins where a
// character begins, rather than inside one that only looks the same in
// UTF-16 units.
bool endsWithWhole(const QString &text, const QString &tail)
{
    return text.endsWith(tail) && isCharacterBoundary(text, text.size() - tail.size());
}

QString dropTail(const QString &text, qsizetype units)
{
    return text.left(text.size() - units);
}

// The title cut to `room` UTF-16 units at a scalar boundary and trimmed,
// leaving room for a suffix.
QString cutStem(const QString &title, qsizetype room)
{
    return prefixUTF16Units(title, std::max<qsizetype>(room, 1)).trimmed();
}

} // namespace

bool isAllASCIIDigits(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

std::optional<QString> collisionBase(const QString &title, const QString &suffix)
{
    // A trailing copy number: "Plan (imported) 3".
    QString withoutNumber = title;
    if (const qsizetype blank = title.lastIndexOf(QLatin1Char(' ')); blank >= 0) {
        if (isCopyNumber(QStringView(title).mid(blank + 1)))
            withoutNumber = title.left(blank);
    }
    if (endsWithWhole(withoutNumber, suffix))
        return dropTail(withoutNumber, suffix.size());

    // The number inside the parenthesis: "Plan (imported 3)".
    if (!title.endsWith(QLatin1Char(')')) || !suffix.endsWith(QLatin1Char(')')))
        return std::nullopt;
    const QString open = suffix.chopped(1);
    const QString inner = title.chopped(1);
    const qsizetype blank = inner.lastIndexOf(QLatin1Char(' '));
    if (blank < 0 || !isCopyNumber(QStringView(inner).mid(blank + 1)))
        return std::nullopt;
    const QString before = inner.left(blank);
    if (!endsWithWhole(before, open))
        return std::nullopt;
    return dropTail(before, open.size());
}

QString uniqueCollisionTitle(const QString &title, const QString &suffix, const QSet<QString> &takenKeys)
{
    if (!takenKeys.contains(MemoryTitle::key(title)))
        return title;
    // The taken set is finite, so some number is always free.
    for (qint64 n = 1;; ++n) {
        const QString ending = n == 1 ? suffix : suffix + QLatin1Char(' ') + QString::number(n);
        const QString candidate = cutStem(title, MemoryTitle::kLimit - ending.size()) + ending;
        if (!takenKeys.contains(MemoryTitle::key(candidate)))
            return candidate;
    }
}

QString collisionStem(const QString &title, const QString &suffix)
{
    // Room for the suffix, a blank and the longest copy number there can be.
    const qsizetype longestTail =
        suffix.size() + 1 + QString::number(std::numeric_limits<qint64>::max()).size();
    const qsizetype room = std::max<qsizetype>(MemoryTitle::kLimit - longestTail, 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, title);
    qsizetype end = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1 && next <= room; next = finder.toNextBoundary())
        end = next;
    return title.left(end).trimmed().normalized(QString::NormalizationForm_C);
}

bool isCollisionVariant(const QString &title, const QString &reference)
{
    if (MemoryTitle::key(title) == MemoryTitle::key(reference))
        return true;
    for (const QString &suffix : collisionSuffixes) {
        const std::optional<QString> base = collisionBase(title, suffix);
        if (!base || base->isEmpty())
            continue;
        const qsizetype tail = title.size() - base->size();
        if (MemoryTitle::key(*base) == MemoryTitle::key(cutStem(reference, MemoryTitle::kLimit - tail)))
            return true;
    }
    return false;
}
