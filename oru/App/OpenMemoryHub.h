#pragma once
// The in-process notice "oru-open-memory": the View menu's Open Memory command
// asks the main window to show its Memory tab. The notice carries nothing;
// the window side connects to openMemory. The notice travels through the
// Memory notices (MemoryNotices), so a poster below the application reaches
// the same window; this hub repeats it for the application's side.
#include "oru/Memory/MemorySidebar.h"

#include <QObject>

class OpenMemoryHub : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kName = MemoryNotices::kOpenMemory;

    static OpenMemoryHub &shared();
    static void post() { MemoryNotices::postOpenMemory(); }

signals:
    void openMemory();
};
