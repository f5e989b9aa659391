#include "oru/Onboarding/LanguageGuess.h"

#include <QTextBoundaryFinder>

namespace {

// Only the start of a text decides: enough to tell the language of a
// selection without walking a whole document.
constexpr int kCharactersLooked = 400;

struct ScriptRange
{
    char16_t first;
    char16_t last;
    const char *code;
};

// In the order they are tried. Every range lies in the Basic Multilingual
// Plane below the surrogates, so a UTF-16 unit inside a range is always that
// very code point; a surrogate half never matches.
constexpr ScriptRange kScripts[] = {
    {0x3040, 0x30FF, "ja"}, // Hiragana and Katakana
    {0xAC00, 0xD7AF, "ko"}, // Hangul syllables
    {0x4E00, 0x9FFF, "zh"}, // CJK unified ideographs
    {0x0600, 0x06FF, "ar"}, // Arabic
    {0x0400, 0x04FF, "ru"}, // Cyrillic
    {0x0900, 0x097F, "hi"}, // Devanagari
    {0x0590, 0x05FF, "he"}, // Hebrew
    {0x0E00, 0x0E7F, "th"}, // Thai
};

// The first `count` grapheme clusters of `text`.
//
// The boundary finder reads its whole text up front, and a selection to be
// spoken may be a whole document, so it is given a window from the start
// that grows only while the clusters have not all been found. A boundary
// depends only on the characters before it and the one after it, so every
// boundary short of the window's end is the boundary of the whole text.
QStringView leadingCharacters(QStringView text, int count)
{
    for (qsizetype window = 4096;; window *= 2) {
        const QStringView part = text.first(qMin(window, text.size()));
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part.data(), part.size());
        qsizetype end = 0;
        int found = 0;
        while (found < count) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0)
                break;
            end = next;
            ++found;
        }
        const bool wholeText = part.size() == text.size();
        if (wholeText || (found == count && end < part.size()))
            return text.first(end);
    }
}

bool contains(QStringView text, const ScriptRange &range)
{
    for (const QChar c : text) {
        if (c.unicode() >= range.first && c.unicode() <= range.last)
            return true;
    }
    return false;
}

} // namespace

QString guessLanguageByScript(QStringView text)
{
    const QStringView head = leadingCharacters(text, kCharactersLooked);
    for (const ScriptRange &range : kScripts) {
        if (contains(head, range))
            return QString::fromLatin1(range.code);
    }
    return QStringLiteral("en");
}

const QHash<QString, QString> &speechLocaleTable()
{
    static const QHash<QString, QString> table = [] {
        static const char *const pairs[][2] = {
            {"en", "en-US"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "zh-CN"}, {"ar", "ar-SA"},
            {"ru", "ru-RU"}, {"hi", "hi-IN"}, {"he", "he-IL"}, {"th", "th-TH"}, {"de", "de-DE"},
            {"fr", "fr-FR"}, {"es", "es-ES"}, {"it", "it-IT"}, {"pt", "pt-BR"}, {"nl", "nl-NL"},
            {"sv", "sv-SE"}, {"da", "da-DK"}, {"no", "nb-NO"}, {"nb", "nb-NO"}, {"fi", "fi-FI"},
            {"pl", "pl-PL"}, {"tr", "tr-TR"}, {"el", "el-GR"}, {"ms", "ms-MY"}, {"id", "id-ID"},
            {"uk", "uk-UA"}, {"cs", "cs-CZ"}, {"sk", "sk-SK"}, {"ro", "ro-RO"}, {"hu", "hu-HU"},
            {"bg", "bg-BG"}, {"hr", "hr-HR"}, {"ca", "ca-ES"}, {"vi", "vi-VN"}, {"ta", "ta-IN"},
        };
        QHash<QString, QString> h;
        for (const auto &p : pairs)
            h.insert(QString::fromLatin1(p[0]), QString::fromLatin1(p[1]));
        return h;
    }();
    return table;
}

QString speechLocaleFor(const QString &tag)
{
    qsizetype start = 0, end = tag.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(tag.at(start)))
        ++start;
    while (end > start && blank(tag.at(end - 1)))
        --end;
    const QString trimmed = tag.mid(start, end - start);
    if (trimmed.contains(QLatin1Char('-')) && trimmed.size() > 3)
        return trimmed;
    return speechLocaleTable().value(trimmed.toLower(), QStringLiteral("en-US"));
}
