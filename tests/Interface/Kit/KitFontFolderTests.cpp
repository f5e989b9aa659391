// The brand faces handed to the font matching as one folder of links that
// fontconfig keeps cached: every face is taken under the family fontconfig
// reads from its file, the cache is written for the next launch, fonts that
// change get a folder of a new name (the old one and its cache go), and what
// cannot be handed over is left to the file-by-file registration. Faces
// recorded through the folder say what faces registered file by file say.
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Platform/FontFolder.h"
#include "tests/support/LiveRequirement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace KitFontFolderTests {

namespace {

// The brand files of the faces the kit loads, in the order it reads them.
QStringList wantedBrandFiles()
{
    const QStringList wanted = kitAllFaceNames();
    QStringList out;
    for (const QString &folder : KitAssets::fontFolders()) {
        // The order is part of the result: folders as fontFolders() gives them, files by name
        // within each. A later test compares this list element by element with the one
        // loadFolders() hands to its offer.
        for (const QFileInfo &info : QDir(folder).entryInfoList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name)) {
            if (info.fileName().contains(QLatin1String("Variable")) || info.fileName().contains(QLatin1Char('[')))
                continue;
            QFile file(info.absoluteFilePath());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const std::optional<KitFaceTables> tables = readFaceTables(file);
            // A file is chosen by the PostScript name in its name table, not by its file name, so
            // a renamed file still counts and a file whose tables cannot be read is skipped.
            if (tables && wanted.contains(postScriptNameFromNameTable(tables->name)))
                out << info.absoluteFilePath();
        }
    }
    return out;
}

// The first family fontconfig reads from the file itself.
QString familyReadFromFile(const QString &file)
{
    int count = 0;
    // The encoded path is a temporary that lives until the end of this statement, long enough for
    // the call. Index 0 asks for the first face in the file, and the pattern returned is ours to
    // destroy.
    FcPattern *pattern = FcFreeTypeQuery(reinterpret_cast<const FcChar8 *>(QFile::encodeName(file).constData()), 0,
                                         nullptr, &count);
    if (!pattern)
        return {};
    FcChar8 *family = nullptr;
    QString out;
    // The string found belongs to the pattern, so it is copied into a QString before the pattern
    // is destroyed. A pattern without a family gives an empty string.
    if (FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch)
        out = QString::fromUtf8(reinterpret_cast<const char *>(family));
    FcPatternDestroy(pattern);
    return out;
}

bool cachedByFontconfig(const QString &folder)
{
    // Asks fontconfig whether it holds an up-to-date cache for this folder, under its current
    // configuration. A folder that is gone has none.
    return FcDirCacheValid(reinterpret_cast<const FcChar8 *>(QFile::encodeName(folder).constData()));
}

QStringList foldersIn(const QString &root)
{
    // Hidden folders are listed too, so a leftover whose name starts with a dot would also fail
    // the comparisons made with this list.
    return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Empties the folder root and fontconfig's caches of its folders when the
// test ends. The font database is filled first: the faces these tests hand
// over (copies among them, removed when the test ends) are never seen by
// it, so no later test of the process draws with one of them.
struct Root
{
    Root() { (void)QFontDatabase::families(); }
    QTemporaryDir dir;
    // The folder root is a subfolder of the temporary one, so tests can put font files beside it
    // without their showing up in foldersIn(). It does not exist until an offer makes it.
    QString path() const { return dir.path() + QStringLiteral("/fonts"); }
    // The destructor's body runs before the member dir is destroyed, so the folders are still on
    // disk when their caches are cleared.
    ~Root() { FontFolder::clear(path()); }
};

} // namespace

TEST(KitFontFolder, TheBrandFilesReachTheFontMatchingAsOneCachedFolder)
{
    const QStringList files = wantedBrandFiles();
    ORU_LIVE_REQUIRE(!files.isEmpty(), "brand font files not installed (scripts/install-deps)");
    Root root;
    ASSERT_TRUE(root.dir.isValid());
    // The name is worked out from the files alone, without the root, so it can be asked for before
    // anything has been offered.
    const QString name = FontFolder::folderName(files);
    ASSERT_FALSE(name.isEmpty());

    // Both rounds use the same root: the first starts from nothing, the second finds the folder
    // the first one left. The results must be the same, with still just one folder under the root.
    for (const char *launch : {"first", "later"}) {
        SCOPED_TRACE(launch);
        const std::optional<FontFolder::Offer> offered = FontFolder::offer(root.path(), files);
        ASSERT_TRUE(offered.has_value());
        // Equal sizes, together with the check below that each file is present, rule out entries
        // for files that were not asked for.
        EXPECT_EQ(offered->size(), files.size());
        for (const QString &file : files) {
            SCOPED_TRACE(file.toStdString());
            ASSERT_TRUE(offered->contains(file));
            const FontFolder::Offered &face = offered->value(file);
            EXPECT_EQ(face.family, familyReadFromFile(file));
            EXPECT_EQ(QFileInfo(face.link).path(), root.path() + QLatin1Char('/') + name);
            EXPECT_EQ(QFileInfo(face.link).canonicalFilePath(), QFileInfo(file).canonicalFilePath());
        }
        EXPECT_EQ(foldersIn(root.path()), QStringList{name});
        // What the next launch reads instead of the files.
        EXPECT_TRUE(cachedByFontconfig(root.path() + QLatin1Char('/') + name));
    }
    // Root's destructor clears the same path again afterwards, so clearing must also cope with a
    // root that is already empty.
    FontFolder::clear(root.path());
    EXPECT_TRUE(foldersIn(root.path()).isEmpty());
    EXPECT_FALSE(cachedByFontconfig(root.path() + QLatin1Char('/') + name));
}

TEST(KitFontFolder, FontsThatChangeGetAFolderOfANewNameAndTheOldOneGoes)
{
    const QStringList brand = wantedBrandFiles();
    ORU_LIVE_REQUIRE(brand.size() >= 2, "brand font files not installed (scripts/install-deps)");
    struct Change
    {
        const char *what;
        // Alters the font at the given path and returns false if any step fails, which stops the
        // test before it compares names for a change that never happened.
        std::function<bool(const QString &font)> apply;
    };
    const Change changes[] = {
        {"rewritten in place, same size, later time",
         [&brand](const QString &font) {
             // ReadWrite does not truncate, so the same bytes are written over themselves and the
             // size stays. The file is closed before utime(), since a write flushed later would
             // set the time again. The 60 seconds ahead make the new time differ even when the
             // copy was made within the same second.
             QFile source(brand[0]);
             QFile target(font);
             if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::ReadWrite))
                 return false;
             target.write(source.readAll());
             target.close();
             struct utimbuf times{};
             times.actime = times.modtime = ::time(nullptr) + 60;
             return ::utime(QFile::encodeName(font).constData(), &times) == 0;
         }},
        {"grown by a byte",
         [](const QString &font) {
             QFile target(font);
             // The length is given because write() with a plain C string would stop at the zero
             // byte and write nothing.
             return target.open(QIODevice::Append) && target.write("\0", 1) == 1;
         }},
        {"replaced by another face, its time kept",
         [&brand](const QString &font) {
             struct stat before{};
             if (::stat(QFile::encodeName(font).constData(), &before) != 0)
                 return false;
             // QFile::copy() refuses to overwrite, so the other face is copied beside the font,
             // given the old times in whole seconds, and then renamed over it. A rename keeps the
             // modification time, so the time alone cannot reveal this change.
             const QString next = font + QStringLiteral(".new");
             if (!QFile::copy(brand[1], next))
                 return false;
             struct utimbuf times{};
             times.actime = before.st_atime;
             times.modtime = before.st_mtime;
             return ::utime(QFile::encodeName(next).constData(), &times) == 0
                    && ::rename(QFile::encodeName(next).constData(), QFile::encodeName(font).constData()) == 0;
         }},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        Root root;
        ASSERT_TRUE(root.dir.isValid());
        const QString font = root.dir.filePath(QStringLiteral("Face.ttf"));
        // The changes are made to a copy, so the installed brand file is left as it is.
        ASSERT_TRUE(QFile::copy(brand[0], font));
        const QStringList files{font, brand[1]};
        // The name follows the files' state at the moment of the call, so it has to be taken
        // before the change is applied.
        const QString before = FontFolder::folderName(files);
        ASSERT_TRUE(FontFolder::offer(root.path(), files).has_value());
        ASSERT_TRUE(cachedByFontconfig(root.path() + QLatin1Char('/') + before));

        ASSERT_TRUE(change.apply(font));
        const QString after = FontFolder::folderName(files);
        EXPECT_NE(after, before);
        const std::optional<FontFolder::Offer> offered = FontFolder::offer(root.path(), files);
        ASSERT_TRUE(offered.has_value());
        // After the replacement the path holds another face, so the family must be read afresh
        // from the file and not carried over from the first offer.
        EXPECT_EQ(offered->value(font).family, familyReadFromFile(font));
        EXPECT_EQ(foldersIn(root.path()), QStringList{after});
        EXPECT_FALSE(cachedByFontconfig(root.path() + QLatin1Char('/') + before));
    }
}

TEST(KitFontFolder, WhatCannotBeHandedOverIsLeftOutOrRefused)
{
    const QStringList brand = wantedBrandFiles();
    ORU_LIVE_REQUIRE(!brand.isEmpty(), "brand font files not installed (scripts/install-deps)");
    Root root;
    ASSERT_TRUE(root.dir.isValid());
    const QString missing = root.dir.filePath(QStringLiteral("Missing.ttf"));
    const QString words = root.dir.filePath(QStringLiteral("Words.ttf"));
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a font at all, only words that go on for a while");
    }
    // A plain file stands where a parent folder would be needed, so making "blocked/fonts" fails
    // whatever the user's permissions are.
    const QString blocked = root.dir.filePath(QStringLiteral("blocked"));
    {
        QFile file(blocked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    struct Case
    {
        const char *what;
        QString root;
        QStringList files;
        std::optional<QStringList> offered; // nothing: the whole offer is refused
    };
    // The unusable file comes first in one case and last in the other, so neither position may
    // spoil the good file. When no usable file remains, the offer is refused instead of coming
    // back empty.
    const Case cases[] = {
        {"a file that is not there", root.path(), {missing, brand[0]}, QStringList{brand[0]}},
        {"a file that is no font", root.path(), {brand[0], words}, QStringList{brand[0]}},
        {"no file at all", root.path(), {missing}, std::nullopt},
        {"a cache folder that cannot be made", blocked + QStringLiteral("/fonts"), {brand[0]}, std::nullopt},
        {"no cache folder", QString(), {brand[0]}, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<FontFolder::Offer> offered = FontFolder::offer(c.root, c.files);
        ASSERT_EQ(offered.has_value(), c.offered.has_value());
        if (!offered)
            continue;
        QStringList keys = offered->keys();
        // Sorted so that the comparison does not depend on the order in which the offer lists its
        // keys.
        keys.sort();
        EXPECT_EQ(keys, *c.offered);
    }
}

TEST(KitFontFolder, AFolderNotAsItWasMadeIsMadeAnew)
{
    const QStringList brand = wantedBrandFiles();
    ORU_LIVE_REQUIRE(brand.size() >= 2, "brand font files not installed (scripts/install-deps)");
    const QStringList files = brand.mid(0, 2);
    // The fonts stay unchanged throughout this test, so one name holds for each root and the
    // repaired folder must come back at the same path.
    const QString name = FontFolder::folderName(files);
    struct Damage
    {
        const char *what;
        std::function<void(const QString &folder)> apply;
    };
    const Damage damages[] = {
        {"a link gone", [](const QString &folder) { QFile::remove(QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Name).first().filePath()); }},
        {"a link pointing elsewhere",
         [&brand](const QString &folder) {
             const QString link = QDir(folder).entryInfoList(QDir::Files | QDir::System, QDir::Name).first().filePath();
             QFile::remove(link);
             QFile::link(brand.last(), link);
         }},
        {"a file beside the links",
         [](const QString &folder) {
             QFile extra(folder + QStringLiteral("/extra.ttf"));
             extra.open(QIODevice::WriteOnly);
         }},
        {"a plain file in the folder's place",
         [](const QString &folder) {
             // The path is then taken by a file, so the folder can only be made again once that
             // file is out of the way.
             QDir(folder).removeRecursively();
             QFile plain(folder);
             plain.open(QIODevice::WriteOnly);
         }},
    };
    for (const Damage &damage : damages) {
        SCOPED_TRACE(damage.what);
        Root root;
        ASSERT_TRUE(root.dir.isValid());
        ASSERT_TRUE(FontFolder::offer(root.path(), files).has_value());
        const QString folder = root.path() + QLatin1Char('/') + name;
        damage.apply(folder);
        const std::optional<FontFolder::Offer> offered = FontFolder::offer(root.path(), files);
        ASSERT_TRUE(offered.has_value());
        EXPECT_EQ(offered->size(), files.size());
        QStringList targets;
        // Without a sort argument the links come by name, so link names must sort in the order of
        // the files offered. A leftover extra.ttf would show as a third entry, and a broken link
        // as an empty path.
        for (const QFileInfo &link : QDir(folder).entryInfoList(QDir::System | QDir::Files))
            targets << link.canonicalFilePath();
        QStringList expected;
        for (const QString &file : files)
            expected << QFileInfo(file).canonicalFilePath();
        EXPECT_EQ(targets, expected);
    }
}

// A face recorded from the family the offer names is the face registered
// by its file: name, family, style, weight, slant and file alike, for every
// brand face. One the font database does not know by the family offered is
// registered by its file instead.
TEST(KitFontFolder, FacesHandedOverAreRecordedAsFacesRegisteredByFile)
{
    const QStringList files = wantedBrandFiles();
    ORU_LIVE_REQUIRE(!files.isEmpty(), "brand font files not installed (scripts/install-deps)");
    KitFaces byFile;
    // With no offer function given, this set is the yardstick: its faces come from the files
    // themselves. The count also shows that loadFolders() picks the same files as
    // wantedBrandFiles().
    ASSERT_EQ(byFile.loadFolders(KitAssets::fontFolders(), kitAllFaceNames(), {}), files.size());

    struct Case
    {
        const char *what;
        std::function<QString(const QString &file)> family; // what the offer names
    };
    // The three cases must end in identical faces: a right family may be used as it is, while an
    // unknown or empty one has to fall back to the file.
    const Case cases[] = {
        {"as the font matching reads them", [](const QString &file) { return familyReadFromFile(file); }},
        {"a family the font database does not know", [](const QString &) { return QStringLiteral("No Such Family 7f3a"); }},
        {"no family", [](const QString &) { return QString(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QStringList handed;
        KitFaces offered;
        // Keeps the list it was given for the check below, then names a family for each file as
        // the case demands. An empty name is still an entry in the hash, not a missing one.
        const KitFaces::FileOffer offer = [&](const QStringList &given) {
            handed = given;
            QHash<QString, QString> out;
            for (const QString &file : given)
                out.insert(file, c.family(file));
            return out;
        };
        int between = 0;
        EXPECT_EQ(offered.loadFolders(KitAssets::fontFolders(), kitAllFaceNames(), offer, [&between] { ++between; }),
                  files.size());
        EXPECT_EQ(handed, files);
        // The callback runs once for each wanted file, not for other files that lie in the
        // folders.
        EXPECT_EQ(between, files.size());
        for (const QString &name : kitAllFaceNames()) {
            SCOPED_TRACE(name.toStdString());
            const std::optional<KitFaces::Face> expected = byFile.face(name);
            const std::optional<KitFaces::Face> got = offered.face(name);
            // A name whose file is not installed must be absent from both sets, and then there is
            // nothing further to compare.
            ASSERT_EQ(got.has_value(), expected.has_value());
            if (!got)
                continue;
            EXPECT_EQ(got->postScriptName, expected->postScriptName);
            EXPECT_EQ(got->family, expected->family);
            EXPECT_EQ(got->styleName, expected->styleName);
            EXPECT_EQ(got->weight, expected->weight);
            EXPECT_EQ(got->italic, expected->italic);
            EXPECT_EQ(got->file, expected->file);
        }
    }
}

} // namespace KitFontFolderTests
