#pragma once
// Makes the chat window's QML modules known to QML: the window's own
// (Oru.Interface.ChatWindow: the chat view, transcript, composer and
// toolbar), its features' (Oru.Interface.ChatWindow.Pictures, .Lens,
// .History, .Sources, .Rows) and the modules they stand on. Call before
// loading any view that imports one of them.
#include <QStringList>
#include <QUrl>

void registerChatWindowTypes();
// The address of a QML file of the chat window, by file name ("ChatView"),
// in whichever of its modules holds it. Each feature's registration also
// names its own files (picturesComponentUrl, …).
QUrl chatWindowComponentUrl(const QString &name);
// Every component of the window's modules, its own first.
QStringList chatWindowComponentNames();
