#pragma once
// The Memory tab's views are the QML module "Oru.Interface.Memory.Notes": the
// QML files in qml/ and the C++ types marked for QML in this folder.
//
//   registerMemoryNotesTypes()   once per process, before loading one: the
//                                modules it draws with (the answer renderer,
//                                the memory cards) and this module.
#include <QStringList>
#include <QUrl>

void registerMemoryNotesTypes();
// The address of one of the module's QML files, by component name ("MemoryDetail").
QUrl memoryNotesComponentUrl(const QString &name);
QStringList memoryNotesComponentNames();
