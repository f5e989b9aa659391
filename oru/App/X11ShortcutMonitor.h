#pragma once
// A global shortcut on an X11 desktop: the key is grabbed on the root window
// over a connection of its own, so the press reaches O.ru whichever program
// is in front and never reaches that program. Recording a new shortcut
// listens to the keys pressed in O.ru's own windows.
//
// Where there is no X11 display (a Wayland session without X11 programs) the
// desktop does not let a program watch the keyboard: the monitor says so and
// watches nothing. Interface thread.
#include "oru/App/X11KeyGrab.h"
#include "oru/Speech/Selection/KeyShortcut.h"

#include <QObject>

#include <memory>
#include <optional>

class QKeyEvent;
class QSocketNotifier;

class X11ShortcutMonitor final : public QObject, public ShortcutMonitor
{
    Q_OBJECT
public:
    explicit X11ShortcutMonitor(QObject *parent = nullptr);
    ~X11ShortcutMonitor() override;

    bool hasAccessibilityPermission() const override;
    void setShortcut(const KeyShortcut &shortcut) override;
    bool startMonitoring(bool prompt) override;
    void setMonitoringRequested(bool requested) override;
    void stopMonitoring(bool releaseHeldKey) override;
    void installWakeObserver() override;
    void shutDown() override;
    void beginCapture(std::function<void(const ShortcutCaptureEvent &)> handler) override;
    void endCapture() override;
    bool capturing() const override { return bool(m_captureHandler); }

    // What one key pressed while recording means. Keys that are only a
    // modifier mean nothing yet (none).
    static std::optional<ShortcutCaptureEvent> captureEventFor(quint32 keysym, Qt::KeyboardModifiers modifiers,
                                                               bool escape);
    // The keysym of a key event: the native one on X11, else the one the Qt
    // key stands for (letters, digits, function keys, space).
    static quint32 keysymOf(const QKeyEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool grab();
    void ungrab();
    void readEvents();

    std::unique_ptr<X11KeyGrab> m_grab;
    std::unique_ptr<QSocketNotifier> m_notifier;
    KeyShortcut m_shortcut;
    bool m_requested = false;
    bool m_grabbed = false;
    std::function<void(const ShortcutCaptureEvent &)> m_captureHandler;
};
