#pragma once
// The one way text is cut into search words, shared by the notes search and
// the chat index (whose stored tokens and recall queries must cut text the
// same way, or a word stored one way is never found the other).
//
// A word is a maximal run of letters (Lu Ll Lt Lm Lo) and numbers (Nd Nl No)
// of the text lower-cased with the full, locale-independent Unicode mapping.
// Anything else ends a word, combining marks included, so a decomposed
// "café" gives "cafe". Each word is handed out in NFC.
//
// Pure functions; any thread; never throw.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <unicode/utf16.h>

#include <cstdint>

namespace SearchWords {

// Text made only of units below U+0300 is already in NFC.
bool surelyComposed(QStringView text);

// The full, locale-independent lower-case mapping (the root locale).
QString lowerCased(QStringView text);

bool isWordScalar(UChar32 scalar);

// The part of `text` that ICU's 32-bit counts can walk (all of it in
// practice); logs when a text had to be cut.
QStringView walkable(QStringView text);

// Hands every word of `text` to `take`, in order. The word passed borrows
// the walker's buffer and lives only for the call (copy it to keep it): the
// walk itself allocates nothing per word or scalar unless a word needs
// composing.
template <typename Take>
void forEachWord(QStringView text, Take &&take)
{
    if (text.isEmpty())
        return;
    text = walkable(text);
    const QString lower = lowerCased(text);
    const auto *units = reinterpret_cast<const UChar *>(lower.utf16());
    const auto length = static_cast<int32_t>(lower.size());
    int32_t wordStart = -1;
    const auto close = [&](int32_t end) {
        if (wordStart < 0)
            return;
        const QStringView word = QStringView(lower).mid(wordStart, end - wordStart);
        wordStart = -1;
        if (surelyComposed(word))
            take(QString::fromRawData(word.data(), word.size()));
        else
            take(word.toString().normalized(QString::NormalizationForm_C));
    };
    for (int32_t at = 0; at < length;) {
        const int32_t scalarStart = at;
        UChar32 scalar = 0;
        U16_NEXT(units, at, length, scalar);
        if (isWordScalar(scalar)) {
            if (wordStart < 0)
                wordStart = scalarStart;
        } else {
            close(scalarStart);
        }
    }
    close(length);
}

// The words of a text, in order and with repeats.
QStringList words(QStringView text);

} // namespace SearchWords
