#pragma once
// The Screen row of the errand settings and the sheet it opens.
//
// Screen control works only when the person has switched it on here
// ("oru-screen-enabled", off until then) and the desktop lets O.ru see other
// apps: the accessibility bus is reachable and apps publish their windows on
// it. The row says "On" or "Off" and keeps its view of that second part
// current: when it appears, when O.ru becomes the active app again, and when
// the sheet closes. The sheet explains what screen control may and may not
// do, holds the switch and, until the desktop allows it, a way to the
// desktop's accessibility settings.
//
// Every text and decision is here; the QML only lays them out. Interface
// thread only. The system behind it is a ScreenSettingsHost, so tests
// give it answers by hand; the trust read answers asynchronously and never
// blocks the interface thread.
#include "oru/Platform/UserDefaults.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class ScreenSystem;

struct ScreenSettingsHost
{
    // Hands the current trust to `done`, now or later, on the interface
    // thread. Nothing there: not trusted.
    using TrustRead = std::function<void(std::function<void(bool)> done)>;
    TrustRead readTrust;
    // Whether screen control can work on this computer at all. Nothing
    // there: not available.
    bool possible = false;
    // Opens the desktop's accessibility settings; false when none opened.
    std::function<bool()> openAccessibilitySettings;
    // Asks for leave to show notifications; answers and errors are ignored.
    std::function<void()> askNotificationPermission;

    // The running desktop: the trust as `system` tells the screen tools
    // (asked on a worker thread), the session bus, the desktop's settings
    // programs.
    static ScreenSettingsHost live(std::shared_ptr<const ScreenSystem> system);
};

// The trust as last read; announces only real changes.
class ScreenTrust : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)

public:
    ScreenTrust(bool trusted, ScreenSettingsHost::TrustRead read, QObject *parent = nullptr);

    bool trusted() const { return m_trusted; }
    // Reads the trust again; an answer that differs is announced.
    void refresh();

signals:
    void trustedChanged();

private:
    void setTrusted(bool trusted);

    bool m_trusted = false;
    ScreenSettingsHost::TrustRead m_read;
};

class ScreenSettings : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QStringList explanation READ explanation CONSTANT)
    Q_PROPERTY(bool possible READ possible CONSTANT)
    Q_PROPERTY(QString switchTitle READ switchTitle CONSTANT)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(QString trustText READ trustText NOTIFY trustedChanged)
    Q_PROPERTY(QString trustSymbol READ trustSymbol NOTIFY trustedChanged)
    // The trust line in the accent colour (allowed) or the muted one.
    Q_PROPERTY(bool trustAccented READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool showsOpenButton READ showsOpenButton NOTIFY trustedChanged)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(QString openHint READ openHint CONSTANT)
    Q_PROPERTY(QString notAvailableText READ notAvailableText CONSTANT)
    Q_PROPERTY(QString notAvailableSymbol READ notAvailableSymbol CONSTANT)
    Q_PROPERTY(QString doneTitle READ doneTitle CONSTANT)
    Q_PROPERTY(int width READ width CONSTANT)
    Q_PROPERTY(int height READ height CONSTANT)

public:
    static constexpr const char *kEnabledKey = "oru-screen-enabled";

    // Over `store` (null: the standard settings).
    explicit ScreenSettings(ScreenSettingsHost host, UserDefaults *store = nullptr, QObject *parent = nullptr);

    QString title() const;
    QStringList explanation() const;
    bool possible() const { return m_host.possible; }
    QString switchTitle() const;
    bool enabled() const;
    // Stores the switch; turning it on asks for notification leave each time.
    void setEnabled(bool enabled);
    bool trusted() const { return m_trust.trusted(); }
    QString trustText() const;
    QString trustSymbol() const;
    bool showsOpenButton() const { return m_host.possible && !trusted(); }
    QString openTitle() const;
    QString openHint() const;
    QString notAvailableText() const;
    QString notAvailableSymbol() const { return QStringLiteral("nosign"); }
    QString doneTitle() const;
    int width() const { return 520; }
    int height() const { return 480; }

    // The sheet appeared, a window became active, or O.ru became the active
    // app: read the trust again.
    Q_INVOKABLE void refresh();
    // An opener that fails is only logged.
    Q_INVOKABLE void openAccessibilitySettings();
    // "Done": the row closes the sheet.
    Q_INVOKABLE void finish() { emit finished(); }

signals:
    void enabledChanged();
    void trustedChanged();
    void finished();

private:
    UserDefaults &store() const;

    ScreenSettingsHost m_host;
    QPointer<UserDefaults> m_store;
    ScreenTrust m_trust;
};

class ScreenSettingsRowModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString openTitle READ openTitle CONSTANT)
    Q_PROPERTY(QString openAccessibleName READ openAccessibleName CONSTANT)
    Q_PROPERTY(bool showing READ showing WRITE setShowing NOTIFY showingChanged)
    // The sheet while it shows, else null.
    Q_PROPERTY(ScreenSettings *sheet READ sheet NOTIFY showingChanged)

public:
    explicit ScreenSettingsRowModel(ScreenSettingsHost host, UserDefaults *store = nullptr, QObject *parent = nullptr);

    QString label() const { return QStringLiteral("Screen"); }
    // "On" only when screen control can work now.
    QString status() const;
    QString openTitle() const;
    QString openAccessibleName() const { return QStringLiteral("Open Screen settings"); }
    bool showing() const { return m_sheet != nullptr; }
    // Closing the sheet reads the trust again.
    void setShowing(bool showing);
    ScreenSettings *sheet() const { return m_sheet; }
    const ScreenTrust &trust() const { return m_trust; }

    // The row appeared in the pane.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void open() { setShowing(true); }
    Q_INVOKABLE void done() { setShowing(false); }

signals:
    void statusChanged();
    void showingChanged();

private:
    UserDefaults &store() const;

    ScreenSettingsHost m_host;
    QPointer<UserDefaults> m_store;
    ScreenTrust m_trust;
    QPointer<ScreenSettings> m_sheet;
};
