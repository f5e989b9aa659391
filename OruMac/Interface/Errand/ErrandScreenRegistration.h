#pragma once
// The errand screens are the QML module "Oru.Interface.Errand": the QML files
// in qml/ and the C++ types marked for QML in this folder.
//
//   registerErrandScreenTypes()   once per process, before loading one: the
//                                 chat window's module (the screens embed its
//                                 views) and this module's registration.
#include <QStringList>
#include <QUrl>

void registerErrandScreenTypes();
// The address of one of the module's QML files, by component name ("ErrandPane").
QUrl errandScreenComponentUrl(const QString &name);
