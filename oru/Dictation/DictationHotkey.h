#pragma once
// A global keyboard shortcut that works whichever program is in front: one
// key with exactly one set of modifiers, taken away from the program in
// front, reported when it goes down and when the held key comes up. It can
// also record a new shortcut from the next key pressed in one of our own
// windows, and takes the shortcut again after the computer wakes.
//
// The desktop does the watching through a KeyGrab (on X, XGrabKey on the
// root window; the keys of other combinations never reach us at all).
// Where keys cannot be grabbed (a Wayland session) starting fails with a
// line that says to bind the shortcut in the desktop's keyboard settings
// to "oru --dictate" instead. Interface thread.
#include "oru/Dictation/DictationShortcut.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

// What a shortcut capture reports for one key.
struct DictationCaptureEvent
{
    enum class Kind { captured, rejected, cancelled };
    Kind kind = Kind::cancelled;
    DictationShortcut shortcut; // with captured
    QString message;            // with rejected
    static DictationCaptureEvent captured(DictationShortcut s) { return {Kind::captured, std::move(s), {}}; }
    static DictationCaptureEvent rejected(QString m) { return {Kind::rejected, {}, std::move(m)}; }
    static DictationCaptureEvent cancelled() { return {Kind::cancelled, {}, {}}; }
    bool operator==(const DictationCaptureEvent &) const = default;
};

// The desktop's side: taking one key combination for ourselves.
class KeyGrab
{
public:
    // One key event of the grabbed combination.
    using KeyEvent = std::function<void(bool down, std::uint32_t keySym, std::uint64_t modifiers, bool repeat)>;

    virtual ~KeyGrab() = default;
    // False when keys cannot be grabbed here, or the combination is taken by another program.
    virtual bool grab(const DictationShortcut &shortcut, KeyEvent onKey) = 0;
    virtual void ungrab() = 0;
    virtual bool grabbed() const = 0;
};

class DictationHotkey : public QObject
{
    Q_OBJECT
public:
    using CaptureHandler = std::function<void(const DictationCaptureEvent &)>;

    static QString grabFailedMessage();

    // `trusted`: whether the accessibility bus lets us see other programs'
    // fields (what the shortcut is for); null answers yes.
    DictationHotkey(DictationShortcut shortcut, std::unique_ptr<KeyGrab> grab, std::function<bool()> trusted = {},
                    QObject *parent = nullptr);
    ~DictationHotkey() override;

    DictationShortcut shortcut() const { return m_shortcut; }
    void setShortcut(const DictationShortcut &shortcut);

    std::function<void()> onPressed;
    std::function<void()> onReleased;
    std::function<void(const QString &)> onFailure;

    bool hasAccessibilityPermission() const { return !m_trusted || m_trusted(); }
    bool monitoringRequested() const { return m_requested; }
    void setMonitoringRequested(bool requested) { m_requested = requested; }
    bool armed() const { return m_grab && m_grab->grabbed(); }
    std::optional<std::uint32_t> activeKey() const { return m_activeKey; }

    bool startMonitoring(bool prompt);
    void stopMonitoring(bool releaseHeldKey);
    void installWakeObserver();
    void beginCapture(CaptureHandler handler);
    void endCapture();
    bool capturing() const { return bool(m_captureHandler); }
    void shutDown();
    // Cancels a running capture the way the settings' Cancel button does.
    void cancelCapture();

    // One key event of the grabbed combination; true when it was swallowed.
    bool handleKey(bool down, std::uint32_t keySym, std::uint64_t modifiers, bool repeat);
    // One key pressed in our own windows during a capture.
    void handleCaptureKey(std::uint32_t keySym, std::uint64_t modifiers, const QString &typed);

    // A Qt key code as the X key symbol the grab uses (letters lower-case); 0 when unknown.
    static std::uint32_t keySymForQtKey(int key);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void endHeldPress();

    DictationShortcut m_shortcut;
    std::unique_ptr<KeyGrab> m_grab;
    std::function<bool()> m_trusted;
    bool m_requested = false;
    bool m_wakeObserved = false;
    std::optional<std::uint32_t> m_activeKey;
    CaptureHandler m_captureHandler;
};

// The live grab: X's XGrabKey on the root window of `display` (empty:
// $DISPLAY), read on the interface thread; none where there is no X server.
std::unique_ptr<KeyGrab> makeX11KeyGrab(const QString &display = {});
