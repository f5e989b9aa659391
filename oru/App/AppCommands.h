#pragma once
// The main window's menu bar as a model: which menus it has, which commands
// each holds, their titles, keyboard shortcuts, whether each can run now, and
// what running one does. The menu bar's QML only lays these out.
//
//   File    New Conversation (Ctrl+N): a new conversation without a project
//           ---
//           Verify Download… : opens the Verify Download window
//           ---
//           Settings… (Ctrl+,): opens Settings
//           ---
//           Quit O.ru (Ctrl+Q): ends the program, whether or not a tray
//           item keeps it running when its windows close
//   View    Open Memory (Ctrl+Shift+M): posts "oru-open-memory"
//   Errand  Stop Errand (Ctrl+.): stops the errand of the front window, only
//           while that window offers to
//           Learn about errands: opens the errand guide
#include <QList>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class FocusedStopTask;

// One menu command.
class AppCommand : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the menu commands")
    Q_PROPERTY(QString title READ title CONSTANT)
    // A key sequence in Qt's portable text form; empty: none.
    Q_PROPERTY(QString shortcut READ shortcut CONSTANT)
    // The shortcut as the desktop writes it in menus; empty: none.
    Q_PROPERTY(QString shortcutText READ shortcutText CONSTANT)
    // A divider stands before this command in its menu.
    Q_PROPERTY(bool separatorBefore READ separatorBefore CONSTANT)
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    using Effect = std::function<void()>;
    using Enabled = std::function<bool()>;

    AppCommand(QString title, QString shortcut, bool separatorBefore, Effect effect, Enabled enabled,
               QObject *parent);

    QString title() const { return m_title; }
    QString shortcut() const { return m_shortcut; }
    QString shortcutText() const;
    bool separatorBefore() const { return m_separatorBefore; }
    // A command with no effect to run is never enabled.
    bool enabled() const { return m_effect && (!m_enabled || m_enabled()); }
    // Runs the effect when enabled; false (nothing runs, logged) otherwise.
    Q_INVOKABLE bool trigger();

signals:
    void enabledChanged();

private:
    QString m_title;
    QString m_shortcut;
    bool m_separatorBefore;
    Effect m_effect;
    Enabled m_enabled;
};

class AppCommands : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application shell")
    Q_PROPERTY(QString fileMenuTitle READ fileMenuTitle CONSTANT)
    Q_PROPERTY(QString viewMenuTitle READ viewMenuTitle CONSTANT)
    Q_PROPERTY(QString errandMenuTitle READ errandMenuTitle CONSTANT)
    Q_PROPERTY(AppCommand *newConversation READ newConversation CONSTANT)
    Q_PROPERTY(AppCommand *verifyDownload READ verifyDownload CONSTANT)
    Q_PROPERTY(AppCommand *settings READ settings CONSTANT)
    Q_PROPERTY(AppCommand *quit READ quit CONSTANT)
    Q_PROPERTY(AppCommand *openMemory READ openMemory CONSTANT)
    Q_PROPERTY(AppCommand *stopErrand READ stopErrand CONSTANT)
    Q_PROPERTY(AppCommand *learnAboutErrands READ learnAboutErrands CONSTANT)

public:
    // What the commands act on. An action left empty leaves its command disabled.
    struct Actions
    {
        // Starts a new conversation without a project.
        std::function<void()> newConversation;
        // Opens a window by scene identifier.
        std::function<void(const QString &identifier)> openWindow;
        // Opens Settings.
        std::function<void()> openSettings;
        // Ends the program.
        std::function<void()> quit;
    };

    // `stopTask` (not owned) outlives the commands.
    AppCommands(Actions actions, FocusedStopTask &stopTask, QObject *parent = nullptr);

    QString fileMenuTitle() const { return QStringLiteral("File"); }
    QString viewMenuTitle() const { return QStringLiteral("View"); }
    QString errandMenuTitle() const { return QStringLiteral("Errand"); }

    AppCommand *newConversation() const { return m_newConversation; }
    AppCommand *verifyDownload() const { return m_verifyDownload; }
    AppCommand *settings() const { return m_settings; }
    AppCommand *quit() const { return m_quit; }
    AppCommand *openMemory() const { return m_openMemory; }
    AppCommand *stopErrand() const { return m_stopErrand; }
    AppCommand *learnAboutErrands() const { return m_learnAboutErrands; }

    // Every command, menu by menu, in menu order.
    QList<AppCommand *> all() const;

private:
    AppCommand::Effect opener(const char *identifier) const;

    Actions m_actions;
    AppCommand *m_newConversation;
    AppCommand *m_verifyDownload;
    AppCommand *m_settings;
    AppCommand *m_quit;
    AppCommand *m_openMemory;
    AppCommand *m_stopErrand;
    AppCommand *m_learnAboutErrands;
};
