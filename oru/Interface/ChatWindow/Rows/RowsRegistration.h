#pragma once
// The transcript's rows are the QML module "Oru.Interface.ChatWindow.Rows":
// the question bubble, the answer column with its contents, sources,
// notices and footer, the hand cursor over what can be clicked, and the C++
// models they bind to (MessageRowModel, HoverHandCursorModel). The answer's
// pictures come from the pictures module, which this one registers too.
//
// registerRowsTypes() runs once per process, before QML is loaded: it
// registers the modules these views import and keeps the module's generated
// type registration in the program. rowsComponentUrl(name) is the address
// of one of its QML files; rowsComponentNames() lists them as its qmldir does.
// rowsOfFinishedChatUrls() names the files a chat of finished answers makes
// its rows from (each row picks its file when it is made), for a caller that
// has them read before the rows are made.
#include <QStringList>
#include <QUrl>

void registerRowsTypes();
QUrl rowsComponentUrl(const QString &name);
QStringList rowsComponentNames();
QList<QUrl> rowsOfFinishedChatUrls();
