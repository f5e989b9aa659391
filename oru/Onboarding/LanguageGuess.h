#pragma once
// Language of a text for reading it aloud, and the locale a speech engine
// wants for a language.
//
// Both are pure functions of their argument (the locale table is built once,
// safely from any thread, and only read afterwards) and never fail: anything
// they cannot place gives "en" and "en-US".
#include <QHash>
#include <QString>
#include <QStringView>

// Guesses a two-letter language code from the writing system found among the
// first 400 user-perceived characters (grapheme clusters) of `text`. The
// scripts are tried in a fixed order, each over the whole of that prefix:
// kana "ja", Hangul syllables "ko", CJK unified ideographs "zh", Arabic "ar",
// Cyrillic "ru", Devanagari "hi", Hebrew "he", Thai "th"; the first one
// present wins, so Japanese that mixes kanji and kana reads as "ja" and
// ideographs alone as "zh". Any other text, Latin script included, is "en".
QString guessLanguageByScript(QStringView text);

// 35 lower-case two-letter codes -> BCP 47 tags ("en" -> "en-US", "no" and
// "nb" -> "nb-NO", ...). Built once, read-only, safe from any thread.
const QHash<QString, QString> &speechLocaleTable();

// Trims spaces and tabs (not line breaks) from both ends; a trimmed tag that
// contains "-" and is longer than 3 characters comes back unchanged (same
// letter case, no lookup); anything else is lower-cased and looked up, and a
// miss gives "en-US".
QString speechLocaleFor(const QString &tag);
