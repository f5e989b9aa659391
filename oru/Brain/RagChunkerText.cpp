#include "oru/Brain/RagChunkerText.h"

#include "oru/Platform/Graphemes.h"

#include <QTextBoundaryFinder>

namespace RagChunkerText {

namespace {

// Below U+0300 no code point joins its neighbour into one character, except
// a carriage return followed by a line feed. Most indexed text is like that,
// and counting it unit by unit is many times faster than asking ICU.
bool eachUnitIsOneCharacter(QStringView text)
{
    for (const QChar unit : text) {
        if (unit.unicode() >= 0x300 || unit == u'\r')
            return false;
    }
    return true;
}

} // namespace

std::vector<qsizetype> characterStarts(QStringView text)
{
    std::vector<qsizetype> starts;
    starts.reserve(static_cast<std::size_t>(text.size()) + 1);
    if (eachUnitIsOneCharacter(text)) {
        for (qsizetype at = 0; at <= text.size(); ++at)
            starts.push_back(at);
        return starts;
    }
    starts.push_back(0);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    for (qsizetype next = finder.toNextBoundary(); next > 0; next = finder.toNextBoundary())
        starts.push_back(next);
    if (starts.back() != text.size())
        starts.push_back(text.size());
    return starts;
}

qsizetype characterCount(QStringView text)
{
    if (eachUnitIsOneCharacter(text))
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString firstCharacters(const QString &text, qsizetype count)
{
    return Graphemes::prefix(text, count);
}

} // namespace RagChunkerText
