/*
 * Records when and where the media files under one folder were taken, and answers time-span
 * searches from that record. A refresh loads the saved index once, walks the folder, reads the
 * tags of files whose size or modification time differ, drops entries the walk did not find and
 * saves the result when something changed. Searches look only at the entries in memory, so a
 * refresh has to come first. Refresh, search and size share the entry table under one mutex, which
 * the load and save helpers expect to be held already. Tag reading keeps no index state and falls
 * back to the file's modification time.
 */
#include "oru/Errands/Tools/Photos/TaskPhotoIndex.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSet>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries are lower case and without the dot, the form extensionOf() gives. An extension added
// here is picked up by walk() and its files are opened for tags by read().
const QSet<QString> &photoExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("jpg"),  QStringLiteral("jpeg"), QStringLiteral("jpe"), QStringLiteral("png"),
        QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("avif"), QStringLiteral("webp"),
        QStringLiteral("tif"),  QStringLiteral("tiff"), QStringLiteral("gif"), QStringLiteral("bmp"),
        QStringLiteral("dng"),  QStringLiteral("cr2"),  QStringLiteral("cr3"), QStringLiteral("crw"),
        QStringLiteral("nef"),  QStringLiteral("arw"),  QStringLiteral("orf"), QStringLiteral("rw2"),
        QStringLiteral("raf"),  QStringLiteral("pef"),  QStringLiteral("srw"),
    };
    return extensions;
}

// An extension in this set makes read() skip the tags and date the file by its modification time.
const QSet<QString> &videoExtensions()
{
    static const QSet<QString> extensions{
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("3gp"), QStringLiteral("mts"),
        QStringLiteral("m2ts"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("wmv"),
    };
    return extensions;
}

// "IMG_1.JPG" gives "jpg". A name ending in a dot gives an empty text, which is in neither set.
QString extensionOf(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0) // no extension, or a name that is only an extension
        return {};
    return fileName.mid(dot + 1).toLower();
}

// The library prints warnings about odd tags to the terminal, with file
// names in them; nothing of the person's files is printed. Its XMP toolkit
// must be set up once before several threads may use it.
void prepareExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

// A missing tag gives none rather than an empty text: read() moves on to the next date tag for a
// missing date, but takes a missing offset or reference as empty.
std::optional<QString> exifText(const Exiv2::ExifData &exif, const char *key)
{
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end())
        return std::nullopt;
    return QString::fromStdString(found->toString());
}

// A missing tag gives an empty list, which degreesOf() then refuses because it wants exactly three
// parts.
QList<TaskPhotoFiles::Rational> exifRationals(const Exiv2::ExifData &exif, const char *key)
{
    QList<TaskPhotoFiles::Rational> values;
    const auto found = exif.findKey(Exiv2::ExifKey(key));
    if (found == exif.end())
        return values;
    for (long i = 0; i < found->count(); ++i) {
        const Exiv2::Rational value = found->toRational(i);
        values.append({value.first, value.second});
    }
    return values;
}

// Degrees, minutes and seconds; none for anything that is not three
// non-negative rationals with denominators.
std::optional<double> degreesOf(const QList<TaskPhotoFiles::Rational> &parts)
{
    if (parts.size() != 3)
        return std::nullopt;
    double total = 0;
    double scale = 1;
    for (const TaskPhotoFiles::Rational &part : parts) {
        if (part.denominator <= 0 || part.numerator < 0)
            return std::nullopt;
        // The scale is 1, 60, then 3600: 48/1, 30/1, 36/1 adds 48 + 0.5 + 0.01 and gives 48.51.
        // The sign is not known here; gpsCoordinate() takes it from the reference letter.
        total += double(part.numerator) / double(part.denominator) / scale;
        scale *= 60;
    }
    if (!std::isfinite(total))
        return std::nullopt;
    return total;
}

// What the file system says of one file, without opening it. refresh() compares both values with
// the stored entry to decide whether the tags must be read again.
struct Walked
{
    qint64 size = 0;
    qint64 modifiedNs = 0;
};

// Every media file under `folder` by its path inside it. Hidden entries and
// symbolic links are not followed; only regular files count.
bool walk(const QString &folder, const QString &inside, int depth, const TaskStopTest &stop,
          QHash<QString, Walked> &found)
{
    // The top folder is depth 0. Anything deeper than this is left out, yet the walk still counts
    // as whole.
    constexpr int kDeepest = 64;
    if (depth > kDeepest)
        return true;
    const QByteArray path = QFile::encodeName(inside.isEmpty() ? folder : folder + u'/' + inside);
    // A folder that cannot be opened counts as empty, not as a stopped walk. That is how a
    // Pictures folder that does not exist ends in an empty index: refresh() sees a whole walk that
    // found nothing.
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        return true;
    const int dirFd = ::dirfd(dir);
    QStringList subfolders;
    bool going = true;
    while (dirent *entry = ::readdir(dir)) {
        // This also skips "." and "..", without which the walk would enter itself and its parent.
        if (entry->d_name[0] == '.')
            continue;
        if (stop && stop()) {
            going = false;
            break;
        }
        struct stat info{};
        // Without following links, a link is reported as a link, so it is neither a folder nor a
        // regular file below and falls through. An entry that vanished since the listing is passed
        // over.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString name = QFile::decodeName(entry->d_name);
        // Paths are kept relative to the top folder. They become the index keys and the ids of
        // search results, and refresh() puts the folder in front again to open the file.
        const QString relative = inside.isEmpty() ? name : inside + u'/' + name;
        if (S_ISDIR(info.st_mode)) {
            subfolders.append(relative);
        } else if (S_ISREG(info.st_mode) && TaskPhotoFiles::isMedia(name)) {
            found.insert(relative, Walked{.size = qint64(info.st_size),
                                          .modifiedNs = qint64(info.st_mtim.tv_sec) * 1'000'000'000
                                              + qint64(info.st_mtim.tv_nsec)});
        }
    }
    ::closedir(dir);
    // Subfolders are entered only after this folder's handle is closed, so a deep tree does not
    // hold one open handle per level. A stop in one subfolder ends the loop and travels up as
    // false through every level.
    for (const QString &subfolder : std::as_const(subfolders)) {
        if (!going)
            break;
        going = walk(folder, subfolder, depth + 1, stop, found);
    }
    return going;
}

constexpr quint32 kIndexMagic = 0x4f505849; // "OPXI"
// Raise this when the fields encode() writes change in order or type. decode() then refuses the
// older file, and the next load starts from an empty index.
constexpr quint32 kIndexVersion = 1;
// Checked before decode() reserves room, since the count comes from the file.
constexpr qint64 kMostEntries = 50'000'000;
// No zone is further from UTC than this; a floating time outside a span by
// more than this cannot fall inside it in any zone.
constexpr qint64 kWidestOffsetMs = 15LL * 3600 * 1000;

} // namespace

// ---------------------------------------------------------------- facts

QDateTime TaskPhotoFacts::taken(const QTimeZone &zone) const
{
    // A true moment ignores the zone. A floating 23:30 is read out as a wall clock and placed in
    // the zone: at two hours ahead of UTC it becomes 21:30 UTC.
    if (!floating)
        return QDateTime::fromMSecsSinceEpoch(momentMs, Qt::UTC);
    const QDateTime wall = QDateTime::fromMSecsSinceEpoch(momentMs, Qt::UTC);
    return QDateTime(wall.date(), wall.time(), zone).toUTC();
}

namespace TaskPhotoFiles {

bool isMedia(const QString &fileName)
{
    const QString extension = extensionOf(fileName);
    return photoExtensions().contains(extension) || videoExtensions().contains(extension);
}

bool isVideo(const QString &fileName)
{
    return videoExtensions().contains(extensionOf(fileName));
}

// "2024:05:01 23:30:00" with "+02:00" is first taken as 23:30 UTC, then shifted back by (2 * 60 +
// 0) * 60 * 1000 = 7,200,000 ms to 21:30 UTC, with the floating flag false. Without a usable
// offset the answer is 23:30 UTC with the flag true.
std::optional<std::pair<qint64, bool>> exifMoment(const QString &date, const QString &offset)
{
    // Cameras pad the text with spaces or NULs.
    QString text = date;
    // trimmed() alone would leave NULs in place, and the length test below would then refuse a
    // good date.
    while (!text.isEmpty() && (text.back().isSpace() || text.back() == QChar(0)))
        text.chop(1);
    text = text.trimmed();
    if (text.size() != 19 || text.at(10) != u' ')
        return std::nullopt;
    // Dates written with dashes are taken as well as the usual colons.
    for (qsizetype at : {4, 7}) {
        if (text.at(at) != u':' && text.at(at) != u'-')
            return std::nullopt;
    }
    if (text.at(13) != u':' || text.at(16) != u':')
        return std::nullopt;
    int fields[6];
    // Start and length of year, month, day, hour, minute and second within the 19 characters.
    const qsizetype starts[6] = {0, 5, 8, 11, 14, 17};
    const qsizetype lengths[6] = {4, 2, 2, 2, 2, 2};
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const QStringView digits = QStringView(text).mid(starts[i], lengths[i]);
        // toInt() would accept a sign, so a field such as "+5" has to be refused here.
        if (!std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        fields[i] = digits.toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QDate day(fields[0], fields[1], fields[2]);
    const QTime time(fields[3], fields[4], fields[5]);
    // Refuses dates that do not exist, such as 30 February, and unset clocks written as all zeros.
    if (!day.isValid() || !time.isValid() || fields[0] < 1800)
        return std::nullopt;
    const qint64 wallMs = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();

    const QString zone = offset.trimmed();
    if (zone.size() == 6 && (zone.at(0) == u'+' || zone.at(0) == u'-') && zone.at(3) == u':') {
        bool hoursOk = false;
        bool minutesOk = false;
        const int hours = zone.mid(1, 2).toInt(&hoursOk);
        const int minutes = zone.mid(4, 2).toInt(&minutesOk);
        // An offset with hours above 14 or minutes above 59 does not void the date; the time is
        // kept as floating.
        if (hoursOk && minutesOk && hours <= 14 && minutes <= 59) {
            const qint64 shiftMs = (qint64(hours) * 60 + minutes) * 60 * 1000;
            // Local time minus its offset is the moment.
            return std::pair{zone.at(0) == u'+' ? wallMs - shiftMs : wallMs + shiftMs, false};
        }
    }
    return std::pair{wallMs, true};
}

std::optional<TaskCoordinate> gpsCoordinate(const QList<Rational> &latitude, const QString &latitudeRef,
                                            const QList<Rational> &longitude, const QString &longitudeRef)
{
    const std::optional<double> north = degreesOf(latitude);
    const std::optional<double> east = degreesOf(longitude);
    const QString latRef = latitudeRef.trimmed().toUpper();
    const QString lonRef = longitudeRef.trimmed().toUpper();
    // The limits apply before the sign is set, so they hold for south and west too. One bad half
    // discards the whole position.
    if (!north || !east || *north > 90 || *east > 180)
        return std::nullopt;
    if ((latRef != u"N" && latRef != u"S") || (lonRef != u"E" && lonRef != u"W"))
        return std::nullopt;
    return TaskCoordinate{.latitude = latRef == u"S" ? -*north : *north,
                          .longitude = lonRef == u"W" ? -*east : *east};
}

// Starts from the file's own time and replaces it only with what the tags yield, so each early
// return and the catch below still give usable facts. If something throws after a date was found,
// that date stays.
TaskPhotoFacts read(const QString &path, qint64 modifiedMs)
{
    TaskPhotoFacts facts{.momentMs = modifiedMs, .floating = false, .isVideo = isVideo(path), .coordinate = {}};
    if (facts.isVideo)
        return facts;
    prepareExiv2();
    try {
        // Opened as a plain file whatever the path looks like: the library
        // would fetch a path that reads like a web address.
        Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(QFile::encodeName(path).toStdString()));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(io);
        // The library answers null when it recognises no image type in the data.
        if (!image.get())
            return facts;
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();
        if (exif.empty())
            return facts;
        // In order of preference, each date paired with the offset tag that belongs to it, so an
        // offset is not applied to another date.
        const struct
        {
            const char *date;
            const char *offset;
        } dates[] = {
            {"Exif.Photo.DateTimeOriginal", "Exif.Photo.OffsetTimeOriginal"},
            {"Exif.Photo.DateTimeDigitized", "Exif.Photo.OffsetTimeDigitized"},
            {"Exif.Image.DateTime", "Exif.Photo.OffsetTime"},
        };
        for (const auto &tag : dates) {
            const std::optional<QString> date = exifText(exif, tag.date);
            if (!date)
                continue;
            const std::optional<std::pair<qint64, bool>> moment = exifMoment(*date, exifText(exif, tag.offset).value_or(QString()));
            // A date that is present but unreadable does not end the search; the next tag gets its
            // turn.
            if (!moment)
                continue;
            facts.momentMs = moment->first;
            facts.floating = moment->second;
            break;
        }
        facts.coordinate = gpsCoordinate(exifRationals(exif, "Exif.GPSInfo.GPSLatitude"),
                                         exifText(exif, "Exif.GPSInfo.GPSLatitudeRef").value_or(QString()),
                                         exifRationals(exif, "Exif.GPSInfo.GPSLongitude"),
                                         exifText(exif, "Exif.GPSInfo.GPSLongitudeRef").value_or(QString()));
    } catch (const std::exception &error) {
        qCDebug(ErrandsLog::log()) << "photo index: tags of a file could not be read; dated by the file instead:"
                                   << Log::masked(QString::fromUtf8(error.what()));
    }
    return facts;
}

} // namespace TaskPhotoFiles

// ---------------------------------------------------------------- index

TaskPhotoIndex::TaskPhotoIndex(QString folder, QString indexPath)
    : m_folder(std::move(folder))
    , m_indexPath(std::move(indexPath))
{
}

// Counts what is in memory: 0 until the first refresh() has loaded or read something.
qsizetype TaskPhotoIndex::size() const
{
    const std::lock_guard guard(m_lock);
    return m_entries.size();
}

QByteArray TaskPhotoIndex::encode(const QString &folder, const QHash<QString, Entry> &entries)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned so the bytes keep one layout whichever Qt the program runs with. decode() must set
    // the same version and read the fields in the same order.
    out.setVersion(QDataStream::Qt_6_4);
    out << kIndexMagic << kIndexVersion << folder << qint64(entries.size());
    for (auto entry = entries.cbegin(); entry != entries.cend(); ++entry) {
        const TaskPhotoFacts &facts = entry->facts;
        // Both coordinates are written even when there is none, as 0.0 behind a false flag, so
        // every record has the same fields and decode() needs no branch while reading.
        out << entry.key() << entry->size << entry->modifiedNs << facts.momentMs << facts.floating << facts.isVideo
            << facts.coordinate.has_value() << (facts.coordinate ? facts.coordinate->latitude : 0.0)
            << (facts.coordinate ? facts.coordinate->longitude : 0.0);
    }
    return bytes;
}

std::optional<QHash<QString, TaskPhotoIndex::Entry>> TaskPhotoIndex::decode(const QString &folder,
                                                                            const QByteArray &bytes)
{
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint32 version = 0;
    QString storedFolder;
    qint64 count = 0;
    in >> magic >> version >> storedFolder >> count;
    // The folder must match because keys are relative: "a/b.jpg" from another folder would
    // otherwise pass for a file of this one.
    if (in.status() != QDataStream::Ok || magic != kIndexMagic || version != kIndexVersion || storedFolder != folder
        || count < 0 || count > kMostEntries)
        return std::nullopt;
    QHash<QString, Entry> entries;
    entries.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        QString path;
        Entry entry;
        bool hasCoordinate = false;
        double latitude = 0;
        double longitude = 0;
        in >> path >> entry.size >> entry.modifiedNs >> entry.facts.momentMs >> entry.facts.floating
            >> entry.facts.isVideo >> hasCoordinate >> latitude >> longitude;
        // A cut-off file fails at the first incomplete record, and nothing of it is used.
        if (in.status() != QDataStream::Ok)
            return std::nullopt;
        if (hasCoordinate)
            entry.facts.coordinate = TaskCoordinate{.latitude = latitude, .longitude = longitude};
        entries.insert(path, entry);
    }
    // Bytes left over mean the count and the content disagree, so the whole index is refused.
    if (!in.atEnd())
        return std::nullopt;
    return entries;
}

// The caller holds m_lock, which is not recursive, so it must not be taken again here.
void TaskPhotoIndex::loadLocked()
{
    if (m_loaded)
        return;
    // Set before the attempt, so a failed load is not repeated. Each failure leaves the table
    // empty, and refresh() then reads every file it finds.
    m_loaded = true;
    QFile file(m_indexPath);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(ErrandsLog::log()) << "photo index: the index file could not be opened; the folder is read again:"
                                     << file.errorString();
        return;
    }
    const std::optional<QHash<QString, Entry>> entries = decode(m_folder, file.readAll());
    if (!entries) {
        qCWarning(ErrandsLog::log()) << "photo index: the index file is not one this build reads (or belongs to"
                                        " another folder); the folder is read again";
        return;
    }
    m_entries = *entries;
}

// The caller holds m_lock. A failure leaves m_entries as it is, so searches go on working from
// memory.
bool TaskPhotoIndex::saveLocked()
{
    try {
        AppPaths::ensurePrivateFolder(QFileInfo(m_indexPath).absolutePath());
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()) << "photo index: no private folder for the index; it is kept in memory only:"
                                     << Log::masked(QString::fromUtf8(error.what()));
        return false;
    }
    const FileOps::Result written = FileOps::writeAtomically(m_indexPath, encode(m_folder, m_entries), 0600);
    if (!written) {
        qCWarning(ErrandsLog::log()) << "photo index: the index could not be written; it is kept in memory only:"
                                     << Log::masked(written.message);
        return false;
    }
    return true;
}

// The lock is held for the whole refresh, including the tag reading, so a search from another
// thread waits until it ends.
TaskPhotoIndex::Refresh TaskPhotoIndex::refresh(const TaskStopTest &stop)
{
    const std::lock_guard guard(m_lock);
    loadLocked();
    Refresh result;
    QHash<QString, Walked> found;
    const bool whole = walk(m_folder, QString(), 0, stop, found);
    result.files = found.size();
    result.stopped = !whole;
    for (auto file = found.cbegin(); file != found.cend(); ++file) {
        if (stop && stop()) {
            // Entries read so far stay. Files not reached have no matching entry yet, so the next
            // refresh() reads them.
            result.stopped = true;
            break;
        }
        const auto known = m_entries.constFind(file.key());
        // Both values must match. The comparison uses nanoseconds, so two edits within one second
        // can still be told apart where the file system records that.
        if (known != m_entries.cend() && known->size == file->size && known->modifiedNs == file->modifiedNs)
            continue;
        // read() wants milliseconds: 1,500,000,000 ns becomes 1500 ms.
        Entry entry{.size = file->size, .modifiedNs = file->modifiedNs,
                    .facts = TaskPhotoFiles::read(m_folder + u'/' + file.key(), file->modifiedNs / 1'000'000)};
        m_entries.insert(file.key(), entry);
        ++result.read;
    }
    // Only a whole walk knows what is gone.
    if (whole) {
        // The list is complete here even if the reading loop above was stopped, so dropping
        // entries is still right in that case.
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            if (found.contains(entry.key())) {
                ++entry;
            } else {
                // erase() gives the next position, so only the kept branch steps forward.
                entry = m_entries.erase(entry);
                ++result.removed;
            }
        }
    }
    // An unchanged folder costs no write, so a false `saved` alone does not mean that writing
    // failed. A missing index file is written even when nothing changed.
    if (result.read > 0 || result.removed > 0 || !QFile::exists(m_indexPath))
        result.saved = saveLocked();
    return result;
}

// Scans every entry in memory and neither loads the index file nor looks at the folder; before the
// first refresh() it finds nothing.
QList<TaskPhoto> TaskPhotoIndex::between(const QDateTime &from, const QDateTime &to, const QTimeZone &zone,
                                         const TaskStopTest &stop) const
{
    const std::lock_guard guard(m_lock);
    const qint64 fromMs = from.toMSecsSinceEpoch();
    const qint64 toMs = to.toMSecsSinceEpoch();
    QList<TaskPhoto> found;
    qsizetype seen = 0;
    for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry) {
        // Asked once per 1024 entries, so a short index is searched without asking at all.
        if (++seen % 1024 == 0 && stop && stop())
            break;
        const TaskPhotoFacts &facts = entry->facts;
        qint64 takenMs = facts.momentMs;
        // For a span starting 1 May 00:00 UTC, a wall clock of 30 April 08:00 is 16 hours early
        // and is skipped at once. One of 30 April 12:00 is only 12 hours early and is looked up,
        // since at twelve hours behind UTC it falls exactly on the start.
        if (facts.floating) {
            // Most items are far from the span: skip the zone lookup for them.
            if (takenMs < fromMs - kWidestOffsetMs || takenMs >= toMs + kWidestOffsetMs)
                continue;
            takenMs = facts.taken(zone).toMSecsSinceEpoch();
        }
        // The start is included and the end is not, so back-to-back spans do not both list the
        // same item.
        if (takenMs < fromMs || takenMs >= toMs)
            continue;
        found.append(TaskPhoto{.id = entry.key(),
                               .taken = QDateTime::fromMSecsSinceEpoch(takenMs, Qt::UTC),
                               .isVideo = facts.isVideo,
                               .coordinate = facts.coordinate});
    }
    // Newest first; the same moment in the order of the paths, so a search
    // gives the same list every time.
    std::sort(found.begin(), found.end(), [](const TaskPhoto &a, const TaskPhoto &b) {
        if (a.taken != b.taken)
            return a.taken > b.taken;
        return a.id < b.id;
    });
    return found;
}
