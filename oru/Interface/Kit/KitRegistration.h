#pragma once
// The kit is the QML module "Oru.Interface.Kit" (version 1.0), declared in the
// build: the QML files in qml/ (compiled ahead of time) and the C++ types the
// kit's headers mark with QML_ELEMENT, QML_SINGLETON or QML_UNCREATABLE. What
// a declaration cannot do is done here.
//
//   registerKitTypes()        once per process, before loading QML: loads the
//                             brand fonts and links the module's generated
//                             type registration into the program (a static
//                             library would otherwise drop it).
//   registerKitEngine(engine) for every QQmlEngine: registerKitTypes(), the
//                             import path of the modules compiled into the
//                             program, and the "oruicon" image provider.
//
// Singletons: KitPalette (colours), KitType (fonts), KitIcons (symbol image
// sources), KitMotion (clock and shapes), KitControls (control looks),
// KitClock (minute ticks). Each engine gets its own instances, bound to the
// standard Appearance and UserDefaults as they are when the engine first
// uses them.
// Types: KitListRowModel, KitCommandPopupModel, KitComposerModel (models);
// the components are the module's QML files (kitComponentNames()).
#include <QStringList>
#include <QStringView>
#include <QUrl>

class QQmlEngine;

void registerKitTypes();
void registerKitEngine(QQmlEngine &engine);

// The QML file of a kit component, e.g. kitComponentUrl("KitGlass").
QUrl kitComponentUrl(const QString &name);
// The kit's components, as the module lists them.
QStringList kitComponentNames();

// For every Interface module. Modules compiled into the program live under
// this resource folder, one sub-folder per URI part.
inline constexpr const char *kQmlModulesRoot = "qrc:/qt/qml";
// The QML file `name` of module `uri`, e.g. ("Oru.Interface.Kit", "KitGlass").
QUrl qmlModuleFileUrl(const QString &uri, const QString &name);
// The components the module's qmldir declares, in its order; empty when the
// module is not compiled into the program.
QStringList qmlModuleComponentNames(const QString &uri);
// The component one qmldir line declares ("Name 1.0 File.qml", with
// "singleton" or "internal" in front for those kinds); empty for any other
// line. Read word by word: the names are listed at launch, where a pattern
// had the expression library compile for them.
QString qmldirComponentName(QStringView line);
