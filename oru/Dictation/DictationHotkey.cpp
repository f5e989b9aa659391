/*
 * Turns key events into press and release callbacks and records new shortcuts. While the grab is
 * held, its events go to handleKey, which remembers the held key in m_activeKey so that one press
 * gives one onPressed and one onReleased. A capture gives up the grab and reads keys through an
 * application-wide event filter instead; m_captureHandler being set is what marks it as running.
 * m_requested remembers that monitoring is wanted, so the grab can be taken again after a capture
 * or a wake.
 */
#include "oru/Dictation/DictationHotkey.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/SleepWake.h"

#include <QCoreApplication>
#include <QKeyEvent>

QString DictationHotkey::grabFailedMessage()
{
    return QStringLiteral("O.ru could not take the global shortcut here. Another program may use it; on Wayland, "
                          "bind a shortcut to \"oru --dictate\" in the desktop's keyboard settings instead.");
}

DictationHotkey::DictationHotkey(DictationShortcut shortcut, std::unique_ptr<KeyGrab> grab,
                                 std::function<bool()> trusted, QObject *parent)
    : QObject(parent)
    , m_shortcut(std::move(shortcut))
    , m_grab(std::move(grab))
    , m_trusted(std::move(trusted))
{
}

// Gives up the grab without calling onReleased; an owner that needs the release of a held key
// calls shutDown first.
DictationHotkey::~DictationHotkey()
{
    if (capturing())
        QCoreApplication::instance()->removeEventFilter(this);
    if (m_grab)
        m_grab->ungrab();
}

// When nothing is grabbed, the shortcut is only stored, and the next startMonitoring takes it.
void DictationHotkey::setShortcut(const DictationShortcut &shortcut)
{
    if (shortcut == m_shortcut)
        return;
    m_shortcut = shortcut;
    // A grab holds one combination: the new one takes its place at once.
    if (armed()) {
        // Stopping first is needed: startMonitoring returns early while a grab is held and would
        // keep the old combination.
        stopMonitoring(true);
        startMonitoring(false);
    }
}

// Records the wish before any check, so a start that cannot happen now is tried again by
// endCapture or after a wake. During a capture it answers true without grabbing. Missing
// permission returns false without onFailure; a failed grab reports through it.
bool DictationHotkey::startMonitoring(bool prompt)
{
    Q_UNUSED(prompt); // the desktop has no trust question a program could raise
    m_requested = true;
    if (capturing())
        return true;
    if (!hasAccessibilityPermission())
        return false;
    if (armed())
        return true;
    // The callback is handed to the grab, so it checks that this object still exists.
    QPointer<DictationHotkey> self(this);
    const bool grabbed = m_grab && m_grab->grab(m_shortcut, [self](bool down, std::uint32_t sym, std::uint64_t mods,
                                                                    bool repeat) {
        if (self)
            self->handleKey(down, sym, mods, repeat);
    });
    if (!grabbed) {
        if (onFailure)
            onFailure(grabFailedMessage());
        return false;
    }
    return true;
}

// Leaves m_requested alone, so this is a pause as far as endCapture and the wake observer are
// concerned. With releaseHeldKey false, a held press stays in m_activeKey.
void DictationHotkey::stopMonitoring(bool releaseHeldKey)
{
    if (releaseHeldKey)
        endHeldPress();
    if (m_grab)
        m_grab->ungrab();
}

void DictationHotkey::endHeldPress()
{
    if (!m_activeKey)
        return;
    // Cleared before the callback, so a callback that stops monitoring does not report the same
    // release twice.
    m_activeKey.reset();
    if (onReleased)
        onReleased();
}

// For a key held down, the first event calls onPressed, the repeats are swallowed, and the key
// coming up calls onReleased. The modifiers must match exactly after normalizing.
bool DictationHotkey::handleKey(bool down, std::uint32_t keySym, std::uint64_t modifiers, bool repeat)
{
    if (down) {
        if (m_activeKey == keySym)
            return true; // the held key repeating
        if (keySym == m_shortcut.keyCode && DictationShortcut::normalizedModifiers(modifiers) == m_shortcut.modifiers) {
            // A repeat with no press on record comes from a key that was already down, for example
            // when the grab was retaken; it must not start a new press.
            if (repeat)
                return true;
            m_activeKey = keySym;
            if (onPressed)
                onPressed();
            return true;
        }
        return false;
    }
    // The press ends when the key itself comes up, whatever the modifiers did.
    if (m_activeKey == keySym) {
        endHeldPress();
        return true;
    }
    return false;
}

// Connects once, however often it is called. During a capture the wake handler grabs nothing,
// because startMonitoring returns early then.
void DictationHotkey::installWakeObserver()
{
    if (m_wakeObserved)
        return;
    m_wakeObserved = true;
    connect(&SleepWake::standard(), &SleepWake::didWake, this, [this] {
        if (!m_requested)
            return;
        // Ends a press still held from before the sleep and drops the grab, since startMonitoring
        // does nothing while one is held.
        stopMonitoring(true);
        startMonitoring(false);
    });
}

// A second call during a running capture is ignored and its handler dropped.
void DictationHotkey::beginCapture(CaptureHandler handler)
{
    if (capturing())
        return;
    // The old shortcut must not fire while a new one is recorded.
    stopMonitoring(true);
    m_captureHandler = std::move(handler);
    QCoreApplication::instance()->installEventFilter(this);
}

// The handler is cleared before startMonitoring, which would otherwise take the capture for still
// running and not grab.
void DictationHotkey::endCapture()
{
    if (capturing())
        QCoreApplication::instance()->removeEventFilter(this);
    m_captureHandler = nullptr;
    if (m_requested)
        startMonitoring(false);
}

void DictationHotkey::cancelCapture()
{
    if (!capturing())
        return;
    // A copy, because the callback may itself end the capture and clear m_captureHandler while it
    // runs.
    CaptureHandler handler = m_captureHandler;
    handler(DictationCaptureEvent::cancelled());
    endCapture();
}

// The order matters: cancelling ends the capture, which may take the grab again while m_requested
// is still true. Clearing the wish and stopping afterwards drops that grab too.
void DictationHotkey::shutDown()
{
    cancelCapture();
    m_requested = false;
    stopMonitoring(true);
    if (m_wakeObserved) {
        disconnect(&SleepWake::standard(), nullptr, this, nullptr);
        m_wakeObserved = false;
    }
}

// Escape cancels whatever modifiers are held. A refused key is reported but leaves the capture
// running, so another can be tried.
void DictationHotkey::handleCaptureKey(std::uint32_t keySym, std::uint64_t modifiers, const QString &typed)
{
    if (!capturing())
        return;
    CaptureHandler handler = m_captureHandler;
    if (keySym == DictationShortcut::kEscape) {
        handler(DictationCaptureEvent::cancelled());
        endCapture();
        return;
    }
    const auto made = DictationShortcut::fromKeyPress(keySym, modifiers, typed);
    if (const auto *refusal = std::get_if<DictationShortcut::ValidationError>(&made)) {
        handler(DictationCaptureEvent::rejected(DictationShortcut::message(*refusal)));
        return;
    }
    // Stored before the callback, so shortcut() already gives the new one there; endCapture then
    // grabs whatever m_shortcut holds after the callback.
    m_shortcut = std::get<DictationShortcut>(made);
    handler(DictationCaptureEvent::captured(m_shortcut));
    endCapture();
}

std::uint32_t DictationHotkey::keySymForQtKey(int key)
{
    // Letters come first because Qt's codes for them are the capitals, which also lie in the ASCII
    // range below: Key_C becomes 'c'.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::uint32_t(key - Qt::Key_A + 'a');
    if (key >= 0x21 && key <= 0x7e)
        return std::uint32_t(key);
    // F1 to F12 are consecutive in both numberings, so F5 becomes 0xffbe + 4 = 0xffc2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return std::uint32_t(0xffbe + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0xff0d;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Escape: return DictationShortcut::kEscape;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_Tab: return 0xff09;
    default: return 0;
    }
}

// Sees events for the whole application, but outside a capture, or for anything except a key
// press, lets them through untouched.
bool DictationHotkey::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    if (!capturing() || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    std::uint64_t modifiers = 0;
    if (key->modifiers() & Qt::ControlModifier)
        modifiers |= DictationShortcut::kControl;
    if (key->modifiers() & Qt::AltModifier)
        modifiers |= DictationShortcut::kAlt;
    if (key->modifiers() & Qt::ShiftModifier)
        modifiers |= DictationShortcut::kShift;
    if (key->modifiers() & Qt::MetaModifier)
        modifiers |= DictationShortcut::kSuper;
    // Shift changes the symbol a key reports; the grab wants the key's own.
    handleCaptureKey(keySymForQtKey(key->key()), modifiers, key->text());
    // Every key pressed during a capture is ours.
    return true;
}
