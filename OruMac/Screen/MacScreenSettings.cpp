/*
 * Backs the screen settings: the sheet with its switch and accessibility status, and the row that
 * sums both up as On or Off and opens the sheet. The switch lives in UserDefaults, and sheet and
 * row both observe its key, so a change made in one reaches the other. Accessibility trust is read
 * through the host by a MacScreenTrust that each of them owns; it starts as false and is asked
 * again at creation and whenever the app becomes active. The getters compute from this state on
 * each call, and the signals tell the interface when to ask again.
 */
#include "OruMac/Screen/MacScreenSettings.h"

#include "OruMac/Platform/Log.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

const QString kEnabledKey = QString::fromLatin1(MacScreenSettings::kEnabledKey);

// Runs `refresh` whenever O.ru becomes the active app again (the person
// may come back from the desktop's settings).
void onBecomingActive(QObject *receiver, std::function<void()> refresh)
{
    // Without a QGuiApplication there is nothing to listen to, and trust is read just on the
    // direct calls.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    // The receiver is the connection's context: Qt drops the connection when it is destroyed, so
    // `refresh` may capture it plainly.
    QObject::connect(app, &QGuiApplication::applicationStateChanged, receiver,
                     [refresh = std::move(refresh)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             refresh();
                     });
}

} // namespace

// ---------------------------------------------------------------- trust

MacScreenTrust::MacScreenTrust(bool trusted, MacScreenSettingsHost::TrustRead read, QObject *parent)
    : QObject(parent), m_trusted(trusted), m_read(std::move(read))
{
}

void MacScreenTrust::refresh()
{
    if (!m_read) {
        setTrusted(false);
        return;
    }
    // The answer may come after this object is gone.
    m_read([self = QPointer<MacScreenTrust>(this)](bool trusted) {
        if (self)
            self->setTrusted(trusted);
    });
}

void MacScreenTrust::setTrusted(bool trusted)
{
    // A refresh that brings the same answer emits nothing, so frequent refreshes do not disturb
    // the interface.
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    emit trustedChanged();
}

// ---------------------------------------------------------------- sheet

MacScreenSettings::MacScreenSettings(MacScreenSettingsHost host, UserDefaults *store, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_store(store), m_trust(false, m_host.readTrust)
{
    connect(&m_trust, &MacScreenTrust::trustedChanged, this, &MacScreenSettings::trustedChanged);
    // The `store` parameter hides the method and may be null, so this->store() is needed to fall
    // back to the standard defaults.
    this->store().observe(kEnabledKey, this, [this] { emit enabledChanged(); });
    onBecomingActive(this, [this] { refresh(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The focus window is null when focus leaves the app; only a window gaining focus asks
        // again.
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window)
                refresh();
        });
    }
    refresh();
}

UserDefaults &MacScreenSettings::store() const
{
    return m_store ? *m_store : UserDefaults::standard();
}

QString MacScreenSettings::title() const
{
    return QStringLiteral("Screen");
}

QStringList MacScreenSettings::explanation() const
{
    return {
        QStringLiteral("Oru can read other apps and click, type and scroll in them during an errand."),
        QStringLiteral("Oru reads an app only when an errand step asks. You approve each step, or the rest of an "
                       "errand at once."),
        QStringLiteral("What Oru reads goes to the model with the errand, as a web page does. It stays in the errand "
                       "on this computer."),
        QStringLiteral("Oru never sees O.ru's own windows or a password the app hides. Oru never acts in a password "
                       "or permission dialog, the software installer, a browser's password settings, or a password "
                       "manager on O.ru's list."),
        QStringLiteral("In the desktop's Settings, in apps that run commands, such as a terminal, and in apps whose "
                       "package O.ru cannot check, Oru asks before each step."),
    };
}

QString MacScreenSettings::switchTitle() const
{
    return QStringLiteral("Let errands use other apps");
}

bool MacScreenSettings::enabled() const
{
    return store().boolOr(kEnabledKey, false);
}

void MacScreenSettings::setEnabled(bool enabled)
{
    // Not possible here: the switch is not shown, so nothing may turn it on.
    if (enabled && !m_host.possible)
        return;
    // The store announces the change (enabledChanged through observe).
    store().set(kEnabledKey, DefaultsValue(enabled));
    // Asked after the switch is stored, and on each call that turns it on, even when it was on
    // already. Turning it off passes both tests by and works where screen control is not possible.
    if (enabled && m_host.askNotificationPermission)
        m_host.askNotificationPermission();
}

QString MacScreenSettings::trustText() const
{
    return trusted() ? QStringLiteral("O.ru is allowed in Accessibility.")
                     : QStringLiteral("O.ru is not allowed in Accessibility yet.");
}

QString MacScreenSettings::trustSymbol() const
{
    return trusted() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle");
}

QString MacScreenSettings::openTitle() const
{
    return QStringLiteral("Open Accessibility settings");
}

QString MacScreenSettings::openHint() const
{
    return QStringLiteral("Turn on accessibility for apps. Come back to O.ru.");
}

QString MacScreenSettings::notAvailableText() const
{
    return QStringLiteral("Screen control is not available on this computer.");
}

QString MacScreenSettings::doneTitle() const
{
    return QStringLiteral("Done");
}

void MacScreenSettings::refresh()
{
    m_trust.refresh();
}

void MacScreenSettings::openAccessibilitySettings()
{
    // A missing opener and one that returns false both end in the log line; the first test keeps
    // an empty function from being called.
    if (!m_host.openAccessibilitySettings || !m_host.openAccessibilitySettings())
        qCInfo(ORU_LOG_MAC("screen")) << "no accessibility settings could be opened; the sheet stays as it is";
}

// ---------------------------------------------------------------- row

MacScreenSettingsRow::MacScreenSettingsRow(MacScreenSettingsHost host, UserDefaults *store, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_store(store), m_trust(false, m_host.readTrust)
{
    connect(&m_trust, &MacScreenTrust::trustedChanged, this, &MacScreenSettingsRow::statusChanged);
    this->store().observe(kEnabledKey, this, [this] { emit statusChanged(); });
    onBecomingActive(this, [this] { m_trust.refresh(); });
    m_trust.refresh();
}

UserDefaults &MacScreenSettingsRow::store() const
{
    return m_store ? *m_store : UserDefaults::standard();
}

QString MacScreenSettingsRow::status() const
{
    // All three have to hold: a stored switch that is on still shows Off until accessibility trust
    // has been read as given.
    const bool on = m_host.possible && store().boolOr(kEnabledKey, false) && m_trust.trusted();
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString MacScreenSettingsRow::openTitle() const
{
    return QStringLiteral("Open") + QChar(0x2026);
}

void MacScreenSettingsRow::appeared()
{
    m_trust.refresh();
}

void MacScreenSettingsRow::setShowing(bool showing)
{
    if (showing == this->showing())
        return;
    if (showing) {
        // The row is the sheet's parent, so the sheet goes with it. It gets the same host and
        // store but has its own trust object, whose answers do not reach the row's.
        m_sheet = new MacScreenSettings(m_host, m_store, this);
        connect(m_sheet, &MacScreenSettings::finished, this, &MacScreenSettingsRow::done);
    } else {
        // Deleting at once from inside one of the sheet's own signals would pull it away under its
        // running code, so that waits for the event loop; the pointer is cleared now.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    emit showingChanged();
    // Back from the sheet, the person may have changed the desktop's settings.
    if (!showing)
        m_trust.refresh();
}
