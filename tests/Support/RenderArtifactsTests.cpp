// The one place render tests keep their pictures: nothing without the
// setting, <folder>/<area>/<name>.png with it, names that cannot leave the
// folder, and a write that fails is a failed test.
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace RenderArtifactsTests {

namespace {

// Sets ORU_TEST_ARTIFACTS for one test and puts the run's own value back.
class ArtifactsSetting
{
public:
    // A null folder removes the variable while an empty one sets it to an empty value, so
    // QString() and QStringLiteral("") give two different cases. Both are used by the test that
    // expects nothing to be written.
    explicit ArtifactsSetting(const QString &folder)
        : m_had(qEnvironmentVariableIsSet("ORU_TEST_ARTIFACTS")), m_old(qgetenv("ORU_TEST_ARTIFACTS"))
    {
        if (folder.isNull())
            qunsetenv("ORU_TEST_ARTIFACTS");
        else
            qputenv("ORU_TEST_ARTIFACTS", QFile::encodeName(folder));
    }
    ~ArtifactsSetting()
    {
        // Whether the variable was set is kept apart from its value, because qgetenv gives an
        // empty array both for an unset variable and for one set to nothing.
        if (m_had)
            qputenv("ORU_TEST_ARTIFACTS", m_old);
        else
            qunsetenv("ORU_TEST_ARTIFACTS");
    }
    // A copy would restore the environment a second time, at a moment the first object does not
    // control.
    ArtifactsSetting(const ArtifactsSetting &) = delete;
    ArtifactsSetting &operator=(const ArtifactsSetting &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// The one red pixel sits in the last corner, x 5 and y 3 of a 6 by 4 image, so a picture saved
// cropped, flipped or flat would not compare equal.
QImage picture()
{
    QImage image(6, 4, QImage::Format_ARGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    image.setPixelColor(5, 3, Qt::red);
    return image;
}

// Every file under `folder`, as paths relative to it.
QStringList filesUnder(const QString &folder)
{
    // Goes down into folders by calling itself and puts the folder's name before each inner path:
    // a folder Memory holding cards-saved.png gives "Memory/cards-saved.png".
    QStringList out;
    const QDir root(folder);
    for (const QString &entry : root.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString path = root.filePath(entry);
        if (QFileInfo(path).isDir()) {
            for (const QString &inner : filesUnder(path))
                out << entry + u'/' + inner;
        } else {
            out << entry;
        }
    }
    return out;
}

TEST(RenderArtifacts, WithoutTheSettingNothingIsWritten)
{
    // The working folder is moved to an empty temporary one, so that a picture written to a
    // relative path by mistake would show up in the listing below.
    QTemporaryDir cwdLike;
    ASSERT_TRUE(cwdLike.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(cwdLike.path()));
    {
        ArtifactsSetting unset{QString()};
        EXPECT_TRUE(OruTest::artifactsFolder().isEmpty());
        EXPECT_EQ(OruTest::saveRenderArtifact(picture(), QStringLiteral("Area"), QStringLiteral("shot")), QString());
        // The second setting is made while the first still lives. They are destroyed in reverse
        // order, so this one puts back the unset state and the first then puts back the run's own
        // value.
        ArtifactsSetting empty{QStringLiteral("")};
        EXPECT_EQ(OruTest::saveRenderArtifact(picture(), QStringLiteral("Area"), QStringLiteral("shot")), QString());
    }
    EXPECT_TRUE(filesUnder(cwdLike.path()).isEmpty()) << filesUnder(cwdLike.path()).join(u' ').toStdString();
    ASSERT_TRUE(QDir::setCurrent(before));
}

TEST(RenderArtifacts, SavesThePictureUnderItsAreaAsPng)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // None of these three folders exists yet, so the save has to create the whole path before it
    // can write.
    const QString root = folder.filePath(QStringLiteral("not/yet/made"));
    ArtifactsSetting set(root);
    const QString path = OruTest::saveRenderArtifact(picture(), QStringLiteral("Memory"), QStringLiteral("cards-saved"));
    EXPECT_EQ(path, root + QStringLiteral("/Memory/cards-saved.png"));
    QImage back(path, "PNG");
    ASSERT_FALSE(back.isNull());
    // QImage's comparison also looks at the pixel format, and a loaded PNG may come back in
    // another one, hence the conversion to the format picture() uses.
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), picture());
    // Saving again replaces the picture; nothing else is left beside it.
    QImage other = picture();
    other.fill(Qt::green);
    EXPECT_EQ(OruTest::saveRenderArtifact(other, QStringLiteral("Memory"), QStringLiteral("cards-saved")), path);
    EXPECT_EQ(QImage(path, "PNG").pixelColor(0, 0), QColor(Qt::green));
    EXPECT_EQ(filesUnder(root), QStringList{QStringLiteral("Memory/cards-saved.png")});
}

TEST(RenderArtifacts, NamesKeepOnlySafeCharactersAndStayInTheFolder)
{
    const struct
    {
        const char *given;
        const char *kept;
    } cases[] = {
        {"errand-menu-dark", "errand-menu-dark"},
        {"ok_Name.1-2", "ok_Name.1-2"},
        {"a b/c\\d", "a_b_c_d"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"caf\u00e9 \u2014 1", "caf____1"},
        {"$(rm -rf ~)", "__rm_-rf___"},
    };
    // Each character that is not kept becomes one underscore, counted in characters and not in
    // UTF-8 bytes: in the accented case the letter, two spaces and the dash give exactly four.
    // Names that are empty or just "." or ".." become a single underscore.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(OruTest::artifactFileName(QString::fromUtf8(c.given)), QString::fromUtf8(c.kept));
    }

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString root = folder.filePath(QStringLiteral("artifacts"));
    ArtifactsSetting set(root);
    // The same text serves as area and as name, so both parts of the path are tried with each
    // hostile spelling.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        const QString path = OruTest::saveRenderArtifact(picture(), QString::fromUtf8(c.given), QString::fromUtf8(c.given));
        ASSERT_FALSE(path.isEmpty());
        // The canonical paths have links and dot segments resolved. The added slash keeps a
        // sibling whose name merely begins with "artifacts" from passing.
        EXPECT_TRUE(QFileInfo(path).canonicalFilePath().startsWith(QDir(root).canonicalPath() + u'/'))
            << path.toStdString();
    }
    // Nothing was written beside the artifacts folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("artifacts")});
}

TEST(RenderArtifacts, AWriteThatFailsFailsTheTest)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The artifacts "folder" is a file: no area folder can be made in it.
    const QString blocker = folder.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ArtifactsSetting set(blocker);
    // Starts with some text, so that the emptiness checked below must come from the function's
    // return value.
    QString path = QStringLiteral("unchanged");
    EXPECT_NONFATAL_FAILURE(path = OruTest::saveRenderArtifact(picture(), QStringLiteral("Area"), QStringLiteral("shot")),
                            "artifacts folder");
    EXPECT_TRUE(path.isEmpty());
    // A blank picture asked to be kept is a test that drew nothing.
    ArtifactsSetting good(folder.filePath(QStringLiteral("good")));
    // An image without pixels has to be reported even though the folder is usable, so the message
    // differs from the one for a folder that cannot be made.
    EXPECT_NONFATAL_FAILURE(OruTest::saveRenderArtifact(QImage(), QStringLiteral("Area"), QStringLiteral("blank")),
                            "no picture");
}

} // namespace

}  // namespace RenderArtifactsTests
