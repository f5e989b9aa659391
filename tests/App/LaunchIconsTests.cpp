#include "oru/App/LaunchIcons.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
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

} // namespace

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
