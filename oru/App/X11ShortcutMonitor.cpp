/*
 * Keeps one shortcut grabbed through X11KeyGrab and records a new one from Qt key events. A socket
 * notifier calls readEvents, which reports presses through onPressed. m_requested says that
 * monitoring is wanted, m_grabbed that the key is held right now; they differ while a shortcut is
 * being recorded or after a grab has failed. Recording releases the grab and filters the
 * application's events until a key is captured or cancelled, and endCapture takes the grab again
 * if it is still wanted.
 */
#include "oru/App/X11ShortcutMonitor.h"

#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QSocketNotifier>

namespace {

const QLoggingCategory &shortcutLog()
{
    return ORU_LOG_APP("shortcut");
}

// The keysyms the recording looks at (X11's protocol values).
constexpr quint32 kFirstModifierKey = 0xffe1; // Shift_L
constexpr quint32 kLastModifierKey = 0xffee;  // Hyper_R
constexpr quint32 kCapitalA = 0x41, kCapitalZ = 0x5a, kSmallA = 0x61, kDigitZero = 0x30, kSpace = 0x20;
constexpr quint32 kF1 = 0xffbe;
constexpr quint32 kShiftL = 0xffe1, kControlL = 0xffe3, kAltL = 0xffe9, kSuperL = 0xffeb;

} // namespace

X11ShortcutMonitor::X11ShortcutMonitor(QObject *parent)
    : QObject(parent)
    , m_grab(std::make_unique<X11KeyGrab>())
{
    if (!m_grab->available()) {
        qCInfo(shortcutLog()) << "no X11 display: global shortcuts are not available";
        return;
    }
    // Declared after m_grab, the notifier is destroyed before it, so it never watches a socket
    // that is already closed.
    m_notifier = std::make_unique<QSocketNotifier>(m_grab->socket(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &X11ShortcutMonitor::readEvents);
}

X11ShortcutMonitor::~X11ShortcutMonitor()
{
    shutDown();
}

bool X11ShortcutMonitor::hasAccessibilityPermission() const
{
    return m_grab->available();
}

void X11ShortcutMonitor::setShortcut(const KeyShortcut &shortcut)
{
    if (shortcut == m_shortcut)
        return;
    // Only a grab that is held moves to the new shortcut. After a failed grab m_grabbed is false,
    // so startMonitoring has to be called to try again.
    const bool wasGrabbed = m_grabbed;
    ungrab();
    m_shortcut = shortcut;
    if (wasGrabbed && !capturing())
        grab();
}

bool X11ShortcutMonitor::startMonitoring(bool prompt)
{
    Q_UNUSED(prompt); // an X11 desktop asks nobody
    // Set before the early returns: a call during a recording grabs nothing yet but returns true,
    // and endCapture takes the grab later because of this flag.
    m_requested = true;
    if (!m_grab->available())
        return false;
    if (m_grabbed || capturing())
        return true;
    return grab();
}

void X11ShortcutMonitor::setMonitoringRequested(bool requested)
{
    m_requested = requested;
}

void X11ShortcutMonitor::stopMonitoring(bool releaseHeldKey)
{
    Q_UNUSED(releaseHeldKey); // a grabbed key is never held down for anyone
    // m_requested stays as it is, so a recording that ends later can grab again;
    // setMonitoringRequested(false) prevents that.
    ungrab();
}

void X11ShortcutMonitor::installWakeObserver()
{
    // A key grab lives as long as the display connection, sleep or not.
}

void X11ShortcutMonitor::shutDown()
{
    // Ending a recording may take the grab again while m_requested is still set, so the ungrab has
    // to come last.
    endCapture();
    m_requested = false;
    ungrab();
}

bool X11ShortcutMonitor::grab()
{
    // A key code of 0 means no shortcut is set; that fails without a message, unlike a missing or
    // taken key.
    if (m_shortcut.keyCode == 0)
        return false;
    switch (m_grab->grab(m_shortcut.keyCode, m_shortcut.modifiers)) {
    case X11KeyGrab::Result::grabbed:
        m_grabbed = true;
        return true;
    case X11KeyGrab::Result::noSuchKey:
        if (onFailure)
            onFailure(QStringLiteral("This keyboard has no ") + m_shortcut.keyLabel
                      + QStringLiteral(" key. Choose another shortcut in Voice Settings."));
        return false;
    case X11KeyGrab::Result::taken:
        if (onFailure)
            onFailure(m_shortcut.displayText()
                      + QStringLiteral(" is taken by another program. Choose another shortcut in Voice Settings."));
        return false;
    case X11KeyGrab::Result::unavailable:
        return false;
    }
    return false;
}

void X11ShortcutMonitor::ungrab()
{
    m_grab->ungrab();
    m_grabbed = false;
}

void X11ShortcutMonitor::readEvents()
{
    // The events are read whatever the state, so that the socket does not stay readable. Several
    // presses read in one go, say 3, make a single onPressed call.
    const int presses = m_grab->takePresses();
    if (presses > 0 && m_grabbed && onPressed)
        onPressed();
}

std::optional<ShortcutCaptureEvent> X11ShortcutMonitor::captureEventFor(quint32 keysym, Qt::KeyboardModifiers modifiers,
                                                                       bool escape)
{
    // Escape is tested first, so it cancels with or without modifiers and can never be recorded
    // itself.
    if (escape)
        return ShortcutCaptureEvent{ShortcutCaptureEvent::Kind::cancelled, {}, {}};
    // A modifier on its own is the start of a shortcut, not one.
    if (keysym >= kFirstModifierKey && keysym <= kLastModifierKey)
        return std::nullopt;
    // The shortcut stores its key in 16 bits, so a larger keysym is refused here rather than cut
    // short below. 0 is what keysymOf gives for a key it does not know.
    if (keysym == 0 || keysym > 0xffff)
        return ShortcutCaptureEvent{ShortcutCaptureEvent::Kind::rejected, {},
                                    QStringLiteral("That key cannot be part of a shortcut.")};
    // Shift or Super alone is not enough, though both are kept as extra modifiers beside Ctrl or
    // Alt.
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier)))
        return ShortcutCaptureEvent{ShortcutCaptureEvent::Kind::rejected, {},
                                    QStringLiteral("Shortcuts must include Ctrl or Alt.")};
    // Shift turns a letter's keysym into its capital; the key is the same.
    if (keysym >= kCapitalA && keysym <= kCapitalZ)
        keysym += kSmallA - kCapitalA;
    quint64 bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= KeyShortcut::kShift;
    if (modifiers & Qt::ControlModifier)
        bits |= KeyShortcut::kControl;
    if (modifiers & Qt::AltModifier)
        bits |= KeyShortcut::kAlt;
    if (modifiers & Qt::MetaModifier)
        bits |= KeyShortcut::kSuper;
    const quint16 code = quint16(keysym);
    return ShortcutCaptureEvent{ShortcutCaptureEvent::Kind::captured, {code, bits, KeyShortcut::labelFor(code)}, {}};
}

// The fallbacks count from the start of each range: F5 is four past F1, so 0xffbe + 4 = 0xffc2.
// F35 ends at 0xffe0, just below the first modifier key. Modifier keys map to their left-hand
// keysym, which is enough for captureEventFor to ignore them.
quint32 X11ShortcutMonitor::keysymOf(const QKeyEvent &event)
{
    if (event.nativeVirtualKey() != 0)
        return event.nativeVirtualKey();
    const int key = event.key();
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return kSmallA + quint32(key - Qt::Key_A);
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return kDigitZero + quint32(key - Qt::Key_0);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return kF1 + quint32(key - Qt::Key_F1);
    if (key == Qt::Key_Space)
        return kSpace;
    switch (key) {
    case Qt::Key_Shift: return kShiftL;
    case Qt::Key_Control: return kControlL;
    case Qt::Key_Alt: return kAltL;
    case Qt::Key_Meta: return kSuperL;
    default: return 0;
    }
}

// A second call during a recording is ignored and the first handler stays. The handler must not be
// empty, since capturing() is judged by it.
void X11ShortcutMonitor::beginCapture(std::function<void(const ShortcutCaptureEvent &)> handler)
{
    if (capturing())
        return;
    m_captureHandler = std::move(handler);
    // The shortcut itself must reach the window while it is being recorded.
    ungrab();
    QCoreApplication::instance()->installEventFilter(this);
}

void X11ShortcutMonitor::endCapture()
{
    if (!capturing())
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    // Cleared before the grab, so capturing() is already false when a failed grab calls onFailure.
    m_captureHandler = {};
    if (m_requested)
        grab();
}

bool X11ShortcutMonitor::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // Each key reaches the filter once per object on its way; only the
    // window's own delivery counts.
    if (!watched->isWindowType())
        return true;
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a shortcut of the window; that press is the one evaluated below.
        event->accept();
        return true;
    }
    const auto *key = static_cast<QKeyEvent *>(event);
    const std::optional<ShortcutCaptureEvent> told =
        captureEventFor(keysymOf(*key), key->modifiers(), key->key() == Qt::Key_Escape);
    if (!told)
        return true;
    // Copied because endCapture empties the member before the handler is called.
    const auto handler = m_captureHandler;
    // The new shortcut is set before the recording ends, so that endCapture grabs the new key and
    // not the old one. A rejected key leaves the recording running for another try.
    if (told->kind == ShortcutCaptureEvent::Kind::captured)
        setShortcut(told->shortcut);
    if (told->kind != ShortcutCaptureEvent::Kind::rejected)
        endCapture();
    if (handler)
        handler(*told);
    return true;
}
