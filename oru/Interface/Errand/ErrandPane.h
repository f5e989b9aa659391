#pragma once
// An errand in the main window: the detail pane for the errand chosen in the
// sidebar, and the screen it shows with the window's title and subtitle, the
// toolbar's stop button and actions menu, the top-up sheet, and the stop
// action the "Stop Errand" menu command reads.
//
// The pane never touches the menu bar itself: it publishes its stop action
// (stopTask, none once the errand is finished) and the application shell
// hands it to the focused-window seam the command reads.
//
// Interface thread only.
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"
#include "oru/Interface/Errand/ErrandActions.h"
#include "oru/Interface/Errand/ErrandScreen.h"
#include "oru/Interface/Errand/StepCapsule.h"
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class TaskRunner;
class TaskRunners;

struct ErrandPaneServices
{
    // Share, Remember and Copy. When no share is set but `offerFile` is,
    // the screen shares the result as a file in the errand's own folder.
    ErrandActionServices actions;
    // Offers one file to the person's other programs (the desktop's share
    // picker). Empty, with no share set: the menu offers no Share.
    std::function<void(const QUrl &file)> offerFile;
    // Tells the person that something could not be done.
    std::function<void(const QString &sentence)> tell;
    // Refreshes the account balance after the top-up sheet closed. Empty:
    // nothing is refreshed (the balance keeps its last state).
    std::function<QCoro::Task<void>()> refreshUsage;
    // The Undo of a step capsule that wrote a note, for the capsules of the
    // errand's transcript. Empty: no Undo.
    StepCapsuleUndo capsuleUndo;
    // Where delivered files go when the person opens, saves or shares one.
    // Empty: those actions do nothing (the composition root installs
    // TaskDeliveryDesktop::live()).
    TaskDeliveryDesktop deliveryDesktop;
    // Sends the result card's report of a harmful answer. Empty: no Report.
    TaskResultCardServices::Report report;
};

class TaskScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the errand pane")
    Q_PROPERTY(TaskScreenBody *body READ body CONSTANT)
    Q_PROPERTY(TaskActionsMenu *actions READ actions CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY taskChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY taskChanged)
    Q_PROPERTY(bool stopShown READ stopShown NOTIFY taskChanged)
    Q_PROPERTY(QString stopLabel READ stopLabel CONSTANT)
    Q_PROPERTY(QString stopTooltip READ stopTooltip CONSTANT)
    Q_PROPERTY(QString stopAccessibilityLabel READ stopAccessibilityLabel CONSTANT)
    Q_PROPERTY(bool showTopUp READ showTopUp NOTIFY showTopUpChanged)
    // The top-up sheet's model; closing the sheet through it is topUpClosed().
    Q_PROPERTY(TopUpSheetModel *topUp READ topUp CONSTANT)

public:
    using StopAction = std::function<void()>;

    TaskScreen(std::shared_ptr<TaskRunner> runner, TaskRunners &runners, ErrandPaneServices services,
                  QObject *parent = nullptr);

    // The window subtitle's word for a status.
    static QString statusWord(TaskStatus status);

    TaskScreenBody *body() const { return m_body; }
    TaskActionsMenu *actions() const { return m_actions; }
    TaskRunner &runner() const { return *m_runner; }
    QString title() const;
    QString subtitle() const;
    bool stopShown() const;
    QString stopLabel() const { return QStringLiteral("Stop"); }
    QString stopTooltip() const { return QStringLiteral("Stop the errand (Ctrl+.)"); }
    QString stopAccessibilityLabel() const { return QStringLiteral("Stop errand"); }
    bool showTopUp() const { return m_showTopUp; }
    TopUpSheetModel *topUp() const { return m_topUp; }

    // The "Stop Errand" command's action while the errand is not finished;
    // empty once it is.
    StopAction stopTask() const;

    Q_INVOKABLE void stop();
    // Views inside the transcript that offer more credits call this.
    Q_INVOKABLE void addCredits();
    // The person closed the top-up sheet.
    Q_INVOKABLE void topUpClosed();

signals:
    void taskChanged();
    void showTopUpChanged();
    // Whether there is a stop action changed.
    void stopTaskChanged();

private:
    std::shared_ptr<TaskRunner> m_runner;
    ErrandPaneServices m_services;
    TaskScreenBody *m_body = nullptr;
    TaskActionsMenu *m_actions = nullptr;
    AddCreditsKey *m_addCredits = nullptr;
    TopUpSheetModel *m_topUp = nullptr;
    bool m_showTopUp = false;
    bool m_stoppable = false;
};

class TaskDetail : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window")
    // The message shown instead of a screen; empty while a screen shows.
    Q_PROPERTY(QString message READ message NOTIFY contentChanged)
    Q_PROPERTY(TaskScreen *screen READ screen NOTIFY contentChanged)
    Q_PROPERTY(QString windowTitle READ windowTitle NOTIFY windowTitleChanged)
    Q_PROPERTY(QString windowSubtitle READ windowSubtitle NOTIFY windowTitleChanged)

public:
    static constexpr const char *kChooseErrand = "Choose an errand.";
    static constexpr const char *kErrandGone = "This errand is no longer on this computer.";

    // `runners` outlives the pane; its store is observed.
    TaskDetail(TaskRunners &runners, std::optional<QUuid> id, ErrandPaneServices services,
                  QObject *parent = nullptr);

    std::optional<QUuid> id() const { return m_id; }
    QString message() const { return m_message; }
    TaskScreen *screen() const { return m_screen; }
    QString windowTitle() const;
    QString windowSubtitle() const;
    // The stop action of the errand shown; empty without one.
    TaskScreen::StopAction stopTask() const;

signals:
    void contentChanged();
    void windowTitleChanged();
    void stopTaskChanged();

private:
    void choose();
    void setMessage(const QString &message);

    QPointer<TaskRunners> m_runners;
    std::optional<QUuid> m_id;
    ErrandPaneServices m_services;
    QString m_message;
    TaskScreen *m_screen = nullptr;
};

// The errand guide's "Try one": the main window comes to the front (restored
// when minimized, opened when there is none), the example waits for the chat
// composer (cut to its first 4,000 characters) and every chat view is told,
// and the guide closes. The window steps are the application shell's.
struct ErrandTryOneSeams
{
    std::function<void()> frontMainWindow;
    std::function<void()> closeGuide;
};
void errandGuideTryOne(const QString &example, const ErrandTryOneSeams &seams);

