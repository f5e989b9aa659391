#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QAccessible>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QSGTexture>
#include <QSGTextureProvider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace KitQmlTests {

namespace {

class Skills : public KitComposerServices
{
public:
    QFuture<QList<KitSkill>> listSkills(KitCancelFlag) override
    {
        return QtFuture::makeReadyFuture(QList<KitSkill>{
            {QStringLiteral("weather"), QStringLiteral("Weather"), QStringLiteral("Forecast for a place"), QStringLiteral("1.0")},
            {QStringLiteral("notes"), QStringLiteral("Notes"), QString(), QStringLiteral("2.0")},
        });
    }
};

// Writes a QML file into `dir` and gives its path (empty when it cannot be written).
QString writeQml(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return QString();
    return path;
}

class KitQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("allowed"));
        KitComposerServices::install(std::make_shared<Skills>());
    }
    void TearDown() override
    {
        KitComposerServices::install(nullptr);
        Appearance::install(nullptr);
        UserDefaults::install(nullptr);
    }
    QVariantMap galleryProperties(const QString &page)
    {
        return {{QStringLiteral("page"), page},
                {QStringLiteral("frozenTime"), 7.25e8},
                {QStringLiteral("fixedNow"), QDateTime(QDate(2024, 5, 15), QTime(15, 30), Qt::LocalTime)}};
    }
    MemoryUserDefaults defaults;
    TestAppearance appearance;
};

TEST_F(KitQml, EveryComponentLoadsWithoutErrors)
{
    registerKitTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    for (const QString &name : kitComponentNames()) {
        QQmlComponent component(&engine, kitComponentUrl(name));
        ASSERT_FALSE(component.isError()) << name.toStdString() << ": " << component.errorString().toStdString();
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << name.toStdString() << ": " << component.errorString().toStdString();
    }
}

// A latch says an item has shown once it is visible and still visible when
// the change under way has ended; an instant's visibility in between two
// changes does not count, and once shown it stays so.
TEST_F(KitQml, ShownOnceLatchesAnItemStillVisibleOnceTheChangeHasEnded)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Oru.Interface.Kit\n"
                      "Item { property alias shown: latch.shown; property alias watched: watched\n"
                      "  Item { id: watched; visible: false }\n"
                      "  KitShownOnce { id: latch; item: watched } }\n",
                      QUrl::fromLocalFile(QDir::tempPath() + QStringLiteral("/KitShownOnceHolder.qml")));
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto *watched = made->property("watched").value<QQuickItem *>();
    ASSERT_NE(watched, nullptr);
    OruTest::drainEvents();
    EXPECT_FALSE(made->property("shown").toBool());

    // Visible for an instant, hidden again before the event loop runs.
    watched->setVisible(true);
    watched->setVisible(false);
    OruTest::drainEvents();
    EXPECT_FALSE(made->property("shown").toBool()) << "an instant's visibility counted";

    watched->setVisible(true);
    EXPECT_FALSE(made->property("shown").toBool()) << "shown before the change under way ended";
    ASSERT_TRUE(OruTest::spinUntil([&] { return made->property("shown").toBool(); }));
    watched->setVisible(false);
    OruTest::drainEvents();
    EXPECT_TRUE(made->property("shown").toBool()) << "once shown, it stays so";
}

// An announcement is an alert that is shown anew, with its text, each time
// there is something to say: screen readers speak an alert as it appears.
TEST_F(KitQml, AnAnnouncementIsAnAlertShownAnewWithItsTextEachTimeItIsSaid)
{
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine, kitComponentUrl(QStringLiteral("KitAnnouncement")));
    std::unique_ptr<QObject> made(component.create());
    ASSERT_TRUE(made) << component.errorString().toStdString();
    auto *item = qobject_cast<QQuickItem *>(made.get());
    ASSERT_NE(item, nullptr);
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    window.show();
    EXPECT_FALSE(item->isVisible()) << "nothing said yet";
    EXPECT_EQ(item->flags() & QQuickItem::ItemHasContents, 0) << "never drawn";

    // Each appearance, with the name the alert had as it appeared.
    QStringList appeared;
    QObject::connect(item, &QQuickItem::visibleChanged, item, [&] {
        if (item->isVisible())
            appeared.append(QAccessible::queryAccessibleInterface(item)->text(QAccessible::Name));
    });
    item->setProperty("text", QStringLiteral("Saved to Memory: Plan"));
    QMetaObject::invokeMethod(item, "say", Q_ARG(QString, QStringLiteral("Saved to Memory: Plan")));
    QMetaObject::invokeMethod(item, "say", Q_ARG(QString, QStringLiteral("Added to Memory: Trip")));
    EXPECT_EQ(appeared, (QStringList{QStringLiteral("Saved to Memory: Plan"), QStringLiteral("Saved to Memory: Plan"),
                                     QStringLiteral("Added to Memory: Trip")}))
        << "set, said again with the same text, then a new text";
    QAccessibleInterface *alert = QAccessible::queryAccessibleInterface(item);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_FALSE(alert->state().invisible);

    QMetaObject::invokeMethod(item, "say", Q_ARG(QString, QString()));
    EXPECT_FALSE(item->isVisible()) << "an empty text is not an announcement";
    EXPECT_EQ(appeared.size(), 3);
    item->setParentItem(nullptr);
}

TEST_F(KitQml, GalleryRendersInLightAndDark)
{
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : {QStringLiteral("rows"), QStringLiteral("composer"), QStringLiteral("popup")}) {
            SCOPED_TRACE((page + (dark ? " dark" : " light")).toStdString());
            const KitSnapshotResult shot = kitRenderQml(kitGalleryUrl(), galleryProperties(page));
            EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
            ASSERT_FALSE(shot.image.isNull());
            EXPECT_EQ(shot.image.width(), 760);
            EXPECT_GT(shot.image.height(), 200);
            EXPECT_TRUE(kitImageLooksDrawn(shot.image, 40));
            // The page background is the palette's canvas for the appearance.
            const QColor corner = shot.image.pixelColor(2, 2);
            EXPECT_EQ(corner.rgb() & 0xFFFFFF, dark ? 0x08131Cu : 0xF4FAF8u);
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Kit"),
                                        page + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
        }
    }
}

// Symbols are tinted pictures that the scene graph turns into textures; a
// texture still alive when the render helper returns is held for the rest of
// the process (and reported by the leak checker at exit, or not, depending on
// whether the window happened to draw another frame in time).
TEST_F(KitQml, RenderFreesTheTexturesOfItsImages)
{
    QTemporaryDir dir;
    const QString path = writeQml(dir, QStringLiteral("Symbols.qml"),
                                  "import QtQuick\nimport Oru.Interface.Kit\n"
                                  "Rectangle {\n  color: \"white\"\n  implicitWidth: row.implicitWidth\n"
                                  "  implicitHeight: row.implicitHeight\n  Row {\n    id: row\n"
                                  "    KitIcon { name: \"xmark\"; tint: \"red\" }\n"
                                  "    KitIcon { name: \"checkmark.circle.fill\"; tint: \"blue\" }\n"
                                  "    KitIcon { name: \"mic\"; size: 30 }\n  }\n}\n");
    ASSERT_FALSE(path.isEmpty());

    QList<QPointer<QSGTexture>> textures;
    const KitSnapshotResult shot =
        kitRenderQml(QUrl::fromLocalFile(path), {}, QSize(120, 40), [&textures](QQuickItem &root) {
            const auto items = root.findChildren<QQuickItem *>();
            for (QQuickItem *item : items) {
                if (!item->isTextureProvider())
                    continue;
                if (QSGTextureProvider *provider = item->textureProvider())
                    textures << QPointer<QSGTexture>(provider->texture());
            }
        });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    EXPECT_TRUE(kitImageLooksDrawn(shot.image, 4));
    OruTest::saveRenderArtifact(shot.image, QStringLiteral("Kit"), QStringLiteral("symbols"));
    ASSERT_EQ(textures.size(), 3);
    for (const QPointer<QSGTexture> &texture : textures)
        EXPECT_TRUE(texture.isNull()) << "a symbol texture outlived the render";
}

// A round glyph's ring is stroked only in a dark appearance; in a light one
// it is clear, and a clear item still costs every frame a node to walk, so
// it is left out of the scene there. The button looks the same either way.
TEST_F(KitQml, ARoundGlyphsRingIsInTheSceneOnlyWhereItShows)
{
    QTemporaryDir dir;
    const QString path = writeQml(dir, QStringLiteral("RoundGlyph.qml"),
                                  "import QtQuick\nimport Oru.Interface.Kit\n"
                                  "Rectangle {\n  color: KitPalette.canvas\n  implicitWidth: 44\n  implicitHeight: 44\n"
                                  "  KitRoundGlyph { symbol: \"plus\" }\n}\n");
    ASSERT_FALSE(path.isEmpty());
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        std::optional<bool> ringShown;
        QColor ring;
        const KitSnapshotResult shot =
            kitRenderQml(QUrl::fromLocalFile(path), {}, QSize(44, 44), [&](QQuickItem &root) {
                if (auto *item = root.findChild<QQuickItem *>(QStringLiteral("roundGlyphRing"))) {
                    ringShown = item->isVisible();
                    ring = item->property("ring").value<QColor>();
                }
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_TRUE(ringShown.has_value()) << "no ring found";
        EXPECT_EQ(*ringShown, dark);
        EXPECT_EQ(ring.alpha() > 0, dark) << "the ring is stroked in a dark appearance only";
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 4));
    }
}

// A round glyph draws its text in its glyph font whether the text is there
// when the disc is made or given later (a disc showing only a symbol measures
// another font meanwhile), and a disc without text draws none.
TEST_F(KitQml, ARoundGlyphsTextIsDrawnInItsGlyphFontWhenGivenLate)
{
    QTemporaryDir dir;
    const QString path = writeQml(dir, QStringLiteral("RoundGlyphText.qml"),
                                  "import QtQuick\nimport Oru.Interface.Kit\n"
                                  "Rectangle {\n  property string glyph\n  property bool slanted: true\n"
                                  "  color: KitPalette.canvas\n  implicitWidth: 44\n  implicitHeight: 44\n"
                                  "  KitRoundGlyph { glyphText: parent.glyph\n"
                                  "    glyphFont: parent.slanted ? KitType.system(18, KitType.Semibold, false, true)\n"
                                  "                              : KitType.system(18, KitType.Semibold) }\n}\n");
    ASSERT_FALSE(path.isEmpty());
    struct Case
    {
        const char *name;
        QString atOnce;   // the text the disc is made with
        QString later;    // the text given once it has drawn, when not empty
        bool slanted;
    };
    const Case cases[] = {
        {"slash at once", QStringLiteral("/"), QString(), true},
        {"slash given later", QString(), QStringLiteral("/"), true},
        {"upright slash at once", QStringLiteral("/"), QString(), false},
        {"no text", QString(), QString(), true},
    };
    std::map<std::string, QImage> shots;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool given = c.later.isEmpty();
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path), {{QStringLiteral("glyph"), c.atOnce}, {QStringLiteral("slanted"), c.slanted}},
            QSize(44, 44), {}, [&](QQuickItem &root) {
                if (given)
                    return true;
                root.setProperty("glyph", c.later);
                given = true;
                return false;
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        shots[c.name] = shot.image;
    }
    EXPECT_EQ(shots["slash given later"], shots["slash at once"]) << "a text given later is drawn as one given at once";
    EXPECT_NE(shots["slash at once"], shots["no text"]) << "the glyph text is drawn";
    EXPECT_NE(shots["slash at once"], shots["upright slash at once"]) << "the text is drawn in the glyph font";
}

// A text that measures the window's font while hidden (KitType.whenShown) is
// drawn in its own font once it shows, as one shown from the start.
TEST_F(KitQml, AHiddenTextShownLaterIsDrawnInItsOwnFont)
{
    QTemporaryDir dir;
    const QString path = writeQml(dir, QStringLiteral("HiddenText.qml"),
                                  "import QtQuick\nimport Oru.Interface.Kit\n"
                                  "Rectangle {\n  property bool shown\n  property string font: \"whenShown\"\n"
                                  "  color: KitPalette.canvas\n  implicitWidth: 120\n  implicitHeight: 30\n"
                                  "  Text { x: 4; y: 4; visible: parent.shown; text: \"Queued 3\"\n"
                                  "    color: KitPalette.ink\n"
                                  "    font: parent.font === \"whenShown\"\n"
                                  "          ? KitType.whenShown(parent.shown, KitType.brand(10, KitType.Semibold))\n"
                                  "          : parent.font === \"own\" ? KitType.brand(10, KitType.Semibold) : KitType.body }\n}\n");
    ASSERT_FALSE(path.isEmpty());
    struct Case
    {
        const char *name;
        bool shownAtOnce;
        bool shownLater;
        const char *font;
    };
    const Case cases[] = {
        {"shown at once", true, false, "whenShown"},
        {"shown later", false, true, "whenShown"},
        {"its own font given as it is", true, false, "own"},
        {"in the window's font", true, false, "body"},
        {"hidden", false, false, "whenShown"},
    };
    std::map<std::string, QImage> shots;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool given = !c.shownLater;
        const KitSnapshotResult shot = kitRenderQml(
            QUrl::fromLocalFile(path), {{QStringLiteral("shown"), c.shownAtOnce}, {QStringLiteral("font"), QString::fromLatin1(c.font)}},
            QSize(120, 30), {}, [&](QQuickItem &root) {
                if (given)
                    return true;
                root.setProperty("shown", true);
                given = true;
                return false;
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        shots[c.name] = shot.image;
    }
    EXPECT_EQ(shots["shown later"], shots["shown at once"]);
    EXPECT_EQ(shots["shown at once"], shots["its own font given as it is"]) << "the font is handed on unchanged";
    EXPECT_NE(shots["shown at once"], shots["hidden"]) << "the text is drawn once shown";
    EXPECT_NE(shots["shown at once"], shots["in the window's font"]) << "in its own font";
}

// A symbol behind something hidden is not drawn until it first shows; once
// drawn it is kept while it hides again, so showing it twice draws it once.
TEST_F(KitQml, ASymbolIsDrawnWhenItFirstShowsAndKeptAfter)
{
    registerKitTypes();
    QQmlEngine engine;
    registerKitEngine(engine);
    QTemporaryDir dir;
    const QString path = writeQml(dir, QStringLiteral("HiddenSymbol.qml"),
                                  "import QtQuick\nimport Oru.Interface.Kit\n"
                                  "Item {\n  property alias holderVisible: holder.visible\n"
                                  "  KitIcon { objectName: \"shownAtOnce\"; name: \"xmark\" }\n"
                                  "  Item { id: holder; visible: false\n"
                                  "    KitIcon { objectName: \"hiddenFirst\"; name: \"mic\"; tint: \"blue\" } }\n}\n");
    ASSERT_FALSE(path.isEmpty());
    QQmlComponent component(&engine, QUrl::fromLocalFile(path));
    ASSERT_FALSE(component.isError()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    ASSERT_TRUE(root);
    const auto imageOf = [&](const char *name) -> QObject * {
        QObject *icon = root->findChild<QObject *>(QLatin1String(name));
        const auto images = icon ? icon->findChildren<QQuickItem *>() : QList<QQuickItem *>();
        return images.isEmpty() ? nullptr : images.first();
    };
    QObject *shownAtOnce = imageOf("shownAtOnce");
    QObject *hiddenFirst = imageOf("hiddenFirst");
    ASSERT_TRUE(shownAtOnce && hiddenFirst);
    const auto source = [](QObject *image) { return image->property("source").toUrl(); };

    EXPECT_FALSE(source(shownAtOnce).isEmpty());
    EXPECT_TRUE(source(hiddenFirst).isEmpty()) << "a hidden symbol was drawn ahead";
    root->setProperty("holderVisible", true);
    const QUrl drawn = source(hiddenFirst);
    EXPECT_TRUE(drawn.toString().contains(QStringLiteral("mic"))) << drawn.toString().toStdString();
    EXPECT_EQ(hiddenFirst->property("status").toInt(), 1) << "the symbol is ready as it shows";
    root->setProperty("holderVisible", false);
    EXPECT_EQ(source(hiddenFirst), drawn);
}

TEST_F(KitQml, DeferredDeletionsRunUntilNoneIsLeft)
{
    // A deletion that posts another: the second is only delivered by a
    // later pass, so one pass is not enough.
    struct Chained : QObject
    {
        QPointer<QObject> next;
        ~Chained() override
        {
            if (next)
                next->deleteLater();
        }
    };
    auto *first = new Chained;
    first->next = new Chained;
    static_cast<Chained *>(first->next.data())->next = new QObject;
    QPointer<QObject> last = static_cast<Chained *>(first->next.data())->next;
    QPointer<QObject> watched = first;
    first->deleteLater();

    EXPECT_EQ(kitRunDeferredDeletes(), 3);
    EXPECT_TRUE(watched.isNull());
    EXPECT_TRUE(last.isNull());
    EXPECT_EQ(kitRunDeferredDeletes(), 0);
}

// The emblem's waves move with every frame while its glow stays put: the glow
// (a wide soft shadow, by far the costliest thing the emblem paints) is
// painted once, not again with each step of the waves, and still shows.
TEST_F(KitQml, WaveOrbPaintsItsGlowOnceWhileItsWavesMove)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("OrbHolder.qml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("import QtQuick\nimport Oru.Interface.Kit\n"
               "Rectangle { width: 160; height: 160; color: \"#ffffff\"\n"
               "  property alias orb: orb\n"
               "  Component.onCompleted: KitMotion.frozenTime = 7.25e8\n"
               "  Component.onDestruction: KitMotion.frozenTime = NaN\n"
               "  WaveOrb { id: orb; x: 38; y: 38; size: 84; phase: 0 } }\n");
    file.close();

    qsizetype glowPaints = -1, wavePaints = -1;
    const QList<double> steps{0.5, 1.0, 1.5, 2.0};
    const KitSnapshotResult shot = kitRenderQml(
        QUrl::fromLocalFile(file.fileName()), {}, QSize(160, 160), [&](QQuickItem &root) {
            QObject *glow = kitFindObject(root, QStringLiteral("waveOrbGlow"));
            QObject *waves = kitFindObject(root, QStringLiteral("waveOrbWaves"));
            auto *orb = root.property("orb").value<QQuickItem *>();
            if (!glow || !waves || !orb)
                return;
            QSignalSpy glowSpy(glow, SIGNAL(painted()));
            QSignalSpy waveSpy(waves, SIGNAL(painted()));
            for (const double phase : steps) {
                const qsizetype before = waveSpy.size();
                orb->setProperty("phase", phase);
                if (!OruTest::spinUntil([&] { return waveSpy.size() > before; }))
                    break;
            }
            glowPaints = glowSpy.size();
            wavePaints = waveSpy.size();
        });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_FALSE(shot.image.isNull());
    OruTest::saveRenderArtifact(shot.image, QStringLiteral("Kit"), QStringLiteral("wave-orb-84"));
    ASSERT_GE(wavePaints, 0) << "the emblem's two layers were not found";
    EXPECT_EQ(wavePaints, steps.size()) << "the waves did not repaint with each step";
    EXPECT_EQ(glowPaints, 0) << "the glow was painted again as the waves moved";

    // Drawn: the glow darkens the white just outside the circle's edge (at the
    // bottom, away from the sun), the corner stays white, and the circle is
    // filled.
    const QColor outside = shot.image.pixelColor(80, 38 + 84 + 4);
    const QColor corner = shot.image.pixelColor(2, 2);
    EXPECT_EQ(corner.rgb() & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_LT(outside.lightness(), 250) << "no glow around the circle";
    EXPECT_LT(shot.image.pixelColor(80, 60).lightness(), 200) << "the circle is not filled";
}

TEST_F(KitQml, BlankPictureIsRecognised)
{
    QImage blank(100, 100, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(kitImageLooksDrawn(blank));
    EXPECT_FALSE(kitImageLooksDrawn(QImage()));
}

} // namespace

}  // namespace KitQmlTests
