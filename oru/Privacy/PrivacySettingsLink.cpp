/*
 * Decides at construction whether some command for the pane names an installed program, and offers
 * a button or an explanation accordingly. open() runs those commands through
 * openPrivacySettingsPane. A failure there clears the flag for good, so the button does not come
 * back in this object's lifetime.
 */
#include "oru/Privacy/PrivacySettingsLink.h"

#include <QStandardPaths>

namespace {

bool anyProgramInstalled(PrivacyPane pane, const PrivacySettingsLink::ProgramFinder &finder)
{
    for (const SettingsPanelCommand &command : privacyPaneCommands(pane)) {
        if (finder ? finder(command.program) : !QStandardPaths::findExecutable(command.program).isEmpty())
            return true;
    }
    return false;
}

} // namespace

PrivacySettingsLink::PrivacySettingsLink(PrivacyPane pane, SettingsPanelOpener opener, ProgramFinder finder,
                                         QObject *parent)
    : QObject(parent)
    , m_pane(pane)
    , m_opener(std::move(opener))
    , m_opensPanel(anyProgramInstalled(pane, finder))
{
}

QString PrivacySettingsLink::buttonLabel() const
{
    switch (m_pane) {
    case PrivacyPane::microphone: return QStringLiteral("Open Microphone Settings");
    case PrivacyPane::accessibility: return QStringLiteral("Open Accessibility Settings");
    }
    return {};
}

QString PrivacySettingsLink::explanation() const
{
    return m_opensPanel ? QString() : privacyPaneInstructions(m_pane);
}

bool PrivacySettingsLink::open()
{
    if (!m_opensPanel)
        return false;
    if (openPrivacySettingsPane(m_pane, m_opener))
        return true;
    // Cleared before the signal, because listeners read opensPanel and explanation() again on
    // changed().
    m_opensPanel = false;
    emit changed();
    return false;
}
