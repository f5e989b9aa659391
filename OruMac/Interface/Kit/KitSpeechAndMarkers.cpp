/*
 * Picks a voice locale for a language tag and detects a marker split over the join of two texts.
 * The two halves share no state. The locale side trims the tag and falls back on a fixed table;
 * the marker side does its work on bytes, and the text overload only converts and delegates.
 */
#include "OruMac/Interface/Kit/KitSpeechAndMarkers.h"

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
    // Both indices close in on the text, and end stops at start, so an all-blank tag becomes empty
    // and ends up as "en-US".
    qsizetype start = 0, end = tag.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(tag.at(start)))
        ++start;
    while (end > start && blank(tag.at(end - 1)))
        --end;
    const QString trimmed = tag.mid(start, end - start);
    // "zh-Hant" passes through as it is, while "a-b", with only 3 characters, goes on to the
    // table.
    if (trimmed.contains(QLatin1Char('-')) && trimmed.size() > 3)
        return trimmed;
    return speechLocaleTable().value(trimmed.toLower(), QStringLiteral("en-US"));
}

bool markerSpansSeam(QByteArrayView marker, QByteArrayView before, QByteArrayView after)
{
    const qsizetype n = marker.size();
    if (n <= 1)
        return false;
    // k is the length of the head. For the marker "abc" with "xa" before and "bcd" after, k = 1
    // matches "a" and "bc".
    for (qsizetype k = 1; k <= n - 1; ++k) {
        const QByteArrayView head = marker.first(k);
        const QByteArrayView tail = marker.sliced(k);
        // The size checks come first because last() and first() must not be asked for more than
        // the view holds.
        if (before.size() >= k && before.last(k) == head && after.size() >= tail.size()
            && after.first(tail.size()) == tail)
            return true;
    }
    return false;
}

bool markerSpansSeam(QStringView marker, QStringView before, QStringView after)
{
    const QByteArray m = marker.toUtf8();
    // Only the last / first n bytes can take part; convert just enough text.
    const qsizetype n = m.size();
    // Each UTF-16 unit yields at least one byte, so n units are enough for a head or tail of at
    // most n - 1 bytes, even if a surrogate pair is cut at the far edge.
    const QByteArray b = before.right(n).toUtf8();
    const QByteArray a = after.left(n).toUtf8();
    return markerSpansSeam(QByteArrayView(m), QByteArrayView(b), QByteArrayView(a));
}
