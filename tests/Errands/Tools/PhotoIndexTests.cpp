// The index of the Pictures folder: what it reads from EXIF tags, what it
// takes from the folder, that it reads a file again only when its size or
// modification time changed, that it keeps itself on disk safely, and what a
// span of time lists.
#include "oru/Errands/Tools/Photos/TaskPhotoIndex.h"

#include "tests/Errands/Tools/PhotoTestsJpeg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace PhotoIndexTests {

namespace {

using PhotoTestsJpeg::dated;
using PhotoTestsJpeg::Tags;

qint64 utcMs(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toMSecsSinceEpoch();
}

TEST(PhotoFacts, ExifDatesGiveAMomentOrACameraClockTime)
{
    // The expected pair is a moment in milliseconds and a flag. True means that the tags gave no
    // usable offset, so the camera's clock was stored as if it were UTC and still needs a zone.
    // With an offset the moment is final: 23:30 at -05:30 is 05:00 UTC on the next day. An
    // unreadable offset counts as none.
    const struct
    {
        const char *date;
        const char *offset;
        std::optional<std::pair<qint64, bool>> expected;
    } cases[] = {
        {"2024:05:01 23:30:00", "", std::pair{utcMs(2024, 5, 1, 23, 30), true}},
        {"2024:05:01 23:30:00", "+02:00", std::pair{utcMs(2024, 5, 1, 21, 30), false}},
        {"2024:05:01 23:30:00", "-05:30", std::pair{utcMs(2024, 5, 2, 5, 0), false}},
        {"2024-05-01 23:30:00", "garbage", std::pair{utcMs(2024, 5, 1, 23, 30), true}},
        {"  2024:05:01 23:30:00  ", "", std::pair{utcMs(2024, 5, 1, 23, 30), true}},
        {"0000:00:00 00:00:00", "", std::nullopt}, // cameras write this when the clock was never set
        {"2024:02:30 10:00:00", "", std::nullopt},
        {"2024:05:01 24:00:00", "", std::nullopt},
        {"2024:05:01", "", std::nullopt},
        {"2024:05:01T23:30:00", "", std::nullopt},
        {"2024:+5:01 23:30:00", "", std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskPhotoFiles::exifMoment(QString::fromUtf8(c.date), QString::fromUtf8(c.offset)), c.expected)
            << c.date << " " << c.offset;
}

TEST(PhotoFacts, GpsTagsGiveARealPointOrNone)
{
    using R = TaskPhotoFiles::Rational;
    // The parts are degrees, minutes and seconds as fractions, and 4500/100 is 45 seconds.
    const QList<R> oslo{{59, 1}, {54, 1}, {4500, 100}};  // 59° 54' 45"
    const QList<R> east{{10, 1}, {45, 1}, {0, 1}};
    const auto point = TaskPhotoFiles::gpsCoordinate(oslo, QStringLiteral("N"), east, QStringLiteral("E"));
    ASSERT_TRUE(point);
    EXPECT_DOUBLE_EQ(point->latitude, 59 + 54 / 60.0 + 45 / 3600.0);
    EXPECT_DOUBLE_EQ(point->longitude, 10.75);
    // The references are accepted in lower case and with a trailing space. South and west make the
    // value negative.
    const auto southWest = TaskPhotoFiles::gpsCoordinate(oslo, QStringLiteral("s "), east, QStringLiteral("w"));
    ASSERT_TRUE(southWest);
    EXPECT_LT(southWest->latitude, 0);
    EXPECT_LT(southWest->longitude, 0);

    // Except for the last row, which has no numbers at all, each row spoils one thing in an
    // otherwise good pair, so a failure points to the check that is missing.
    const struct
    {
        QList<R> latitude;
        QString latitudeRef;
        QList<R> longitude;
        QString longitudeRef;
    } broken[] = {
        {{{59, 0}, {0, 1}, {0, 1}}, QStringLiteral("N"), east, QStringLiteral("E")}, // zero denominator
        {{{91, 1}, {0, 1}, {0, 1}}, QStringLiteral("N"), east, QStringLiteral("E")}, // past the pole
        {oslo, QStringLiteral("N"), {{181, 1}, {0, 1}, {0, 1}}, QStringLiteral("E")},
        {{{-5, 1}, {0, 1}, {0, 1}}, QStringLiteral("N"), east, QStringLiteral("E")},
        {{{59, 1}, {0, 1}}, QStringLiteral("N"), east, QStringLiteral("E")}, // two parts
        {oslo, QString(), east, QStringLiteral("E")},                        // no reference
        {oslo, QStringLiteral("N"), east, QStringLiteral("X")},
        {{}, QStringLiteral("N"), {}, QStringLiteral("E")},
    };
    for (const auto &c : broken)
        EXPECT_FALSE(TaskPhotoFiles::gpsCoordinate(c.latitude, c.latitudeRef, c.longitude, c.longitudeRef));
}

TEST(PhotoFacts, MediaIsKnownByItsExtension)
{
    // The text after the last period decides, in any letter case, so "x.y.dng" counts.
    for (const char *name : {"a.jpg", "B.JPEG", "c.heic", "d.png", "e.mov", "f.MP4", "x.y.dng"})
        EXPECT_TRUE(TaskPhotoFiles::isMedia(QString::fromUtf8(name))) << name;
    // ".jpg" has nothing before its period, "jpg" has no period, and the last extension of
    // "archive.jpg.zip" is zip.
    for (const char *name : {"song.mp3", "voice.m4a", "notes.txt", ".jpg", "jpg", "archive.jpg.zip"})
        EXPECT_FALSE(TaskPhotoFiles::isMedia(QString::fromUtf8(name))) << name;
    EXPECT_TRUE(TaskPhotoFiles::isVideo(QStringLiteral("clip.MKV")));
    EXPECT_FALSE(TaskPhotoFiles::isVideo(QStringLiteral("shot.jpg")));
}

// Keeps the pictures and the index file in separate folders under one temporary home, so a scan of
// the pictures does not meet the index. The Pictures folder is created by the first write, which
// lets a test leave it missing.
class PhotoIndex : public ::testing::Test
{
protected:
    QString picture(const QString &relative) const { return home.path() + QStringLiteral("/Pictures/") + relative; }
    // A failed ASSERT leaves this helper but not the test that called it. The same holds for the
    // two helpers below.
    void write(const QString &relative, const Tags &tags)
    {
        QDir().mkpath(QFileInfo(picture(relative)).path());
        ASSERT_TRUE(PhotoTestsJpeg::writeJpeg(picture(relative), tags));
    }
    void writeRaw(const QString &relative, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(picture(relative)).path());
        ASSERT_TRUE(PhotoTestsJpeg::writeFile(picture(relative), bytes));
    }
    // Qt sets a file's time through an open file. ReadWrite leaves the content as it is, where
    // WriteOnly would empty it.
    void setModified(const QString &relative, const QDateTime &when)
    {
        QFile file(picture(relative));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }
    // Every call gives a new object over the same two paths. Two of them share the file on disk
    // but not what they hold in memory, which is how the tests imitate a restart.
    std::unique_ptr<TaskPhotoIndex> makeIndex() const
    {
        return std::make_unique<TaskPhotoIndex>(home.path() + QStringLiteral("/Pictures"),
                                                home.path() + QStringLiteral("/data/Photos/photo-index"));
    }
    // The span from 1900 to 2100 covers every date used here. The zone is applied to photos whose
    // camera clock came without an offset, and is UTC unless a test passes another.
    QList<TaskPhoto> all(const TaskPhotoIndex &index, const QTimeZone &zone = QTimeZone(0)) const
    {
        return index.between(QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC),
                             QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC), zone, {});
    }

    QTemporaryDir home;
};

TEST_F(PhotoIndex, ReadsTheTakenDateAndPlaceOfEachPhoto)
{
    const TaskCoordinate bergen{60.3913, 5.3221};
    write(QStringLiteral("trip/bergen.jpg"),
          dated(QStringLiteral("2024:05:01 23:30:00"), QStringLiteral("+02:00"), bergen));
    write(QStringLiteral("camera.JPG"), dated(QStringLiteral("2024:05:02 08:00:00")));
    // Sets the image date alone, so the index has to fall back on it when there is no date of
    // taking.
    write(QStringLiteral("edited.jpg"), [] { Tags tags; tags.imageDate = QStringLiteral("2023:01:02 03:04:05"); return tags; }());
    writeRaw(QStringLiteral("plain.jpg"), PhotoTestsJpeg::plainJpeg()); // no tags at all
    writeRaw(QStringLiteral("broken.jpg"), QByteArray("not a picture"));
    // The length is given because the bytes start with zeros, which would end a C string. The
    // literal is split after \x18 because the "f" of "ftyp" is a hex digit and would be read as
    // part of the escape.
    writeRaw(QStringLiteral("clip.mp4"), QByteArray("\0\0\0\x18" "ftypmp42", 12));
    // These three files offer no date of their own, so they must be listed under their
    // modification time. A fixed day far from today shows that it was used.
    const QDateTime fileDay(QDate(2020, 6, 7), QTime(8, 9, 10), Qt::UTC);
    for (const char *name : {"plain.jpg", "broken.jpg", "clip.mp4"})
        setModified(QString::fromUtf8(name), fileDay);

    auto index = makeIndex();
    // The broken picture and the video count as files that were read, so a file without usable
    // tags is kept and not dropped.
    const TaskPhotoIndex::Refresh first = index->refresh({});
    EXPECT_EQ(first.files, 6);
    EXPECT_EQ(first.read, 6);
    EXPECT_FALSE(first.stopped);
    EXPECT_TRUE(first.saved);

    // One hour ahead of UTC, so the 08:00 on the camera clock becomes 07:00 UTC. The Bergen photo
    // has its own offset and must stay at 21:30 UTC.
    const QTimeZone plusOne(3600);
    const QList<TaskPhoto> listed = all(*index, plusOne);
    ASSERT_EQ(listed.size(), 6);
    const auto find = [&](const char *id) {
        for (const TaskPhoto &photo : listed) {
            if (photo.id == QString::fromUtf8(id))
                return photo;
        }
        // Records the failure and returns an empty photo, so the remaining expectations still run.
        ADD_FAILURE() << id;
        return TaskPhoto{};
    };
    const TaskPhoto trip = find("trip/bergen.jpg");
    EXPECT_EQ(trip.taken, QDateTime(QDate(2024, 5, 1), QTime(21, 30), Qt::UTC));
    ASSERT_TRUE(trip.coordinate);
    // The place is stored in the tags as fractions, so it comes back with a small rounding error.
    EXPECT_NEAR(trip.coordinate->latitude, bergen.latitude, 1e-6);
    EXPECT_NEAR(trip.coordinate->longitude, bergen.longitude, 1e-6);
    EXPECT_FALSE(trip.isVideo);
    // A camera clock without a zone reads as the computer's zone.
    EXPECT_EQ(find("camera.JPG").taken, QDateTime(QDate(2024, 5, 2), QTime(7, 0), Qt::UTC));
    EXPECT_FALSE(find("camera.JPG").coordinate);
    EXPECT_EQ(find("edited.jpg").taken, QDateTime(QDate(2023, 1, 2), QTime(2, 4, 5), Qt::UTC));
    for (const char *dated : {"plain.jpg", "broken.jpg", "clip.mp4"})
        EXPECT_EQ(find(dated).taken, fileDay) << dated;
    EXPECT_TRUE(find("clip.mp4").isVideo);
    // Newest first.
    EXPECT_EQ(listed.first().id, QStringLiteral("camera.JPG"));
}

TEST_F(PhotoIndex, TakesOnlyMediaFilesThatAreReallyInTheFolder)
{
    write(QStringLiteral("kept.jpg"), dated(QStringLiteral("2024:01:01 10:00:00")));
    write(QStringLiteral(".hidden.jpg"), dated(QStringLiteral("2024:01:01 10:00:00")));
    write(QStringLiteral(".thumbnails/t.jpg"), dated(QStringLiteral("2024:01:01 10:00:00")));
    writeRaw(QStringLiteral("song.mp3"), QByteArray("ID3"));
    writeRaw(QStringLiteral("notes.txt"), QByteArray("x"));
    QDir().mkpath(home.path() + QStringLiteral("/outside"));
    // A real JPEG outside the folder. It would be indexed if either of the two links below were
    // followed, one to the file and one to its folder.
    ASSERT_TRUE(PhotoTestsJpeg::writeJpeg(home.path() + QStringLiteral("/outside/secret.jpg"), Tags{}));
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/outside/secret.jpg"), picture(QStringLiteral("link.jpg"))));
    ASSERT_TRUE(QFile::link(home.path() + QStringLiteral("/outside"), picture(QStringLiteral("linked-folder"))));
    // A named pipe with a picture's extension. Opening it for reading would block until a writer
    // appears, so the type of the file has to be checked before it is opened.
    ASSERT_EQ(::mkfifo(QFile::encodeName(picture(QStringLiteral("pipe.jpg"))).constData(), 0600), 0);

    auto index = makeIndex();
    EXPECT_EQ(index->refresh({}).files, 1);
    const QList<TaskPhoto> listed = all(*index);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().id, QStringLiteral("kept.jpg"));
}

TEST_F(PhotoIndex, ReadsAFileAgainOnlyWhenItsSizeOrTimeChanged)
{
    // Dated 1 to 4 January, one day apart, so the order of the list is certain.
    for (int i = 0; i < 4; ++i)
        write(QStringLiteral("p%1.jpg").arg(i), dated(QStringLiteral("2024:01:0%1 10:00:00").arg(i + 1)));
    auto index = makeIndex();
    EXPECT_EQ(index->refresh({}).read, 4);

    const TaskPhotoIndex::Refresh unchanged = index->refresh({});
    EXPECT_EQ(unchanged.files, 4);
    EXPECT_EQ(unchanged.read, 0);
    EXPECT_EQ(unchanged.removed, 0);
    // Nothing changed, so the index file is not written again.
    EXPECT_FALSE(unchanged.saved);

    // Retagged in place (a new date, the time moved on): read again.
    write(QStringLiteral("p0.jpg"), dated(QStringLiteral("2025:03:03 10:00:00")));
    // The new picture may have the same size as the old one, and a quick rewrite may fall within
    // the resolution of the file time. A minute ahead makes the change certain to show.
    setModified(QStringLiteral("p0.jpg"), QDateTime::currentDateTimeUtc().addSecs(60));
    ASSERT_TRUE(QFile::remove(picture(QStringLiteral("p1.jpg"))));
    write(QStringLiteral("new/p9.jpg"), dated(QStringLiteral("2024:02:02 10:00:00")));
    const TaskPhotoIndex::Refresh changed = index->refresh({});
    // Four files, less p1, plus p9, makes four again. The two that were read are the changed p0
    // and the new p9.
    EXPECT_EQ(changed.files, 4);
    EXPECT_EQ(changed.read, 2);
    EXPECT_EQ(changed.removed, 1);
    EXPECT_TRUE(changed.saved);
    const QList<TaskPhoto> listed = all(*index);
    ASSERT_EQ(listed.size(), 4);
    EXPECT_EQ(listed.first().id, QStringLiteral("p0.jpg"));
    EXPECT_EQ(listed.first().taken.date(), QDate(2025, 3, 3));

    // A new index over the same file starts from what was saved.
    auto reopened = makeIndex();
    const TaskPhotoIndex::Refresh again = reopened->refresh({});
    // No file was read, so the equal list on the next line can only come from the index on disk.
    EXPECT_EQ(again.read, 0);
    EXPECT_EQ(all(*reopened), listed);
    // Private to this user.
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(reopened->indexPath()).constData(), &info), 0);
    // The mask cuts off the bits for the file type and leaves the permissions: read and write for
    // the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PhotoIndex, AnIndexFileThatCannotBeReadIsRebuilt)
{
    write(QStringLiteral("a.jpg"), dated(QStringLiteral("2024:01:01 10:00:00")));
    write(QStringLiteral("b.jpg"), dated(QStringLiteral("2024:01:02 10:00:00")));
    // This object serves to ask for the path. The one on the next line does the first refresh,
    // which writes a valid index to spoil.
    const QString indexPath = makeIndex()->indexPath();
    makeIndex()->refresh({});
    QFile stored(indexPath);
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QByteArray good = stored.readAll();
    stored.close();

    // Cut short, not an index at all, one byte too long, and empty. The extra byte matters because
    // a reader that stops after the last entry would accept it.
    for (const QByteArray &bad : {good.left(good.size() - 3), QByteArray("junk"), good + QByteArray("x"), QByteArray()}) {
        ASSERT_TRUE(PhotoTestsJpeg::writeFile(indexPath, bad));
        auto index = makeIndex();
        // Both pictures are read afresh, so nothing was taken over from the damaged file.
        EXPECT_EQ(index->refresh({}).read, 2);
        EXPECT_EQ(all(*index).size(), 2);
    }
    // An index of another folder is not taken for this one's.
    const auto entries = TaskPhotoIndex::decode(home.path() + QStringLiteral("/Pictures"), good);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 2);
    // The same bytes are refused for another folder, so the index is tied to the folder it was
    // made for.
    EXPECT_FALSE(TaskPhotoIndex::decode(QStringLiteral("/elsewhere"), good));
}

TEST_F(PhotoIndex, AStoppedRefreshKeepsWhatItReadAndDropsNothing)
{
    for (int i = 0; i < 10; ++i)
        write(QStringLiteral("p%1.jpg").arg(i), dated(QStringLiteral("2024:01:01 10:00:0%1").arg(i)));
    auto index = makeIndex();
    index->refresh({});
    // Gives all ten files a new time, so the next refresh has to read every one of them unless it
    // is stopped.
    for (int i = 0; i < 10; ++i)
        setModified(QStringLiteral("p%1.jpg").arg(i), QDateTime::currentDateTimeUtc().addSecs(100 + i));

    int asked = 0;
    // Says stop from the 14th question on, late enough for some files to be read and too early for
    // all ten. The exact number depends on how often the refresh asks, hence the loose bounds
    // below.
    const TaskPhotoIndex::Refresh stopped = index->refresh([&asked] { return ++asked > 13; });
    EXPECT_TRUE(stopped.stopped);
    EXPECT_GT(stopped.read, 0);
    EXPECT_LT(stopped.read, 10);
    // A refresh that did not finish cannot know which files are gone, so it must not remove
    // entries.
    EXPECT_EQ(stopped.removed, 0);
    // Files that were not reached keep their old entries, so the index stays complete though
    // partly out of date.
    EXPECT_EQ(index->size(), 10);
    // The rest is read on the next refresh.
    EXPECT_EQ(index->refresh({}).read, 10 - stopped.read);
}

TEST_F(PhotoIndex, ASpanListsFromItsStartUpToItsEnd)
{
    write(QStringLiteral("start.jpg"), dated(QStringLiteral("2024:05:01 00:00:00")));
    write(QStringLiteral("inside.jpg"), dated(QStringLiteral("2024:05:01 23:59:59")));
    write(QStringLiteral("end.jpg"), dated(QStringLiteral("2024:05:02 00:00:00")));
    write(QStringLiteral("before.jpg"), dated(QStringLiteral("2024:04:30 23:59:59")));
    auto index = makeIndex();
    index->refresh({});
    // The pictures carry no offset, so this zone decides which moments their camera clocks mean.
    // It matches the zone of the span, so here the clock times can be compared directly.
    const QTimeZone zone(2 * 3600);
    const QDateTime from(QDate(2024, 5, 1), QTime(0, 0), zone);
    const QDateTime to(QDate(2024, 5, 2), QTime(0, 0), zone);
    const QList<TaskPhoto> listed = index->between(from, to, zone, {});
    // The start belongs to the span and the end does not, so a photo taken at midnight falls into
    // one day and not into two.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).id, QStringLiteral("inside.jpg"));
    EXPECT_EQ(listed.at(1).id, QStringLiteral("start.jpg"));
    // The same camera clocks read in another zone are other moments.
    const QList<TaskPhoto> elsewhere = index->between(from, to, QTimeZone(-10 * 3600), {});
    // The span still runs from 30 April 22:00 to 1 May 22:00 UTC, but the clocks now mean ten
    // hours later in UTC. before.jpg becomes 1 May 09:59:59 and start.jpg 10:00:00, both inside,
    // while inside.jpg moves to 2 May 09:59:59 and drops out.
    ASSERT_EQ(elsewhere.size(), 2);
    EXPECT_EQ(elsewhere.at(0).id, QStringLiteral("start.jpg"));
    EXPECT_EQ(elsewhere.at(1).id, QStringLiteral("before.jpg"));
}

TEST_F(PhotoIndex, AMissingFolderIsAnEmptyIndex)
{
    // Nothing has been written in this test, so the Pictures folder does not exist.
    auto index = makeIndex();
    const TaskPhotoIndex::Refresh refreshed = index->refresh({});
    EXPECT_EQ(refreshed.files, 0);
    // A missing folder counts as a finished refresh of no files, not as one that was broken off.
    EXPECT_FALSE(refreshed.stopped);
    EXPECT_TRUE(all(*index).isEmpty());
}

} // namespace

}  // namespace PhotoIndexTests
