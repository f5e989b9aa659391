/*
 * Checks how pictures are encoded, recognised by their first bytes, shrunk, turned upright, cached
 * and written out for sharing. Small helpers build the input images in memory and decode the
 * results, so no picture files are needed beside the tests. Tests of plain functions stand alone,
 * while those that write shared files use a fixture that holds a TempHome for the length of one
 * test. The picture cache is reached through a shared reference, so its test empties it before and
 * after use. Shared files are followed from the returned path upwards: file, its own subfolder,
 * then the common root.
 */
#include "oru/Chat/PictureUtilities.h"
#include "oru/Platform/AppPaths.h"
#include "tests/support/TempHome.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace PictureUtilitiesTests {

namespace {

// A negative quality leaves the writer at its own default. A failed write is reported with the
// format's name but does not stop the caller, because gtest's ASSERT macros cannot be used in a
// function that returns a value.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    EXPECT_TRUE(writer.write(image)) << format;
    return bytes;
}

QImage solid(int w, int h, QColor colour = Qt::darkCyan)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Random pixels compress badly, so the JPEG size reacts clearly to the quality; a flat colour
// would hardly show a difference. The constant seed gives the same picture on every run.
QImage noisy(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(42);
    // The OR with 0xFF000000 sets the top byte of each random value, so every pixel is opaque.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xFF000000u);
    return image;
}

// Gives the size of the pixels as decoded. Bytes that do not decode record a failure and yield the
// 0 x 0 size of a null image, so a comparison with a real size fails too.
QSize decodedSize(const QByteArray &bytes)
{
    QImage image;
    EXPECT_TRUE(image.loadFromData(bytes)) << "decodes";
    return image.size();
}

// A JPEG whose EXIF block says "rotate 90 degrees clockwise to display".
QByteArray jpegWithOrientation6(const QImage &image)
{
    QByteArray jpeg = encode(image, "jpeg", 90);
    const char tiff[] = {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08,      // header, first IFD at 8
                         0x00, 0x01,                                        // one entry
                         0x01, 0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01,    // Orientation, SHORT, 1 value
                         0x00, 0x06, 0x00, 0x00,                            // value 6
                         0x00, 0x00, 0x00, 0x00};                           // no next IFD
    // The segment length counts its own two bytes, the six of the Exif tag and the 26 of the TIFF
    // block, but not the FF E1 marker: 2 + 6 + 26 = 34, stored high byte first as 00 22.
    QByteArray app1("\xFF\xE1", 2);
    const int length = 2 + 6 + int(sizeof tiff);
    app1.append(char(length >> 8)).append(char(length & 0xFF));
    // The explicit size keeps the two zero bytes, which a plain C string would lose.
    app1.append("Exif\0\0", 6);
    app1.append(tiff, sizeof tiff);
    // A JPEG starts with the two-byte marker FF D8, so offset 2 puts the EXIF segment directly
    // after it and ahead of the other segments.
    jpeg.insert(2, app1);
    return jpeg;
}

// Returns the permission bits without the file type. A path that cannot be examined gives 0, which
// can never equal the 0700 the callers expect.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

class PictureUtilitiesTest : public ::testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so nothing is written when the
    // temporary home could not be set up.
    void SetUp() override { ASSERT_TRUE(home.isValid()); }
    // gtest builds a new fixture object for each test, so no shared files carry over from one test
    // to the next through this member.
    TempHome home;
};

// The index counts from zero and the label from one: index 1 of 3 reads "2 of 3". The numbers
// appear only when there is more than one picture, so counts 0 and 1 give the same plain name.
TEST(PictureUtilities, AttachmentNames)
{
    struct Case { int index, count; bool attached; const char *expected; };
    const Case cases[] = {
        {0, 1, false, "Picture"},
        {0, 1, true, "Photo you attached"},
        {0, 0, true, "Photo you attached"},
        {0, 2, true, "Photo you attached 1 of 2"},
        {1, 3, false, "Picture 2 of 3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PhotoIntake::attachmentName(c.index, c.count, c.attached), QString::fromUtf8(c.expected))
            << c.index << "/" << c.count;
}

TEST(PictureUtilities, SelectionIsClampedToThePictures)
{
    const QUuid id = QUuid::createUuid();
    struct Case { std::optional<int> index; int count; std::optional<int> expected; };
    // An index past the end moves to the last picture (5 of 3 becomes 2) and a negative one to the
    // first. With no pictures, or a negative count, there is nothing to select and the result is
    // empty.
    const Case cases[] = {
        {3, 0, std::nullopt}, {3, -1, std::nullopt}, {std::nullopt, 3, std::nullopt},
        {5, 3, 2}, {-1, 3, 0}, {1, 3, 1}, {3, 3, 2},
    };
    for (const auto &c : cases) {
        std::optional<PictureSelection> in;
        if (c.index)
            in = PictureSelection{id, *c.index};
        const auto out = PictureSelection::clamped(in, c.count);
        // This has to be fatal: the checks below dereference the expected index, which is set only
        // when both sides agree that there is a selection.
        ASSERT_EQ(out.has_value(), c.expected.has_value()) << c.count;
        if (out) {
            EXPECT_EQ(out->id, id);
            EXPECT_EQ(out->index, *c.expected);
        }
    }
}

// The key is the id without braces, then the two numbers, joined by hyphens. The text is compared
// whole, so a change of case or order shows up here.
TEST(PictureUtilities, CacheKeyIsUpperCaseIdAndTwoNumbers)
{
    const QUuid id("{0a1b2c3d-4e5f-6789-abcd-ef0123456789}");
    EXPECT_EQ(imageCacheKey(id, 3, 1024), QStringLiteral("0A1B2C3D-4E5F-6789-ABCD-EF0123456789-3-1024"));
}

TEST(PictureUtilities, MimeTypeAndExtensionFromFirstBytes)
{
    const QImage image = solid(4, 4);
    // The explicit length of 16 keeps the zero bytes of the RIFF size field inside the array.
    QByteArray webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Case { const char *name; QByteArray data; const char *type; const char *extension; };
    // WebP needs twelve bytes to be recognised: RIFF, four size bytes and WEBP. The eleven-byte
    // row stops one short and falls back to PNG, as do unknown and empty data.
    const Case cases[] = {
        {"png", encode(image, "png"), "image/png", "png"},
        {"jpeg", encode(image, "jpeg"), "image/jpeg", "jpg"},
        {"gif", QByteArray("GIF89a\x04\0\x04\0", 10), "image/gif", "gif"},
        {"webp", webp, "image/webp", "webp"},
        {"riff 11 bytes", QByteArray("RIFF\0\0\0\0WEB", 11), "image/png", "png"},
        {"unknown", QByteArray("hello world!"), "image/png", "png"},
        {"empty", QByteArray(), "image/png", "png"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PhotoIntake::imageMIMEType(c.data), QString::fromLatin1(c.type)) << c.name;
        EXPECT_EQ(PhotoIntake::fileExtension(c.data), QString::fromLatin1(c.extension)) << c.name;
    }
}

TEST(PictureUtilities, DownscaledJpegKeepsTheLongestSideWithinTheLimit)
{
    struct Case { int w, h; int expectedW, expectedH; };
    // The longer side is brought down to 1024 and the other follows in proportion: 4000 x 3000
    // gives 3000 * 1024 / 4000 = 768. A picture already within the limit keeps its size, and 3000
    // x 1 keeps a height of 1 although the proportion gives about 0.34.
    const Case cases[] = {
        {4000, 3000, 1024, 768}, {500, 200, 500, 200}, {3000, 1, 1024, 1}, {4000, 1000, 1024, 256},
        {1000, 4000, 256, 1024}, {1025, 1025, 1024, 1024},
    };
    for (const auto &c : cases) {
        const auto jpeg = downscaledJPEG(solid(c.w, c.h), 1024, 0.7);
        ASSERT_TRUE(jpeg.has_value()) << c.w << "x" << c.h;
        EXPECT_EQ(PhotoIntake::imageMIMEType(*jpeg), QStringLiteral("image/jpeg"));
        EXPECT_EQ(decodedSize(*jpeg), QSize(c.expectedW, c.expectedH)) << c.w << "x" << c.h;
    }
}

TEST(PictureUtilities, DownscaledJpegUsesTheCompressionFactor)
{
    const QImage image = noisy(300, 200);
    const auto low = downscaledJPEG(image, 1024, 0.2);
    const auto chat = downscaledJPEG(image, 1024, 0.7);
    const auto high = downscaledJPEG(image, 1024, 1.0);
    // All three results are dereferenced below, so a missing one must end the test here.
    ASSERT_TRUE(low && chat && high);
    EXPECT_LT(low->size(), chat->size());
    EXPECT_LT(chat->size(), high->size());
    // The chat setting is the writer's quality 70 of the same bitmap.
    EXPECT_EQ(*chat, encode(image.convertToFormat(QImage::Format_RGBA8888), "jpeg", 70));
}

// A null image, bytes that are no picture and empty bytes all give an empty optional, through both
// the QImage and the QByteArray overload.
TEST(PictureUtilities, DownscaledJpegGivesNothingForNothing)
{
    EXPECT_FALSE(downscaledJPEG(QImage(), 1024, 0.7).has_value());
    EXPECT_FALSE(downscaledJPEG(QByteArray("not a picture"), 1024, 0.7).has_value());
    EXPECT_FALSE(downscaledJPEG(QByteArray(), 1024, 0.7).has_value());
}

TEST(PictureUtilities, PicturesAreReadUprightFromTheirExifOrientation)
{
    const QByteArray sideways = jpegWithOrientation6(solid(40, 20));
    // Without the EXIF block the same picture decodes as 40 x 20, so the swapped sizes below can
    // only come from the orientation tag.
    ASSERT_EQ(decodedSize(encode(solid(40, 20), "jpeg")), QSize(40, 20));
    const auto image = imageFromData(sideways);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(20, 40));
    const auto jpeg = downscaledJPEG(sideways, 1024, 0.7);
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(decodedSize(*jpeg), QSize(20, 40));
    // The limit applies to the upright picture: 20 x 40 with a longest side of 10 becomes 5 x 10.
    const auto thumb = imageThumbnail(sideways, 10);
    ASSERT_TRUE(thumb.has_value());
    EXPECT_EQ(thumb->size(), QSize(5, 10));
}

TEST(PictureUtilities, ThumbnailsAreCappedAndNeverEnlarged)
{
    const QByteArray wide = encode(solid(5000, 50), "png");
    struct Case { QByteArray data; int request; std::optional<QSize> expected; };
    // A request above 4096 is cut to 4096, and the short side is rounded: 50 * 4096 / 5000 = 40.96
    // gives 41, while 50 * 1024 / 5000 = 10.24 gives 10. A picture smaller than the request keeps
    // its size, and a request of 0 gives no thumbnail.
    const Case cases[] = {
        {wide, 10000, QSize(4096, 41)},
        {wide, 1024, QSize(1024, 10)},
        {encode(solid(300, 200), "png"), 1024, QSize(300, 200)},
        {QByteArray("not an image"), 1024, std::nullopt},
        {wide, 0, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto thumb = imageThumbnail(c.data, c.request);
        ASSERT_EQ(thumb.has_value(), c.expected.has_value()) << c.request;
        if (thumb) {
            EXPECT_EQ(thumb->size(), *c.expected) << c.request;
        }
    }
}

// The time is written with dots instead of colons. The zone's offset is in seconds, so 3600 * 2 is
// two hours ahead and turns 05.06.07 into 07.06.07.
TEST(PictureUtilities, FileDatesUsePosixDigitsInTheGivenZone)
{
    const QDateTime date = QDateTime::fromString(QStringLiteral("2026-03-04T05:06:07Z"), Qt::ISODate);
    EXPECT_EQ(PhotoIntake::fileDateFormatter(QTimeZone::utc()).string(date), QStringLiteral("2026-03-04 05.06.07"));
    EXPECT_EQ(PhotoIntake::fileDateFormatter(QTimeZone(3600 * 2)).string(date), QStringLiteral("2026-03-04 07.06.07"));
}

TEST(PictureUtilities, CacheHoldsAtMostSixtyFourImages)
{
    PictureCache &cache = pictureCache();
    // The count below is exact, so images left by earlier users of the cache must go first.
    cache.clear();
    EXPECT_EQ(cache.countLimit(), 64);
    const QUuid id = QUuid::createUuid();
    // Seventy different keys go into a cache limited to 64, so six must give way. The first key is
    // gone and the last is still there.
    for (int i = 0; i < 70; ++i)
        cache.insert(imageCacheKey(id, i, 1024), solid(2, 2));
    EXPECT_EQ(cache.count(), 64);
    EXPECT_FALSE(cache.object(imageCacheKey(id, 0, 1024)).has_value()) << "oldest goes first";
    EXPECT_TRUE(cache.object(imageCacheKey(id, 69, 1024)).has_value());
    cache.clear();
}

TEST_F(PictureUtilitiesTest, SharedFilesGoToThePrivateTemporaryFolder)
{
    const QByteArray png = encode(solid(8, 8), "png");
    const QDateTime date = QDateTime::currentDateTimeUtc();
    const QString path = PhotoIntake::sharedPictureFile(png, date, QStringLiteral("Sunset"));

    const QString root = AppPaths::privateTemp() + QStringLiteral("/Shared pictures");
    const QFileInfo info(path);
    // The direct parent of the file is the subfolder made for this one share; the root is one
    // level above it.
    EXPECT_EQ(QFileInfo(info.path()).path(), root);
    // Never the shared temporary folder itself, wherever the checkout lives:
    // the file sits two private (0700) folders below our own temporary folder.
    EXPECT_NE(QFileInfo(info.path()).canonicalFilePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
    EXPECT_NE(QFileInfo(root).canonicalPath(), QFileInfo(QDir::tempPath()).canonicalFilePath())
        << "never the shared temporary folder";
    EXPECT_EQ(modeOf(root), mode_t(0700));
    EXPECT_EQ(modeOf(info.path()), mode_t(0700));
    // The date in the name is in the system's time zone, although the date passed in is UTC. The
    // extension comes from the bytes, not from the title.
    const QString expectedName = QStringLiteral("Sunset ")
                                 + PhotoIntake::fileDateFormatter(QTimeZone::systemTimeZone()).string(date)
                                 + QStringLiteral(".png");
    EXPECT_EQ(info.fileName(), expectedName);
    EXPECT_EQ(PhotoIntake::pictureFileName(png, date, QStringLiteral("Sunset")), expectedName)
        << "the viewer suggests the same name when saving";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), png);

    // The subfolder: whole seconds, a space, eight upper-case UUID characters.
    const QString folder = QFileInfo(info.path()).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1 [0-9A-F]{8}$").arg(date.toSecsSinceEpoch()))
                    .match(folder).hasMatch())
        << folder.toStdString();
}

TEST_F(PictureUtilitiesTest, SharedFileNamesCannotLeaveTheirFolder)
{
    const QByteArray jpeg = encode(solid(8, 8), "jpeg");
    const QDateTime date = QDateTime::currentDateTimeUtc();
    // The names try parent steps, both kinds of slash, control characters and an absolute path.
    const QString names[] = {QStringLiteral("../../escape"), QStringLiteral("a/b\\c"), QStringLiteral("line\nbreak\x01"),
                             QStringLiteral("/etc/passwd")};
    for (const QString &name : names) {
        const QString path = PhotoIntake::sharedPictureFile(jpeg, date, name);
        const QFileInfo info(path);
        // The file must still sit exactly two levels below the root, so no part of the title was
        // taken as a folder or a step upwards.
        EXPECT_EQ(QFileInfo(info.path()).path(), PhotoIntake::sharedPicturesFolder()) << name.toStdString();
        EXPECT_FALSE(info.fileName().contains(QLatin1Char('/')));
        EXPECT_FALSE(info.fileName().contains(QLatin1Char('\n')));
        EXPECT_FALSE(info.fileName().contains(QChar(1)));
        EXPECT_TRUE(info.fileName().endsWith(QStringLiteral(".jpg")));
        EXPECT_TRUE(info.exists());
        EXPECT_EQ(info.fileName(), PhotoIntake::pictureFileName(jpeg, date, name));
    }
}

// Pruning happens as a side effect of sharing another picture, and age is measured against the
// date passed to that call. The test can therefore move time forward without waiting.
TEST_F(PictureUtilitiesTest, OldSharesArePrunedAfterAnHour)
{
    const QByteArray png = encode(solid(4, 4), "png");
    const QDateTime noon = QDateTime::fromString(QStringLiteral("2026-05-01T12:00:00Z"), Qt::ISODate);
    const QString first = PhotoIntake::sharedPictureFile(png, noon, QStringLiteral("First"));
    const QString root = PhotoIntake::sharedPicturesFolder();
    // Both folders are made at the same moment, yet only one is pruned. What counts is the number
    // of seconds at the start of the name: 1000 is long past, and a name without a number is left
    // alone.
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/keep me")));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/1000 ancient")));

    PhotoIntake::sharedPictureFile(png, noon.addSecs(59 * 60), QStringLiteral("Second"));
    EXPECT_TRUE(QFileInfo::exists(first)) << "59 minutes later it stays";
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1000 ancient")));

    // The limit lies between the two calls: 59 minutes are 3540 seconds and 61 minutes are 3660,
    // on either side of 3600.
    PhotoIntake::sharedPictureFile(png, noon.addSecs(61 * 60), QStringLiteral("Third"));
    EXPECT_FALSE(QFileInfo::exists(first)) << "61 minutes later it is pruned";
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).path()));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/keep me")));
}

// Date and title are equal, so the seconds in the folder name are too. Only the random characters
// after them keep the two files apart, while the file names stay identical.
TEST_F(PictureUtilitiesTest, SharesInOneSecondNeverOverwriteEachOther)
{
    const QDateTime date = QDateTime::fromString(QStringLiteral("2026-05-01T12:00:00Z"), Qt::ISODate);
    const QString a = PhotoIntake::sharedPictureFile(encode(solid(4, 4, Qt::red), "png"), date, QStringLiteral("Same"));
    const QString b = PhotoIntake::sharedPictureFile(encode(solid(4, 4, Qt::blue), "png"), date, QStringLiteral("Same"));
    EXPECT_NE(QFileInfo(a).path(), QFileInfo(b).path());
    EXPECT_EQ(QFileInfo(a).fileName(), QFileInfo(b).fileName());
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(b));
}

TEST_F(PictureUtilitiesTest, RemovingSharedPicturesDeletesTheFolder)
{
    PhotoIntake::removeSharedPictures(); // a missing folder is fine
    PhotoIntake::sharedPictureFile(encode(solid(4, 4), "png"), QDateTime::currentDateTimeUtc(), QStringLiteral("x"));
    const QString root = PhotoIntake::sharedPicturesFolder();
    // Without this check the last expectation would also pass if nothing had ever been written.
    ASSERT_TRUE(QFileInfo::exists(root));
    PhotoIntake::removeSharedPictures();
    EXPECT_FALSE(QFileInfo::exists(root));
}

} // namespace

}  // namespace PictureUtilitiesTests
