#include "oru/Platform/SearchWords.h"

#include "oru/Platform/Log.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>

namespace SearchWords {

namespace {

const QLoggingCategory &searchLog()
{
    return ORU_LOG_APP("search.words");
}

} // namespace

// No character below U+0300 decomposes to something else, and none composes
// with a neighbour that is also below U+0300. Most text takes this path and
// is never copied.
bool surelyComposed(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x300; });
}

// "İ" becomes "i" with a combining dot, and a capital sigma that ends a word
// becomes a final sigma, so capitalised Greek matches the way it is typed.
QString lowerCased(QStringView text)
{
    // Plain ASCII, the bulk of most texts, lower-cases the same under every
    // mapping; ICU is needed only for the rest.
    if (std::all_of(text.begin(), text.end(), [](QChar unit) { return unit.unicode() < 0x80; })) {
        QString result(text.size(), Qt::Uninitialized);
        QChar *out = result.data();
        for (QChar unit : text) {
            const char16_t c = unit.unicode();
            *out++ = QChar(c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c);
        }
        return result;
    }
    const auto *source = reinterpret_cast<const UChar *>(text.utf16());
    const auto length = static_cast<int32_t>(text.size());
    QString result(text.size(), Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t needed = u_strToLower(reinterpret_cast<UChar *>(result.data()),
                                            static_cast<int32_t>(result.size()), source, length, "", &status);
        if (U_SUCCESS(status)) {
            result.truncate(needed);
            return result;
        }
        if (status != U_BUFFER_OVERFLOW_ERROR) {
            qCWarning(searchLog()) << "lower-casing failed with ICU status" << status
                                   << "; using the simple mapping instead";
            break;
        }
        // Some letters lower-case to more units than they take ("İ").
        result.resize(needed);
    }
    return text.toString().toLower();
}

bool isWordScalar(UChar32 scalar)
{
    if (scalar < 0x80)
        return (scalar >= 'a' && scalar <= 'z') || (scalar >= 'A' && scalar <= 'Z') || (scalar >= '0' && scalar <= '9');
    return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

QStringView walkable(QStringView text)
{
    // ICU counts in 32 bits; no note or message comes near that, but a text
    // that does is searched up to there rather than overrunning the count.
    if (text.size() > std::numeric_limits<int32_t>::max()) {
        qCWarning(searchLog()) << "a text of" << text.size() << "units is searched only up to its first"
                               << std::numeric_limits<int32_t>::max();
        return text.first(std::numeric_limits<int32_t>::max());
    }
    return text;
}

QStringList words(QStringView text)
{
    QStringList result;
    forEachWord(text, [&](const QString &word) { result.append(QString(word.constData(), word.size())); });
    return result;
}

} // namespace SearchWords
