/*
 * Steps through UTF-16 text one scalar at a time; counting and cutting share that step, so they
 * agree on lengths.
 */
#include "oru/Screen/ScreenScalars.h"

namespace ScreenScalars {

char32_t at(const QString &text, qsizetype &position)
{
    // `position` must be below the size on entry, as this first read has no check.
    const QChar first = text.at(position++);
    if (first.isHighSurrogate() && position < text.size() && text.at(position).isLowSurrogate()) {
        const QChar second = text.at(position++);
        return QChar::surrogateToUcs4(first, second);
    }
    return first.unicode();
}

qsizetype count(const QString &text)
{
    qsizetype scalars = 0;
    for (qsizetype position = 0; position < text.size(); ++scalars)
        at(text, position);
    return scalars;
}

QString prefix(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return {};
    qsizetype position = 0;
    // With a limit of 2, a letter followed by a surrogate pair stops at position 3, keeping the
    // pair whole.
    for (qsizetype taken = 0; taken < limit && position < text.size(); ++taken)
        at(text, position);
    return position >= text.size() ? text : text.left(position);
}

} // namespace ScreenScalars
