/*
 * Keeps the state behind the screen control sheet and the settings row that opens it. Each of the
 * two owns a ScreenTrust, which asks the host whether accessibility is allowed and signals only a
 * changed answer; both ask on construction and whenever the app becomes active again. The on/off
 * switch lives in the store, which both observe, so flipping it in the sheet also updates the row.
 * The row creates the sheet when it is shown and lets go of it when it closes.
 */
#include "oru/Screen/ScreenSettings.h"

#include "oru/Platform/Log.h"

#include <QGuiApplication>
#include <QWindow>

namespace {

const QString kEnabledKey = QString::fromLatin1(ScreenSettings::kEnabledKey);

// Runs `refresh` whenever O.ru becomes the active app again (the person
// may come back from the desktop's settings).
void onBecomingActive(QObject *receiver, std::function<void()> refresh)
{
    // Without a GUI application there is no activation to follow and nothing is connected.
    // `receiver` is the context of the connection, so the callback is dropped together with the
    // object it refers to.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        return;
    QObject::connect(app, &QGuiApplication::applicationStateChanged, receiver,
                     [refresh = std::move(refresh)](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive)
                             refresh();
                     });
}

} // namespace

// ---------------------------------------------------------------- trust

ScreenTrust::ScreenTrust(bool trusted, ScreenSettingsHost::TrustRead read, QObject *parent)
    : QObject(parent), m_trusted(trusted), m_read(std::move(read))
{
}

// Without a reader the answer is simply no. Otherwise it arrives through the callback, so
// trusted() may still give the old answer when this returns.
void ScreenTrust::refresh()
{
    if (!m_read) {
        setTrusted(false);
        return;
    }
    // The answer may come after this object is gone.
    m_read([self = QPointer<ScreenTrust>(this)](bool trusted) {
        if (self)
            self->setTrusted(trusted);
    });
}

void ScreenTrust::setTrusted(bool trusted)
{
    // Refreshes are frequent, and most bring the same answer; stopping here keeps them from
    // causing needless updates.
    if (trusted == m_trusted)
        return;
    m_trusted = trusted;
    emit trustedChanged();
}

// ---------------------------------------------------------------- sheet

ScreenSettings::ScreenSettings(ScreenSettingsHost host, UserDefaults *store, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_store(store), m_trust(false, m_host.readTrust)
{
    // Connected before the first refresh below, so an answer given during that very call is
    // announced too. Until an answer comes, trust counts as false.
    connect(&m_trust, &ScreenTrust::trustedChanged, this, &ScreenSettings::trustedChanged);
    // `this->` is needed because the parameter `store` hides the method of that name and may be
    // null.
    this->store().observe(kEnabledKey, this, [this] { emit enabledChanged(); });
    onBecomingActive(this, [this] { refresh(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        // The window is null when focus leaves the app's windows; only a window that gains focus
        // leads to a new question.
        connect(app, &QGuiApplication::focusWindowChanged, this, [this](QWindow *window) {
            if (window)
                refresh();
        });
    }
    refresh();
}

UserDefaults &ScreenSettings::store() const
{
    // A null store means the shared standard one, so the sheet and row must be given the same
    // pointer to stay in step.
    return m_store ? *m_store : UserDefaults::standard();
}

QString ScreenSettings::title() const
{
    return QStringLiteral("Screen");
}

QStringList ScreenSettings::explanation() const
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

QString ScreenSettings::switchTitle() const
{
    return QStringLiteral("Let errands use other apps");
}

bool ScreenSettings::enabled() const
{
    // Off until the person has turned it on.
    return store().boolOr(kEnabledKey, false);
}

// Turning off is accepted even where screen control is not possible, so a stored "on" can still be
// cleared.
void ScreenSettings::setEnabled(bool enabled)
{
    // Not possible here: the switch is not shown, so nothing may turn it on.
    if (enabled && !m_host.possible)
        return;
    // The store announces the change (enabledChanged through observe).
    store().set(kEnabledKey, DefaultsValue(enabled));
    // Asked on each call that turns the switch on, after the choice is stored, so the choice does
    // not wait for the answer.
    if (enabled && m_host.askNotificationPermission)
        m_host.askNotificationPermission();
}

QString ScreenSettings::trustText() const
{
    return trusted() ? QStringLiteral("O.ru is allowed in Accessibility.")
                     : QStringLiteral("O.ru is not allowed in Accessibility yet.");
}

QString ScreenSettings::trustSymbol() const
{
    return trusted() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.circle");
}

QString ScreenSettings::openTitle() const
{
    return QStringLiteral("Open Accessibility settings");
}

QString ScreenSettings::openHint() const
{
    return QStringLiteral("Turn on accessibility for apps. Come back to O.ru.");
}

QString ScreenSettings::notAvailableText() const
{
    return QStringLiteral("Screen control is not available on this computer.");
}

QString ScreenSettings::doneTitle() const
{
    return QStringLiteral("Done");
}

// Only trust is asked again; the switch is read from the store each time it is needed.
void ScreenSettings::refresh()
{
    m_trust.refresh();
}

void ScreenSettings::openAccessibilitySettings()
{
    // A host without an opener and an opener that reports failure are handled alike: a log entry
    // and no change in the sheet.
    if (!m_host.openAccessibilitySettings || !m_host.openAccessibilitySettings())
        qCInfo(ORU_LOG_APP("screen")) << "no accessibility settings could be opened; the sheet stays as it is";
}

// ---------------------------------------------------------------- row

ScreenSettingsRowModel::ScreenSettingsRowModel(ScreenSettingsHost host, UserDefaults *store, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_store(store), m_trust(false, m_host.readTrust)
{
    // As in the sheet, the signals are connected before the first trust question. Either source
    // can change the status, so both lead to the same signal.
    connect(&m_trust, &ScreenTrust::trustedChanged, this, &ScreenSettingsRowModel::statusChanged);
    this->store().observe(kEnabledKey, this, [this] { emit statusChanged(); });
    onBecomingActive(this, [this] { m_trust.refresh(); });
    m_trust.refresh();
}

UserDefaults &ScreenSettingsRowModel::store() const
{
    return m_store ? *m_store : UserDefaults::standard();
}

QString ScreenSettingsRowModel::status() const
{
    // All three must hold: with the switch on but accessibility not allowed, the row says "Off".
    const bool on = m_host.possible && store().boolOr(kEnabledKey, false) && m_trust.trusted();
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString ScreenSettingsRowModel::openTitle() const
{
    return QStringLiteral("Open") + QChar(0x2026);
}

void ScreenSettingsRowModel::appeared()
{
    m_trust.refresh();
}

// Opens or closes the sheet. A repeated value must stop at the first test, or a second "true"
// would create another sheet and replace the pointer to the first.
void ScreenSettingsRowModel::setShowing(bool showing)
{
    if (showing == this->showing())
        return;
    if (showing) {
        // The row is the parent, so an open sheet goes away with it. It gets the same host and
        // store, and asks for trust itself on construction.
        m_sheet = new ScreenSettings(m_host, m_store, this);
        connect(m_sheet, &ScreenSettings::finished, this, &ScreenSettingsRowModel::done);
    } else {
        // Deletion waits for the event loop, so a close set off by the sheet's own signal does not
        // destroy it while its code is still running. The pointer is cleared at once, so the row
        // stops using the sheet immediately.
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    // Sent after the pointer has changed, so listeners that look at the sheet find the new state.
    emit showingChanged();
    // Back from the sheet, the person may have changed the desktop's settings.
    if (!showing)
        m_trust.refresh();
}
