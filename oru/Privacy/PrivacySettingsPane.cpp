/*
 * Turns a pane into an ordered list of commands and runs them until one starts.
 * openPrivacySettingsPane walks the list with the caller's opener or startSettingsPanel, which
 * returns false for a missing program or a failed start so that the walk moves on.
 * privacyPaneInstructions supplies the words for when nothing started.
 */
#include "oru/Privacy/PrivacySettingsPane.h"

#include "oru/Platform/Log.h"

#include <QProcess>
#include <QStandardPaths>

namespace {

const QString kSettingsProgram = QStringLiteral("gnome-control-center");

// The GNOME panel that holds the permission.
QString panelName(PrivacyPane pane)
{
    switch (pane) {
    case PrivacyPane::microphone: return QStringLiteral("microphone");
    case PrivacyPane::accessibility: return QStringLiteral("universal-access");
    }
    return QStringLiteral("privacy");
}

} // namespace

// For the microphone this gives gnome-control-center with "microphone", then with "privacy", then
// without arguments.
QList<SettingsPanelCommand> privacyPaneCommands(PrivacyPane pane)
{
    return {
        {kSettingsProgram, {panelName(pane)}},
        {kSettingsProgram, {QStringLiteral("privacy")}},
        {kSettingsProgram, {}},
    };
}

bool openPrivacySettingsPane(PrivacyPane pane, const SettingsPanelOpener &opener)
{
    // Calling an empty std::function would throw, so the live opener stands in; the reference
    // keeps the temporary alive through the loop.
    const SettingsPanelOpener &open = opener ? opener : SettingsPanelOpener(startSettingsPanel);
    for (const SettingsPanelCommand &command : privacyPaneCommands(pane)) {
        if (command.program.isEmpty())
            continue;
        if (open(command))
            return true;
    }
    qCInfo(ORU_LOG_APP("privacy-settings")) << "no settings panel could be opened; the person is told what to enable";
    return false;
}

bool startSettingsPanel(const SettingsPanelCommand &command)
{
    const QString program = QStandardPaths::findExecutable(command.program);
    if (program.isEmpty())
        return false;
    // startDetached tells only whether the process began, and that process lives on when this one
    // exits.
    if (!QProcess::startDetached(program, command.arguments)) {
        qCWarning(ORU_LOG_APP("privacy-settings")) << "could not start the settings program" << command.program
                                                   << "- the next way is tried";
        return false;
    }
    return true;
}

QString privacyPaneInstructions(PrivacyPane pane)
{
    switch (pane) {
    case PrivacyPane::microphone:
        return QStringLiteral("Open your desktop\u2019s Settings (Privacy \u2192 Microphone) and let O.ru use the "
                              "microphone. Check also that an input device is chosen under Sound.");
    case PrivacyPane::accessibility:
        return QStringLiteral("Open your desktop\u2019s Settings (Accessibility) and turn on assistive technologies, "
                              "so O.ru can read the selection and act in other windows.");
    }
    return {};
}
