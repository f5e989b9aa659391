#pragma once
// The memory views under an answer are the QML module "Oru.Interface.Memory":
// the QML files in qml/ and the C++ types marked for QML in this folder.
//
//   registerMemoryViewsTypes()   once per process, before loading one: the
//                                chat window's module (the views bind to its
//                                message type) and this module's registration.
#include <QStringList>
#include <QUrl>

void registerMemoryViewsTypes();
// The address of one of the module's QML files, by component name ("MemoryAnswerCards").
QUrl memoryViewsComponentUrl(const QString &name);
QStringList memoryViewsComponentNames();
