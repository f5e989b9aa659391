// Renders the kit gallery, section by section, in light and dark (and the
// palette under the sunset wave, the popup with Memory off) to PNG files.
#include "OruMac/Interface/Kit/KitCommandPopup.h"
#include "OruMac/Interface/Kit/KitComposer.h"
#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Interface/Kit/KitRegistration.h"
#include "OruMac/Interface/Kit/KitSnapshot.h"
#include "OruMac/Platform/Appearance.h"
#include "OruMac/Platform/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QGuiApplication>
#include <cstdio>

namespace {
class GallerySkills : public KitComposerServices
{
public:
    QFuture<QList<KitSkill>> listSkills(KitCancelFlag) override
    {
        return QtFuture::makeReadyFuture(QList<KitSkill>{
            {QStringLiteral("weather"), QStringLiteral("Weather"), QStringLiteral("Forecast for a place and a day"), QStringLiteral("1.2")},
            {QStringLiteral("memo-tidy"), QStringLiteral("Memo tidy"), QString(), QStringLiteral("2.0")},
            {QStringLiteral("standup"), QStringLiteral("Standup notes"), QStringLiteral("Yesterday, today, blockers"), QStringLiteral("1.0")},
            {QStringLiteral("notes"), QStringLiteral("Notes"), QStringLiteral("Search and add to your notes"), QStringLiteral("3.1")},
            {QStringLiteral("recipes"), QStringLiteral("Recipes"), QStringLiteral("Scale, convert and shop"), QStringLiteral("0.9")},
        });
    }
};
} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("kit-gallery");
    if (!QDir().mkpath(out)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(out));
        return 2;
    }

    MemoryUserDefaults defaults;
    UserDefaults::setStandardForTesting(&defaults);
    TestAppearance appearance;
    Appearance::setStandardForTesting(&appearance);
    defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("allowed"));
    KitComposerSources::installServices(std::make_shared<GallerySkills>());
    registerKitTypes();

    const QVariantMap base{{QStringLiteral("frozenTime"), 7.25e8},
                           {QStringLiteral("fixedNow"), QDateTime(QDate(2024, 5, 15), QTime(15, 30), Qt::LocalTime)}};
    int failures = 0;
    auto render = [&](const QString &page, const QString &file) {
        QVariantMap props = base;
        props.insert(QStringLiteral("page"), page);
        const KitSnapshotResult shot = kitRenderQml(kitComponentUrl(QStringLiteral("KitGallery")), props);
        if (!shot.errors.isEmpty())
            std::fprintf(stderr, "%s:\n%s\n", qPrintable(file), qPrintable(shot.errors));
        const QString path = out + QLatin1Char('/') + file + QStringLiteral(".png");
        if (shot.image.isNull() || !kitImageLooksDrawn(shot.image) || !shot.image.save(path)) {
            std::fprintf(stderr, "%s: no picture\n", qPrintable(file));
            ++failures;
            return;
        }
        std::printf("%s (%dx%d)\n", qPrintable(path), shot.image.width(), shot.image.height());
    };

    const QStringList pages{QStringLiteral("palette"), QStringLiteral("type"), QStringLiteral("symbols"),
                            QStringLiteral("motion"), QStringLiteral("rows"), QStringLiteral("buttons"),
                            QStringLiteral("popup"), QStringLiteral("composer")};
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : pages)
            render(page, page + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    // The sunset wave (forced dark) and the Memory switch turned off.
    defaults.set(QString::fromLatin1(kWaveKey), QStringLiteral("sunset"));
    render(QStringLiteral("palette"), QStringLiteral("palette-sunset"));
    render(QStringLiteral("motion"), QStringLiteral("motion-sunset"));
    defaults.remove(QString::fromLatin1(kWaveKey));
    defaults.set(QString::fromLatin1(kMemoryOnKey), false);
    appearance.setDark(false);
    render(QStringLiteral("popup"), QStringLiteral("popup-memory-off-light"));

    KitComposerSources::installServices(nullptr);
    Appearance::setStandardForTesting(nullptr);
    UserDefaults::setStandardForTesting(nullptr);
    return failures == 0 ? 0 : 1;
}
