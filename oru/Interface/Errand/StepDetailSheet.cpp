/*
 * Shows an errand's steps one page at a time, with a last page for the call running now. m_index
 * picks the page and currentStep() gives its step, or null on the running call's page; the getters
 * derive their texts from that on each read. The result text and the delivery row are kept
 * instead, so update() and setIndex() refresh both before they emit pageChanged. A result kept in
 * a file is fetched through the services without waiting, cached by step id, and put on the page
 * when it arrives.
 */
#include "oru/Interface/Errand/StepDetailSheet.h"

#include "oru/Client/HistorySections.h"
#include "oru/Errands/Runtime/TaskStepFullText.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

namespace {
constexpr int kCopiedMarkMs = 2000;
} // namespace

QString TaskStepDetailSheet::toRaw(Tab tab)
{
    return tab == Tab::call ? QStringLiteral("Call") : QStringLiteral("Result");
}

// A negative index opens the first page. Signals sent by the refreshes here reach nobody, as no
// one can have connected yet.
TaskStepDetailSheet::TaskStepDetailSheet(OruTask task, QList<TaskStep> steps,
                                         std::optional<TaskRunningCall> runningCall, int index, Services services,
                                         QObject *parent)
    : QObject(parent), m_task(std::move(task)), m_steps(std::move(steps)), m_runningCall(std::move(runningCall)),
      m_index(std::max(index, 0)), m_services(std::move(services))
{
    refreshResult();
    refreshDeliveryRow();
}

TaskStepDetailSheet::OffloadReader TaskStepDetailSheet::diskReader(const QString &storeRoot, const QUuid &errandId)
{
    return [storeRoot, errandId](const QString &path, std::function<void(std::optional<QString>)> done) {
        // The receiver lives on the interface thread; the answer hops back there.
        QObject *home = QCoreApplication::instance();
        // Everything is captured by value, since the read runs on a pool thread after this call
        // has returned.
        QThreadPool::globalInstance()->start([storeRoot, errandId, path, done = std::move(done), home] {
            std::optional<QString> text = readOffloadedResult(path, storeRoot, errandId);
            // Queued, so `done` runs from the event loop of the application object's thread and
            // may touch the sheet without locking.
            QMetaObject::invokeMethod(home, [done, text = std::move(text)] { done(text); }, Qt::QueuedConnection);
        });
    };
}

void TaskStepDetailSheet::update(OruTask task, QList<TaskStep> steps, std::optional<TaskRunningCall> runningCall)
{
    if (task == m_task && steps == m_steps && runningCall == m_runningCall)
        return;
    // The page index stays as it is. With three steps and a running call, index 3 is the running
    // call; once that call is recorded as the fourth step, the same index shows its step, and the
    // reader stays on the page.
    m_task = std::move(task);
    m_steps = std::move(steps);
    m_runningCall = std::move(runningCall);
    refreshResult();
    refreshDeliveryRow();
    emit pageChanged();
}

int TaskStepDetailSheet::pageCount() const
{
    return static_cast<int>(m_steps.size()) + (m_runningCall ? 1 : 0);
}

const TaskStep *TaskStepDetailSheet::currentStep() const
{
    // Points into m_steps, so the pointer must not be kept across an update(), which replaces the
    // list.
    return m_index < m_steps.size() ? &m_steps[m_index] : nullptr;
}

void TaskStepDetailSheet::setTab(const QString &raw)
{
    // Any text other than "Result" selects the call tab.
    const Tab tab = raw == QLatin1String("Result") ? Tab::result : Tab::call;
    if (tab == m_tab)
        return;
    m_tab = tab;
    emit tabChanged();
}

QString TaskStepDetailSheet::counterText() const
{
    // Pages count from 1 for the reader: index 0 with three steps and a running call reads "1 /
    // 4".
    return QStringLiteral("%1 / %2").arg(m_index + 1).arg(pageCount());
}

QString TaskStepDetailSheet::counterAccessibility() const
{
    return QStringLiteral("Step %1 of %2").arg(m_index + 1).arg(pageCount());
}

bool TaskStepDetailSheet::showsLiveBadge() const
{
    return isLive() && m_runningCall.has_value();
}

QString TaskStepDetailSheet::outcomeMark() const
{
    return ErrandStepTexts::markOf(currentStep());
}

QString TaskStepDetailSheet::outcomeAccessibility() const
{
    const TaskStep *step = currentStep();
    if (!step)
        return QStringLiteral("Running");
    return QStringLiteral("Outcome: ") + ErrandStepTexts::outcomeWord(ErrandStepTexts::effectiveOutcome(*step));
}

QString TaskStepDetailSheet::toolPhrase() const
{
    const TaskStep *step = currentStep();
    if (step && step->toolName)
        return ErrandStepTexts::toolPhrase(step->toolName);
    if (m_runningCall)
        return ErrandStepTexts::toolPhrase(m_runningCall->toolName);
    return ErrandStepTexts::toolPhrase(std::nullopt);
}

QString TaskStepDetailSheet::toolTitle() const
{
    const TaskStep *step = currentStep();
    if (step && step->toolTitle)
        return *step->toolTitle;
    return m_runningCall ? m_runningCall->title : QString();
}

QString TaskStepDetailSheet::durationText() const
{
    const TaskStep *step = currentStep();
    // The leading :: reaches the free function; without it the name would mean this member, which
    // takes no argument.
    return step && step->durationMs ? ::durationText(*step->durationMs) : QString();
}

QString TaskStepDetailSheet::startTimeText() const
{
    const TaskStep *step = currentStep();
    QDateTime started;
    if (step && step->startedAt)
        started = *step->startedAt;
    else if (m_runningCall && m_runningCall->startedAt.isValid())
        started = m_runningCall->startedAt;
    // A default QDateTime is invalid, so a page without a known start shows nothing instead of a
    // made-up time.
    if (!started.isValid())
        return QString();
    return QLocale().toString(started.toLocalTime().time(), QStringLiteral("HH:mm:ss"));
}

QString TaskStepDetailSheet::liveOutput() const
{
    return isLive() && m_runningCall ? m_runningCall->output : QString();
}

QVariantList TaskStepDetailSheet::facts() const
{
    const TaskStep *step = currentStep();
    if (!step)
        return {};
    auto row = [](const QString &label, const QString &value) {
        return QVariantMap{{QStringLiteral("label"), label}, {QStringLiteral("value"), value}};
    };
    // Outcome and cost are given for every step, tool and duration only when recorded, so a step
    // has two to four rows. The running call's page has none.
    QVariantList rows{row(QStringLiteral("Outcome"),
                          ErrandStepTexts::outcomeWord(ErrandStepTexts::effectiveOutcome(*step)))};
    if (step->toolName)
        rows << row(QStringLiteral("Tool"), *step->toolName);
    if (step->durationMs)
        rows << row(QStringLiteral("Took"), ::durationText(*step->durationMs));
    rows << row(QStringLiteral("Cost"), ErrandStepTexts::factCostText(step->costMicro));
    return rows;
}

QString TaskStepDetailSheet::sentSummary() const
{
    const TaskStep *step = currentStep();
    return step ? step->sentSummary.value_or(QString()) : QString();
}

QString TaskStepDetailSheet::arguments() const
{
    const TaskStep *step = currentStep();
    return step ? step->arguments.value_or(QString()) : QString();
}

QString TaskStepDetailSheet::deliveryName() const
{
    const TaskStep *step = currentStep();
    if (!step)
        return QString();
    const std::optional<TaskDelivery> delivery = ErrandStepTexts::deliveryOfStep(m_task, *step);
    return delivery ? delivery->name : QString();
}

void TaskStepDetailSheet::refreshDeliveryRow()
{
    const TaskStep *step = currentStep();
    const std::optional<TaskDelivery> delivery =
        step ? ErrandStepTexts::deliveryOfStep(m_task, *step) : std::optional<TaskDelivery>();
    // The same file keeps its row, so its note and preview stay while the
    // errand changes around it.
    if (m_deliveryRow && delivery && m_deliveryRow->delivery() == *delivery && m_deliveryRow->taskId() == m_task.id)
        return;
    // Deleted later because the view, or a handler of the row itself, may still be using it until
    // control is back in the event loop.
    if (m_deliveryRow)
        m_deliveryRow->deleteLater();
    // The sheet is the parent, so the last row goes with it. No signal is sent here; update() and
    // setIndex() emit pageChanged afterwards.
    m_deliveryRow = delivery ? new TaskDeliveryRow(m_task.id, *delivery, m_services.deliveries, this) : nullptr;
}

void TaskStepDetailSheet::setIndex(int index)
{
    if (index == m_index)
        return;
    m_index = index;
    // Refreshed before pageChanged, so whoever reads the page on that signal finds the new step's
    // result and delivery.
    refreshResult();
    refreshDeliveryRow();
    emit pageChanged();
}

void TaskStepDetailSheet::previous()
{
    if (previousEnabled())
        setIndex(m_index - 1);
}

void TaskStepDetailSheet::next()
{
    if (nextEnabled())
        setIndex(m_index + 1);
}

// Returns the step's kept text if it has arrived, else starts the read and returns none. The
// caller must have checked that the step has an offload path, which is dereferenced here.
std::optional<QString> TaskStepDetailSheet::cachedOffload(const TaskStep &step)
{
    // An entry counts even when it holds no text, so a read that found nothing is not tried again.
    const auto known = m_offloads.constFind(step.id);
    if (known != m_offloads.cend())
        return *known;
    // refreshResult() comes here on every update and page change; the pending mark keeps it from
    // starting a second read of the same file.
    if (!m_services.readOffloaded || m_reading.contains(step.id))
        return std::nullopt;
    // The kept file does not change once written: one read serves the
    // sheet's whole life. The page shows the fallback until it arrives.
    m_reading.insert(step.id);
    ++m_offloadReads;
    QPointer<TaskStepDetailSheet> self(this);
    const QUuid id = step.id;
    m_services.readOffloaded(*step.offloadPath, [self, id](std::optional<QString> text) {
        if (!self)
            return;
        self->m_reading.remove(id);
        self->m_offloads.insert(id, std::move(text));
        // Refreshes whichever page shows by now. If the reader has moved to another step, the text
        // just waits in the cache for the way back.
        self->refreshResult();
    });
    return std::nullopt;
}

void TaskStepDetailSheet::refreshResult()
{
    // Stays empty on the running call's page, which has no recorded result yet.
    Result result;
    if (const TaskStep *step = currentStep()) {
        std::optional<QString> kept;
        if (step->offloadPath && step->resultIndex)
            kept = cachedOffload(*step);
        // Hands over the text looked up above whatever path it is asked for, so the reader itself
        // touches no file. It refers to the local `kept` and is good only within this block.
        const TaskOffloadedReader reader = [&kept](const QString &) { return kept; };
        const TaskStepFullText full = stepResultFullText(*step, &m_task, reader);
        result = {full.text, full.partial};
    }
    // Both parts are compared: the same text may turn from partial to complete, and the view must
    // hear of that.
    if (result.text == m_result.text && result.partial == m_result.partial)
        return;
    m_result = std::move(result);
    emit resultChanged();
}

void TaskStepDetailSheet::copyText(const Copier &copy, const QString &text)
{
    // A given copier replaces the system clipboard entirely.
    if (copy) {
        copy(text);
        return;
    }
    if (QClipboard *clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

void TaskStepDetailSheet::copyDetails()
{
    const TaskStep *step = currentStep();
    if (!step)
        return;
    copyText(m_services.copy, ErrandStepTexts::detailsText(*step));
    // A press while the mark still shows copies again but sends no second signal.
    if (!m_copied) {
        m_copied = true;
        emit copiedChanged();
    }
    // Each press has its own clock; the first to end clears the mark.
    QPointer<TaskStepDetailSheet> self(this);
    // With presses at 0 and 1500 ms the mark goes at 2000 ms; the second clock ends at 3500 ms,
    // finds it cleared and does nothing. The guarded pointer is for a clock from the services,
    // which may outlast the sheet.
    auto clear = [self] {
        if (self && self->m_copied) {
            self->m_copied = false;
            emit self->copiedChanged();
        }
    };
    if (m_services.afterCopiedMark)
        m_services.afterCopiedMark(clear);
    else
        QTimer::singleShot(kCopiedMarkMs, Qt::PreciseTimer, this, clear);
}

void TaskStepDetailSheet::copyResult()
{
    // An empty result leaves the clipboard's content alone.
    if (!m_result.text.isEmpty())
        copyText(m_services.copy, m_result.text);
}

void TaskStepDetailSheet::dismiss()
{
    // The sheet does not close itself: its owner listens and takes it down, as TaskStepCapsules
    // does through closeDetails().
    emit dismissed();
}
