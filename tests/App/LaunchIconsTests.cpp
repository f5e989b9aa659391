#include "oru/App/LaunchIcons.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>
#include <gtest/gtest.h>

namespace LaunchIconsTests {

namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture no drawing makes: each pixel its own, so a picture taken from
// the kept bytes is told from one drawn again.
QImage patterned(const QSize &size, int seed)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, qRgba((x * 7 + seed) & 0x7f, (y * 5 + seed) & 0x7f, (x + y) & 0x7f, 0xff));
    return image;
}

bool samePictures(const QList<KitIconPicture> &a, const QList<KitIconPicture> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!(a[i].use == b[i].use) || a[i].image != b[i].image)
            return false;
    return true;
}

} // namespace

// The kept pictures read back as written, for this program only; bytes cut
// short keep the whole pictures before the cut, and pictures of no sensible
// id or size, or whose pixels are missing, are left out.
TEST(LaunchIcons, KeepsPicturesForThisProgramOnly)
{
    const QString mic = kitIconId(QStringLiteral("mic"), QColor(10, 20, 30));
    const QString disc = kitDiscIconId(QStringLiteral("calendar"), QColor(10, 20, 30), QColor(1, 2, 3, 40), 0.5);
    const QList<KitIconPicture> two = {{{mic, QSize(30, 30)}, patterned(QSize(30, 30), 1)},
                                       {{disc, QSize(44, 20)}, patterned(QSize(44, 20), 2)}};
    const QByteArray id = "0123abcd";
    const QByteArray bytes = LaunchIcons::picturesToBytes(two, id);
    // The second picture's pixels are the bytes' last 44 x 20 x 4.
    const qsizetype secondEnds = bytes.size();
    const qsizetype secondPixels = secondEnds - 44 * 20 * 4;
    struct Case
    {
        const char *what;
        QByteArray bytes;
        QByteArray programId;
        QList<KitIconPicture> expected;
    };
    const Case cases[] = {
        {"read back", bytes, id, two},
        {"another build's", bytes, "0123abce", {}},
        {"a program without an id keeps none", bytes, "", {}},
        {"not the pictures' form", "garbage" + bytes, id, {}},
        {"empty", "", id, {}},
        {"cut inside the second picture's pixels", bytes.left(secondPixels + 10), id, two.mid(0, 1)},
        {"cut before the second picture's pixels", bytes.left(secondPixels), id, two.mid(0, 1)},
        {"cut inside the first picture", bytes.left(secondPixels - 44 * 20 * 4 - 100), id, {}},
        {"bytes after the last picture", bytes + "tail", id, two},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(samePictures(LaunchIcons::picturesFromBytes(c.bytes, c.programId), c.expected));
    }

    // Written: only sensible pictures, converted to premultiplied ARGB.
    QImage rgb = patterned(QSize(12, 12), 3).convertToFormat(QImage::Format_RGB32);
    const QList<KitIconPicture> mixed = {{{mic, QSize(0, 30)}, patterned(QSize(30, 30), 1)},
                                         {{QStringLiteral("two words"), QSize(30, 30)}, patterned(QSize(30, 30), 1)},
                                         {{mic, QSize(30, 30)}, QImage()},
                                         {{mic, QSize(12, 12)}, rgb}};
    const QList<KitIconPicture> read =
        LaunchIcons::picturesFromBytes(LaunchIcons::picturesToBytes(mixed, id), id);
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].use, (KitIconUse{mic, QSize(12, 12)}));
    EXPECT_EQ(read[0].image, rgb.convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // At most the limit of them.
    QList<KitIconPicture> many;
    for (int side = 10; many.size() < LaunchIcons::kLimit + 5; ++side)
        many.append({{mic, QSize(side, 4)}, patterned(QSize(side, 4), side)});
    EXPECT_TRUE(samePictures(LaunchIcons::picturesFromBytes(LaunchIcons::picturesToBytes(many, id), id),
                             many.mid(0, LaunchIcons::kLimit)));
}

// A picture's size as the bytes give it is believed only within the limits:
// a side out of range ends the reading instead of asking for the memory.
TEST(LaunchIcons, ReadsNoPictureOfAnUnreasonableSize)
{
    const QString mic = kitIconId(QStringLiteral("mic"), QColor(10, 20, 30));
    const QByteArray id = "feed";
    QByteArray bytes = LaunchIcons::picturesToBytes({{{mic, QSize(2, 2)}, patterned(QSize(2, 2), 1)}}, id);
    // The width is the 4 bytes before the height, which precedes the pixels.
    const qsizetype widthAt = bytes.size() - 2 * 2 * 4 - 8;
    for (const quint32 width : {0u, 1025u, 0xffffffffu}) {
        SCOPED_TRACE(width);
        QByteArray changed = bytes;
        const quint32 little = qToLittleEndian(width);
        changed.replace(widthAt, 4, reinterpret_cast<const char *>(&little), 4);
        EXPECT_TRUE(LaunchIcons::picturesFromBytes(changed, id).isEmpty());
    }
    EXPECT_EQ(LaunchIcons::picturesFromBytes(bytes, id).size(), 1);
}

// This program has an id of its own, the same at every asking.
TEST(LaunchIcons, ThisProgramHasAnId)
{
    const QByteArray id = LaunchIcons::programId();
    EXPECT_GE(id.size(), 16);
    EXPECT_EQ(LaunchIcons::programId(), id);
}

// A launch hands over the kept pictures of its list at once, as they were
// kept, without drawing them; the next remember() keeps what the screens
// asked for, the pictures asked for ahead included once drawn.
TEST(LaunchIcons, HandsOverTheKeptPicturesAndKeepsWhatWasAskedFor)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("launch-icons.txt"));
    // A tint no other test asks for: the pictures drawn ahead are the process's.
    const QColor tint(91, 17, 140);
    const QString kept = kitIconId(QStringLiteral("calendar"), tint);
    const QString unkept = kitIconId(QStringLiteral("brain"), tint);
    const QString ahead = kitIconId(QStringLiteral("checklist"), tint);
    const QImage picture = patterned(QSize(36, 36), 9);
    ASSERT_TRUE(writeFile(file, "36x36 " + kept.toUtf8() + '\n'));
    // A kept picture the list no longer names is not handed over.
    ASSERT_TRUE(writeFile(LaunchIcons::picturesFile(file),
                          LaunchIcons::picturesToBytes({{{kept, QSize(36, 36)}, picture},
                                                        {{unkept, QSize(36, 36)}, patterned(QSize(36, 36), 4)}},
                                                       LaunchIcons::programId())));

    EXPECT_EQ(LaunchIcons::prepare(file), 1);
    // At once: no worker drew it.
    EXPECT_TRUE(kitIconPrepared(QStringLiteral("image://oruicon/") + kept, QSize(36, 36)));
    EXPECT_FALSE(kitIconPrepared(QStringLiteral("image://oruicon/") + unkept, QSize(36, 36)));
    KitIconProvider provider;
    QSize size;
    EXPECT_EQ(provider.requestImage(kept, &size, QSize(36, 36)), picture);

    kitPrepareIcons({QStringLiteral("image://oruicon/") + ahead}, QSize(20, 20));
    QThreadPool::globalInstance()->waitForDone();
    LaunchIcons::remember(file);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(readFile(file), LaunchIcons::toText({{kept, QSize(36, 36)}, {ahead, QSize(20, 20)}}));
    const QList<KitIconPicture> written =
        LaunchIcons::picturesFromBytes(readFile(LaunchIcons::picturesFile(file)), LaunchIcons::programId());
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(written[0].use, (KitIconUse{kept, QSize(36, 36)}));
    EXPECT_EQ(written[0].image, picture);
    EXPECT_EQ(written[1].use, (KitIconUse{ahead, QSize(20, 20)}));
    EXPECT_EQ(written[1].image.size(), QSize(20, 20));
    EXPECT_FALSE(written[1].image.isNull());
}

// The list's lines name an icon at a size; anything else is left out, and a
// list read back is the list written.
TEST(LaunchIcons, ReadsOnlyLinesThatNameAnIconAtASensibleSize)
{
    const QString mic = kitIconId(QStringLiteral("mic"), QColor(10, 20, 30));
    const QString disc = kitDiscIconId(QStringLiteral("calendar"), QColor(10, 20, 30), QColor(1, 2, 3, 40), 0.5);
    struct Case
    {
        const char *what;
        QByteArray text;
        QList<KitIconUse> expected;
    };
    const QByteArray micLine = "30x30 " + mic.toUtf8();
    const Case cases[] = {
        {"one icon", micLine + '\n', {{mic, QSize(30, 30)}}},
        {"no last newline, a disc, another size",
         micLine + "\n44x44 " + disc.toUtf8() + "\n60x60 " + mic.toUtf8(),
         {{mic, QSize(30, 30)}, {disc, QSize(44, 44)}, {mic, QSize(60, 60)}}},
        {"a repeated line counts once", micLine + '\n' + micLine + '\n', {{mic, QSize(30, 30)}}},
        {"empty", "", {}},
        {"no size", mic.toUtf8() + '\n', {}},
        {"no id", "30x30 \n30x30\n", {}},
        {"a size that is no number", "30xab " + mic.toUtf8() + "\nx30 " + mic.toUtf8() + '\n', {}},
        {"sizes out of range",
         "0x30 " + mic.toUtf8() + "\n-4x-4 " + mic.toUtf8() + "\n5000x30 " + mic.toUtf8() + '\n', {}},
        {"an id of two words", "30x30 mic extra\n", {}},
        {"an id without a name", "30x30 ?color=%23ff000000\n", {}},
        {"good lines among bad ones", "garbage\n" + micLine + "\n\n\x01\x02\n", {{mic, QSize(30, 30)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LaunchIcons::fromText(c.text), c.expected);
        EXPECT_EQ(LaunchIcons::fromText(LaunchIcons::toText(c.expected)), c.expected);
    }
}

// A list longer than the limit is read up to the limit.
TEST(LaunchIcons, ReadsAtMostTheLimit)
{
    QList<KitIconUse> many;
    for (int side = 10; many.size() < LaunchIcons::kLimit + 10; ++side)
        many.append({kitIconId(QStringLiteral("mic"), Qt::black), QSize(side, side)});
    const QList<KitIconUse> read = LaunchIcons::fromText(LaunchIcons::toText(many));
    ASSERT_EQ(read.size(), LaunchIcons::kLimit);
    EXPECT_EQ(read, many.mid(0, LaunchIcons::kLimit));
}

// A launch has the remembered icons drawn ahead and writes back what its
// screens asked for; the same list again leaves the file as it is, and a
// launch that noted nothing writes nothing.
TEST(LaunchIcons, DrawsTheRememberedIconsAheadAndRemembersWhatWasAskedFor)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("launch-icons.txt"));
    // A tint no other test asks for: the pictures drawn ahead are the process's.
    const QColor tint(77, 133, 5);
    const QString remembered = kitIconId(QStringLiteral("calendar"), tint);
    const QString asked = kitIconId(QStringLiteral("mic"), tint, KitWeight::bold);
    const QString source = QStringLiteral("image://oruicon/") + remembered;
    ASSERT_TRUE(writeFile(file, "36x36 " + remembered.toUtf8() + "\nbroken line\n"));
    ASSERT_FALSE(kitIconPrepared(source, QSize(36, 36)));

    EXPECT_EQ(LaunchIcons::prepare(file), 1);
    QDeadlineTimer deadline(10000);
    while (!kitIconPrepared(source, QSize(36, 36)) && !deadline.hasExpired())
        QThread::msleep(2);
    EXPECT_TRUE(kitIconPrepared(source, QSize(36, 36)));

    KitIconProvider provider;
    QSize size;
    provider.requestImage(asked, &size, QSize(27, 27));
    provider.requestImage(remembered, &size, QSize(36, 36));
    LaunchIcons::remember(file);
    QThreadPool::globalInstance()->waitForDone();
    const QByteArray written = LaunchIcons::toText({{asked, QSize(27, 27)}, {remembered, QSize(36, 36)}});
    EXPECT_EQ(readFile(file), written);
    // Noting ended with remember().
    provider.requestImage(kitIconId(QStringLiteral("globe.americas.fill"), tint), &size, QSize(20, 20));
    EXPECT_EQ(kitNotedIconUses().size(), 2);

    // The same list again: the file is not written (its time stays).
    const QDateTime before = QFileInfo(file).lastModified();
    QThread::msleep(20);
    EXPECT_EQ(LaunchIcons::prepare(file), 2);
    provider.requestImage(asked, &size, QSize(27, 27));
    provider.requestImage(remembered, &size, QSize(36, 36));
    LaunchIcons::remember(file);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(readFile(file), written);
    EXPECT_EQ(QFileInfo(file).lastModified(), before);

    // Nothing asked for: the list stays.
    EXPECT_EQ(LaunchIcons::prepare(file), 2);
    LaunchIcons::remember(file);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(readFile(file), written);
}

// No file yet (the first launch) or no cache folder: nothing is drawn ahead,
// and with no file named nothing is noted either.
TEST(LaunchIcons, WithoutAListNothingIsDrawnAhead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("none/launch-icons.txt"));
    EXPECT_EQ(LaunchIcons::prepare(missing), 0);
    LaunchIcons::remember(missing); // noted nothing: no folder, no file
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(QFileInfo::exists(missing));

    EXPECT_EQ(LaunchIcons::prepare(QString()), 0);
    KitIconProvider provider;
    QSize size;
    provider.requestImage(kitIconId(QStringLiteral("mic"), QColor(3, 4, 5)), &size, QSize(20, 20));
    EXPECT_TRUE(kitNotedIconUses().isEmpty());
}

}  // namespace LaunchIconsTests
