#pragma once
#include <QStringList>

// How the program was started. The login item starts it with
// "--oru-link-background" only to serve the device link: no window opens.
struct LaunchOptions {
    bool linkBackground = false;

    static constexpr const char *kLinkBackgroundArgument = "--oru-link-background";
    static LaunchOptions parse(const QStringList &arguments);

    bool operator==(const LaunchOptions &) const = default;
};
