#pragma once
// The source viewers are the QML module "Oru.Interface.ChatWindow.Sources":
// a PDF, audio or video source an answer drew on, shown in a window of its
// own, and the C++ types they bind to (PdfSourceViewer, PdfPageItem,
// MediaSourcePlayer).
//
// registerSourcesTypes() runs once per process, before QML is loaded: it
// registers the modules these views import and keeps the module's generated
// type registration in the program. sourcesComponentUrl(name) is the address
// of one of its QML files; sourcesComponentNames() lists them as its qmldir does.
#include <QStringList>
#include <QUrl>

void registerSourcesTypes();
QUrl sourcesComponentUrl(const QString &name);
QStringList sourcesComponentNames();
