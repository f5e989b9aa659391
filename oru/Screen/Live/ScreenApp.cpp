/*
 * Classes a process by two independent judgments, one on the desktop app id it runs under and one
 * on the package identity vouching for its executable, and lets the stricter one win. reach and
 * helperReach share reachOf and differ only in what a missing app id means. Both judgments consult
 * never() and askEveryTime(), so a name added there takes effect on either side; passwordTeams()
 * is matched against the vouching package alone. The lists are constant, so the result depends
 * only on the app's fields and the caller's own pid.
 */
#include "oru/Screen/Live/ScreenApp.h"

namespace {

using Reaches = ScreenReach;

// A plain prefix test: no dot or other separator has to follow the prefix for a name to count.
bool ownName(const QString &name)
{
    return name.startsWith(QLatin1String(ScreenAppLists::kOwnPrefix));
}

// The class a desktop app id alone gives. `front` decides what a missing id
// means: the app in front must name itself, a helper need not.
ScreenReach bundleClass(const std::optional<QString> &bundle, bool front)
{
    if (!bundle || bundle->isEmpty())
        return front ? ScreenReach::protected_ : ScreenReach::ordinary;
    // The protected names are tested before those that ask, so a name in both lists would be
    // protected.
    if (ownName(*bundle) || ScreenAppLists::never().contains(*bundle))
        return ScreenReach::protected_;
    if (ScreenAppLists::askEveryTime().contains(*bundle))
        return ScreenReach::askEveryTime;
    return ScreenReach::ordinary;
}

ScreenReach reachOf(const ScreenApp &app, qint32 own, bool front)
{
    // Comes before any look at names, so this process is protected even when its app id and
    // identity are unknown.
    if (app.pid == own)
        return ScreenReach::protected_;
    return ScreenReaches::stricter(bundleClass(app.bundle, front), app.signatureReach());
}

QSet<QString> setOf(std::initializer_list<const char *> names)
{
    QSet<QString> set;
    for (const char *name : names)
        set.insert(QString::fromLatin1(name));
    return set;
}

} // namespace

// An unknown start time on either side gives false, so such an app does not even match itself. The
// start time is what tells a process from a later one that got the same pid; bundle and identity
// must agree on top of it, including on being absent.
bool ScreenApp::sameProcess(const ScreenApp &other) const
{
    return started && other.started && *started == *other.started && bundle == other.bundle
        && signedIdentity == other.signedIdentity;
}

// Either name is enough: a browser started under an unlisted app id is still recognised by the id
// its package vouches for, and the other way round.
bool ScreenApp::isBrowser() const
{
    const auto &browsers = ScreenAppLists::browsers();
    return (bundle && browsers.contains(*bundle)) || (signedIdentity && browsers.contains(signedIdentity->identifier));
}

ScreenReach ScreenApp::signatureReach() const
{
    if (!signedIdentity)
        return ScreenReach::askEveryTime; // nobody vouches for this code
    const QString &identifier = signedIdentity->identifier;
    // From here the class only gets stricter. The mismatch test runs last and leaves a protected
    // result alone. It compares whole ids: a process running as "org.mozilla.firefox" whose
    // package vouches for "firefox" ends at askEveryTime. A missing bundle is no mismatch.
    ScreenReach reach = ScreenReach::ordinary;
    if (ScreenAppLists::passwordTeams().contains(signedIdentity->team) || identifier.isEmpty() || ownName(identifier)
        || ScreenAppLists::never().contains(identifier))
        reach = ScreenReach::protected_;
    else if (ScreenAppLists::askEveryTime().contains(identifier))
        reach = ScreenReach::askEveryTime;
    // An app that runs under another id than the one its package vouches for
    // may be pretending: at least ask.
    if (bundle && *bundle != identifier && reach != ScreenReach::protected_)
        reach = ScreenReach::askEveryTime;
    return reach;
}

ScreenReach ScreenApp::reach(qint32 own) const
{
    return reachOf(*this, own, true);
}

ScreenReach ScreenApp::helperReach(qint32 own) const
{
    return reachOf(*this, own, false);
}

namespace ScreenAppLists {

// Matched against both the running app id and the vouched identifier. Snap apps need their own
// entry in the "<snap>_<app>" form that ProcessFacts builds, such as "bitwarden_bitwarden"; the
// bare name does not cover them.
const QSet<QString> &never()
{
    // Password managers, secret and permission prompts, login and lock
    // screens, and software installers, by the desktop app ids they ship.
    static const QSet<QString> set = setOf({
        "org.keepassxc.KeePassXC", "keepassxc", "keepass2", "com.bitwarden.desktop", "bitwarden", "bitwarden_bitwarden",
        "1password", "com.onepassword.OnePassword", "1password_1password", "me.proton.Pass", "proton-pass", "enpass",
        "nordpass", "nordpass_nordpass", "net.antelle.keeweb", "org.gnome.World.Secrets", "org.gnome.PasswordSafe",
        "org.kde.kwalletmanager5", "org.kde.kwalletmanager", "org.gnome.seahorse.Application", "seahorse",
        "gcr-prompter", "gcr-viewer", "org.gnome.keyring.SystemPrompter", "org.gnome.keyring.PrivatePrompter",
        "pinentry-qt", "polkit-gnome-authentication-agent-1", "org.kde.polkit-kde-authentication-agent-1",
        "polkit-kde-authentication-agent-1", "lxpolkit", "polkit-mate-authentication-agent-1", "org.gnome.Shell",
        "gdm", "gdm3", "lightdm", "lightdm-gtk-greeter", "xscreensaver", "light-locker", "org.gnome.Software",
        "gnome-software", "org.kde.discover", "synaptic", "gdebi", "io.snapcraft.Store", "snap-store_snap-store",
    });
    return set;
}

// One program may need several spellings, because lookups are exact. Plain package names belong
// here too: PackageIdentity falls back to the package's name when it finds no fitting desktop
// file.
const QSet<QString> &askEveryTime()
{
    // System settings and every terminal: one step there can do anything.
    static const QSet<QString> set = setOf({
        "org.gnome.Settings", "gnome-control-center", "systemsettings", "org.kde.systemsettings",
        "xfce-settings-manager", "org.xfce.settings.manager", "cinnamon-settings", "mate-control-center",
        "org.gnome.Terminal", "org.gnome.Console", "org.gnome.Ptyxis", "org.kde.konsole", "xfce4-terminal",
        "com.gexperts.Tilix", "kitty", "Alacritty", "org.alacritty.Alacritty", "org.wezfurlong.wezterm",
        "com.mitchellh.ghostty", "dev.warp.Warp", "debian-xterm", "debian-uxterm", "xterm", "terminator",
        "io.elementary.terminal", "lxterminal", "mate-terminal", "foot", "footclient", "org.codeberg.dnkl.foot",
    });
    return set;
}

// Compared with the identity's team, so each entry needs the "deb:", "flatpak:" or "snap:" prefix
// that PackageIdentity puts before the package name. The architecture is already cut off there:
// "gcr:amd64.list" gives "deb:gcr".
const QSet<QString> &passwordTeams()
{
    static const QSet<QString> set = setOf({
        "deb:keepassxc", "deb:keepass2", "deb:seahorse", "deb:gcr", "deb:gnome-keyring", "deb:pinentry-gnome3",
        "deb:pinentry-qt", "deb:pinentry-gtk2", "deb:pinentry-fltk", "deb:policykit-1-gnome", "deb:polkit-kde-agent-1",
        "deb:lxpolkit", "deb:mate-polkit", "deb:1password", "deb:bitwarden", "deb:proton-pass", "deb:kwalletmanager",
        "deb:ksshaskpass", "deb:ssh-askpass", "deb:ssh-askpass-gnome", "flatpak:com.bitwarden.desktop",
        "flatpak:org.keepassxc.KeePassXC", "flatpak:org.gnome.World.Secrets", "flatpak:me.proton.Pass",
        "flatpak:com.onepassword.OnePassword", "snap:bitwarden", "snap:keepassxc", "snap:1password", "snap:nordpass",
    });
    return set;
}

// Read by isBrowser. A browser's reach is not changed by being listed here.
const QSet<QString> &browsers()
{
    static const QSet<QString> set = setOf({
        "firefox", "firefox-esr", "org.mozilla.firefox", "firefox_firefox", "chromium", "org.chromium.Chromium",
        "chromium_chromium", "google-chrome", "com.google.Chrome", "brave-browser", "com.brave.Browser",
        "org.gnome.Epiphany", "microsoft-edge", "com.microsoft.Edge", "vivaldi-stable", "com.vivaldi.Vivaldi",
        "librewolf", "io.gitlab.librewolf-community",
    });
    return set;
}

const QSet<QString> &passwordsTitles()
{
    // The password pages of Firefox (about:logins), of Chromium-based
    // browsers (chrome://password-manager) and of GNOME Web.
    static const QSet<QString> set = setOf({
        "Passwords", "Logins and Passwords", "Password Manager", "Google Password Manager", "Saved Passwords",
    });
    return set;
}

} // namespace ScreenAppLists
