// A registered face says what the font engine reads in its file: the
// PostScript name, style, declared weight and slant taken from the file's own
// tables agree with Qt's font engine for every brand file, and what is not a font file
// registers nothing.
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "tests/support/LiveRequirement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtEndian>
#include <gtest/gtest.h>

namespace KitFaceFilesTests {

namespace {

class KitFaceFiles : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Leave the shared set as the other suites expect it: every brand face.
        KitFaces::shared().resetForTesting();
        for (const QString &folder : KitAssets::fontFolders())
            KitFaces::shared().loadFolder(folder, kitAllFaceNames());
        KitFaces::shared().evict();
    }
};

TEST_F(KitFaceFiles, EachFaceAgreesWithTheFontEngine)
{
    KitFaces::shared().resetForTesting();
    int checked = 0;
    for (const QString &folder : KitAssets::fontFolders()) {
        const QStringList files = QDir(folder).entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
        for (const QString &name : files) {
            if (name.contains(QLatin1String("Variable")) || name.contains(QLatin1Char('[')))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
            const QRawFont engine(file.readAll(), 12);
            ASSERT_TRUE(engine.isValid()) << path.toStdString();
            const QString ps = postScriptNameFromNameTable(engine.fontTable("name"));

            ASSERT_TRUE(KitFaces::shared().loadFile(path)) << path.toStdString();
            const std::optional<KitFaces::Face> face = KitFaces::shared().face(ps);
            ASSERT_TRUE(face.has_value()) << ps.toStdString();
            EXPECT_EQ(face->file, path);
            // The declared weight class and slant bits, as the engine hands out the OS/2 table.
            const QByteArray os2 = engine.fontTable("OS/2");
            ASSERT_GE(os2.size(), 64) << ps.toStdString();
            const auto *d = reinterpret_cast<const uchar *>(os2.constData());
            EXPECT_EQ(face->weight, int(qFromBigEndian<quint16>(d + 4))) << ps.toStdString();
            const quint16 selection = qFromBigEndian<quint16>(d + 62);
            EXPECT_EQ(face->italic, (selection & 0x0201) != 0) << ps.toStdString();
            EXPECT_EQ(face->italic, engine.style() != QFont::StyleNormal) << ps.toStdString();
            EXPECT_FALSE(face->family.isEmpty()) << ps.toStdString();
            EXPECT_EQ(face->styleName, engine.styleName()) << ps.toStdString();
            ++checked;
        }
    }
    ORU_LIVE_REQUIRE(checked > 0, "brand font files not installed (scripts/install-deps)");
}

TEST_F(KitFaceFiles, FilesThatAreNoFontsRegisterNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        const char *name;
        QByteArray bytes;
    } files[] = {
        {"empty.ttf", QByteArray()},
        {"text.ttf", QByteArray("not a font at all, only words that go on for a while")},
        // A table directory that claims more tables than the file holds.
        {"cut.ttf", QByteArray::fromHex("00010000" "0040" "0000" "0000" "0000" "6e616d65")},
        // A "name" table that lies past the end of the file.
        {"past.ttf", QByteArray::fromHex("00010000" "0001" "0010" "0000" "0000"
                                         "6e616d65" "00000000" "00000100" "00000100")},
    };
    KitFaces::shared().resetForTesting();
    for (const auto &f : files) {
        QFile out(dir.filePath(QString::fromLatin1(f.name)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.bytes);
        out.close();
        EXPECT_FALSE(KitFaces::shared().loadFile(out.fileName())) << f.name;
    }
    EXPECT_EQ(KitFaces::shared().loadFolder(dir.path()), 0);
    EXPECT_EQ(KitFaces::shared().loadFolder(dir.path(), kitAllFaceNames()), 0);
}

// A folder's font files are told by their suffix, in either case; other
// files, whatever they hold, are not read.
TEST_F(KitFaceFiles, AFolderReadsTheFilesNamedAsFontsOnly)
{
    QStringList sources;
    for (const QString &folder : KitAssets::fontFolders()) {
        for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
            if (!info.fileName().contains(QLatin1String("Variable")))
                sources << info.absoluteFilePath();
        }
    }
    ORU_LIVE_REQUIRE(sources.size() >= 5, "brand font files not installed (scripts/install-deps)");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const struct
    {
        int source;
        const char *name;
        bool read;
    } files[] = {
        // Each a face of its own, so a file read by mistake would count.
        {0, "one.TTF", true}, {1, "two.Otf", true}, {2, "three.ttf.bak", false}, {3, "four", false}, {4, "five.ttfx", false},
    };
    int expected = 0;
    for (const auto &f : files) {
        ASSERT_TRUE(QFile::copy(sources.at(f.source), dir.filePath(QString::fromLatin1(f.name)))) << f.name;
        expected += f.read ? 1 : 0;
    }
    KitFaces::shared().resetForTesting();
    EXPECT_EQ(KitFaces::shared().loadFolder(dir.path()), expected);
}

} // namespace

}  // namespace KitFaceFilesTests
