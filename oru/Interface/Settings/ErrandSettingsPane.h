#pragma once
// The Errands pane of the Agent tab: the way to the errand guide, to the
// schedules and to the screen-control switch, then the approval levels of the
// tools this computer offers. The screen tools' rows are listed whenever
// screen control can work here, whether or not its switch is on.
// The pane holds no state of its own beyond what its parts keep.
// Interface thread.
#include "oru/Interface/Settings/ApprovalLevelsSections.h"
#include "oru/Screen/ScreenSettings.h"
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

class UserDefaults;

class TasksSettingsModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString learnTitle READ learnTitle CONSTANT)
    Q_PROPERTY(QString schedulesLabel READ schedulesLabel CONSTANT)
    Q_PROPERTY(QString schedulesButton READ schedulesButton CONSTANT)
    Q_PROPERTY(TaskPermissionsSections *permissions READ permissions CONSTANT)
    Q_PROPERTY(ScreenSettingsRowModel *screenRow READ screenRow CONSTANT)

public:
    struct Openers
    {
        // Opens the errand guide window; the Settings window stays open.
        std::function<void()> learnAboutErrands;
        // Opens the list of schedules.
        std::function<void()> schedules;
    };

    // `defaults` null: the standard settings.
    TasksSettingsModel(const ScreenSettingsHost &screen, Openers openers, UserDefaults *defaults = nullptr,
                       QObject *parent = nullptr);

    QString footer() const { return QStringLiteral("Choose below what Oru may do without a card."); }
    QString learnTitle() const { return QStringLiteral("Learn about errands"); }
    QString schedulesLabel() const { return QStringLiteral("Schedules"); }
    QString schedulesButton() const { return QStringLiteral("Open\u2026"); }
    TaskPermissionsSections *permissions() const { return m_permissions; }
    ScreenSettingsRowModel *screenRow() const { return m_screenRow; }

    Q_INVOKABLE void learnAboutErrands();
    Q_INVOKABLE void openSchedules();

private:
    Openers m_openers;
    TaskPermissionsSections *m_permissions = nullptr;
    ScreenSettingsRowModel *m_screenRow = nullptr;
};
