/*
 * Builds the permission rows of the errand pane once and routes the person's picks to the levels
 * model. The constructor takes over the model and makes one view per row. A single pick goes
 * through the row's view to the model, while "set all" and reset go to the model directly; either
 * way the model's levelsChanged makes the views look at their levels again. Setting all is a
 * two-step exchange held in one flag: ask raises it, confirm or cancel lowers it.
 */
#include "oru/Interface/Settings/ApprovalLevelsSections.h"

#include "oru/Interface/Settings/TaskPermissionRowView.h"

#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/ErrandsLog.h"

TaskPermissionsSections::TaskPermissionsSections(TaskPermissionsModel *model, bool titled, bool screenControlCanWork,
                                                 QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_titled(titled)
    , m_screenControlCanWork(screenControlCanWork)
{
    Q_ASSERT(m_model);
    // The row callbacks keep a bare pointer to the model, so it must live as long as the views.
    // Giving both the same parent ties their lifetimes together.
    m_model->setParent(this);
    makeRows();
}

// Fills two lists with the same views: m_rows is flat, for finding a row by id, and m_groups is
// nested by source, for QML. It appends without clearing and groups is a CONSTANT property, so it
// must run once only, from the constructor.
void TaskPermissionsSections::makeRows()
{
    for (const TaskPermissionsModel::Group &group : m_model->groups()) {
        QVariantList rows;
        // The callbacks below copy the row instead of keeping this reference, since they are
        // called long after the loop has ended.
        for (const TaskPermissionRow &row : group.rows) {
            // Each row reads and stores its level through the model; the
            // model already ignores a level the row does not allow.
            auto *view = new TaskPermissionRowView(
                row,
                {[model = m_model, row] { return model->levelOf(row); },
                 [model = m_model, row](TaskPermissionLevel level) { model->choose(row, level); }},
                this);
            // Any change (a pick, "set all", a reset) may move any row's segment.
            connect(m_model, &TaskPermissionsModel::levelsChanged, view, &TaskPermissionRowView::levelMayHaveChanged);
            m_rows.append(view);
            rows.append(QVariant::fromValue<QObject *>(view));
        }
        m_groups.append(QVariantMap{{QStringLiteral("source"), group.source}, {QStringLiteral("rows"), rows}});
    }
}

QSet<QString> TaskPermissionsSections::shownToolNames(bool screenControlCanWork)
{
    TaskToolCapabilities capabilities;
    capabilities.isMac = true;
    // The one capability that varies with the caller; with false, the rows are built from the
    // names available without screen control.
    capabilities.screenControl = screenControlCanWork;
    return TaskContract::availableToolNames(capabilities);
}

TaskPermissionsSections *TaskPermissionsSections::forThisDesktop(bool screenControlCanWork, UserDefaults *store,
                                                                 QObject *parent)
{
    const QList<TaskPermissionRow> rows = TaskPermissions::rowsForTools(shownToolNames(screenControlCanWork));
    return new TaskPermissionsSections(new TaskPermissionsModel(rows, store), true, screenControlCanWork, parent);
}

QString TaskPermissionsSections::alertMessageFor(bool screenControlCanWork)
{
    return QStringLiteral("Oru will add and change calendar events, write Memory notes, read and set the clipboard, "
                          "read your location, contacts and photos, scan for Bluetooth devices and add and remove "
                          "schedules without a card. ")
           + (screenControlCanWork ? QStringLiteral("The sandbox and the screen keep their cards.")
                                   : QStringLiteral("The sandbox keeps its card."));
}

QString TaskPermissionsSections::header() const
{
    return QStringLiteral("What Oru may do");
}

QString TaskPermissionsSections::explanation() const
{
    return QStringLiteral("Always runs the step. Ask each time shows a card first. Never refuses the step and tells Oru why.");
}

QString TaskPermissionsSections::setAllTitle() const
{
    return QStringLiteral("Set all to Always");
}

QString TaskPermissionsSections::resetTitle() const
{
    return QStringLiteral("Reset to defaults");
}

QString TaskPermissionsSections::alertTitle() const
{
    return QStringLiteral("Let Oru act without asking?");
}

QString TaskPermissionsSections::cancelTitle() const
{
    return QStringLiteral("Cancel");
}

void TaskPermissionsSections::choose(const QString &rowId, const QString &level)
{
    const auto row = std::find_if(m_rows.begin(), m_rows.end(), [&](const TaskPermissionRowView *r) { return r->id() == rowId; });
    // Only the row id is checked here. The level text goes on to the row's view unparsed.
    if (row == m_rows.end()) {
        qCWarning(ErrandsLog::log()) << "a level pick for a row the pane does not show was ignored:" << rowId << level;
        return;
    }
    (*row)->choose(level);
}

void TaskPermissionsSections::askToSetAll()
{
    setConfirming(true);
}

void TaskPermissionsSections::confirmSetAll()
{
    // Confirming works only while the question is open. A second confirm finds the flag already
    // lowered and leaves the levels alone.
    if (!m_confirmingSetAll)
        return;
    // The levels are set before the flag drops, so whoever reacts to confirmingSetAllChanged comes
    // after the change.
    m_model->setAllToAlways();
    setConfirming(false);
}

void TaskPermissionsSections::cancelSetAll()
{
    setConfirming(false);
}

void TaskPermissionsSections::resetAll()
{
    m_model->resetAll();
}

void TaskPermissionsSections::setConfirming(bool confirming)
{
    // Asking twice or cancelling with no question open emits no signal.
    if (m_confirmingSetAll == confirming)
        return;
    m_confirmingSetAll = confirming;
    emit confirmingSetAllChanged();
}
