#pragma once
// The picture lens is the QML module "Oru.Interface.ChatWindow.Lens": its
// view with the mode chips and the lines of its conversation, and the C++
// models they bind to (LensViewModel, LensModeList, LensLineList).
//
// registerLensTypes() runs once per process, before QML is loaded: it
// registers the modules these views import and keeps the module's generated
// type registration in the program. lensComponentUrl(name) is the address
// of one of its QML files; lensComponentNames() lists them as its qmldir does.
#include <QStringList>
#include <QUrl>

void registerLensTypes();
QUrl lensComponentUrl(const QString &name);
QStringList lensComponentNames();
