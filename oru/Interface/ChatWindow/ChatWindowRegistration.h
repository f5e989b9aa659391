#pragma once
// Makes the chat window's QML module (Oru.Interface.ChatWindow) and the
// modules it stands on known to QML. Call before loading any view that imports it.
#include <QStringList>
#include <QUrl>

void registerChatWindowTypes();
// The address of one of the module's QML files, by file name ("ChatViewModel.qml").
QUrl chatWindowComponentUrl(const QString &name);
QStringList chatWindowComponentNames();
