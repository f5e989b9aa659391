#pragma once
// The errand's step views belong to the QML module "Oru.Interface.Errand"
// (version 1.0), declared in the build.
//
//   registerErrandStepTypes()   once per process, before loading a view: the
//                               chat window's module and this module's
//                               generated registration. Engines still need
//                               registerKitEngine(engine).
#include <QString>
#include <QUrl>

void registerErrandStepTypes();
// The address of one of the module's QML files, by component name ("StepStrip").
QUrl errandStepComponentUrl(const QString &name);
