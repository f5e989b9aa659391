#pragma once
// The desktop's appearance as the interface needs it: whether the system asks
// for a dark look, and whether it asks for reduced motion. Both are observable
// (a signal fires when the effective value changes). Main thread only.
//
// The live implementation (DesktopAppearance) asks the freedesktop desktop
// portal over the session bus, asynchronously:
//   org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "color-scheme")
//       1 = prefer dark, 2 = prefer light, 0 / anything else = no preference
//   org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "reduced-motion")
//       1 = reduce, 0 = no preference
//   org.freedesktop.portal.Settings.Read("org.gnome.desktop.interface", "enable-animations")
//       false = reduce (used while "reduced-motion" gives no answer)
// and follows the portal's SettingChanged signal. Without a portal answer (no
// session bus, no portal, no preference) dark follows the application
// palette: a window colour with lightness below one half counts as dark; the
// palette is watched for changes. Reduced motion is then off.
//
// Tests use TestAppearance and set it as the standard instance.
#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

class QPalette;

class Appearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY darkChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
public:
    ~Appearance() override;

    // True when the system asks for a dark appearance.
    virtual bool isDark() const = 0;
    // True when the system asks for reduced motion (accessibility).
    virtual bool reduceMotion() const = 0;

    // The installed instance; without one (a program with no composition
    // root) a DesktopAppearance made on first use, on the main thread.
    static Appearance &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(Appearance *appearance);

signals:
    void darkChanged(bool dark);
    void reduceMotionChanged(bool reduceMotion);

protected:
    explicit Appearance(QObject *parent = nullptr);
};

class DesktopAppearance : public Appearance
{
    Q_OBJECT
public:
    static constexpr const char *kPortalService = "org.freedesktop.portal.Desktop";
    static constexpr const char *kPortalPath = "/org/freedesktop/portal/desktop";
    static constexpr const char *kSettingsInterface = "org.freedesktop.portal.Settings";
    static constexpr const char *kAppearanceNamespace = "org.freedesktop.appearance";
    static constexpr const char *kGnomeInterfaceNamespace = "org.gnome.desktop.interface";

    // Starts the portal reads on `bus` (when connected) and watches the palette.
    explicit DesktopAppearance(const QDBusConnection &bus = QDBusConnection::sessionBus(),
                               QObject *parent = nullptr);
    ~DesktopAppearance() override;

    bool isDark() const override;
    bool reduceMotion() const override;

    // True once the portal has given a colour-scheme preference (1 or 2).
    bool portalGaveColorScheme() const { return m_portalDark.has_value(); }
    // True while a first read of the portal has not been answered yet.
    bool portalReadsPending() const { return m_pendingReads > 0; }

    // ---- decoding helpers (exposed for tests)
    // Unwraps nested D-Bus variants (Read answers a variant in a variant).
    static QVariant unwrapPortalValue(const QVariant &value);
    // "color-scheme": 1 -> dark, 2 -> light, anything else -> no preference.
    static std::optional<bool> darkFromColorScheme(const QVariant &value);
    // "reduced-motion": 1 -> reduce, 0 -> don't; anything else -> no answer.
    static std::optional<bool> reduceFromReducedMotion(const QVariant &value);
    // "enable-animations": false -> reduce, true -> don't; else no answer.
    static std::optional<bool> reduceFromEnableAnimations(const QVariant &value);
    // The palette fallback: window colour lightness below one half.
    static bool paletteLooksDark(const QPalette &palette);

signals:
    // Every first read of the portal has been answered (or failed) and its
    // answer taken in; after this only the portal's announcements change
    // anything. Not sent without a bus connection.
    void portalReadsAnswered();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void readSetting(const QString &ns, const QString &key);
    void apply(const QString &ns, const QString &key, const QVariant &value);
    void update();

    QDBusConnection m_bus;
    std::optional<bool> m_portalDark;
    std::optional<bool> m_reducedMotion;     // from "reduced-motion"
    std::optional<bool> m_animationsReduce;  // from "enable-animations"
    bool m_paletteDark = false;
    bool m_dark = false;
    bool m_reduce = false;
    int m_pendingReads = 0;
};

// Deterministic appearance for tests: starts light, motion not reduced.
class TestAppearance : public Appearance
{
    Q_OBJECT
public:
    explicit TestAppearance(QObject *parent = nullptr);
    bool isDark() const override { return m_dark; }
    bool reduceMotion() const override { return m_reduce; }
    void setDark(bool dark);
    void setReduceMotion(bool reduce);

private:
    bool m_dark = false;
    bool m_reduce = false;
};
