/*
 * Builds the fixed set of menu commands and ties each to what it runs. The constructor takes the
 * effects from the actions it was given, from opener() or from the stop task, and an empty action
 * carries through as an empty effect. AppCommand::trigger() then relies on enabled() to refuse a
 * command that has no effect or whose own test says no.
 */
#include "oru/App/AppCommands.h"

#include "oru/App/AppScenes.h"
#include "oru/App/FocusedStopTask.h"
#include "oru/App/OpenMemoryHub.h"
#include "oru/Platform/Log.h"

#include <QKeySequence>

AppCommand::AppCommand(QString title, QString shortcut, bool separatorBefore, Effect effect, Enabled enabled,
                       QObject *parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_shortcut(std::move(shortcut))
    , m_separatorBefore(separatorBefore)
    , m_effect(std::move(effect))
    , m_enabled(std::move(enabled))
{
}

QString AppCommand::shortcutText() const
{
    // An empty shortcut parses to an empty key sequence and so gives empty text.
    return QKeySequence(m_shortcut, QKeySequence::PortableText).toString(QKeySequence::NativeText);
}

bool AppCommand::trigger()
{
    // Asked again at the moment of the call, as the state may have changed since the menu was
    // drawn. It also keeps an empty effect from being called, which would throw
    // std::bad_function_call.
    if (!enabled()) {
        qCInfo(ORU_LOG_APP("Shell")) << "the menu command" << m_title << "cannot run now; nothing happens";
        return false;
    }
    m_effect();
    return true;
}

AppCommands::AppCommands(Actions actions, FocusedStopTask &stopTask, QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
{
    m_newConversation = new AppCommand(QStringLiteral("New Conversation"), QStringLiteral("Ctrl+N"), false,
                                       m_actions.newConversation, {}, this);
    m_verifyDownload = new AppCommand(QStringLiteral("Verify Download\u2026"), QString(), true,
                                      opener(SceneId::verifyDownload), {}, this);
    // Every desktop program keeps these two in its first menu; without a tray
    // they are the only way to reach Settings and to end O.ru.
    m_settings = new AppCommand(QStringLiteral("Settings\u2026"), QStringLiteral("Ctrl+,"), true,
                                m_actions.openSettings, {}, this);
    m_quit = new AppCommand(QStringLiteral("Quit O.ru"), QStringLiteral("Ctrl+Q"), true, m_actions.quit, {}, this);
    m_openMemory = new AppCommand(QStringLiteral("Open Memory"), QStringLiteral("Ctrl+Shift+M"), false,
                                  &OpenMemoryHub::post, {}, this);
    m_stopErrand = new AppCommand(
        QStringLiteral("Stop Errand"), QStringLiteral("Ctrl+."), false, [&stopTask] { stopTask.run(); },
        [&stopTask] { return stopTask.available(); }, this);
    // This is the one command with an enabled test of its own, so its changes must be passed on
    // for QML to read the property again.
    connect(&stopTask, &FocusedStopTask::availableChanged, m_stopErrand, &AppCommand::enabledChanged);
    m_learnAboutErrands = new AppCommand(QStringLiteral("Learn about errands"), QString(), false,
                                         opener(SceneId::learnAboutErrands), {}, this);
}

QList<AppCommand *> AppCommands::all() const
{
    return {m_newConversation, m_verifyDownload, m_settings, m_quit, m_openMemory, m_stopErrand, m_learnAboutErrands};
}

AppCommand::Effect AppCommands::opener(const char *identifier) const
{
    // Wrapping an empty function in the lambda below would give a non-empty effect: the command
    // would count as enabled and throw when run.
    if (!m_actions.openWindow)
        return {};
    return [open = m_actions.openWindow, id = QString::fromLatin1(identifier)] { open(id); };
}
