#pragma once
// Sends the person to the desktop's settings where a missing permission is
// granted. Only the person can let O.ru use the microphone or read and
// control other windows, so the best we can do is open the nearest settings
// panel; when the desktop has none we know of, the caller shows the words of
// privacyPaneInstructions instead.
//
// Panels are started as a program with an argument list, never through a
// shell, and only when the program is installed.
#include <QString>
#include <QStringList>

#include <functional>

enum class PrivacyPane { microphone, accessibility };

// One way to open a settings panel: the program and its arguments.
struct SettingsPanelCommand
{
    QString program;
    QStringList arguments;
    bool operator==(const SettingsPanelCommand &) const = default;
};

// Starts a command; true when it was started.
using SettingsPanelOpener = std::function<bool(const SettingsPanelCommand &)>;

// The commands tried for `pane`, most specific first: the pane's own panel,
// then the privacy overview, then the settings program alone.
QList<SettingsPanelCommand> privacyPaneCommands(PrivacyPane pane);

// Tries the commands of `pane` in order with `opener` (the live opener when
// none is given) and stops at the first one that starts. True when one did.
bool openPrivacySettingsPane(PrivacyPane pane, const SettingsPanelOpener &opener = {});

// The live opener: starts the program detached when it is found on the PATH.
bool startSettingsPanel(const SettingsPanelCommand &command);

// What the person turns on, in words, for desktops without a panel we can open.
QString privacyPaneInstructions(PrivacyPane pane);
