/*
 * Checks how the kit turns a text style, weight and slant into a face name, a font spec and at
 * last a QFont, and how brand faces are read from font files and found by PostScript name. Much of
 * it runs against KitFaces::shared(), a set common to the whole process that also remembers its
 * answers about which faces it has. Tests that empty this set use the TypographyTest fixture,
 * which fills it again afterwards. Tests that depend on a load look at its count first, since the
 * font files may not be installed. The table readers are fed both hand-built bytes and the real
 * files.
 */
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "tests/support/LiveRequirement.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

namespace KitTypographyTests {

namespace {

// Registers the brand faces again from the asset folder (after a test reset).
int reloadFaces()
{
    int n = 0;
    // Each folder is asked for the full list of names, and the counts are summed; callers take a
    // sum of 0 to mean that no font files are installed.
    for (const QString &folder : KitAssets::fontFolders())
        n += KitFaces::shared().loadFolder(folder, kitAllFaceNames());
    // Loading alone leaves remembered answers as they are, so a "no" given before the load would
    // outlive it. Evicting without a name drops them all.
    KitFaces::shared().evict();
    return n;
}

// Base for tests that empty or refill the shared set, so that the tests after them find the brand
// faces loaded whatever was done here.
class TypographyTest : public ::testing::Test
{
protected:
    // Also runs when an ASSERT has ended the test early, so the shared set is restored on that
    // path too.
    void TearDown() override
    {
        KitFaces::shared().resetForTesting();
        reloadFaces();
    }
};

TEST(KitFaceName, FollowsTheFaceTable)
{
    using W = KitWeight;
    // The rows show where weights run together: all below medium give Regular, and heavy and black
    // both give ExtraBold. The mono family stops at Bold and has no italics, so an italic mono
    // request gets the upright face.
    const struct { bool italic, mono; W weight; const char *name; } rows[] = {
        {false, false, W::regular, "Geist-Regular"},      {true, false, W::regular, "Geist-Italic"},
        {true, false, W::semibold, "Geist-SemiBoldItalic"}, {true, true, W::medium, "GeistMono-Medium"},
        {false, true, W::heavy, "GeistMono-Bold"},        {false, false, W::black, "Geist-ExtraBold"},
        {false, false, W::light, "Geist-Regular"},        {false, false, W::medium, "Geist-Medium"},
        {false, false, W::semibold, "Geist-SemiBold"},    {false, false, W::bold, "Geist-Bold"},
        {false, false, W::heavy, "Geist-ExtraBold"},      {true, false, W::heavy, "Geist-ExtraBoldItalic"},
        {true, false, W::bold, "Geist-BoldItalic"},       {true, false, W::medium, "Geist-MediumItalic"},
        {true, false, W::ultraLight, "Geist-Italic"},     {true, false, W::thin, "Geist-Italic"},
        {false, true, W::black, "GeistMono-Bold"},        {false, true, W::thin, "GeistMono-Regular"},
        {true, true, W::regular, "GeistMono-Regular"},    {false, true, W::semibold, "GeistMono-SemiBold"},
        {false, false, W::ultraLight, "Geist-Regular"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(kitFaceName(r.italic, r.mono, r.weight), QString::fromLatin1(r.name))
            << r.italic << r.mono << int(r.weight);
    const QStringList all = kitAllFaceNames();
    // Five Geist weights, each upright and italic, make 10; the four GeistMono weights make 14.
    EXPECT_EQ(all.size(), 14);
    EXPECT_TRUE(all.contains(QStringLiteral("Geist-ExtraBoldItalic")));
    // Heavy and black mono text maps to GeistMono-Bold, so no ExtraBold mono file should ever be
    // looked for.
    EXPECT_FALSE(all.contains(QStringLiteral("GeistMono-ExtraBold")));
}

TEST(KitStyleBaseSize, FollowsTheStyleTable)
{
    using S = KitTextStyle;
    const struct { S style; double size; } rows[] = {
        {S::largeTitle, 26}, {S::title, 22}, {S::title2, 17}, {S::title3, 15}, {S::headline, 13},
        {S::subheadline, 11}, {S::body, 13}, {S::callout, 12}, {S::footnote, 10}, {S::caption, 10},
        {S::caption2, 10},
    };
    // The sizes are whole numbers, which a double holds exactly, so plain equality will do.
    for (const auto &r : rows)
        EXPECT_EQ(kitStyleBaseSize(r.style), r.size) << int(r.style);
    // The integer conversions must give a usable value for a number outside the enum instead of
    // casting it blindly.
    EXPECT_EQ(kitTextStyleFromInt(99), KitTextStyle::body); // an unlisted style is body-sized
    EXPECT_EQ(kitWeightFromInt(-1), KitWeight::regular);
}

TEST(KitNameTable, ReadsThePostScriptName)
{
    // A table with a Mac Roman family name (id 1) and a UTF-16 PostScript name (id 6).
    const QString ps = QStringLiteral("Geist-SemiBold");
    // Five bytes of Mac Roman text lie at offset 0 of the string storage, so the UTF-16 name after
    // them starts at offset 5, as record 1 says.
    QByteArray strings = QByteArray("Geist");
    QByteArray utf16;
    for (QChar c : ps) {
        // High byte first, as font tables are big-endian: 'G' becomes 00 47. The 14 characters
        // take 28 bytes.
        utf16.append(char(c.unicode() >> 8));
        utf16.append(char(c.unicode() & 0xFF));
    }
    strings += utf16;
    // A name table opens with a 6-byte header, followed by 12 bytes for each record, here 30 bytes
    // in all.
    QByteArray t(6 + 2 * 12, '\0');
    auto put = [&](int at, quint16 v) { qToBigEndian<quint16>(v, reinterpret_cast<uchar *>(t.data()) + at); };
    // Format 0, two records, and the start of the string storage. The size is taken before the
    // strings are appended, so it is 30, just where they will begin; the PostScript name then lies
    // at 30 + 5 = 35.
    put(0, 0); put(2, 2); put(4, quint16(t.size()));
    // record 0: platform 1, encoding 0, name 1, length 5, offset 0
    put(6, 1); put(8, 0); put(10, 0); put(12, 1); put(14, 5); put(16, 0);
    // record 1: platform 3, encoding 1, name 6, UTF-16
    put(18, 3); put(20, 1); put(22, 0x409); put(24, 6); put(26, quint16(utf16.size())); put(28, 5);
    t += strings;
    EXPECT_EQ(postScriptNameFromNameTable(t), ps);
    // Twenty bytes keep the header, record 0 and two bytes of record 1, so the header announces a
    // record that isn't all there.
    EXPECT_EQ(postScriptNameFromNameTable(t.left(20)), QString()); // cut short: no name, no crash
    EXPECT_EQ(postScriptNameFromNameTable(QByteArray()), QString());
}

TEST_F(TypographyTest, MissingBrandFacesFallBackToTheMonospacedSystemFont)
{
    // The set may hold faces loaded earlier in the process, which would hide the fallback.
    KitFaces::shared().resetForTesting();
    const KitFontSpec brand = kitBrandFont(13, KitWeight::semibold);
    EXPECT_FALSE(brand.brandFace);
    EXPECT_TRUE(brand.monospaced); // not the proportional system font
    EXPECT_EQ(brand.size, 13);
    EXPECT_EQ(brand.weight, KitWeight::semibold);
    EXPECT_FALSE(brand.italic);

    const KitFontSpec body = kitFont(KitTextStyle::body, true, KitWeight::bold);
    EXPECT_FALSE(body.brandFace);
    EXPECT_TRUE(body.monospaced);
    EXPECT_TRUE(body.italic);
    EXPECT_EQ(body.size, 13);
    // The spec still names the brand face that was wanted, though brandFace says it isn't in use.
    EXPECT_EQ(body.faceName, QStringLiteral("Geist-BoldItalic"));

    const QFont f = body.toFont();
    EXPECT_TRUE(f.fixedPitch());
    EXPECT_TRUE(f.italic());
    // With no bold brand file to carry the weight, it has to reach the QFont itself.
    EXPECT_EQ(f.weight(), QFont::Bold);
    EXPECT_EQ(f.pixelSize(), 13);
    // The family asked for is the desktop's own fixed-pitch font (which face
    // fontconfig then picks for it depends on the machine, not on us).
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // A font may list its families or carry a single name; the fallback turns the second case into
    // a list that can be compared.
    const QStringList fixedFamilies = fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families();
    EXPECT_EQ(f.families(), fixedFamilies);
    EXPECT_EQ(f.styleHint(), QFont::Monospace);
}

TEST_F(TypographyTest, SystemFontNeverUsesTheBrandFace)
{
    // The brand faces are loaded first so that they could be picked by mistake. The count isn't
    // checked: without the files the test still runs, but shows less.
    reloadFaces();
    const KitFontSpec s = kitSystemFont(16, KitWeight::semibold);
    EXPECT_FALSE(s.brandFace);
    EXPECT_FALSE(s.monospaced);
    const QFont f = s.toFont(1.5);
    EXPECT_EQ(f.pixelSize(), 24); // 16 x the text scale
    EXPECT_EQ(f.weight(), QFont::DemiBold);
    // QFontInfo tells which face the system matched, while the QFont only repeats what was asked
    // for.
    EXPECT_FALSE(QFontInfo(f).family().startsWith(QStringLiteral("Geist")));
    EXPECT_TRUE(kitSystemFont(13, KitWeight::regular, true).toFont().fixedPitch());
}

TEST_F(TypographyTest, AvailabilityIsCachedUntilEvicted)
{
    KitFaces::shared().resetForTesting();
    EXPECT_FALSE(kitFaceAvailable(QStringLiteral("Geist-Medium")));
    // This load only finds out whether the files are installed; the set is emptied again below for
    // the check proper.
    const int loaded = reloadFaces(); // evicts everything
    ORU_LIVE_REQUIRE(loaded > 0, "brand font files not installed (scripts/install-deps)");
    KitFaces::shared().resetForTesting();
    // Asking here is what stores the "no" that has to survive the load below.
    EXPECT_FALSE(kitFaceAvailable(QStringLiteral("Geist-Medium")));
    for (const QString &folder : KitAssets::fontFolders())
        KitFaces::shared().loadFolder(folder, kitAllFaceNames()); // no eviction
    EXPECT_FALSE(kitFaceAvailable(QStringLiteral("Geist-Medium"))); // the cached "no" stays
    // Evicting the one name makes the next question look at the loaded faces again.
    KitFaces::shared().evict(QStringLiteral("Geist-Medium"));
    EXPECT_TRUE(kitFaceAvailable(QStringLiteral("Geist-Medium")));
}

TEST_F(TypographyTest, BrandFacesLoadByPostScriptName)
{
    KitFaces::shared().resetForTesting();
    ORU_LIVE_REQUIRE(reloadFaces() > 0, "brand font files not installed (scripts/install-deps)");
    // Every name the face table can produce resolves (the package names one
    // file differently from its face: the name table is what counts).
    for (const QString &name : kitAllFaceNames())
        EXPECT_TRUE(kitFaceAvailable(name)) << name.toStdString();

    const KitFontSpec brand = kitBrandFont(13, KitWeight::semibold);
    // Ends the test here if the face was not found, as the checks below would then be made on the
    // fallback font.
    ASSERT_TRUE(brand.brandFace);
    // The weight of the face itself on the usual 100 to 900 scale: 600 is SemiBold, and the
    // ExtraBold face that heavy maps to is 800.
    EXPECT_EQ(brand.faceWeight, 600);
    const QFont f = brand.toFont();
    // Shows that the font system really resolved the brand family and did not quietly put another
    // in its place.
    EXPECT_EQ(QFontInfo(f).family(), brand.family);
    EXPECT_EQ(f.pixelSize(), 13);

    const KitFontSpec heavy = kitBrandFont(20, KitWeight::heavy);
    ASSERT_TRUE(heavy.brandFace);
    EXPECT_EQ(heavy.faceWeight, 800);

    const KitFontSpec mono = kitBrandFont(12, KitWeight::black, true);
    ASSERT_TRUE(mono.brandFace);
    // The mono family has nothing heavier, so black is drawn with Bold.
    EXPECT_EQ(mono.faceName, QStringLiteral("GeistMono-Bold"));
    EXPECT_TRUE(QFontInfo(mono.toFont()).fixedPitch());

    const KitFontSpec headline = kitFont(KitTextStyle::headline, false, KitWeight::regular);
    EXPECT_TRUE(headline.brandFace);
    EXPECT_EQ(headline.size, 13);
    const KitFontSpec italic = kitFont(KitTextStyle::subheadline, true, KitWeight::semibold);
    EXPECT_TRUE(italic.brandFace);
    EXPECT_TRUE(italic.italic);
    EXPECT_EQ(italic.size, 11);
    EXPECT_TRUE(QFontInfo(italic.toFont()).italic());
}

// A set installed after the brand fonts were loaded takes on the faces of
// the set they were loaded into, and answers it gave before no longer hold.
TEST_F(TypographyTest, ASetTakesOnTheFacesOfAnother)
{
    // Both sets are local, so the shared one is neither read nor changed here.
    KitFaces loadedInto;
    int loaded = 0;
    for (const QString &folder : KitAssets::fontFolders())
        loaded += loadedInto.loadFolder(folder, kitAllFaceNames());
    ASSERT_GT(loaded, 0) << "the brand font files are not installed";
    KitFaces later;
    const QStringList names = kitAllFaceNames();
    // Besides showing that the new set is empty, this makes it answer "no" for each name, and
    // addFacesOf has to drop those answers for the checks below to hold.
    for (const QString &name : names)
        EXPECT_FALSE(later.available(name)) << name.toStdString();
    later.addFacesOf(loadedInto);
    // Adding a set to itself must leave its faces as they were.
    later.addFacesOf(later);
    int found = 0;
    for (const QString &name : names) {
        const std::optional<KitFaces::Face> face = loadedInto.face(name);
        // The two sets must agree on absent faces as well, so a partly installed family doesn't
        // fail the test.
        EXPECT_EQ(later.available(name), face.has_value()) << name.toStdString();
        if (!face)
            continue;
        ++found;
        const std::optional<KitFaces::Face> taken = later.face(name);
        ASSERT_TRUE(taken.has_value()) << name.toStdString();
        EXPECT_EQ(taken->file, face->file);
        EXPECT_EQ(taken->family, face->family);
        EXPECT_EQ(taken->weight, face->weight);
        EXPECT_EQ(taken->italic, face->italic);
    }
    // Ties the count to the names: each face counted by loadFolder can be found under one name
    // from the table.
    EXPECT_EQ(found, loaded);
}

// A launch may leave the brand fonts to a later call while its window's QML
// is read; that call loads them and ends the wait.
// Every brand file's tables, read through its directory alone, are the ones
// the font engine reads from the whole file.
TEST(KitFaceTables, MatchTheFontEnginesTablesForEveryBrandFile)
{
    // Counts files over all folders; without it, a machine with no fonts would pass with nothing
    // compared.
    int files = 0;
    for (const QString &folder : KitAssets::fontFolders()) {
        const QFileInfoList infos = QDir(folder).entryInfoList({QStringLiteral("*.ttf")}, QDir::Files);
        for (const QFileInfo &info : infos) {
            QFile file(info.absoluteFilePath());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
            const std::optional<KitFaceTables> tables = readFaceTables(file);
            ASSERT_TRUE(tables.has_value()) << info.fileName().toStdString();
            // Reading the tables has moved the file position, and readAll starts from wherever it
            // is, so without this the engine would get only part of the font.
            file.seek(0);
            // The 12 is a pixel size, which has no bearing on the raw tables compared here.
            const QRawFont engine(file.readAll(), 12);
            ASSERT_TRUE(engine.isValid()) << info.fileName().toStdString();
            EXPECT_EQ(tables->name, engine.fontTable("name")) << info.fileName().toStdString();
            EXPECT_EQ(tables->os2, engine.fontTable("OS/2")) << info.fileName().toStdString();
            // Each brand file must also give a PostScript name, as that is what faces are looked
            // up by.
            EXPECT_FALSE(postScriptNameFromNameTable(tables->name).isEmpty()) << info.fileName().toStdString();
            ++files;
        }
    }
    ORU_LIVE_REQUIRE(files > 0, "the brand font files (third_party_assets)");
}

namespace {

// A made-up font: a header and directory naming `tables` (tag, offset,
// length), then `body` bytes.
QByteArray madeUpFont(const QList<std::tuple<QByteArray, quint32, quint32>> &tables, int body)
{
    // A font file starts with a 12-byte header and a 16-byte entry per table: tag, checksum,
    // offset and length, 4 bytes each. Fields not written below, the checksums among them, stay
    // zero.
    QByteArray out(12 + 16 * tables.size(), '\0');
    auto *d = reinterpret_cast<uchar *>(out.data());
    qToBigEndian<quint32>(0x00010000, d);
    qToBigEndian<quint16>(quint16(tables.size()), d + 4);
    for (int i = 0; i < tables.size(); ++i) {
        // Offsets count from the start of the file and are written as given, unchecked, so a test
        // can place a table beyond the end.
        const auto &[tag, offset, length] = tables.at(i);
        // Copies exactly four bytes, so a tag must have that length.
        std::memcpy(d + 12 + 16 * i, tag.constData(), 4);
        qToBigEndian<quint32>(offset, d + 12 + 16 * i + 8);
        qToBigEndian<quint32>(length, d + 12 + 16 * i + 12);
    }
    // The letters run from a to z and round again, so the bytes of a table show where they were
    // read: with the body at 44, the six bytes there are "abcdef" and the four at 50 are "ghij".
    for (int i = 0; i < body; ++i)
        out.append(char('a' + i % 26));
    return out;
}

} // namespace

TEST(KitFaceTables, ReadOnlyWhatTheDirectoryPlacesInTheFile)
{
    // Two tables at 28 + 16 = 44 bytes (two directory entries) onwards.
    const QByteArray good = madeUpFont({{"OS/2", 44, 6}, {"name", 50, 4}}, 20);
    // A missing OS/2 table is accepted and comes back empty, while damage to the structure refuses
    // the whole file. The table past the end claims bytes 28 to 68 of a 38-byte file; the cut
    // directory has 30 of its 44 bytes.
    const struct
    {
        const char *what;
        QByteArray font;
        bool read;
        QByteArray name, os2;
    } rows[] = {
        {"both tables", good, true, good.mid(50, 4), good.mid(44, 6)},
        {"no OS/2 table", madeUpFont({{"name", 28, 3}}, 5), true, QByteArray("abc"), QByteArray()},
        {"a collection", QByteArray("ttcf") + good.mid(4), false, {}, {}},
        {"a header cut short", good.left(8), false, {}, {}},
        {"a directory cut short", good.left(30), false, {}, {}},
        {"a table past the end", madeUpFont({{"name", 28, 40}}, 10), false, {}, {}},
        {"an empty file", QByteArray(), false, {}, {}},
    };
    for (const auto &row : rows) {
        QBuffer buffer;
        // The data has to be set before the buffer is opened, as setData does nothing on an open
        // one.
        buffer.setData(row.font);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        const std::optional<KitFaceTables> tables = readFaceTables(buffer);
        // Stops at a mismatch, so the tables are only dereferenced below when they were read.
        ASSERT_EQ(tables.has_value(), row.read) << row.what;
        if (!tables)
            continue;
        EXPECT_EQ(tables->name, row.name) << row.what;
        EXPECT_EQ(tables->os2, row.os2) << row.what;
    }
}

TEST(KitAssetsFonts, FontsLeftForLaterAreLoadedByTheNextLoad)
{
    // Only marks the load as owed; the loadBrandFonts call below does the work and clears the
    // mark.
    KitAssets::loadBrandFontsLater();
    EXPECT_TRUE(KitAssets::brandFontsLater());
    KitAssets::loadBrandFonts();
    EXPECT_FALSE(KitAssets::brandFontsLater());
    for (const QString &name : {QStringLiteral("Geist-Regular"), QStringLiteral("GeistMono-Regular")})
        EXPECT_TRUE(KitFaces::shared().face(name).has_value()) << name.toStdString();
}

// Each load gives the brand faces to the set installed then, though the
// files are read once per process.
TEST(KitAssetsFonts, ASetInstalledAfterTheFirstLoadIsGivenTheFacesByTheNext)
{
    // Makes sure the first load of the process is already behind us, so the one below has to serve
    // a new set without relying on a fresh read of the files.
    KitAssets::loadBrandFonts();
    KitFaces fresh;
    // From here on kitFaceAvailable asks this set, which is still empty.
    KitFaces::install(&fresh);
    EXPECT_FALSE(kitFaceAvailable(QStringLiteral("Geist-Regular")));
    KitAssets::loadBrandFonts();
    for (const QString &name : {QStringLiteral("Geist-Regular"), QStringLiteral("GeistMono-Regular")}) {
        EXPECT_TRUE(fresh.face(name).has_value()) << name.toStdString();
        EXPECT_TRUE(kitFaceAvailable(name)) << name.toStdString();
    }
    // The installed set lives on this function's stack, so it has to be taken out before it is
    // destroyed. The checks above are EXPECTs, so a failed one doesn't skip this line.
    KitFaces::install(nullptr);
}

TEST(KitTypeObject, GivesScaledFonts)
{
    KitTypeObject type;
    EXPECT_EQ(type.system(16, KitTypeObject::Semibold).pixelSize(), 16);
    type.setScale(1.25);
    EXPECT_EQ(type.system(16, KitTypeObject::Semibold).pixelSize(), 20);
    // 13 x 1.25 is 16.25, which rounds down to 16.
    EXPECT_EQ(type.brand(13, KitTypeObject::Regular).pixelSize(), 16);
    EXPECT_EQ(type.style(KitTypeObject::Caption).pixelSize(), 13); // 10 x 1.25, rounded
    EXPECT_TRUE(type.system(18, KitTypeObject::Semibold, false, true).italic());
    type.setScale(0); // refused
    // A refused scale leaves the last good one in force instead of resetting it to 1.
    EXPECT_EQ(type.scale(), 1.25);
}

// A hidden text is handed the window's default font at the scale in force
// (made already, so measuring it costs nothing), a shown one its own font.
TEST(KitTypeObject, GivesAHiddenTextTheWindowsFontAndAShownOneItsOwn)
{
    for (double scale : {1.0, 1.25}) {
        SCOPED_TRACE(scale);
        KitTypeObject type;
        type.setScale(scale);
        // Each sample differs from the body font in size, and most in weight or slant too, so
        // handing out the wrong one shows.
        const QFont own[] = {type.brand(10, KitTypeObject::Semibold), type.system(17, KitTypeObject::Semibold),
                             type.system(18, KitTypeObject::Semibold, false, true)};
        for (const QFont &font : own) {
            EXPECT_EQ(type.whenShown(true, font), font);
            EXPECT_EQ(type.whenShown(false, font), type.body());
            // Guards the sample itself: if it equalled the body font, the check above would prove
            // nothing.
            EXPECT_NE(type.whenShown(false, font), font);
        }
        // The body font follows the scale: 13 pixels at 1.0, and 16.25 rounded to 16 at 1.25.
        EXPECT_EQ(type.whenShown(false, own[0]).pixelSize(), qRound(13 * scale));
    }
}

// A lone glyph's font is the system font of that size, weight and slant,
// left unshaped: it draws the very pixels the shaped font draws, from the
// same face, so only the work behind them differs.
TEST(KitSystemGlyph, DrawsWhatTheShapedSystemFontDraws)
{
    const struct
    {
        double size;
        KitWeight weight;
        bool italic;
        const char *glyph;
    } cases[] = {{18, KitWeight::semibold, true, "/"},
                 {18, KitWeight::semibold, false, "/"},
                 {14, KitWeight::regular, true, "+"},
                 {22, KitWeight::bold, false, "A"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.glyph) + " at " + std::to_string(c.size));
        KitFontSpec shapedSpec = kitSystemFont(c.size, c.weight);
        // The slant is set on the spec afterwards, as the third argument of kitSystemFont asks for
        // a fixed-pitch font, not an italic one.
        shapedSpec.italic = c.italic;
        const QFont shaped = shapedSpec.toFont();
        const QFont lone = kitSystemGlyph(c.size, c.weight, c.italic).toFont();
        EXPECT_TRUE(lone.styleStrategy() & QFont::PreferNoShaping);
        EXPECT_FALSE(lone.kerning());
        EXPECT_FALSE(shaped.styleStrategy() & QFont::PreferNoShaping);
        EXPECT_EQ(lone.pixelSize(), shaped.pixelSize());
        EXPECT_EQ(lone.italic(), c.italic);
        // Compares the faces the system resolved, since equal requests could still end in
        // different fonts once the strategies differ.
        const QFontInfo loneFace(lone), shapedFace(shaped);
        EXPECT_EQ(loneFace.family(), shapedFace.family());
        EXPECT_EQ(loneFace.styleName(), shapedFace.styleName());
        EXPECT_EQ(loneFace.weight(), shapedFace.weight());

        const auto draw = [&c](const QFont &font) {
            QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            // The fractional x also brings out any difference in how the two fonts place a glyph
            // between whole pixels.
            painter.drawText(QPointF(12.3, 40), QString::fromLatin1(c.glyph));
            // Painting must be finished before the image is handed back, while the painter is
            // still in scope.
            painter.end();
            return image;
        };
        const QImage shapedImage = draw(shaped);
        const QImage loneImage = draw(lone);
        QImage blank(64, 64, QImage::Format_ARGB32_Premultiplied);
        blank.fill(Qt::transparent);
        // Two empty pictures would be equal, so each has to differ from a blank one before they
        // are compared.
        EXPECT_NE(shapedImage, blank) << "the shaped font drew nothing";
        EXPECT_NE(loneImage, blank) << "the lone glyph drew nothing";
        EXPECT_EQ(loneImage, shapedImage);
    }
    KitTypeObject type;
    type.setScale(1.25);
    // The QML-facing call must apply the scale in force to the same unshaped spec, giving the font
    // that toFont(1.25) builds directly.
    EXPECT_EQ(type.systemGlyph(18, KitTypeObject::Semibold, true),
              kitSystemGlyph(18, KitWeight::semibold, true).toFont(1.25));
}

} // namespace

}  // namespace KitTypographyTests
