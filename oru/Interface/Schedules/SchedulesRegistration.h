#pragma once
// The schedules list and editor are the QML module "Oru.Interface.Schedules"
// (version 1.0), declared in the build: the QML files in qml/ and the models
// marked QML_ELEMENT.
//
//   registerSchedulesTypes()  once per process, before loading a view; engines
//                             still need registerKitEngine(engine).
#include <QStringList>
#include <QUrl>

void registerSchedulesTypes();
// The address of one of the module's QML files, by component name ("ScheduleEditor").
QUrl schedulesComponentUrl(const QString &name);
QStringList schedulesComponentNames();
