#include "oru/Context/DocumentReader.h"
#include "oru/Context/OfficeText.h"
#include "oru/Context/PdfReader.h"
#include "oru/Context/RtfReader.h"
#include "oru/Platform/Graphemes.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
std::optional<Parsed> readAnyPackage(const QByteArray &bytes, const QString &)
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

// The readable text of a file's head in the first encoding that gives it;
// for a file larger than the head, the count is scaled by how many heads fit.
std::optional<Parsed> readPlainText(const QByteArray &bytes, qint64 fileSize)
{
    const QByteArray head = bytes.left(kHeadBytes);
    const bool large = fileSize > head.size();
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
        if (large && !head.isEmpty()) {
            const qint64 heads = fileSize / head.size();
            if (__builtin_mul_overflow(total, heads, &total))
                total = std::numeric_limits<qint64>::max();
        }
        Parsed parsed;
        parsed.text = text;
        parsed.totalChars = total;
        return parsed;
    }
    return std::nullopt;
}

// A numeric reference has at most seven decimal or six hexadecimal digits;
// anything longer is left as written, like any other unknown reference.
QString decodeEntities(const QString &text)
{
    static const QRegularExpression reference(QStringLiteral("&(#[0-9]{1,7}|#[xX][0-9A-Fa-f]{1,6}|amp|lt|gt|quot|apos|nbsp);"));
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

std::optional<Parsed> readHtml(const QByteArray &bytes, qint64 fileSize)
{
    const std::optional<Parsed> plain = readPlainText(bytes, fileSize);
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


// How much of a file its reader needs.
enum class Reach {
    head,   // text and HTML: the head is all that is decoded
    start,  // RTF: read from the start, as far as the cap allows
    whole,  // PDF and zip packages: nothing can be read from a part
};

Reach reachOf(const QString &extension)
{
    if (extension == QLatin1String("pdf") || isPackage(extension))
        return Reach::whole;
    if (extension == QLatin1String("rtf"))
        return Reach::start;
    return Reach::head;
}

// For a file that only its first bytes assign a reader: which one, as parse
// chooses it.
Reach reachOfContent(const QString &extension, const QByteArray &head)
{
    if (isHtml(extension) || isLegacyOffice(extension) || isIWork(extension))
        return Reach::head;
    if (head.startsWith("%PDF") || head.startsWith("PK"))
        return Reach::whole;
    if (head.startsWith("{\\rtf"))
        return Reach::start;
    return Reach::head;
}

// Bytes taken from the start of a file, and whether it holds more.
struct Taken
{
    QByteArray bytes;
    bool more = false;
};

// One file opened for reading, checked to be a regular file on the
// descriptor itself. Opening never waits: without the non-blocking flag a
// pipe with no writer would hold the open forever, and a terminal must not
// become ours.
class OpenedFile
{
public:
    enum class State { unopened, notRegular, regular };

    explicit OpenedFile(const QString &path)
    {
        const QByteArray native = QFile::encodeName(path);
        m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat status{};
        if (m_fd < 0) {
            // A socket cannot be opened at all: say what it is, not only that
            // opening failed.
            if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
                m_state = State::notRegular;
            return;
        }
        if (::fstat(m_fd, &status) != 0 || S_ISDIR(status.st_mode))
            return;
        if (!S_ISREG(status.st_mode)) {
            m_state = State::notRegular;
            return;
        }
        m_state = State::regular;
        m_size = std::max<qint64>(status.st_size, 0);
    }
    ~OpenedFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenedFile(const OpenedFile &) = delete;
    OpenedFile &operator=(const OpenedFile &) = delete;

    State state() const { return m_state; }
    // The size the file had when it was opened; a file that grows or
    // shrinks while it is read is taken as far as it is read.
    qint64 size() const { return m_size; }

    // The bytes already taken followed by the next ones, up to `limit` in
    // all, and whether the file goes on past them. Nothing when reading fails.
    // The buffer never grows past the limit, whatever size the file claims.
    std::optional<Taken> take(qint64 limit, QByteArray bytes = {})
    {
        const qint64 wanted = std::min<qint64>(limit, std::numeric_limits<qsizetype>::max() - 1);
        // The byte that told the last call the file goes on belongs here.
        bytes.append(m_unread);
        m_unread.clear();
        qint64 total = bytes.size();
        bytes.resize(qsizetype(std::max<qint64>(total, std::min(m_size, wanted) + 1)));
        // One byte past the limit tells whether the file goes on.
        while (total <= wanted) {
            if (total == bytes.size())
                bytes.resize(qsizetype(std::min<qint64>(wanted + 1, std::max<qint64>(total * 2, 65'536))));
            const ssize_t got = ::read(m_fd, bytes.data() + total, size_t(bytes.size() - total));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::nullopt;
            if (got == 0)
                break;
            total += got;
        }
        Taken taken;
        taken.more = total > wanted;
        if (taken.more)
            m_unread = bytes.mid(qsizetype(wanted), qsizetype(total - wanted));
        bytes.truncate(qsizetype(std::min(total, wanted)));
        taken.bytes = std::move(bytes);
        return taken;
    }

private:
    int m_fd = -1;
    State m_state = State::unopened;
    qint64 m_size = 0;
    QByteArray m_unread;
};

} // namespace

QString legacyOfficeHint(const QString &extension)
{
    return QStringLiteral("legacy binary Office files aren\u2019t readable on-device. Save as .") + extension
        + QStringLiteral("x or PDF");
}

Parse parse(const QByteArray &bytes, const QString &extension, std::optional<qint64> fileSize)
{
    const qint64 size = std::max<qint64>(fileSize.value_or(bytes.size()), bytes.size());
    const QString scanned = QString::fromUtf8(kScannedPdf);
    const QString unsupported = QString::fromUtf8(kUnsupportedFormat);
    // The extension always wins: a "pdf" that is no PDF is not tried as text.
    if (extension == QLatin1String("pdf"))
        return {readPdf(bytes), scanned};
    if (extension == QLatin1String("rtf"))
        return {readRtfDocument(bytes), QString::fromUtf8(kNotRtf)};
    if (isHtml(extension))
        return {readHtml(bytes, size), QString::fromUtf8(kPageNotText)};
    if (isPackage(extension))
        return {readAnyPackage(bytes, extension),
                QString::fromUtf8(kPackageNotUnpacked)};
    if (isLegacyOffice(extension))
        return {std::nullopt, legacyOfficeHint(extension)};
    if (isIWork(extension))
        return {std::nullopt, QString::fromUtf8(kIWork)};
    if (bytes.startsWith("%PDF"))
        return {readPdf(bytes), scanned};
    if (bytes.startsWith("PK"))
        return {readAnyPackage(bytes, extension), unsupported};
    if (bytes.startsWith("{\\rtf"))
        return {readRtfDocument(bytes), unsupported};
    return {readPlainText(bytes, size), QString::fromUtf8(kNoReadableText)};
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

QString tooLargeHint(qint64 wholeBytes)
{
    return QStringLiteral("the file is over ") + sizeText(wholeBytes)
        + QStringLiteral(", more than O.ru reads on-device");
}

QString sizeText(qint64 bytes)
{
    constexpr qint64 kilobyte = 1024;
    constexpr qint64 megabyte = kilobyte * kilobyte;
    if (bytes >= megabyte)
        return QStringLiteral("%1 MB").arg(bytes / megabyte);
    if (bytes >= kilobyte)
        return QStringLiteral("%1 KB").arg(bytes / kilobyte);
    return QStringLiteral("%1 bytes").arg(std::max<qint64>(bytes, 0));
}

ReadResult read(const QString &path, qint64 maxChars, const ReadLimits &limits)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString extension = info.suffix().toLower();
    auto failure = [&](const QString &hint, bool refused = false) {
        return ReadResult(Failure{name, hint, false, refused});
    };

    OpenedFile file(path);
    switch (file.state()) {
    case OpenedFile::State::unopened:
        return failure(QString::fromUtf8(kEmptyOrUnopened));
    case OpenedFile::State::notRegular:
        return failure(QString::fromUtf8(kNotRegularFile), true);
    case OpenedFile::State::regular:
        break;
    }

    // The head first: it is all that text needs, and its first bytes choose
    // the reader of a file without a known extension.
    const Reach reach = reachOf(extension);
    const qint64 wholeBytes = std::max<qint64>(limits.wholeBytes, 1);
    const qint64 headBytes = std::clamp<qint64>(limits.headBytes, 1, wholeBytes);
    const qint64 firstBytes = reach == Reach::head ? headBytes : wholeBytes;
    std::optional<Taken> taken = file.take(firstBytes);
    if (!taken || taken->bytes.isEmpty())
        return failure(QString::fromUtf8(kEmptyOrUnopened));
    const Reach needed = reach == Reach::head ? reachOfContent(extension, taken->bytes) : reach;
    if (needed != Reach::head && taken->more) {
        taken = file.take(wholeBytes, std::move(taken->bytes));
        if (!taken)
            return failure(QString::fromUtf8(kEmptyOrUnopened));
    }
    if (needed == Reach::whole && taken->more)
        return failure(tooLargeHint(wholeBytes), true);

    const qint64 fileSize = std::max<qint64>(file.size(), taken->bytes.size() + (taken->more ? 1 : 0));
    const Parse parsed = parse(taken->bytes, extension, fileSize);
    if (!parsed.parsed || parsed.parsed->text.isEmpty())
        return failure(parsed.hint);

    const qint64 limit = std::max<qint64>(maxChars, 0);
    Doc doc;
    doc.id = QUuid::createUuid();
    doc.name = name;
    doc.body = Graphemes::prefix(parsed.parsed->text, qsizetype(std::min<qint64>(limit, std::numeric_limits<qsizetype>::max())));
    doc.originalChars = parsed.parsed->totalChars;
    doc.byteSize = fileSize;
    doc.title = parsed.parsed->title;
    doc.metadata = parsed.parsed->metadata;
    doc.pages = pagesWithin(parsed.parsed->pages, limit);
    if (taken->more)
        doc.cutAtBytes = taken->bytes.size();
    return doc;
}

} // namespace DocumentText
