#pragma once
// The card of an errand's result in its transcript: the result drawn as an
// answer, the errand's delivered files (TaskDeliveryList), and three actions: Share the result
// as plain text, Remember it as a new note in Memory, and Report it as a
// harmful answer.
//
// What a caller may rely on:
// * The card holds only presentation state (what was remembered, the last
//   failure, whether the report sheet is open, whether a report went
//   through); after the card is made again elsewhere the actions are offered
//   again.
// * Remember never blocks the interface thread: the note is written through
//   `TaskResultCardServices::remember` (the live one waits for the notes
//   store's launch recovery and writes with the wash generation, on a
//   worker). The card shows the outcome when the write comes back; a card
//   deleted meanwhile is simply not told. One save runs at a time.
// * Report sends the report body (key = the errand's last step key, never a
//   message id) through `TaskResultCardServices::report`; only an accepted
//   report (status 200) marks the card reported. The errand's id stands in
//   the shared reports-in-flight set while the report is out.
// * A service left empty takes its action away; nothing offered fails for
//   want of a service.
// Interface thread only.
#include "oru/Client/OruRecords.h"
#include "oru/Client/OruTask.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Errand/ErrandActions.h"
#include "oru/Interface/Errand/TaskDeliveryList.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

struct TaskResultCardServices
{
    // Posts one report body; true only when the service accepted it.
    using Report = std::function<QCoro::Task<bool>(OruAPI::ReportRequest body)>;
    // The live Report: POST "/v1/report" through the service client.
    static Report reportToService();

    // Saves the result as a new note, off the interface thread
    // (ErrandActionServices::rememberInNotes).
    ErrandActionServices::Remember remember;
    // Offers the result as plain text to the person's other programs
    // (ErrandActionServices::shareAsFile: copy, save as, show in the file
    // manager), under a file name made from the errand's title.
    ErrandActionServices::Share share;
    Report report;
    // Where the errand's delivered files are found and what their actions
    // reach; no store: the list shows every file as no longer on this device.
    TaskDeliveryServices deliveries;

    // The card's services out of the errand menu's: the same Remember and
    // Share, plus `report` and `deliveries`.
    static TaskResultCardServices from(const ErrandActionServices &actions, Report report,
                                       TaskDeliveryServices deliveries);
};

class TaskResultCard : public QObject
{
    Q_OBJECT
    // The view of it is the QML file of that name; this is its model.
    QML_NAMED_ELEMENT(TaskResultCardModel)
    QML_UNCREATABLE("The errand transcript makes the card for an errand's result")
    Q_PROPERTY(QString result READ result NOTIFY resultChanged)
    // [{key, symbol, caption, accessibleName, enabled}] left to right.
    Q_PROPERTY(QVariantList actions READ actions NOTIFY actionsChanged)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY statusChanged)
    Q_PROPERTY(QString statusLine READ statusLine NOTIFY statusChanged)
    Q_PROPERTY(bool statusIsFailure READ statusIsFailure NOTIFY statusChanged)
    Q_PROPERTY(bool reporting READ reporting NOTIFY reportingChanged)
    Q_PROPERTY(ReportSheetModel *reportSheet READ reportSheet NOTIFY reportingChanged)
    Q_PROPERTY(QUrl reportSheetComponent READ reportSheetComponent CONSTANT)
    // The errand's delivered files, folded at first; it draws nothing when
    // the errand delivered none.
    Q_PROPERTY(TaskDeliveryList *deliveries READ deliveries CONSTANT)

public:
    static constexpr const char *kShare = "share";
    static constexpr const char *kRemember = "remember";
    static constexpr const char *kReport = "report";

    TaskResultCard(OruTask task, QString result, TaskResultCardServices services, QObject *parent = nullptr);
    ~TaskResultCard() override;

    const OruTask &task() const { return m_task; }
    // A newer copy of the errand (title, last step key, deliveries); the
    // card's state stays.
    void setTask(OruTask task);
    QString result() const { return m_result; }
    void setResult(const QString &result);

    QVariantList actions() const;
    QStringList actionKeys() const;
    const std::optional<QString> &remembered() const { return m_remembered; }
    const std::optional<QString> &failure() const { return m_failure; }
    bool remembering() const { return m_remembering; }
    bool reporting() const { return m_reportSheet != nullptr; }
    bool reported() const { return m_reported; }
    bool statusShown() const { return m_remembered || m_failure; }
    QString statusLine() const;
    bool statusIsFailure() const { return !m_remembered && m_failure; }
    ReportSheetModel *reportSheet() const { return m_reportSheet; }
    QUrl reportSheetComponent() const;
    TaskDeliveryList *deliveries() const { return m_deliveries; }

    // Carries out the action with this key; false (nothing happens) when the
    // card does not offer it now or it is disabled.
    Q_INVOKABLE bool trigger(const QString &key);
    // The report sheet closed (sent, cancelled or dismissed).
    Q_INVOKABLE void closeReport();

    // The report's send step: true when the service accepted the report.
    // False at once, with nothing sent, when the errand has no last step key.
    QCoro::Task<bool> sendReport(ReportReason reason, QString note);

    // The body a report of `result` carries: `key` as given, the reason's raw
    // value, the note trimmed and cut to 500 units (left out when empty),
    // and {"text"} of the result cut to 8,000 units without its memory blocks
    // (left out when nothing is left). Never a message id, never a picture.
    static OruAPI::ReportRequest reportBody(const QString &key, const QString &result, ReportReason reason,
                                            const QString &note);

signals:
    void resultChanged();
    void actionsChanged();
    void statusChanged();
    void reportingChanged();

private:
    void remember();
    void rememberFinished(const RememberedErrandResult &outcome);
    void openReport();
    void setReported();

    OruTask m_task;
    QString m_result;
    TaskResultCardServices m_services;
    std::optional<QString> m_remembered;
    std::optional<QString> m_failure;
    bool m_remembering = false;
    bool m_reported = false;
    ReportSheetModel *m_reportSheet = nullptr;
    TaskDeliveryList *m_deliveries = nullptr;
};
