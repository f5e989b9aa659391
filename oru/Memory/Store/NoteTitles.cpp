#include "oru/Memory/Store/NoteTitles.h"

#include <QChar>
#include <QStringView>

namespace MemoryTitle {

namespace {

// QString::trimmed() trims exactly the White_Space scalars (all of which lie in
// the Basic Multilingual Plane), the set a title is trimmed of.
QString trimmedTitle(const QString &title)
{
    return title.trimmed();
}

// The UTF-16 width of the scalar starting at `at`: 2 for a surrogate pair, 1
// otherwise (a lone surrogate is read as itself, one unit).
qsizetype scalarWidth(QStringView text, qsizetype at)
{
    return at + 1 < text.size() && text.at(at).isHighSurrogate() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
}

char32_t scalarAt(QStringView text, qsizetype at)
{
    return scalarWidth(text, at) == 2 ? QChar::surrogateToUcs4(text.at(at), text.at(at + 1)) : text.at(at).unicode();
}

bool hasForbiddenScalar(QStringView title)
{
    for (qsizetype at = 0; at < title.size(); at += scalarWidth(title, at)) {
        if (isForbiddenScalar(scalarAt(title, at)))
            return true;
    }
    return false;
}

} // namespace

QString message(Problem problem)
{
    switch (problem) {
    case Problem::empty:
        return QStringLiteral("A title needs at least one character.");
    case Problem::tooLong:
        return QStringLiteral("A title can be at most ") + QString::number(kLimit) + QStringLiteral(" characters.");
    case Problem::forbiddenCharacter:
        return QStringLiteral("A title cannot contain / \\ : < or > characters.");
    case Problem::leadingDot:
        return QStringLiteral("A title cannot start with a period.");
    case Problem::taken:
        return QStringLiteral("Another note already has this title.");
    }
    return {};
}

bool isForbiddenScalar(char32_t scalar)
{
    // ASCII, most of every title, without the character tables: its only
    // controls are U+0000 to U+001F and U+007F.
    if (scalar < 0x80) {
        return scalar < 0x20 || scalar == 0x7F || scalar == U'/' || scalar == U'\\' || scalar == U':'
            || scalar == U'<' || scalar == U'>';
    }
    switch (scalar) {
    case U'/':
    case U'\\':
    case U':':
    case U'<':
    case U'>':
        return true;
    default:
        // A lone surrogate has no UTF-8 form: a file named by such a title
        // would carry another name than its note, and never be found again.
        return QChar::category(scalar) == QChar::Other_Control || QChar::isSurrogate(scalar);
    }
}

std::optional<Problem> problem(const QString &title)
{
    const QString trimmed = trimmedTitle(title);
    if (trimmed.isEmpty())
        return Problem::empty;
    if (trimmed.size() > kLimit)
        return Problem::tooLong;
    if (hasForbiddenScalar(trimmed))
        return Problem::forbiddenCharacter;
    if (trimmed.startsWith(QLatin1Char('.')))
        return Problem::leadingDot;
    return std::nullopt;
}

std::optional<QString> cleaned(const QString &text)
{
    const QString trimmed = trimmedTitle(text);
    QString kept;
    for (qsizetype at = 0; at < trimmed.size(); at += scalarWidth(trimmed, at)) {
        if (!isForbiddenScalar(scalarAt(trimmed, at)))
            kept.append(QStringView(trimmed).mid(at, scalarWidth(trimmed, at)));
    }
    QString clipped = prefixUTF16Units(kept, kLimit);
    qsizetype lead = 0;
    while (lead < clipped.size() && (clipped.at(lead) == QLatin1Char('.') || clipped.at(lead).isSpace()))
        ++lead;
    const QString result = trimmedTitle(clipped.mid(lead));
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<QString> fromFileName(const QString &fileName)
{
    // Looked at in place, without copies: every item of a folder listing is
    // asked. Only the last path component names the file.
    const QStringView name = QStringView(fileName).sliced(fileName.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name that is only ".md" has no title in front of its extension. Only
    // 'M' and 'D' have 'm' and 'd' as their lower case, so a comparison
    // without letter case is the same as lower-casing the extension.
    if (dot <= 0 || name.sliced(dot + 1).compare(u"md", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QStringView candidate = name.first(dot);
    // White space at either end: not the title's own trimmed form. Without
    // any, the candidate is its trimmed form, so its problems are those of
    // the candidate as it stands (it is not empty).
    if (candidate.front().isSpace() || candidate.back().isSpace())
        return std::nullopt;
    if (candidate.size() > kLimit || hasForbiddenScalar(candidate) || candidate.front() == QLatin1Char('.'))
        return std::nullopt;
    return candidate.toString();
}

QString key(const QString &title)
{
    // Plain ASCII is its own canonical composition and its lower case is
    // ASCII's: most titles take this way, and a catalog asks for the key of
    // every note of the folder.
    bool upper = false;
    for (const QChar c : title) {
        if (c.unicode() >= 0x80)
            return title.normalized(QString::NormalizationForm_C).toLower();
        upper = upper || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
    }
    if (!upper)
        return title;
    QString lowered = title;
    for (QChar &c : lowered) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 0x20);
    }
    return lowered;
}

} // namespace MemoryTitle
