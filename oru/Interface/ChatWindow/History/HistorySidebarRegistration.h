#pragma once
// The history sidebar is the QML module "Oru.Interface.ChatWindow.History":
// its filter chips, rows, row menu and dialogs, and the C++ models they bind
// to (HistorySidebarModel, HistoryRowsModel).
//
// registerHistorySidebarTypes() runs once per process, before QML is loaded: it
// registers the modules these views import and keeps the module's generated
// type registration in the program. historySidebarComponentUrl(name) is the address
// of one of its QML files; historySidebarComponentNames() lists them as its qmldir does.
#include <QStringList>
#include <QUrl>

void registerHistorySidebarTypes();
QUrl historySidebarComponentUrl(const QString &name);
QStringList historySidebarComponentNames();
