#pragma once
// Makes the kit available to QML as the module "Oru.Kit" (version 1.0).
//
//   registerKitTypes()        once per process, before loading QML: registers
//                             the C++ types, the singletons and the components,
//                             and loads the brand fonts.
//   registerKitEngine(engine) for every QQmlEngine: registerKitTypes() plus
//                             the "oruicon" image provider.
//
// Singletons: KitPalette (colours), KitType (fonts), KitIcons (symbol image
// sources), KitMotion (clock and shapes), KitControls (control looks),
// KitClock (minute ticks). Each engine gets its own instances, bound to the
// standard Appearance and UserDefaults as they are when the engine first
// uses them.
// Types: KitListRowModel, KitCommandPopupModel, KitComposerModel (models);
// KitGlass, KitIcon, WaveOrb, ThinkingSwell, RunningArc, KitCategoryCircle,
// KitListRow, KitCircleButton, KitRoundGlyph, KitCommandPopup, KitComposer
// (components); KitGallery (every component on one page).
#include <QStringList>
#include <QUrl>

class QQmlEngine;

void registerKitTypes();
void registerKitEngine(QQmlEngine &engine);

// The QML file of a component, e.g. kitComponentUrl("KitGallery").
QUrl kitComponentUrl(const QString &name);
// The component names registered from QML files.
QStringList kitComponentNames();
