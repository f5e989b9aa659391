// Renders the kit gallery, section by section, in light and dark (and the
// palette under the sunset wave, the popup with Memory off) to PNG files.
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitComposer.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include <QDateTime>
#include <QGuiApplication>

namespace {
// A fixed list of skills, so that the pages which ask for them come out the same on each run.
class GallerySkills : public KitComposerServices
{
public:
    // The future is already finished, so no worker is needed to fill the list, and the cancel flag
    // has nothing to stop. Memo tidy has no description, which puts a row without that text among
    // the others.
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

// Exits with 2 when the output folder is not ready, 1 when a render failed and 0 otherwise.
int main(int argc, char **argv)
{
    // Has to come before QGuiApplication, whose constructor picks the platform plugin.
    kitPreferOffscreen();
    QGuiApplication app(argc, argv);
    KitGalleryWriter gallery(argc, argv, QStringLiteral("kit-gallery"));
    if (!gallery.folderReady())
        return 2;

    // This and the appearance below live on the stack and are installed by address, so both are
    // uninstalled before main returns.
    MemoryUserDefaults defaults;
    UserDefaults::install(&defaults);
    TestAppearance appearance;
    Appearance::install(&appearance);
    defaults.set(QString::fromLatin1(kAIDataConsentKey), QStringLiteral("allowed"));
    KitComposerServices::install(std::make_shared<GallerySkills>());
    registerKitTypes();

    // Times are fixed so that the images do not change with the moment they are made.
    const QVariantMap base{{QStringLiteral("frozenTime"), 7.25e8},
                           {QStringLiteral("fixedNow"), QDateTime(QDate(2024, 5, 15), QTime(15, 30), Qt::LocalTime)}};
    const QUrl component = kitGalleryUrl();
    auto render = [&](const QString &page, const QString &file) { gallery.render(component, base, page, file); };

    const QStringList pages{QStringLiteral("palette"), QStringLiteral("type"), QStringLiteral("symbols"),
                            QStringLiteral("motion"), QStringLiteral("rows"), QStringLiteral("buttons"),
                            QStringLiteral("popup"), QStringLiteral("composer")};
    // Eight pages in two appearances give sixteen files, such as rows-light and rows-dark.
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        for (const QString &page : pages)
            render(page, page + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
    }
    // The sunset wave (forced dark) and the Memory switch turned off.
    defaults.set(QString::fromLatin1(kWaveKey), QStringLiteral("sunset"));
    render(QStringLiteral("palette"), QStringLiteral("palette-sunset"));
    render(QStringLiteral("motion"), QStringLiteral("motion-sunset"));
    // The wave is taken away before the popup is drawn, so that image differs by the Memory switch
    // alone. Dark is reset too, as the loop above left it on.
    defaults.remove(QString::fromLatin1(kWaveKey));
    defaults.set(QString::fromLatin1(kMemoryOnKey), false);
    appearance.setDark(false);
    render(QStringLiteral("popup"), QStringLiteral("popup-memory-off-light"));

    // Uninstalled in the reverse order of installing, while the local objects are still alive.
    KitComposerServices::install(nullptr);
    Appearance::install(nullptr);
    UserDefaults::install(nullptr);
    return gallery.failures() == 0 ? 0 : 1;
}
