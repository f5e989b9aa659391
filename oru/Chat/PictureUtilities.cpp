/*
 * Handles pictures as raw bytes: names them, writes them to private files for sharing, scales them
 * and keeps decoded ones in memory. sharedPictureFile clears out expired folders, makes a new one
 * and writes the bytes there under a dated name. Thumbnails and JPEG copies made from bytes both
 * decode through imageFromData, which applies the stored orientation before any size is measured.
 * The file functions report failure by throwing FileError, the image functions by returning
 * nothing. The one state held in memory is the picture cache, whose mutex guards each access.
 */
#include "oru/Chat/PictureUtilities.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/ImageType.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QLocale>
#include <QMutexLocker>
#include <QPainter>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

// ---------------------------------------------------------------- selection

std::optional<PictureSelection> PictureSelection::clamped(const std::optional<PictureSelection> &selection, int count)
{
    if (count <= 0 || !selection)
        return std::nullopt;
    PictureSelection out = *selection;
    // An index outside the range moves to the nearest end: with a count of 3, -2 becomes 0 and 7
    // becomes 2.
    if (out.index < 0)
        out.index = 0;
    else if (out.index >= count)
        out.index = count - 1;
    return out;
}

// ---------------------------------------------------------------- names and files

namespace PhotoIntake {

QString attachmentName(int index, int count, bool attached)
{
    const QString base = attached ? QStringLiteral("Photo you attached") : QStringLiteral("Picture");
    if (count < 2)
        return base;
    // The index counts from 0 but the name from 1, so index 0 of 3 gives "Picture 1 of 3".
    // Widening before the addition keeps the largest int from overflowing.
    return base + QLatin1Char(' ') + QString::number(qint64(index) + 1) + QStringLiteral(" of ") + QString::number(count);
}

QString FileDateFormatter::string(const QDateTime &date) const
{
    // The C locale formats digits and separators exactly as en_US_POSIX does.
    const QLocale posix = QLocale::c();
    return posix.toString(date.toTimeZone(timeZone), dateFormat);
}

FileDateFormatter fileDateFormatter(const QTimeZone &timeZone)
{
    FileDateFormatter formatter;
    formatter.timeZone = timeZone;
    return formatter;
}

QString fileExtension(const QByteArray &pictureData)
{
    // The extension follows the type detected in the bytes. Whatever is not JPEG, GIF or WebP ends
    // up as "png", unrecognised data included.
    const QString type = PhotoIntake::imageMIMEType(pictureData);
    if (type == QLatin1String("image/jpeg"))
        return QStringLiteral("jpg");
    if (type == QLatin1String("image/gif"))
        return QStringLiteral("gif");
    if (type == QLatin1String("image/webp"))
        return QStringLiteral("webp");
    return QStringLiteral("png");
}

FileError::FileError(const QString &path, int error, const QString &message)
    : std::runtime_error(message.toStdString()), m_path(path), m_error(error)
{
}

QString sharedPicturesFolder()
{
    // Callers have one exception type to catch: a path error is rethrown as FileError with its
    // path and error number kept.
    try {
        return AppPaths::privateTemp() + QLatin1Char('/') + QLatin1String(kSharedPicturesFolderName);
    } catch (const AppPathsError &e) {
        throw FileError(e.path(), e.error(), QString::fromUtf8(e.what()));
    }
}

namespace {

// Deletes the subfolders whose leading number of seconds lies more than an
// hour before `date`. Names without a leading whole number stay.
void pruneSharedPictures(const QString &root, const QDateTime &date)
{
    const QDir dir(root);
    if (!dir.exists())
        return;
    const double now = double(date.toMSecsSinceEpoch()) / 1000.0;
    const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // The folder names made by sharedPictureFile start with their creation time, so
        // "1700000000 1A2B3C4D" yields 1700000000. The age comes from the name, not from the file
        // system's timestamps.
        const QString firstWord = name.section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        const qint64 seconds = firstWord.toLongLong(&ok);
        if (!ok)
            continue;
        if (now - double(seconds) > double(kSharedPictureLifetimeSeconds))
            FileOps::removeRecursively(root + QLatin1Char('/') + name); // a failed delete is ignored
    }
}

// The base name without path separators or control characters, kept short
// enough that the whole file name fits the file system's limit.
QString safeBaseName(const QString &baseName)
{
    if (baseName.isEmpty())
        return baseName;
    QString base = AppPaths::cleanFileName(baseName);
    // The limit counts UTF-8 bytes while chop removes UTF-16 units, so the size is measured again
    // after every cut.
    while (base.toUtf8().size() > 180) {
        base.chop(1);
        // Cutting the low half of a surrogate pair leaves a lone high half, which is no valid
        // character, so it goes too.
        if (!base.isEmpty() && base.back().isHighSurrogate())
            base.chop(1);
    }
    return base;
}

} // namespace

QString pictureFileName(const QByteArray &data, const QDateTime &date, const QString &baseName)
{
    return safeBaseName(baseName) + QLatin1Char(' ') + fileDateFormatter(QTimeZone::systemTimeZone()).string(date)
           + QLatin1Char('.') + fileExtension(data);
}

QString sharedPictureFile(const QByteArray &data, const QDateTime &date, const QString &baseName)
{
    const QString root = sharedPicturesFolder();
    // The caller's date serves as the current time here, and it also stamps the new folder and the
    // file name.
    pruneSharedPictures(root, date);
    try {
        AppPaths::ensurePrivateFolder(root, 0700);
    } catch (const AppPathsError &e) {
        throw FileError(e.path(), e.error(), QString::fromUtf8(e.what()));
    }

    // Whole seconds, the form pruneSharedPictures parses: 1700000000999 ms becomes "1700000000".
    const QString stamp = QString::number(date.toMSecsSinceEpoch() / 1000);
    QString folder;
    // mkdir fails on an existing name, so success means the folder is new and two shares within
    // one second stay apart. Only a name clash is retried, with a new suffix, for at most 17
    // tries; other errors throw at once.
    for (int attempt = 0;; ++attempt) {
        const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
        folder = root + QLatin1Char('/') + stamp + QLatin1Char(' ') + suffix;
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            break;
        // Saved first, because later calls may overwrite errno.
        const int error = errno;
        if (error != EEXIST || attempt >= 16)
            throw FileError(folder, error,
                            QStringLiteral("Could not create the shared picture folder: %1")
                                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }

    const QString path = folder + QLatin1Char('/') + pictureFileName(data, date, baseName);
    const FileOps::Result written = FileOps::writeAtomically(path, data, 0600);
    if (!written)
        throw FileError(path, written.error, written.message);
    return path;
}

void removeSharedPictures()
{
    try {
        FileOps::removeRecursively(sharedPicturesFolder());
    } catch (const std::exception &) {
        // Nothing to remove when the private temporary folder is unusable.
    }
}

} // namespace PhotoIntake

// ---------------------------------------------------------------- images

bool openPictureReader(const QByteArray &data, QBuffer &buffer, QImageReader &reader, bool applyOrientation)
{
    if (data.isEmpty())
        return false;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return false;
    // The reader keeps only a pointer to the buffer, so the caller must keep the buffer alive as
    // long as it reads.
    reader.setDevice(&buffer);
    reader.setAutoTransform(applyOrientation);
    return reader.canRead();
}

std::optional<QImage> imageFromData(const QByteArray &data)
{
    QBuffer buffer;
    QImageReader reader;
    if (!openPictureReader(data, buffer, reader, true))
        return std::nullopt;
    // canRead does not decode the whole picture, so damaged data can still fail here and give a
    // null image.
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QByteArray> downscaledJPEG(const QImage &source, double maximumPixelSize, double quality)
{
    // Written as a negated comparison so that NaN is rejected as well.
    if (source.isNull() || !(maximumPixelSize > 0) || !std::isfinite(maximumPixelSize))
        return std::nullopt;
    const QSizeF size = source.deviceIndependentSize();
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0))
        return std::nullopt;
    // Capped at 1, so a small picture is never enlarged. With a maximum of 1000, 4000 x 3000 gets
    // scale 0.25 and becomes 1000 x 750; a very thin side that would round to 0 stays 1 pixel.
    const double scale = std::min(maximumPixelSize / std::max(w, h), 1.0);
    const double targetW = std::max(1.0, std::round(w * scale));
    const double targetH = std::max(1.0, std::round(h * scale));
    if (targetW > 32768 || targetH > 32768)
        return std::nullopt;

    QImage image = source;
    // Colour-managed pictures are turned into plain sRGB values first.
    if (image.colorSpace().isValid() && image.colorSpace() != QColorSpace(QColorSpace::SRgb))
        image.convertToColorSpace(QColorSpace(QColorSpace::SRgb));

    QImage bitmap(int(targetW), int(targetH), QImage::Format_RGBA8888);
    if (bitmap.isNull())
        return std::nullopt;
    bitmap.setDevicePixelRatio(1.0);
    bitmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the bitmap is encoded.
        QPainter painter(&bitmap);
        if (!painter.isActive())
            return std::nullopt;
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setOpacity(1.0);
        // The source rectangle is in real pixels, so the whole image is drawn whatever its device
        // pixel ratio.
        painter.drawImage(QRectF(0, 0, targetW, targetH), image, QRectF(QPointF(0, 0), QSizeF(image.size())));
    }

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly))
        return std::nullopt;
    QImageWriter writer(&buffer, "jpeg");
    // A quality that is not finite counts as 0; others are clamped, so 0.85 is written as 85 and
    // 3.0 as 100.
    const double q = std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.0;
    writer.setQuality(int(std::lround(q * 100.0)));
    if (!writer.write(bitmap) || jpeg.isEmpty())
        return std::nullopt;
    return jpeg;
}

std::optional<QByteArray> downscaledJPEG(const QByteArray &pictureData, double maximumPixelSize, double quality)
{
    const auto image = imageFromData(pictureData);
    if (!image)
        return std::nullopt;
    return downscaledJPEG(*image, maximumPixelSize, quality);
}

std::optional<QImage> imageThumbnail(const QByteArray &imageData, int maximumPixelSize)
{
    const int limit = std::min(maximumPixelSize, 4096);
    if (limit <= 0)
        return std::nullopt;
    auto image = imageFromData(imageData);
    if (!image)
        return std::nullopt;
    const int longest = std::max(image->width(), image->height());
    // A picture already within the limit comes back at its own size. Otherwise 6000 x 4000 with a
    // limit of 1500 becomes 1500 x 1000.
    if (longest <= limit)
        return image;
    const double scale = double(limit) / double(longest);
    const int w = std::max(1, int(std::lround(image->width() * scale)));
    const int h = std::max(1, int(std::lround(image->height() * scale)));
    return image->scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QString imageCacheKey(const QUuid &id, int first, int second)
{
    return id.toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + QString::number(first) + QLatin1Char('-')
           + QString::number(second);
}

QString PhotoIntake::imageMIMEType(const QByteArray &data)
{
    return ImageType::mimeType(data);
}

// ---------------------------------------------------------------- cache

PictureCache::PictureCache(int countLimit) : m_cache(std::max(countLimit, 0)) {}

std::optional<QImage> PictureCache::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    // The cache owns the stored image and may evict it after the lock is released, so a copy is
    // returned, not the pointer. QImage copies share their pixels, which keeps this cheap.
    if (const QImage *image = m_cache.object(key))
        return *image;
    return std::nullopt;
}

void PictureCache::insert(const QString &key, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    // The cache takes ownership of the new image and replaces one under the same key. Each costs
    // 1, so the maximum cost is a number of pictures, not bytes; a full cache drops the least
    // recently used.
    m_cache.insert(key, new QImage(image), 1);
}

void PictureCache::remove(const QString &key)
{
    QMutexLocker lock(&m_mutex);
    m_cache.remove(key);
}

void PictureCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_cache.clear();
}

int PictureCache::count() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_cache.count());
}

int PictureCache::countLimit() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_cache.maxCost());
}

PictureCache &pictureCache()
{
    // Created on first use and shared by all callers.
    static PictureCache cache(64);
    return cache;
}
