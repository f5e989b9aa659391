/*
 * Turns an answer's source records into the chips and pictures drawn under it, and opens a source
 * when it is clicked. The SourceChips functions only build values or check addresses and paths.
 * The two open functions run those checks first and return false on a refusal; only what passes
 * reaches the SourceDesktop they are given. LiveSourceDesktop carries the request out with the
 * file manager, its own viewer windows or the system's handler for web addresses.
 */
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"
#include "oru/Platform/FileManagerReveal.h"

#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Interface/ChatWindow/Sources/SourceViewers.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/ServiceSlot.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace {
const QString kDot = QStringLiteral(" \u00B7 ");

const QLoggingCategory &rowsLog()
{
    return ORU_LOG_APP("chat-rows");
}
} // namespace

namespace SourceChips {

QString localHelp(const OruLocalSource &source)
{
    const QString place = source.connectionName + QLatin1Char('/') + source.relativePath;
    if (const auto page = source.pageLabel())
        return QStringLiteral("Open ") + place + QStringLiteral(" at ") + *page;
    // The wording follows openLocalSource, which for a source with a start time shows the file and
    // then opens it at that time.
    if (source.timeLabel())
        return QStringLiteral("Show ") + place + QStringLiteral(" in File Manager and open it");
    return QStringLiteral("Show ") + place + QStringLiteral(" in File Manager");
}

LocalSourceChip localChip(const OruLocalSource &source)
{
    LocalSourceChip chip;
    chip.key = source.id();
    if (source.timeStart)
        chip.symbol = QStringLiteral("waveform");
    else if (source.pageStart)
        chip.symbol = QStringLiteral("doc.richtext");
    else
        chip.symbol = QStringLiteral("doc.text");
    chip.title = source.relativePath;
    if (const auto page = source.pageLabel())
        chip.title += kDot + *page;
    else if (const auto time = source.timeLabel())
        chip.title += kDot + *time;
    chip.relation = source.relation;
    chip.help = localHelp(source);
    return chip;
}

std::optional<QUrl> parseAddress(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // Strict parsing makes a malformed address invalid instead of repairing it by guesswork. The
    // scheme is not judged here; callers that need a web address also ask isWebAddress.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty())
        return std::nullopt;
    return url;
}

bool isWebAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

std::optional<WebSourceChip> webChip(const OruSource &source)
{
    const auto url = parseAddress(source.url);
    if (!url)
        return std::nullopt;
    const QString host = url->host(QUrl::FullyEncoded);
    return WebSourceChip{source.n, *url,
                         QString::number(source.n) + kDot + (host.isEmpty() ? QStringLiteral("source") : host)};
}

QList<WebSourceChip> webChips(const QList<OruSource> &sources)
{
    QList<WebSourceChip> chips;
    for (const auto &source : sources)
        if (auto chip = webChip(source))
            chips.append(*chip);
    return chips;
}

QList<SourcePicture> pictures(const QList<OruSource> &sources)
{
    QList<SourcePicture> out;
    for (const auto &source : sources) {
        // The limit counts pictures taken, not sources looked at, so sources without a usable
        // image address do not use up places.
        if (out.size() == kMaxSourcePictures)
            break;
        if (!source.image)
            continue;
        const auto image = parseAddress(*source.image);
        if (!image)
            continue;
        // A picture is fetched from the network only; an address of another
        // kind (a local file) would let service data read the disk.
        SourcePicture picture{source.n, isWebAddress(*image) ? *image : QUrl(), QUrl()};
        // The page is optional: a picture whose source address cannot be parsed is still listed,
        // with an empty page.
        if (const auto page = parseAddress(source.url))
            picture.page = *page;
        out.append(picture);
    }
    return out;
}

// A linked folder is recognised by the hash of its bookmark. openLocalSource computes the same key
// for each folder and compares it with the one stored in the source, so changing the hash would
// cut existing sources off from their folders.
QString connectionKey(const QByteArray &bookmark)
{
    return Crypto::sha256Hex(bookmark);
}

std::optional<QString> fileInsideFolder(const QString &folderPath, const QString &relativePath)
{
    const QString root = QDir::cleanPath(folderPath);
    // cleanPath resolves ".." in the text alone, without touching the disk. With root
    // "/data/papers", "../x.txt" becomes "/data/x.txt" and fails the prefix test below. The slash
    // in that test matters: without it "/data/papers-old/x.txt" would pass as inside. An empty
    // relative path gives the folder itself and is refused too.
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    // The plain path first: a relative path that climbs out of the folder.
    if (!target.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    const QFileInfo info(target);
    if (!info.exists())
        return std::nullopt;
    // Then the real places: a symbolic link inside the folder may lead anywhere.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // canonicalFilePath follows symbolic links and is empty for a path that does not exist, hence
    // the empty checks. The root is resolved as well, because a linked folder may itself be
    // reached through a link and the two real paths must be comparable.
    const QString realTarget = info.canonicalFilePath();
    if (realRoot.isEmpty() || realTarget.isEmpty() || !realTarget.startsWith(realRoot + QLatin1Char('/')))
        return std::nullopt;
    // The plain path is returned, not the resolved one, so a link inside the folder is shown where
    // the user placed it.
    return target;
}

} // namespace SourceChips

// ---------------------------------------------------------------- opening

namespace {

// The linked folders, oldest first; none when the fetch fails.
QList<std::shared_ptr<LinkedConnection>> linkedFolders(ModelContext *context)
{
    if (!context)
        return {};
    try {
        // The predicate is empty, so all linked folders are fetched. openLocalSource takes the
        // first match, which this order makes the oldest folder when two share a bookmark.
        return context->fetch(FetchDescriptor<LinkedConnection>(
            ModelPredicate<LinkedConnection>(), {SortDescriptor<LinkedConnection>(LinkedConnection::Key::addedAt)}));
    } catch (const std::exception &error) {
        qCWarning(rowsLog) << "could not fetch the linked folders:" << error.what()
                           << "- the source counts as unavailable";
        return {};
    }
}

} // namespace

// Finds the linked folder by its key, resolves where it is now, and confirms that the file exists
// inside it before the desktop is asked for anything. False means one of these steps failed and
// nothing was opened or shown.
bool openLocalSource(const OruLocalSource &source, ModelContext *context, SourceDesktop &desktop)
{
    std::shared_ptr<LinkedConnection> folder;
    for (const auto &candidate : linkedFolders(context)) {
        if (SourceChips::connectionKey(candidate->bookmark()) == source.connectionKey) {
            folder = candidate;
            break;
        }
    }
    if (!folder)
        return false;
    const auto root = folder->resolvedPath();
    if (!root)
        return false;
    const auto target = SourceChips::fileInsideFolder(*root, source.relativePath);
    if (!target) {
        qCInfo(rowsLog) << "refused a source outside its linked folder or missing:" << Log::masked(source.relativePath);
        return false;
    }
    // Only a PDF with a known page goes to the page viewer. When the viewer reports that it could
    // not open the file, control falls through and the file is shown in the file manager instead.
    if (QFileInfo(*target).suffix().toLower() == QLatin1String("pdf") && source.pageStart
        && desktop.openPDFAtPage(*target, *source.pageStart))
        return true;
    desktop.revealInFileManager(*target);
    // A recording is opened at its time in addition to being shown. Neither call reports back, so
    // true below means the request was handed over.
    if (source.timeStart)
        desktop.openMediaAtTime(*target, *source.timeStart);
    return true;
}

bool openWebSource(const QString &address, SourceDesktop &desktop)
{
    const auto url = SourceChips::parseAddress(address);
    if (!url || !SourceChips::isWebAddress(*url)) {
        qCInfo(rowsLog) << "refused to open a source address that is not http or https:" << Log::masked(address);
        return false;
    }
    desktop.openWebAddress(*url);
    return true;
}

// ---------------------------------------------------------------- the desktop

SourceDesktop::~SourceDesktop()
{
    ServiceSlot<SourceDesktop>::uninstall(this);
}

SourceDesktop &SourceDesktop::shared()
{
    // The function passed in supplies the live desktop; install() lets another implementation take
    // the slot, and callers of shared() need not know which one they get.
    return ServiceSlot<SourceDesktop>::get([] { return new LiveSourceDesktop; });
}

void SourceDesktop::install(SourceDesktop *desktop)
{
    ServiceSlot<SourceDesktop>::install(desktop);
}

void LiveSourceDesktop::revealInFileManager(const QString &path)
{
    FileManagerReveal::show(path);
}

// The viewer windows belong to this desktop and are destroyed with it.
LiveSourceDesktop::LiveSourceDesktop() : m_viewers(std::make_unique<SourceViewerWindows>()) {}

LiveSourceDesktop::~LiveSourceDesktop() = default;

bool LiveSourceDesktop::openPDFAtPage(const QString &path, qint64 page)
{
    // The result matters to openLocalSource, which falls back to the file manager on false.
    return m_viewers->openPdfAtPage(path, page);
}

void LiveSourceDesktop::openMediaAtTime(const QString &path, double seconds)
{
    m_viewers->openMediaAtTime(path, seconds);
}

void LiveSourceDesktop::openWebAddress(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}
