#pragma once
// One global keyboard shortcut, and the monitor that watches for it in every
// program.
//
// A shortcut is a key (its X keysym, which for the keys a shortcut uses fits
// in 16 bits), a set of modifiers and the label the person sees for the key.
// Modifiers are kept as the bits stored in the settings: Shift 0x20000,
// Control 0x40000, Alt 0x80000 and Super 0x100000.
#include <QString>

#include <functional>

struct KeyShortcut
{
    static constexpr quint64 kShift = 0x20000;
    static constexpr quint64 kControl = 0x40000;
    static constexpr quint64 kAlt = 0x80000;
    static constexpr quint64 kSuper = 0x100000;
    static constexpr quint64 kModifierMask = kShift | kControl | kAlt | kSuper;

    quint16 keyCode = 0;
    quint64 modifiers = 0;
    QString keyLabel;

    // The modifiers in the order Ctrl, Alt, Shift, Super, each followed by
    // "+", then the key label: "Ctrl+Alt+S".
    QString displayText() const;
    // The label of a key: a letter or digit in capitals, "F1"…"F35",
    // "Space", else the key's own name.
    static QString labelFor(quint16 keyCode);

    bool operator==(const KeyShortcut &) const = default;
};

// One key pressed while a new shortcut is being recorded.
struct ShortcutCaptureEvent
{
    enum class Kind { captured, rejected, cancelled };
    Kind kind = Kind::cancelled;
    KeyShortcut shortcut; // with captured
    QString message;      // with rejected: why the key was refused
};

// Watches every program for one shortcut. Interface thread; the callbacks are
// called there too.
class ShortcutMonitor
{
public:
    virtual ~ShortcutMonitor() = default;

    std::function<void()> onPressed;
    // The monitor could not watch (the message says why).
    std::function<void(QString)> onFailure;

    // Whether the desktop lets this program watch the keyboard.
    virtual bool hasAccessibilityPermission() const = 0;
    virtual void setShortcut(const KeyShortcut &shortcut) = 0;
    // Marks watching as wanted and starts it; `prompt`: the desktop may ask
    // the person. False: it does not watch.
    virtual bool startMonitoring(bool prompt) = 0;
    virtual void setMonitoringRequested(bool requested) = 0;
    virtual void stopMonitoring(bool releaseHeldKey) = 0;
    // Watching is set up again after the computer wakes, when it is wanted.
    virtual void installWakeObserver() = 0;
    // At quit: stops watching for good.
    virtual void shutDown() = 0;
    // Records the next shortcut pressed in the program's windows; the handler
    // is told of each key. A capture already running keeps its handler.
    virtual void beginCapture(std::function<void(const ShortcutCaptureEvent &)> handler) = 0;
    virtual void endCapture() = 0;
    virtual bool capturing() const = 0;
};
