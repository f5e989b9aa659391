/*
 * Publishes the kit's C++ models, singletons and QML components under one module URI, and gives
 * engines the icon image provider. registerKitEngine first goes through registerKitTypes, whose
 * body runs once per process, and then adds the provider to that one engine. kitComponentNames is
 * the list the registration loop walks, and kitComponentUrl turns each name into a resource
 * address, so a listed name must match its QML file name exactly.
 */
#include "OruMac/Interface/Kit/KitRegistration.h"

#include "OruMac/Interface/Kit/KitAssets.h"
#include "OruMac/Interface/Kit/KitCommandPopup.h"
#include "OruMac/Interface/Kit/KitComposer.h"
#include "OruMac/Interface/Kit/KitControls.h"
#include "OruMac/Interface/Kit/KitListRow.h"
#include "OruMac/Interface/Kit/KitMotion.h"
#include "OruMac/Interface/Kit/KitPalette.h"
#include "OruMac/Interface/Kit/KitSymbols.h"
#include "OruMac/Interface/Kit/KitTypography.h"

#include <QQmlEngine>
#include <mutex>

// Stays at global scope, because Q_INIT_RESOURCE declares an external function and does not link
// from inside a namespace.
static void initKitResources()
{
    Q_INIT_RESOURCE(Kit);
}

namespace {
constexpr const char *kUri = "Oru.Kit";

// The engine that asks for the singleton takes ownership of the new object, so nothing here
// deletes it.
template<typename T>
QObject *makeSingleton(QQmlEngine *, QJSEngine *)
{
    return new T();
}
} // namespace

QUrl kitComponentUrl(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Oru/Kit/") + name + QStringLiteral(".qml"));
}

QStringList kitComponentNames()
{
    return {QStringLiteral("KitGlass"),        QStringLiteral("KitIcon"),
            QStringLiteral("WaveOrb"),         QStringLiteral("ThinkingSwell"),
            QStringLiteral("RunningArc"),      QStringLiteral("KitCategoryCircle"),
            QStringLiteral("KitListRow"),      QStringLiteral("KitCircleButton"),
            QStringLiteral("KitRoundGlyph"),   QStringLiteral("KitCommandPopup"),
            QStringLiteral("KitComposer"),     QStringLiteral("KitGallery")};
}

void registerKitTypes()
{
    static std::once_flag once;
    // A second caller waits here until the first has finished, so no thread goes on with only some
    // of the types registered.
    std::call_once(once, [] {
        initKitResources();
        KitAssets::loadBrandFonts();

        qmlRegisterSingletonType<KitPaletteObject>(kUri, 1, 0, "KitPalette", makeSingleton<KitPaletteObject>);
        qmlRegisterSingletonType<KitTypeObject>(kUri, 1, 0, "KitType", makeSingleton<KitTypeObject>);
        qmlRegisterSingletonType<KitIconsObject>(kUri, 1, 0, "KitIcons", makeSingleton<KitIconsObject>);
        qmlRegisterSingletonType<KitMotionObject>(kUri, 1, 0, "KitMotion", makeSingleton<KitMotionObject>);
        qmlRegisterSingletonType<KitControlsObject>(kUri, 1, 0, "KitControls", makeSingleton<KitControlsObject>);
        qmlRegisterSingletonType<KitMinuteClock>(kUri, 1, 0, "KitClock", makeSingleton<KitMinuteClock>);

        qmlRegisterType<KitListRowModel>(kUri, 1, 0, "KitListRowModel");
        qmlRegisterType<KitCommandPopupModel>(kUri, 1, 0, "KitCommandPopupModel");
        qmlRegisterType<KitComposerModel>(kUri, 1, 0, "KitComposerModel");
        // QML can name this type, but trying to create one fails with the message given here.
        qmlRegisterUncreatableType<KitSkillRowsModel>(kUri, 1, 0, "KitSkillRowsModel",
                                                      QStringLiteral("Made by KitCommandPopupModel"));

        for (const QString &name : kitComponentNames())
            qmlRegisterType(kitComponentUrl(name), kUri, 1, 0, name.toLatin1().constData());
    });
}

void registerKitEngine(QQmlEngine &engine)
{
    registerKitTypes();
    // A repeated call for the same engine keeps the provider it already has; the engine owns the
    // one passed in.
    if (!engine.imageProvider(QLatin1String(KitIconProvider::kProviderName)))
        engine.addImageProvider(QLatin1String(KitIconProvider::kProviderName), new KitIconProvider);
}
