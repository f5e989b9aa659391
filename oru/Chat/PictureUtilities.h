#pragma once
// Small utilities for the pictures that travel with questions and answers:
// the titles pictures are shown under, the picture open in a viewer, the files
// a picture is shared as, the downscaled JPEG that goes to the service, and the
// thumbnails and process-wide image cache the picture rows draw from.
//
// Pictures are read with QImageReader and their EXIF orientation applied, so a
// photo taken sideways is sent and shown upright.
//
// Shared picture files live in the private temporary folder
// (AppPaths::privateTemp() + "/Shared pictures", mode 0700), never in the
// shared system temporary folder: one subfolder per shared picture, named
// "<seconds since 1970> <8 characters of a fresh UUID>", pruned an hour later
// by the next share.
#include <QBuffer>
#include <QByteArray>
#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QImageReader>
#include <QMutex>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>
#include <stdexcept>

// The picture open in a message's viewer.
struct PictureSelection
{
    QUuid id;      // the identity under which the viewer is presented
    int index = 0; // the shown picture's position among the message's pictures

    bool operator==(const PictureSelection &) const = default;

    // No selection when count <= 0 or there is none; otherwise the same id
    // with index moved into 0 ... count - 1.
    static std::optional<PictureSelection> clamped(const std::optional<PictureSelection> &selection, int count);
};

namespace PhotoIntake {

inline constexpr const char *kSharedPicturesFolderName = "Shared pictures";
// A shared picture's folder is pruned by a later share once it is older than this.
inline constexpr qint64 kSharedPictureLifetimeSeconds = 3600;

// "Photo you attached" (attached) or "Picture"; with two or more pictures
// followed by " <index + 1> of <count>".
QString attachmentName(int index, int count, bool attached);

// Formats dates for picture file names: "yyyy-MM-dd HH.mm.ss" in the
// en_US_POSIX locale and the given time zone.
struct FileDateFormatter
{
    QTimeZone timeZone;
    QString dateFormat = QStringLiteral("yyyy-MM-dd HH.mm.ss");
    QString localeName = QStringLiteral("en_US_POSIX");

    QString string(const QDateTime &date) const;
};
FileDateFormatter fileDateFormatter(const QTimeZone &timeZone);

// "jpg", "gif", "webp" for those sniffed types; "png" for anything else.
QString fileExtension(const QByteArray &pictureData);

// A failure to make a shared picture file (the folder or the write).
class FileError : public std::runtime_error
{
public:
    FileError(const QString &path, int error, const QString &message);
    QString path() const { return m_path; }
    int error() const { return m_error; } // errno, 0 when unknown

private:
    QString m_path;
    int m_error;
};

// The folder that holds the shared pictures' subfolders (not created here).
// Throws FileError when the private temporary folder cannot be made.
QString sharedPicturesFolder();

// The name a picture is shared under, and the name the picture viewer
// suggests when the person saves it: the base name cleaned of path
// separators and control characters, a space, the date written by
// fileDateFormatter in the current time zone, ".", and fileExtension(data).
QString pictureFileName(const QByteArray &data, const QDateTime &date, const QString &baseName);

// Writes `data` to a new file "<base> <date in the current time zone>.<ext>"
// in a fresh subfolder of the shared-picture folder, after pruning subfolders
// made more than an hour before `date`. The base name is cleaned of path
// separators and control characters. Returns the file's path; throws FileError.
QString sharedPictureFile(const QByteArray &data, const QDateTime &date, const QString &baseName);

// Deletes the whole shared-picture folder; every failure is ignored.
void removeSharedPictures();

} // namespace PhotoIntake

// Reads picture data in any format Qt reads, with its EXIF orientation
// applied; nothing when it cannot be read.
std::optional<QImage> imageFromData(const QByteArray &data);
// A reader over picture bytes: `buffer` holds the bytes and must outlive
// `reader`. False when the bytes are empty or no image format reads them.
// `applyOrientation` turns a photo as it was taken when it is read.
bool openPictureReader(const QByteArray &data, QBuffer &buffer, QImageReader &reader, bool applyOrientation);

// The image scaled by min(maximumPixelSize / longest side, 1) (each side
// rounded, at least 1 pixel), drawn into an 8-bit RGBA bitmap and encoded as
// JPEG with the compression factor `quality` (0 ... 1). Nothing when the
// image is empty, the bitmap cannot be made or the encoding fails.
std::optional<QByteArray> downscaledJPEG(const QImage &image, double maximumPixelSize, double quality);
// The same for picture data (read with imageFromData).
std::optional<QByteArray> downscaledJPEG(const QByteArray &pictureData, double maximumPixelSize, double quality);

// A thumbnail of the picture whose longer side is at most
// min(maximumPixelSize, 4096) (never enlarged), made from the full image with
// its orientation applied. Nothing for data that is not a picture.
std::optional<QImage> imageThumbnail(const QByteArray &imageData, int maximumPixelSize);

// "<UUID upper case>-<first>-<second>".
QString imageCacheKey(const QUuid &id, int first, int second);

namespace PhotoIntake {
// The type of picture data from its first bytes (the program's one sniffing
// rule, ImageType::mimeType).
QString imageMIMEType(const QByteArray &data);
} // namespace PhotoIntake

// A thread-safe in-memory image cache holding at most `countLimit` images
// (least recently used go first).
class PictureCache
{
public:
    explicit PictureCache(int countLimit = 64);

    std::optional<QImage> object(const QString &key) const;
    void insert(const QString &key, const QImage &image);
    void remove(const QString &key);
    void clear();
    int count() const;
    int countLimit() const;

private:
    mutable QMutex m_mutex;
    mutable QCache<QString, QImage> m_cache;
};

// The process-wide cache of picture thumbnails (64 images), created on first use.
PictureCache &pictureCache();
