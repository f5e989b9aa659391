#pragma once
// The change notice of the external brain: after every status or index
// change, the interface hears about it on its own thread, later, never
// inside the writer's call. One notifier for the process, living on the
// thread of the application object.
#include <QObject>

// The notice's name, for code that logs or forwards it.
inline constexpr const char *kBrainIndexDidChange = "oru-brain-index-did-change";

class BrainIndexNotifier : public QObject
{
    Q_OBJECT
public:
    // Created on first use and moved to the application's thread.
    static BrainIndexNotifier &shared();

    // Emits indexDidChange on the notifier's thread from its event loop.
    // Returns at once from any thread.
    void post();

signals:
    void indexDidChange();

private:
    BrainIndexNotifier() = default;
};
