#include "OruMac/Context/DocumentReader.h"
#include "OruMac/Context/OfficeText.h"
#include "OruMac/Context/PdfReader.h"
#include "OruMac/Context/RtfReader.h"
#include "OruMac/Platform/Graphemes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSet>
#include <QUuid>

namespace DocumentText {
namespace {

// Only the head of a large file is decoded: enough for any question, and a
// huge log file costs no more than a small one.
constexpr qsizetype kHeadBytes = 4'194'304;
// HTML is decoded after tag removal only up to this many characters.
constexpr qsizetype kHtmlChars = 120'000;

bool isHtml(const QString &extension)
{
    return extension == QLatin1String("html") || extension == QLatin1String("htm")
        || extension == QLatin1String("xhtml");
}

bool isPackage(const QString &extension)
{
    static const QSet<QString> packages = {
        QStringLiteral("docx"), QStringLiteral("xlsx"), QStringLiteral("pptx"),
        QStringLiteral("odt"),  QStringLiteral("ods"),  QStringLiteral("odp"),
    };
    return packages.contains(extension);
}

bool isLegacyOffice(const QString &extension)
{
    return extension == QLatin1String("doc") || extension == QLatin1String("xls") || extension == QLatin1String("ppt");
}

bool isIWork(const QString &extension)
{
    return extension == QLatin1String("pages") || extension == QLatin1String("numbers")
        || extension == QLatin1String("key");
}

// Office and OpenDocument packages are read by what they hold, whatever
// their extension says.
std::optional<Parsed> readPackage(const QByteArray &bytes, const QString &)
{
    return DocumentText::readPackage(bytes);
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

// The readable text of a file's bytes in the first encoding that gives it;
// for a file larger than the head, the count is scaled by how many heads fit.
std::optional<Parsed> readPlainText(const QByteArray &bytes)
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
        Parsed parsed;
        parsed.text = text;
        parsed.totalChars = total;
        return parsed;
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

struct Visible
{
    QString text;
    qint64 strippedChars = 0; // characters once the tags are gone, before the cut
};

Visible visibleText(const QString &markup)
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
    const qint64 stripped = Graphemes::count(text);
    text = decodeEntities(Graphemes::prefix(text, kHtmlChars));
    text.replace(blanks, QStringLiteral(" "));
    text.replace(lineEdges, QStringLiteral("\n"));
    text.replace(blankLines, QStringLiteral("\n\n"));
    return Visible{text.trimmed(), stripped};
}

std::optional<Parsed> readHtml(const QByteArray &bytes)
{
    const std::optional<Parsed> plain = readPlainText(bytes);
    if (!plain)
        return std::nullopt;
    const Visible visible = visibleText(plain->text);
    if (visible.text.isEmpty())
        return std::nullopt;
    // Only the head of a long page is kept: its visible text is taken to be
    // at least a third of the stripped markup, and never more than all of it.
    Parsed parsed;
    parsed.text = visible.text;
    parsed.totalChars = std::min(visible.strippedChars,
                                 std::max<qint64>(Graphemes::count(visible.text), visible.strippedChars / 3));
    return parsed;
}

std::optional<Parsed> readRtfDocument(const QByteArray &bytes)
{
    std::optional<QString> text = readRtf(bytes);
    if (!text)
        return std::nullopt;
    Parsed parsed;
    parsed.totalChars = Graphemes::count(*text);
    parsed.text = std::move(*text);
    return parsed;
}

// The pages within a budget of characters: each page is cut to what is left
// of it, trimmed, and kept when something remains; the separators between
// pages in the body are not counted.
QList<Page> pagesWithin(const QList<Page> &pages, qint64 maxChars)
{
    QList<Page> kept;
    qint64 budget = maxChars;
    for (const Page &page : pages) {
        if (budget <= 0)
            break;
        const QString text = Graphemes::prefix(page.text, qsizetype(std::min<qint64>(budget, std::numeric_limits<qsizetype>::max()))).trimmed();
        budget -= Graphemes::count(text);
        if (!text.isEmpty())
            kept.append(Page{page.number, text});
    }
    return kept;
}

} // namespace

QString legacyOfficeHint(const QString &extension)
{
    return QStringLiteral("legacy binary Office files aren\u2019t readable on-device. Save as .") + extension
        + QStringLiteral("x or PDF");
}

Parse parse(const QByteArray &bytes, const QString &extension)
{
    const QString scanned = QString::fromUtf8(kScannedPdf);
    const QString unsupported = QString::fromUtf8(kUnsupportedFormat);
    // The extension always wins: a "pdf" that is no PDF is not tried as text.
    if (extension == QLatin1String("pdf"))
        return {readPdf(bytes), scanned};
    if (extension == QLatin1String("rtf"))
        return {readRtfDocument(bytes), QString::fromUtf8(kNotRtf)};
    if (isHtml(extension))
        return {readHtml(bytes), QString::fromUtf8(kPageNotText)};
    if (isPackage(extension))
        return {readPackage(bytes, extension),
                QString::fromUtf8(kPackageNotUnpacked)};
    if (isLegacyOffice(extension))
        return {std::nullopt, legacyOfficeHint(extension)};
    if (isIWork(extension))
        return {std::nullopt, QString::fromUtf8(kIWork)};
    if (bytes.startsWith("%PDF"))
        return {readPdf(bytes), scanned};
    if (bytes.startsWith("PK"))
        return {readPackage(bytes, extension), unsupported};
    if (bytes.startsWith("{\\rtf"))
        return {readRtfDocument(bytes), unsupported};
    return {readPlainText(bytes), QString::fromUtf8(kNoReadableText)};
}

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
    return visibleText(markup).text;
}

ReadResult read(const QString &path, qint64 maxChars)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    auto failure = [&](const QString &hint) { return ReadResult(Failure{name, hint, false}); };

    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return failure(QString::fromUtf8(kEmptyOrUnopened));
    // Read in one piece, not mapped: files of a linked folder change while
    // the index runs, and a mapping of a file cut short kills the process.
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return failure(QString::fromUtf8(kEmptyOrUnopened));

    const Parse parsed = parse(bytes, info.suffix().toLower());
    if (!parsed.parsed || parsed.parsed->text.isEmpty())
        return failure(parsed.hint);

    const qint64 limit = std::max<qint64>(maxChars, 0);
    Doc doc;
    doc.id = QUuid::createUuid();
    doc.name = name;
    doc.body = Graphemes::prefix(parsed.parsed->text, qsizetype(std::min<qint64>(limit, std::numeric_limits<qsizetype>::max())));
    doc.originalChars = parsed.parsed->totalChars;
    doc.byteSize = bytes.size();
    doc.title = parsed.parsed->title;
    doc.metadata = parsed.parsed->metadata;
    doc.pages = pagesWithin(parsed.parsed->pages, limit);
    return doc;
}

} // namespace DocumentText
