#include "OruMac/Context/DocumentReader.h"
#include "OruMac/Platform/Graphemes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace DocumentText {
namespace {

// Only the head of a large file is decoded: enough for any question, and a
// huge log file costs no more than a small one.
constexpr qsizetype kHeadBytes = 4'194'304;
// HTML is decoded after tag removal only up to this many characters.
constexpr qsizetype kHtmlChars = 120'000;

// Binary document formats whose readers are not here yet.
bool isUnreadableFormat(const QString &extension)
{
    static const QSet<QString> binary = {
        QStringLiteral("pdf"),  QStringLiteral("rtf"),  QStringLiteral("docx"), QStringLiteral("xlsx"),
        QStringLiteral("pptx"), QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp"),
        QStringLiteral("doc"),  QStringLiteral("xls"),  QStringLiteral("ppt"),  QStringLiteral("pages"),
        QStringLiteral("numbers"), QStringLiteral("key"),
    };
    return binary.contains(extension);
}

bool isHtml(const QString &extension)
{
    return extension == QLatin1String("html") || extension == QLatin1String("htm")
        || extension == QLatin1String("xhtml");
}

// Signatures of binary documents that carry a text-like extension or none.
bool startsLikeBinaryDocument(const QByteArray &bytes)
{
    return bytes.startsWith("%PDF") || bytes.startsWith("PK") || bytes.startsWith("{\\rtf");
}


std::optional<QString> decodeWith(QStringConverter::Encoding encoding, const QByteArray &bytes)
{
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString tidied(QString text)
{
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text.trimmed();
}

struct Plain
{
    QString text;
    qint64 totalChars = 0;
};

// The readable text of a file's bytes in the first encoding that gives it.
std::optional<Plain> readPlainText(const QByteArray &bytes)
{
    const QByteArray head = bytes.left(kHeadBytes);
    const bool large = bytes.size() > kHeadBytes;
    QList<QStringConverter::Encoding> encodings{QStringConverter::Utf8};
    if (head.startsWith("\xFF\xFE"))
        encodings.append(QStringConverter::Utf16LE);
    else if (head.startsWith("\xFE\xFF"))
        encodings.append(QStringConverter::Utf16BE);
    encodings.append(QStringConverter::Latin1);

    for (const QStringConverter::Encoding encoding : encodings) {
        std::optional<QString> decoded = decodeWith(encoding, head);
        // A head cut inside a multi-byte character still is UTF-8.
        for (int dropped = 1; !decoded && large && encoding == QStringConverter::Utf8 && dropped <= 3; ++dropped)
            decoded = decodeWith(encoding, head.left(head.size() - dropped));
        if (!decoded)
            continue;
        const QString text = tidied(*decoded);
        if (!looksLikeText(text))
            continue;
        qint64 total = Graphemes::count(text);
        if (large)
            total *= bytes.size() / kHeadBytes;
        return Plain{text, total};
    }
    return std::nullopt;
}

QString decodeEntities(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]+|#[xX][0-9A-Fa-f]+|amp|lt|gt|quot|apos|nbsp);"));
    QString out;
    out.reserve(text.size());
    qsizetype last = 0;
    auto it = reference.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(last, match.capturedStart() - last);
        last = match.capturedEnd();
        const QString name = match.captured(1);
        if (name == QLatin1String("amp"))
            out += QLatin1Char('&');
        else if (name == QLatin1String("lt"))
            out += QLatin1Char('<');
        else if (name == QLatin1String("gt"))
            out += QLatin1Char('>');
        else if (name == QLatin1String("quot"))
            out += QLatin1Char('"');
        else if (name == QLatin1String("apos"))
            out += QLatin1Char('\'');
        else if (name == QLatin1String("nbsp"))
            out += QLatin1Char(' ');
        else {
            bool ok = false;
            const bool hex = name.size() > 1 && (name.at(1) == QLatin1Char('x') || name.at(1) == QLatin1Char('X'));
            const qulonglong value = hex ? name.mid(2).toULongLong(&ok, 16) : name.mid(1).toULongLong(&ok, 10);
            // Surrogates and values beyond Unicode name no character: they go.
            if (ok && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF)) {
                const char32_t scalar = char32_t(value);
                out += QString::fromUcs4(&scalar, 1);
            }
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

bool looksLikeText(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QString head = Graphemes::prefix(text, 4096);
    qsizetype all = 0;
    qsizetype bad = 0;
    for (const char32_t scalar : head.toUcs4()) {
        ++all;
        if ((scalar < 0x20 && scalar != 0x09 && scalar != 0x0A && scalar != 0x0D) || scalar == 0xFFFD)
            ++bad;
    }
    return bad * 50 < all;
}

QString htmlVisibleText(const QString &markup)
{
    using RE = QRegularExpression;
    QString text = markup;
    for (const char *name : {"script", "style", "head", "noscript", "svg"}) {
        const RE element(QStringLiteral("<%1\\b.*?</%1>").arg(QLatin1String(name)),
                         RE::CaseInsensitiveOption | RE::DotMatchesEverythingOption);
        text.replace(element, QStringLiteral(" "));
    }
    static const RE comment(QStringLiteral("<!--.*?-->"), RE::DotMatchesEverythingOption);
    static const RE breaks(QStringLiteral("<(?:br|hr)\\b[^>]*>|</(?:p|div|li|tr|h[1-6]|table|ul|ol|blockquote|pre|"
                                          "section|article)>"),
                           RE::CaseInsensitiveOption);
    static const RE tag(QStringLiteral("<[^>]+>"), RE::DotMatchesEverythingOption);
    static const RE blanks(QStringLiteral("[ \\t]{2,}"));
    static const RE lineEdges(QStringLiteral(" ?\\n ?"));
    static const RE blankLines(QStringLiteral("\\n{3,}"));
    text.replace(comment, QStringLiteral(" "));
    text.replace(breaks, QStringLiteral("\n"));
    text.replace(tag, QStringLiteral(" "));
    text = decodeEntities(Graphemes::prefix(text, kHtmlChars));
    text.replace(blanks, QStringLiteral(" "));
    text.replace(lineEdges, QStringLiteral("\n"));
    text.replace(blankLines, QStringLiteral("\n\n"));
    return text.trimmed();
}

ReadResult read(const QString &path, qint64 maxChars)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    auto failure = [&](const char *hint) { return ReadResult(Failure{name, QString::fromUtf8(hint), false}); };

    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return failure(kEmptyOrUnopened);
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return failure(kEmptyOrUnopened);

    const QString extension = info.suffix().toLower();
    if (isUnreadableFormat(extension) || (!isHtml(extension) && startsLikeBinaryDocument(bytes)))
        return failure(kUnsupportedFormat);

    const std::optional<Plain> plain = readPlainText(bytes);
    QString text;
    qint64 total = 0;
    if (isHtml(extension)) {
        if (!plain)
            return failure(kPageNotText);
        // Markup counted before the cut: the visible text is at least a third
        // of it, and never more than all of it.
        static const QRegularExpression tag(QStringLiteral("<[^>]+>"), QRegularExpression::DotMatchesEverythingOption);
        QString stripped = plain->text;
        stripped.replace(tag, QStringLiteral(" "));
        text = htmlVisibleText(plain->text);
        if (text.isEmpty())
            return failure(kPageNotText);
        const qint64 strippedCount = Graphemes::count(stripped);
        total = std::min(strippedCount, std::max<qint64>(Graphemes::count(text), strippedCount / 3));
    } else {
        if (!plain || plain->text.isEmpty())
            return failure(kNoReadableText);
        text = plain->text;
        total = plain->totalChars;
    }

    Doc doc;
    doc.id = QUuid::createUuid();
    doc.name = name;
    doc.body = Graphemes::prefix(text, maxChars);
    doc.originalChars = total;
    doc.byteSize = bytes.size();
    return doc;
}

} // namespace DocumentText
