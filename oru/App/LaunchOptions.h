#pragma once
#include <QStringList>

#include <optional>

// How the program was started. The login item starts it with
// "--oru-link-background" only to serve the device link: no window opens.
struct LaunchOptions {
    bool linkBackground = false;
    // "--dictate": start or stop a dictation into the program in front (what
    // a desktop shortcut runs where a program cannot grab keys itself).
    bool dictate = false;
    // Whether this desktop has a tray, once the launch has asked (forTray
    // keeps the answer): asking takes blocking calls to the session bus and
    // the X server, so whoever holds the options reads it here rather than
    // asking again. Unset, nobody has asked yet.
    std::optional<bool> tray = std::nullopt;

    static constexpr const char *kLinkBackgroundArgument = "--oru-link-background";
    static constexpr const char *kDictateArgument = "--dictate";
    // Said on standard error when a background start finds no tray to live in.
    static constexpr const char *kNoTrayForBackgroundMessage =
        "O.ru: running in the background needs a system tray, and this desktop has none; "
        "opening the O.ru window instead.";
    static LaunchOptions parse(const QStringList &arguments);

    // Without a tray a program with no window could not be reached at all:
    // a background start then becomes a normal one (`note` says why). The
    // options returned keep `trayAvailable` as their `tray`.
    LaunchOptions forTray(bool trayAvailable, QString *note = nullptr) const;

    bool operator==(const LaunchOptions &) const = default;
};
