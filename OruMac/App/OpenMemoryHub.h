#pragma once
// The in-process notice "oru-open-memory": the View menu's Open Memory command
// asks the main window to show its Memory tab. The notice carries nothing;
// the window side connects to openMemory. One hub per process, living on the
// interface thread, like the open-conversation notice.
#include <QObject>

class OpenMemoryHub : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kName = "oru-open-memory";

    static OpenMemoryHub &shared();
    static void post() { emit shared().openMemory(); }

signals:
    void openMemory();
};
