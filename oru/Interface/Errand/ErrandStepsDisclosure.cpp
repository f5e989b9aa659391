/*
 * Keeps an errand's folded step list in line with its runner and with the stored list of open fold
 * keys. Both runner signals lead to follow, which feeds the capsules and then compares the record
 * with what it saw last to choose the signals to emit. The open state takes its own path: appeared
 * reads it from the defaults, toggle flips it and writes it back, and both go through
 * setOpenState.
 */
#include "oru/Interface/Errand/ErrandStepsDisclosure.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Platform/UserDefaults.h"

namespace {

QString openKey()
{
    return QString::fromLatin1(ErrandStepsDisclosure::kOpenKey);
}

// The stored list as texts; anything that is not a list of texts reads as
// empty, and an entry that is not a text is left out.
QStringList storedOpenList(const UserDefaults &defaults)
{
    QStringList keys;
    const auto stored = defaults.arrayValue(openKey());
    if (!stored)
        return keys;
    for (const DefaultsValue &value : *stored) {
        if (auto text = value.toString())
            keys.append(*text);
    }
    return keys;
}

} // namespace

ErrandStepsDisclosure::ErrandStepsDisclosure(TaskRunner *runner, QString foldKey, Services services,
                                             QObject *parent)
    : QObject(parent)
    , m_runner(runner)
    , m_foldKey(std::move(foldKey))
    , m_services(std::move(services))
{
    m_capsules = new TaskStepCapsules(m_services.undo, m_services.sheet, this);
    // The stop callback holds a weak pointer because the capsule can outlive the runner, which is
    // not owned here; pressing stop then does nothing.
    QPointer<TaskRunner> weak = runner;
    m_running = new TaskRunningCapsule(
        QString::fromUtf8(kRunningTitle),
        [weak] {
            if (weak)
                weak->stop();
        },
        m_services.now, this);
    if (runner) {
        connect(runner, &TaskRunner::taskChanged, this, &ErrandStepsDisclosure::follow);
        connect(runner, &TaskRunner::runningCallChanged, this, &ErrandStepsDisclosure::follow);
    }
    // Takes the state the runner already has, since its signals tell only of later changes. Both
    // capsules must exist by now, because follow uses them without a null check.
    follow();
}

QList<TaskStep> ErrandStepsDisclosure::toolSteps(const OruTask &task)
{
    QList<TaskStep> steps;
    for (const TaskStep &step : task.steps) {
        if (step.kind == TaskStep::Kind::tool)
            steps.append(step);
    }
    return steps;
}

int ErrandStepsDisclosure::stepCount(const OruTask &task, bool callRunning)
{
    int count = callRunning ? 1 : 0;
    for (const TaskStep &step : task.steps)
        count += step.kind == TaskStep::Kind::tool ? 1 : 0;
    return count;
}

QString ErrandStepsDisclosure::countText(int count)
{
    return count == 1 ? QStringLiteral("1 step") : QString::number(count) + QStringLiteral(" steps");
}

QString ErrandStepsDisclosure::accessibilityLabel(int count, bool open)
{
    if (open)
        return QStringLiteral("Hide steps");
    return QStringLiteral("Show ") + countText(count);
}

bool ErrandStepsDisclosure::isOpen(const QString &foldKey, const UserDefaults &defaults)
{
    return storedOpenList(defaults).contains(foldKey);
}

void ErrandStepsDisclosure::setOpen(const QString &foldKey, bool open, UserDefaults &defaults)
{
    QStringList keys = storedOpenList(defaults);
    // Taking the key out before appending it keeps it in the list once and moves a disclosure
    // opened again to the newest end.
    keys.removeAll(foldKey);
    if (open)
        keys.append(foldKey);
    // Drops keys from the front, the least recently opened ones: with 201 keys, mid(1) keeps the
    // last 200.
    if (keys.size() > kOpenLimit)
        keys = keys.mid(keys.size() - kOpenLimit);
    DefaultsArray stored;
    stored.reserve(keys.size());
    for (const QString &key : keys)
        stored.append(DefaultsValue(key));
    defaults.set(openKey(), stored);
}

int ErrandStepsDisclosure::count() const
{
    if (!m_runner)
        return 0;
    return stepCount(m_runner->task(), m_runner->runningCall().has_value());
}

QString ErrandStepsDisclosure::chevron() const
{
    return m_open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
}

bool ErrandStepsDisclosure::showsRunning() const
{
    return m_runner && m_runner->runningCall().has_value();
}

void ErrandStepsDisclosure::appeared()
{
    // Changes the shown state without writing, so coming on screen does not alter the order of the
    // stored list.
    setOpenState(isOpen(m_foldKey, defaults()));
}

void ErrandStepsDisclosure::toggle()
{
    const bool open = !m_open;
    setOpenState(open);
    setOpen(m_foldKey, open, defaults());
}

UserDefaults &ErrandStepsDisclosure::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::standard();
}

void ErrandStepsDisclosure::follow()
{
    // Without a runner the capsules keep what they last held, while count and showsRunning read as
    // nothing.
    if (!m_runner)
        return;
    const OruTask &task = m_runner->task();
    QList<TaskStep> steps = toolSteps(task);
    // The capsules read the record too (for the detail sheet), so they take
    // it whenever it changed; they tell their view only of what differs.
    m_capsules->update(task, steps);
    m_running->setCall(m_runner->runningCall());
    const int now = count();
    const bool running = showsRunning();
    // The steps are compared by value, so an edit inside a recorded step is noticed even when the
    // count stays. Both comparisons must come before the seen values are overwritten below.
    const bool moved = steps != m_seenSteps || running != m_seenRunning || now != m_seenCount;
    const bool countMoved = now != m_seenCount;
    m_seenSteps = std::move(steps);
    m_seenRunning = running;
    m_seenCount = now;
    if (moved)
        emit stepsChanged();
    // The label depends on the count, not on the steps. When a running call becomes a recorded
    // step between two passes, 2 steps plus 1 call turn into 3 steps: stepsChanged goes out,
    // labelChanged does not.
    if (countMoved)
        emit labelChanged();
}

void ErrandStepsDisclosure::setOpenState(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    emit openChanged();
    // The label reads "Hide steps" or "Show N steps" by the open state, so it changes along with
    // it.
    emit labelChanged();
}
