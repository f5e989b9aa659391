#include "OruMac/Interface/Kit/KitCommandPopup.h"
#include "OruMac/Interface/Kit/KitComposer.h"
#include "OruMac/Interface/Kit/KitRegistration.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <gtest/gtest.h>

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

class KitQml : public ::testing::Test
{
protected:
    void SetUp() override
    {
        UserDefaults::install(&defaults);
        Appearance::install(&appearance);
        defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("allowed"));
        KitComposerSources::installServices(std::make_shared<Skills>());
    }
    void TearDown() override
    {
        KitComposerSources::installServices(nullptr);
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
            const QString out = qEnvironmentVariable("ORU_KIT_SNAPSHOT_DIR");
            if (!out.isEmpty()) {
                QDir().mkpath(out);
                shot.image.save(out + QLatin1Char('/') + page + (dark ? "-dark" : "-light") + ".png");
            }
        }
    }
}

TEST_F(KitQml, BlankPictureIsRecognised)
{
    QImage blank(100, 100, QImage::Format_ARGB32);
    blank.fill(Qt::white);
    EXPECT_FALSE(kitImageLooksDrawn(blank));
    EXPECT_FALSE(kitImageLooksDrawn(QImage()));
}

} // namespace
