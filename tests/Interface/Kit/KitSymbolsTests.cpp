#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Kit/KitListRow.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/LiveRequirement.h"

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLineF>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <gtest/gtest.h>

namespace KitSymbolsTests {

namespace {

// Symbol names the screens of this piece name (gathered from their descriptions).
const char *const kNamedInScreens[] = {
    "calendar", "brain", "checklist", "doc.on.clipboard", "doc.text", "puzzlepiece", "globe.americas.fill",
    "bubble.left.fill", "square.grid.2x2.fill", "pin.fill", "questionmark", "xmark", "doc.on.doc", "checkmark",
    "brain.head.profile", "puzzlepiece.extension", "checkmark.circle.fill", "slash.circle", "plus",
    "xmark.circle", "mic", "stop.fill", "arrow.up.circle.fill", "flag", "flag.fill",
};

// Every symbol literal in the kit's QML files: name: "...", symbol: "...",
// KitIcons.source("...", ...).
QSet<QString> symbolsInQml()
{
    registerKitTypes(); // makes the resources available
    QSet<QString> names;
    const QRegularExpression re(QStringLiteral(R"re((?:\bname|\bsymbol|KitIcons\.source\()\s*:?\s*"([a-z0-9.]+)")re"));
    QDirIterator it(QStringLiteral(":/qt/qml/Oru/Interface/Kit"), {QStringLiteral("*.qml")});
    while (it.hasNext()) {
        QFile f(it.next());
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(f.readAll());
        auto m = re.globalMatch(text);
        while (m.hasNext())
            names.insert(m.next().captured(1));
    }
    return names;
}

// Every symbol the kit's models hand to their views, in every state.
QSet<QString> symbolsFromModels()
{
    QSet<QString> names;
    for (int c = 0; c <= int(TaskCategory::general); ++c)
        names.insert(kitCategoryLook(TaskCategory(c)).symbol);
    MemoryUserDefaults defaults;
    KitComposerSources sources;
    sources.services = std::make_shared<KitComposerServices>();
    sources.defaults = &defaults;
    sources.skillSettingsDefaults = &defaults;
    KitCommandPopupModel popup(sources);
    names.insert(popup.memorySymbol());
    names.insert(popup.memoryStatusSymbol());
    defaults.set(QString::fromLatin1(kMemoryOnKey), false);
    names.insert(popup.memoryStatusSymbol());
    KitSkillRowsModel rows;
    rows.setSkills({KitSkill{QStringLiteral("a"), QStringLiteral("A"), {}, QStringLiteral("1")}});
    names.insert(rows.data(rows.index(0), KitSkillRowsModel::SymbolRole).toString());
    KitComposerModel composer(nullptr, &defaults);
    names.insert(composer.dictationSymbol());
    return names;
}

TEST(KitSymbols, EverySymbolTheKitUsesIsMapped)
{
    const QStringList declaredNames = kitUsedSymbolNames();
    QSet<QString> used(declaredNames.begin(), declaredNames.end());
    for (const char *n : kNamedInScreens)
        used.insert(QString::fromLatin1(n));
    const QSet<QString> qml = symbolsInQml();
    EXPECT_GE(qml.size(), 5) << "the QML scan found too few symbols";
    used.unite(qml);
    used.unite(symbolsFromModels());
    for (const QString &name : used)
        EXPECT_TRUE(kitSymbol(name).has_value()) << "unmapped symbol: " << name.toStdString();
    // The kit's own list covers what its QML and models use.
    const QStringList declared = kitUsedSymbolNames();
    for (const QString &name : qml)
        EXPECT_TRUE(declared.contains(name)) << name.toStdString();
}

TEST(KitSymbols, EveryMappedFileExists)
{
    const QString folder = KitAssets::iconFolder();
    ORU_LIVE_REQUIRE(!folder.isEmpty(), "icon files not installed (scripts/install-deps)");
    for (const QString &name : kitMappedSymbolNames()) {
        const auto entry = kitSymbol(name);
        ASSERT_TRUE(entry);
        if (entry->style == KitSymbolStyle::knockout) {
            EXPECT_FALSE(entry->knockFile.isEmpty()) << name.toStdString();
        }
        for (const QString &file : kitSymbolFiles(*entry))
            EXPECT_TRUE(QFileInfo::exists(folder + QLatin1Char('/') + file + QStringLiteral(".svg")))
                << name.toStdString() << " -> " << file.toStdString();
    }
}

struct Coverage
{
    int opaque = 0;
    int tinted = 0;
};

Coverage coverage(const QImage &image, const QColor &tint)
{
    Coverage c;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.alpha() > 128) {
                ++c.opaque;
                if (qAbs(p.red() - tint.red()) < 3 && qAbs(p.green() - tint.green()) < 3 && qAbs(p.blue() - tint.blue()) < 3)
                    ++c.tinted;
            }
        }
    return c;
}

TEST(KitSymbols, RendersTintedAndNeverBlank)
{
    ORU_LIVE_REQUIRE(!KitAssets::iconFolder().isEmpty(), "icon files not installed (scripts/install-deps)");
    const QColor tint(0x3E, 0xC9, 0xFF);
    for (const QString &name : kitUsedSymbolNames()) {
        const QImage image = renderKitSymbol(name, QSize(48, 48), tint);
        ASSERT_EQ(image.size(), QSize(48, 48));
        const Coverage c = coverage(image, tint);
        EXPECT_GT(c.opaque, 20) << name.toStdString();
        EXPECT_EQ(c.tinted, c.opaque) << name.toStdString();
    }
    // Filled covers more than the outline of the same file; a knock-out disc
    // has a hole where its glyph is.
    const int outline = coverage(renderKitSymbol(QStringLiteral("flag"), QSize(48, 48), tint), tint).opaque;
    const int filled = coverage(renderKitSymbol(QStringLiteral("flag.fill"), QSize(48, 48), tint), tint).opaque;
    EXPECT_GT(filled, outline * 3 / 2);
    const QImage knock = renderKitSymbol(QStringLiteral("arrow.up.circle.fill"), QSize(48, 48), tint);
    EXPECT_LT(knock.pixelColor(24, 24).alpha(), 64);   // the arrow's stem is cut out
    EXPECT_GT(knock.pixelColor(10, 24).alpha(), 200);  // the disc around it is solid
    // A heavier weight draws a thicker stroke.
    EXPECT_GT(coverage(renderKitSymbol(QStringLiteral("xmark"), QSize(48, 48), tint, KitWeight::bold), tint).opaque,
              coverage(renderKitSymbol(QStringLiteral("xmark"), QSize(48, 48), tint, KitWeight::light), tint).opaque);
}

TEST(KitSymbols, UnmappedOrMissingDrawsAPlaceholder)
{
    const QColor tint(Qt::red);
    const QImage unmapped = renderKitSymbol(QStringLiteral("no.such.symbol"), QSize(32, 32), tint);
    EXPECT_GT(coverage(unmapped, tint).opaque, 20);
    const QImage missing = renderKitSymbol(QStringLiteral("xmark"), QSize(32, 32), tint, KitWeight::regular,
                                           QStringLiteral("/nonexistent-icon-folder"));
    EXPECT_GT(coverage(missing, tint).opaque, 20);
}

TEST(KitSymbols, IconIdsRoundTrip)
{
    const QColor c(10, 20, 30, 128);
    const QString id = kitIconId(QStringLiteral("checkmark.circle.fill"), c, KitWeight::semibold);
    const auto r = parseKitIconId(id);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(r->color, c);
    EXPECT_EQ(r->weight, KitWeight::semibold);
    // A decoded '#' as the URL layer may hand it over.
    const auto decoded = parseKitIconId(QStringLiteral("xmark?color=#ff112233&weight=6"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->color, QColor(0x11, 0x22, 0x33, 0xff));
    EXPECT_EQ(decoded->weight, KitWeight::bold);
    const auto bare = parseKitIconId(QStringLiteral("mic"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->color, QColor(Qt::black));
    EXPECT_EQ(bare->weight, KitWeight::regular);
    const auto junk = parseKitIconId(QStringLiteral("mic?color=notacolor&weight=zz"));
    ASSERT_TRUE(junk);
    EXPECT_EQ(junk->color, QColor(Qt::black));
    EXPECT_FALSE(parseKitIconId(QStringLiteral("?color=%23ffffffff")));
}

// The quick check of an id agrees with reading it, for ids of every shape:
// escapes, stray and bad ones, and names that are empty.
TEST(KitSymbols, NamingASymbolAgreesWithReadingTheId)
{
    const QString ids[] = {
        QString(),
        QStringLiteral("mic"),
        QStringLiteral("?color=%23ffffffff"),
        QStringLiteral("?"),
        QStringLiteral("mic?"),
        QStringLiteral("%"),
        QStringLiteral("%00"),
        QStringLiteral("%zz?weight=6"),
        QStringLiteral("%3F?color=red"),
        QStringLiteral("%C3%28"),
        QStringLiteral("a?b?c"),
        kitIconId(QStringLiteral("checkmark.circle.fill"), QColor(10, 20, 30, 128), KitWeight::semibold),
        kitDiscIconId(QStringLiteral("calendar"), Qt::blue, Qt::red, 0.5, KitWeight::regular),
    };
    for (const QString &id : ids)
        EXPECT_EQ(kitIconIdNamesSymbol(id), parseKitIconId(id).has_value()) << "id '" << id.toStdString() << "'";
}

TEST(KitSymbols, ProviderAnswersTheRequestedSize)
{
    KitIconProvider provider;
    QSize size;
    const QImage image = provider.requestImage(kitIconId(QStringLiteral("mic"), Qt::blue), &size, QSize(40, 0));
    EXPECT_EQ(size, QSize(40, 40));
    EXPECT_EQ(image.size(), QSize(40, 40));
    const QImage fallback = provider.requestImage(QStringLiteral("mic"), &size, QSize());
    EXPECT_EQ(fallback.size(), QSize(24, 24));
    KitIconsObject icons;
    EXPECT_TRUE(icons.source(QStringLiteral("mic"), Qt::red).startsWith(QStringLiteral("image://oruicon/mic?")));
}


// A symbol on a disc is one picture: the disc fills the square in its colour,
// the symbol sits in the middle at its share of the side in its tint, and
// the corners stay clear; the provider draws it from its id.
TEST(KitSymbols, DiscSymbolsDrawTheDiscAndTheSymbolInOnePicture)
{
    ORU_LIVE_REQUIRE(!KitAssets::iconFolder().isEmpty(), "icon files not installed (scripts/install-deps)");
    const QColor tint(0x30, 0x80, 0xd0);
    const QColor disc(0x30, 0x80, 0xd0, 46);
    const auto near = [](QRgb a, QRgb b, int slack) {
        return std::abs(qRed(a) - qRed(b)) <= slack && std::abs(qGreen(a) - qGreen(b)) <= slack
               && std::abs(qBlue(a) - qBlue(b)) <= slack && std::abs(qAlpha(a) - qAlpha(b)) <= slack;
    };
    for (const char *name : {"bubble.left.fill", "calendar", "globe.americas.fill"}) {
        for (int side : {44, 88}) {
            for (double glyph : {24.0 / 44, 21.6 / 44}) {
                SCOPED_TRACE(std::string(name) + " " + std::to_string(side) + " " + std::to_string(glyph));
                // Compared premultiplied: a faint disc keeps few steps of its colour.
                const QImage image = renderKitDiscSymbol(QString::fromUtf8(name), QSize(side, side), tint, disc, glyph)
                                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
                ASSERT_EQ(image.size(), QSize(side, side));
                for (const QPoint corner : {QPoint(0, 0), QPoint(side - 1, 0), QPoint(0, side - 1),
                                            QPoint(side - 1, side - 1)})
                    EXPECT_EQ(qAlpha(image.pixel(corner)), 0);
                // Between the disc's edge and the symbol: the disc's colour.
                for (const QPoint inside : {QPoint(side / 2, side / 22), QPoint(side / 22, side / 2),
                                            QPoint(side / 2, side - 1 - side / 22)})
                    EXPECT_TRUE(near(image.pixel(inside), qPremultiply(disc.rgba()), 1))
                        << inside.x() << "," << inside.y() << ": " << std::hex << image.pixel(inside) << " for "
                        << qPremultiply(disc.rgba());
                // The symbol's ink lies in its box in the middle; the rest of
                // the disc is the disc's colour.
                const double box = glyph * side;
                const QRectF glyphBox((side - box) / 2 - 1, (side - box) / 2 - 1, box + 2, box + 2);
                int ink = 0;
                int plain = 0;
                for (int y = 0; y < side; ++y)
                    for (int x = 0; x < side; ++x) {
                        const QPointF centre(x + 0.5, y + 0.5);
                        const bool differs = !near(image.pixel(x, y), qPremultiply(disc.rgba()), 40);
                        if (glyphBox.contains(centre)) {
                            ink += differs;
                        } else if (QLineF(centre, QPointF(side / 2.0, side / 2.0)).length() < side / 2.0 - 1.5) {
                            ++plain;
                            EXPECT_TRUE(near(image.pixel(x, y), qPremultiply(disc.rgba()), 1)) << x << "," << y;
                        }
                    }
                EXPECT_GT(ink, int(box));
                EXPECT_GT(plain, side * side / 4);
                if (std::string(name) != "bubble.left.fill")
                    continue;
                // Where the bare (filled) symbol is solid, the picture shows its tint.
                const int at = int(std::lround(box));
                const QImage bare = renderKitSymbol(QString::fromUtf8(name), QSize(at, at), tint)
                                        .convertToFormat(QImage::Format_ARGB32);
                const int offset = int(std::lround((side - box) / 2));
                int solid = 0;
                int tinted = 0;
                for (int y = 1; y < at - 1; ++y)
                    for (int x = 1; x < at - 1; ++x) {
                        bool allSolid = true;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx)
                                allSolid = allSolid && qAlpha(bare.pixel(x + dx, y + dy)) == 255;
                        if (!allSolid)
                            continue;
                        ++solid;
                        tinted += near(image.pixel(x + offset, y + offset), tint.rgba(), 24);
                    }
                EXPECT_GT(solid, 0);
                EXPECT_GE(tinted * 10, solid * 9) << tinted << " of " << solid;
            }
        }
    }
    // The provider draws the same picture from the id, at the size asked.
    KitIconProvider provider;
    QSize size;
    const QString id = kitDiscIconId(QStringLiteral("calendar"), tint, disc, 0.5);
    const QImage drawn = provider.requestImage(id, &size, QSize(44, 44));
    EXPECT_EQ(size, QSize(44, 44));
    EXPECT_EQ(drawn, renderKitDiscSymbol(QStringLiteral("calendar"), QSize(44, 44), tint, disc, 0.5));
    KitIconsObject icons;
    const auto fromQml = parseKitIconId(
        icons.discSource(QStringLiteral("calendar"), tint, disc, 24, 44).section(QLatin1Char('/'), 3));
    ASSERT_TRUE(fromQml);
    ASSERT_TRUE(fromQml->disc);
    EXPECT_NEAR(fromQml->glyph, 24.0 / 44, 1e-5);
}

TEST(KitSymbols, DiscIconIdsRoundTrip)
{
    const QColor tint(10, 20, 30);
    const QColor disc(10, 20, 30, 46);
    const auto r = parseKitIconId(kitDiscIconId(QStringLiteral("calendar"), tint, disc, 0.5, KitWeight::semibold));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, QStringLiteral("calendar"));
    EXPECT_EQ(r->color, tint);
    EXPECT_EQ(r->weight, KitWeight::semibold);
    ASSERT_TRUE(r->disc);
    EXPECT_EQ(*r->disc, disc);
    EXPECT_DOUBLE_EQ(r->glyph, 0.5);
    // A plain symbol has no disc; a share out of range or unreadable is kept
    // within the disc.
    EXPECT_FALSE(parseKitIconId(kitIconId(QStringLiteral("calendar"), tint))->disc);
    EXPECT_DOUBLE_EQ(parseKitIconId(QStringLiteral("mic?disc=%23ff000000&glyph=7"))->glyph, 1.0);
    EXPECT_DOUBLE_EQ(parseKitIconId(QStringLiteral("mic?disc=%23ff000000&glyph=-2"))->glyph, 0.0);
    EXPECT_DOUBLE_EQ(parseKitIconId(QStringLiteral("mic?disc=%23ff000000&glyph=zz"))->glyph, 0.0);
    EXPECT_FALSE(parseKitIconId(QStringLiteral("mic?disc=notacolor&glyph=0.5"))->disc);
}

} // namespace

}  // namespace KitSymbolsTests

// Pictures drawn ahead on a worker thread are handed over by any provider
// exactly as it would have drawn them, at the size they were drawn for;
// sources of other providers are left alone.
TEST(KitSymbols, IconsDrawnAheadAreHandedOverAsDrawn)
{
    // A tint no other test asks for: the pictures drawn ahead are the process's.
    const QColor tint(201, 41, 91);
    const QColor disc(201, 41, 91, 40);
    struct Case
    {
        QString id;
        QSize size;
        QImage expected;
    };
    const Case cases[] = {
        {kitDiscIconId(QStringLiteral("calendar"), tint, disc, 0.5), QSize(44, 44),
         renderKitDiscSymbol(QStringLiteral("calendar"), QSize(44, 44), tint, disc, 0.5)},
        {kitDiscIconId(QStringLiteral("globe.americas.fill"), tint, disc, 0.45, KitWeight::semibold), QSize(88, 88),
         renderKitDiscSymbol(QStringLiteral("globe.americas.fill"), QSize(88, 88), tint, disc, 0.45,
                             KitWeight::semibold)},
        {kitIconId(QStringLiteral("mic"), tint), QSize(30, 30), renderKitSymbol(QStringLiteral("mic"), QSize(30, 30), tint)},
    };
    const QString prefix = QStringLiteral("image://oruicon/");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const QString source = prefix + c.id;
        EXPECT_FALSE(kitIconPrepared(source, c.size));
        kitPrepareIcons({source}, c.size);
        QDeadlineTimer deadline(10000);
        while (!kitIconPrepared(source, c.size) && !deadline.hasExpired())
            QThread::msleep(2);
        ASSERT_TRUE(kitIconPrepared(source, c.size));
        EXPECT_FALSE(kitIconPrepared(source, c.size * 2)) << "drawn ahead at a size not asked for";
        KitIconProvider provider;
        QSize size;
        const QImage handed = provider.requestImage(c.id, &size, c.size);
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(handed, c.expected);
    }
    const QStringList others{QStringLiteral("image://other/calendar"), QStringLiteral("qrc:/icons/mic.svg"), QString(),
                             prefix};
    kitPrepareIcons(others, QSize(44, 44));
    for (const QString &source : others)
        EXPECT_FALSE(kitIconPrepared(source, QSize(44, 44))) << source.toStdString();
}

// While noting, the providers note each picture they hand out once per id and
// size, in the order first asked for, up to the limit; turned on again the
// list starts anew, and turned off nothing more is noted.
TEST(KitSymbols, ProvidersNoteThePicturesTheyHandOutWhileNoting)
{
    const QColor tint(17, 99, 151);
    const QString mic = kitIconId(QStringLiteral("mic"), tint);
    const QString calendar = kitIconId(QStringLiteral("calendar"), tint, KitWeight::semibold);
    const QString globe = kitIconId(QStringLiteral("globe.americas.fill"), tint);
    KitIconProvider first;
    KitIconProvider second;
    QSize size;

    kitNoteIconUses(true, 3);
    first.requestImage(mic, &size, QSize(30, 30));
    second.requestImage(calendar, &size, QSize(0, 22)); // a side of 0 follows the other
    first.requestImage(mic, &size, QSize(30, 30));       // kept once
    second.requestImage(mic, &size, QSize(30, 30));
    first.requestImage(mic, &size, QSize(60, 60));       // another size is another picture
    first.requestImage(globe, &size, QSize(24, 24));     // past the limit
    const QList<KitIconUse> expected{{mic, QSize(30, 30)}, {calendar, QSize(22, 22)}, {mic, QSize(60, 60)}};
    EXPECT_EQ(kitNotedIconUses(), expected);

    kitNoteIconUses(false);
    first.requestImage(globe, &size, QSize(24, 24));
    EXPECT_EQ(kitNotedIconUses(), expected) << "noted while not noting";

    kitNoteIconUses(true, 8);
    first.requestImage(globe, &size, QSize(24, 24));
    EXPECT_EQ(kitNotedIconUses(), (QList<KitIconUse>{{globe, QSize(24, 24)}})) << "the list did not start anew";
    kitNoteIconUses(false);
}
