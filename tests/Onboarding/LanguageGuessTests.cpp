// The language a text is read aloud in, and the locale a speech engine is
// given for it.
#include "oru/Onboarding/LanguageGuess.h"

#include <QChar>
#include <QSet>
#include <QString>
#include <gtest/gtest.h>

namespace LanguageGuessTests {

namespace {

QString repeated(const QString &piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

QString codePoint(char32_t c)
{
    return QString::fromUcs4(&c, 1);
}

TEST(GuessLanguageByScript, WordsOfEachScript)
{
    const struct { const char *text, *code; } rows[] = {
        {"", "en"},
        {"   \t\n", "en"},
        {"こんにちは", "ja"},                   // hiragana
        {"カタカナ", "ja"},                     // katakana
        {"東京タワー", "ja"},                   // kanji with katakana
        {"今日は良い天気ですね", "ja"},         // kanji with hiragana
        {"中文", "zh"},                         // two ideographs only
        {"你好，世界", "zh"},
        {"안녕하세요", "ko"},
        {"Привет", "ru"},
        {"Привіт, як справи?", "ru"},           // Ukrainian is Cyrillic too
        {"Здравей", "ru"},                      // and Bulgarian
        {"مرحبا بالعالم", "ar"},
        {"سلام دنیا", "ar"},                    // Persian is written in the Arabic block
        {"नमस्ते दुनिया", "hi"},
        {"שלום עולם", "he"},
        {"สวัสดีครับ", "th"},
        {"Hello, world", "en"},
        {"Ça va très bien, merci", "en"},
        {"Grüße aus Köln", "en"},
        {"Tiếng Việt có dấu", "en"},
        {"Zażółć gęślą jaźń", "en"},
        {"Καλημέρα κόσμε", "en"},               // Greek has no row
        {"Բարեւ", "en"},                        // Armenian
        {"გამარჯობა", "en"},                    // Georgian
        {"வணக்கம்", "en"},                      // Tamil
        {"নমস্কার", "en"},                      // Bengali
        {"ሰላም", "en"},                         // Ethiopic
    };
    for (const auto &r : rows)
        EXPECT_EQ(guessLanguageByScript(QString::fromUtf8(r.text)), QString::fromLatin1(r.code)) << r.text;
}

TEST(GuessLanguageByScript, LeadingPunctuationDigitsAndEmojiDoNotDecide)
{
    const struct { const char *text, *code; } rows[] = {
        {"123, «Привет»!", "ru"},
        {"👋🏽 こんにちは", "ja"},
        {"… — 안녕", "ko"},
        {"(2024) \"שלום\"", "he"},
        {"👨‍👩‍👧 🇯🇵 ١٢٣ مرحبا", "ar"},
        {"#1: 你好", "zh"},
        {"!!! ??? 42 🎉", "en"},
        {"https://example.com/путь", "ru"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(guessLanguageByScript(QString::fromUtf8(r.text)), QString::fromLatin1(r.code)) << r.text;
}

// The scripts are tried in a fixed order over the whole start of the text,
// so a script tried earlier wins even when it comes later in the text.
TEST(GuessLanguageByScript, EarlierRowWinsWhereverItAppears)
{
    const struct { const char *text, *code; } rows[] = {
        {"Привет こんにちは", "ja"},  // kana before Cyrillic
        {"中文 한국어", "ko"},        // Hangul before ideographs
        {"漢字 and かな", "ja"},
        {"Hello 中文 Привет", "zh"},  // ideographs before Cyrillic
        {"שלום مرحبا", "ar"},         // Arabic before Hebrew
        {"नमस्ते Привет", "ru"},       // Cyrillic before Devanagari
        {"สวัสดี नमस्ते", "hi"},        // Devanagari before Thai
        {"สวัสดี שלום", "he"},        // Hebrew before Thai
    };
    for (const auto &r : rows)
        EXPECT_EQ(guessLanguageByScript(QString::fromUtf8(r.text)), QString::fromLatin1(r.code)) << r.text;
}

// Every code point of each script's range reads as that script's language
// on its own, and the code points on either side of a range do not.
TEST(GuessLanguageByScript, EveryCodePointOfEachRangeAndTheNeighbours)
{
    const struct { char32_t first, last; const char *code; } ranges[] = {
        {0x3040, 0x30FF, "ja"}, {0xAC00, 0xD7AF, "ko"}, {0x4E00, 0x9FFF, "zh"}, {0x0600, 0x06FF, "ar"},
        {0x0400, 0x04FF, "ru"}, {0x0900, 0x097F, "hi"}, {0x0590, 0x05FF, "he"}, {0x0E00, 0x0E7F, "th"},
    };
    for (const auto &r : ranges) {
        const QString code = QString::fromLatin1(r.code);
        int wrong = 0;
        for (char32_t c = r.first; c <= r.last; ++c) {
            if (guessLanguageByScript(codePoint(c)) != code && ++wrong < 5)
                ADD_FAILURE() << std::hex << "U+" << unsigned(c) << " is not " << r.code;
        }
        EXPECT_EQ(wrong, 0) << r.code;
    }
    // Just outside each range (where no other range begins): Hiragana and
    // Katakana's neighbours, Hangul jamo (not syllables), the ideograph
    // extension A block and the compatibility ideographs, the blocks around
    // Arabic, Cyrillic, Devanagari, Hebrew and Thai, and a supplementary
    // ideograph.
    const char32_t outside[] = {0x303F, 0x3100, 0x3131, 0x1100, 0xABFF, 0xD7B0, 0x3400, 0x4DFF, 0xA000, 0xF900,
                                0x0700, 0x0750, 0x03FF, 0x0500, 0x08FF, 0x0980, 0x058F, 0x0DFF, 0x0E80, 0xFF71,
                                0x20000};
    for (char32_t c : outside)
        EXPECT_EQ(guessLanguageByScript(codePoint(c)), QStringLiteral("en")) << std::hex << "U+" << unsigned(c);
}

// Letters of scripts that have no row never read as another language,
// whichever block of the plane they sit in.
TEST(GuessLanguageByScript, LettersOfOtherScriptsReadAsEnglish)
{
    const QSet<QChar::Script> others = {
        QChar::Script_Latin,    QChar::Script_Greek,   QChar::Script_Armenian, QChar::Script_Georgian,
        QChar::Script_Ethiopic, QChar::Script_Tamil,   QChar::Script_Bengali,  QChar::Script_Syriac,
        QChar::Script_Lao,      QChar::Script_Tibetan, QChar::Script_Cherokee, QChar::Script_Mongolian,
        QChar::Script_Gujarati, QChar::Script_Thaana,  QChar::Script_Khmer,    QChar::Script_Sinhala,
    };
    int checked = 0;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        if (!others.contains(QChar::script(c)))
            continue;
        ++checked;
        EXPECT_EQ(guessLanguageByScript(codePoint(c)), QStringLiteral("en")) << std::hex << "U+" << unsigned(c);
    }
    EXPECT_GT(checked, 1000); // the scripts above are really there
}

// Only the first 400 user-perceived characters count, however many UTF-16
// units each of them takes.
TEST(GuessLanguageByScript, LooksAtTheFirstFourHundredCharacters)
{
    const struct { const char *name; QString piece; } fillers[] = {
        {"latin letter", QStringLiteral("a")},
        {"letter with combining accent", QStringLiteral("e\u0301")},
        {"family emoji", QString::fromUtf8("👨‍👩‍👧")},
        {"flag", QString::fromUtf8("🇯🇵")},
        {"line break pair", QStringLiteral("\r\n")},
        {"emoji with skin tone", QString::fromUtf8("👋🏽")},
    };
    for (const auto &f : fillers) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(guessLanguageByScript(repeated(f.piece, 400) + QString::fromUtf8("日本語です")), QStringLiteral("en"));
        EXPECT_EQ(guessLanguageByScript(repeated(f.piece, 399) + QString::fromUtf8("です")), QStringLiteral("ja"));
        EXPECT_EQ(guessLanguageByScript(repeated(f.piece, 400) + QString::fromUtf8("Привет")), QStringLiteral("en"));
        EXPECT_EQ(guessLanguageByScript(repeated(f.piece, 399) + QString::fromUtf8("Привет")), QStringLiteral("ru"));
    }
    // A script tried later inside the window still loses to one tried
    // earlier, but not to one beyond the window.
    const QString russian = QString::fromUtf8("Привет"); // six characters
    EXPECT_EQ(guessLanguageByScript(russian + repeated(QStringLiteral("a"), 393) + QString::fromUtf8("こ")),
              QStringLiteral("ja"));
    EXPECT_EQ(guessLanguageByScript(russian + repeated(QStringLiteral("a"), 394) + QString::fromUtf8("こ")),
              QStringLiteral("ru"));
}

// Characters built of many marks, and texts far longer than the start that
// counts, are measured the same way.
TEST(GuessLanguageByScript, LongCharactersAndLongTexts)
{
    const QString heavy = QStringLiteral("a") + repeated(QStringLiteral("\u0301"), 20); // one character, 21 units
    const QString kana = QString::fromUtf8("です");
    const QString russian = QString::fromUtf8("Привет");
    const struct { const char *name; QString text; const char *code; } rows[] = {
        {"399 heavy characters, then kana", repeated(heavy, 399) + kana, "ja"},
        {"400 heavy characters, then kana", repeated(heavy, 400) + kana, "en"},
        {"one character of thousands of marks, then kana", repeated(heavy, 1) + repeated(QStringLiteral("\u0301"), 9000) + kana, "ja"},
        {"a kana mark deep inside the 400th character",
         repeated(QStringLiteral("a"), 399) + QStringLiteral("b") + repeated(QStringLiteral("\u0301"), 5000)
             + QStringLiteral("\u3099"),
         "ja"},
        {"a long Latin text, then kana", repeated(QStringLiteral("word "), 200000) + kana, "en"},
        {"kana, then a long Latin text", kana + repeated(QStringLiteral("word "), 200000), "ja"},
        {"Cyrillic, a long text, then kana", russian + repeated(QStringLiteral("x"), 100000) + kana, "ru"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(guessLanguageByScript(r.text), QString::fromLatin1(r.code)) << r.name;
}

// A mark that belongs to a script's range counts even when it is joined to
// a character of another script.
TEST(GuessLanguageByScript, MarksInsideACharacterCount)
{
    EXPECT_EQ(guessLanguageByScript(QStringLiteral("a\u3099")), QStringLiteral("ja")); // kana voiced mark
    EXPECT_EQ(guessLanguageByScript(QStringLiteral("a\u05B7")), QStringLiteral("he")); // Hebrew point
    EXPECT_EQ(guessLanguageByScript(QStringLiteral("a\u0301")), QStringLiteral("en"));
}

// Text cut in the middle of a pair of surrogates, or holding stray halves
// and control characters, is read without fault.
TEST(GuessLanguageByScript, BrokenTextIsReadWithoutFault)
{
    const struct { QString text; const char *code; } rows[] = {
        {QString(QChar(0xD800)) + QString::fromUtf8("Привет"), "ru"},
        {QString::fromUtf8("こんにちは") + QChar(0xDC00), "ja"},
        {QString(QChar(0xDBFF)) + QChar(0xDBFF) + QChar(0xDFFF), "en"},
        {QString(QChar(0)) + QString::fromUtf8("שלום"), "he"},
        {QString(QChar(0xFFFF)) + QChar(0xFEFF), "en"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(guessLanguageByScript(r.text), QString::fromLatin1(r.code)) << r.code;
}

TEST(SpeechLocaleTable, HoldsTheThirtyFiveCodes)
{
    const auto &t = speechLocaleTable();
    EXPECT_EQ(t.size(), 35);
    EXPECT_EQ(QSet<QString>(t.begin(), t.end()).size(), 34); // "no" and "nb" share "nb-NO"
    const struct { const char *code, *tag; } rows[] = {
        {"en", "en-US"}, {"ja", "ja-JP"}, {"ko", "ko-KR"}, {"zh", "zh-CN"}, {"ar", "ar-SA"}, {"ru", "ru-RU"},
        {"hi", "hi-IN"}, {"he", "he-IL"}, {"th", "th-TH"}, {"de", "de-DE"}, {"fr", "fr-FR"}, {"es", "es-ES"},
        {"it", "it-IT"}, {"pt", "pt-BR"}, {"nl", "nl-NL"}, {"sv", "sv-SE"}, {"da", "da-DK"}, {"no", "nb-NO"},
        {"nb", "nb-NO"}, {"fi", "fi-FI"}, {"pl", "pl-PL"}, {"tr", "tr-TR"}, {"el", "el-GR"}, {"ms", "ms-MY"},
        {"id", "id-ID"}, {"uk", "uk-UA"}, {"cs", "cs-CZ"}, {"sk", "sk-SK"}, {"ro", "ro-RO"}, {"hu", "hu-HU"},
        {"bg", "bg-BG"}, {"hr", "hr-HR"}, {"ca", "ca-ES"}, {"vi", "vi-VN"}, {"ta", "ta-IN"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(t.value(QString::fromLatin1(r.code)), QString::fromLatin1(r.tag)) << r.code;
}

TEST(SpeechLocaleFor, LooksUpTrimsAndPassesTags)
{
    const struct { const char *in, *out; } rows[] = {
        {"EN", "en-US"},      {"\tja ", "ja-JP"},  {"no", "nb-NO"},   {"pt", "pt-BR"},
        {"pt-PT", "pt-PT"},   {"NB-NO", "NB-NO"},  {"es_MX", "en-US"}, {"x-y", "en-US"},
        {"", "en-US"},        {"de\n", "en-US"},   {" zh-Hans ", "zh-Hans"}, {"ca", "ca-ES"},
        {"  \t  ", "en-US"},  {"ar", "ar-SA"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(speechLocaleFor(QString::fromUtf8(r.in)), QString::fromLatin1(r.out)) << '"' << r.in << '"';
}

TEST(SpeechLocaleFor, TagsWithAHyphenPassOnlyWhenLongerThanThree)
{
    const struct { const char *in, *out; } rows[] = {
        {"a-bc", "a-bc"},       {"en-", "en-US"},     {"-en", "en-US"},  {"EN-us", "EN-us"},
        {"\t de-AT \t", "de-AT"}, {"\nde", "en-US"},  {"pt_BR", "en-US"}, {"english", "en-US"},
        {"Ja", "ja-JP"},        {"\u00A0ja", "en-US"}, // only spaces and tabs are trimmed
    };
    for (const auto &r : rows)
        EXPECT_EQ(speechLocaleFor(QString::fromUtf8(r.in)), QString::fromUtf8(r.out)) << '"' << r.in << '"';
}

// Every language the guess can give has a voice locale of its own.
TEST(SpeechLocaleFor, EveryGuessedLanguageHasItsLocale)
{
    const char *const samples[] = {"", "こんにちは", "안녕", "中文", "مرحبا", "Привет", "नमस्ते", "שלום", "สวัสดี"};
    for (const char *sample : samples) {
        const QString code = guessLanguageByScript(QString::fromUtf8(sample));
        EXPECT_TRUE(speechLocaleTable().contains(code)) << sample;
        EXPECT_TRUE(speechLocaleFor(code).startsWith(code + QLatin1Char('-'))) << sample;
    }
}

} // namespace

}  // namespace LanguageGuessTests
