/*
 * Works out which actions the card offers from its services, its errand and what has happened so
 * far, and carries out the chosen one. The view's list and the check in trigger() both come from
 * actions(), so a key is accepted only while its entry is enabled. Remember returns through
 * rememberFinished(); Report opens a sheet whose send function leads to sendReport() and
 * postMarked(). Both may finish after the card is deleted, so they reach it through a QPointer.
 */
#include "oru/Interface/Errand/TaskResultCard.h"

#include "oru/Chat/ChatSessionFeedback.h"
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QVariantMap>

namespace {

QVariantMap action(const char *key, const QString &symbol, const QString &caption, const QString &accessibleName,
                   bool enabled)
{
    return {{QStringLiteral("key"), QString::fromLatin1(key)},
            {QStringLiteral("symbol"), symbol},
            {QStringLiteral("caption"), caption},
            {QStringLiteral("accessibleName"), accessibleName},
            {QStringLiteral("enabled"), enabled}};
}

// Sends one report and keeps the errand's id in the reports-in-flight set
// while it is out. The card may be gone by the time the answer comes, so
// nothing here touches it.
QCoro::Task<bool> postMarked(TaskResultCardServices::Report report, OruAPI::ReportRequest body, QUuid errandId)
{
    // The catch below swallows every exception, so end() is reached after a refused, failed or
    // accepted report alike, and the id does not stay in the set.
    ReportsInFlight::shared().begin(errandId);
    bool accepted = false;
    try {
        QCoro::Task<bool> sending = report(std::move(body));
        accepted = co_await std::move(sending);
    } catch (...) {
        qCWarning(ORU_LOG_APP("errands")) << "reporting an errand result failed:"
                                          << failureForLog(std::current_exception())
                                          << "; the sheet stays open to try again";
    }
    ReportsInFlight::shared().end(errandId);
    co_return accepted;
}

// A finished answer in the form of a task, for a sender that must return a task but has nothing to
// send.
QCoro::Task<bool> notSent()
{
    co_return false;
}

} // namespace

// ---------------------------------------------------------------- services

TaskResultCardServices::Report TaskResultCardServices::reportToService()
{
    return [](OruAPI::ReportRequest body) { return AnswerReport::post(std::move(body)); };
}

TaskResultCardServices TaskResultCardServices::from(const ErrandActionServices &actions, Report report,
                                                    TaskDeliveryServices deliveries)
{
    return TaskResultCardServices{actions.remember, actions.share, std::move(report), std::move(deliveries)};
}

// ---------------------------------------------------------------- the card

TaskResultCard::TaskResultCard(OruTask task, QString result, TaskResultCardServices services, QObject *parent)
    : QObject(parent), m_task(std::move(task)), m_result(std::move(result)), m_services(std::move(services))
{
    // Built from the members, because the parameters were already moved from in the initializer
    // list.
    m_deliveries = new TaskDeliveryList(m_task, m_services.deliveries, this);
}

TaskResultCard::~TaskResultCard() = default;

void TaskResultCard::setTask(OruTask task)
{
    // Signals without comparing, since a new copy may gain or lose the last step key, and with it
    // the Report action.
    m_task = std::move(task);
    m_deliveries->setTask(m_task);
    emit actionsChanged();
}

void TaskResultCard::setResult(const QString &result)
{
    if (result == m_result)
        return;
    m_result = result;
    emit resultChanged();
}

// Rebuilt on each call, so every change of a flag read here needs an actionsChanged. An action
// that is done stays in the list, disabled and with a new caption: after a save, Remember shows as
// "Remembered" with enabled false.
QVariantList TaskResultCard::actions() const
{
    QVariantList list;
    if (m_services.share)
        list.append(action(kShare, QStringLiteral("square.and.arrow.up"), QStringLiteral("Share"),
                           QStringLiteral("Share the result"), true));
    if (m_services.remember) {
        if (m_remembered)
            list.append(action(kRemember, QStringLiteral("checkmark"), QStringLiteral("Remembered"),
                               QStringLiteral("Saved to Memory"), false));
        else
            list.append(action(kRemember, QStringLiteral("brain"), QStringLiteral("Remember"),
                               QStringLiteral("Remember the result in Memory"), !m_remembering));
    }
    if (m_task.lastStepKey && m_services.report) {
        if (m_reported)
            list.append(action(kReport, QStringLiteral("flag.fill"), QStringLiteral("Reported"),
                               QStringLiteral("Reported"), false));
        else
            list.append(action(kReport, QStringLiteral("flag"), QStringLiteral("Report"),
                               QStringLiteral("Report this answer"), true));
    }
    return list;
}

QStringList TaskResultCard::actionKeys() const
{
    QStringList keys;
    for (const QVariant &entry : actions())
        keys.append(entry.toMap().value(QStringLiteral("key")).toString());
    return keys;
}

// A saved title wins over a failure, in step with statusIsFailure(); with neither the line is
// empty.
QString TaskResultCard::statusLine() const
{
    if (m_remembered)
        return QStringLiteral("Oru saved this to Memory as \"") + *m_remembered + QStringLiteral("\".");
    return m_failure.value_or(QString());
}

QUrl TaskResultCard::reportSheetComponent() const
{
    return answerComponentUrl(QStringLiteral("ReportSheet"));
}

bool TaskResultCard::trigger(const QString &key)
{
    // Starting from false refuses an unknown key and a disabled entry alike. A second "remember"
    // during a save finds its entry disabled and returns false, which keeps the saves to one at a
    // time.
    bool enabled = false;
    for (const QVariant &entry : actions()) {
        const QVariantMap map = entry.toMap();
        if (map.value(QStringLiteral("key")).toString() == key)
            enabled = map.value(QStringLiteral("enabled")).toBool();
    }
    if (!enabled) {
        qCInfo(ORU_LOG_APP("errands")) << "the result card does not offer" << key << "now; nothing happens";
        return false;
    }
    if (key == QLatin1String(kShare))
        m_services.share(m_result, ErrandActionServices::shareName(m_task));
    else if (key == QLatin1String(kRemember))
        remember();
    else if (key == QLatin1String(kReport))
        openReport();
    return true;
}

// ---------------------------------------------------------------- remember

void TaskResultCard::remember()
{
    // Set before the save starts: were the outcome told before the call below returned, setting it
    // afterwards would leave Remember disabled for good.
    m_remembering = true;
    emit actionsChanged();
    auto done = [self = QPointer<TaskResultCard>(this)](const RememberedErrandResult &outcome) {
        if (self)
            self->rememberFinished(outcome);
    };
    rememberThenTell(m_services.remember, m_task, m_result, done);
}

// The title alone decides between success and failure. After a failure Remember is enabled again,
// and the old failure stays on show during the next try until this runs again.
void TaskResultCard::rememberFinished(const RememberedErrandResult &outcome)
{
    m_remembering = false;
    if (outcome.title) {
        m_remembered = outcome.title;
        m_failure.reset();
    } else {
        m_failure = outcome.failure;
    }
    emit actionsChanged();
    emit statusChanged();
}

// ---------------------------------------------------------------- report

void TaskResultCard::openReport()
{
    // Report stays enabled while its sheet is open, so a second trigger ends here and keeps the
    // sheet with what was typed in it.
    if (m_reportSheet)
        return;
    // A plain function that hands back a task, not a coroutine itself, so its capture is not
    // needed once the call has returned.
    auto send = [self = QPointer<TaskResultCard>(this)](ReportReason reason, QString note) -> QCoro::Task<bool> {
        if (!self)
            return notSent();
        return self->sendReport(reason, std::move(note));
    };
    m_reportSheet = new ReportSheetModel(m_task.id, send, this);
    connect(m_reportSheet, &ReportSheetModel::dismissRequested, this, &TaskResultCard::closeReport);
    emit reportingChanged();
}

void TaskResultCard::closeReport()
{
    if (!m_reportSheet)
        return;
    // The sheet's own dismissRequested leads here, so deleting it at once would destroy the sender
    // in the middle of its signal. The pointer is cleared before the signal so that observers read
    // the sheet as closed.
    m_reportSheet->deleteLater();
    m_reportSheet = nullptr;
    emit reportingChanged();
}

void TaskResultCard::setReported()
{
    if (m_reported)
        return;
    m_reported = true;
    emit actionsChanged();
}

QCoro::Task<bool> TaskResultCard::sendReport(ReportReason reason, QString note)
{
    // Checked again here because setTask() may have taken the key away since the sheet opened, and
    // the key is dereferenced below.
    if (!m_task.lastStepKey || !m_services.report)
        co_return false;
    // The body, the service and the id are handed over before the wait; after it, members may be
    // touched only through `self`. The answer is returned even when the card is gone.
    QPointer<TaskResultCard> self(this);
    const OruAPI::ReportRequest body = reportBody(*m_task.lastStepKey, m_result, reason, note);
    QCoro::Task<bool> posting = postMarked(m_services.report, body, m_task.id);
    const bool accepted = co_await std::move(posting);
    if (accepted && self)
        self->setReported();
    co_return accepted;
}

OruAPI::ReportRequest TaskResultCard::reportBody(const QString &key, const QString &result, ReportReason reason,
                                                 const QString &note)
{
    OruAPI::ReportRequest body;
    body.key = key;
    body.reason = toRaw(reason);
    body.note = AnswerReport::note(note);
    // The test is on the prepared text, not on `result`: a result that is not empty can still
    // leave nothing, and then content stays unset.
    const QString text = AnswerReport::text(result);
    if (!text.isEmpty())
        body.content = OruAPI::ReportRequest::Content{text, std::nullopt};
    return body;
}
