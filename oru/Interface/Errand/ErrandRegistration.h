#pragma once
// The errand screens are the QML module "Oru.Interface.Errand": the QML files
// in qml/ and the C++ types marked for QML in this folder.
//
//   registerErrandTypes()   once per process, before loading one: the chat
//                           window's module (the screens embed its composer
//                           and top-up sheet) and this module's registration.
//                           Engines still need registerKitEngine(engine).
#include <QStringList>
#include <QUrl>

void registerErrandTypes();
// The address of one of the module's QML files, by component name ("TaskPermissionRowView").
QUrl errandComponentUrl(const QString &name);
QStringList errandComponentNames();
