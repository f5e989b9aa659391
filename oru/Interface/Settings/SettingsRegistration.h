#pragma once
// The Settings window's panes are the QML module "Oru.Interface.Settings"
// (version 1.0), declared in the build: the QML files in qml/ and the C++
// types listed in SettingsTypeRegistration.h.
//
//   registerSettingsTypes()   once per process, before loading a pane: the
//                             chat window's module (the panes present its
//                             consent sheet) and this module's generated
//                             registration. Engines still need
//                             registerKitEngine(engine).
#include <QStringList>
#include <QUrl>

void registerSettingsTypes();
// The address of one of the module's QML files, by component name ("PrivacyReportPane").
QUrl settingsComponentUrl(const QString &name);
QStringList settingsComponentNames();
