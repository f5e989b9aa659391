/*
 * Turns the task permission model into texts and nested lists for a settings pane, and passes the
 * user's picks back to it. groups() reads the model afresh on each call, and a level change in the
 * model is forwarded as groupsChanged so that bindings read it again. Raising every level takes
 * two steps sharing one flag: askToSetAll raises it, then confirmSetAll acts or cancelSetAll drops
 * it. A single pick and the reset go straight to the model.
 */
#include "OruMac/Interface/Settings/ApprovalLevelsSections.h"

#include "OruMac/Errands/Contract/TaskCatalogue.h"
#include "OruMac/Errands/ErrandsLog.h"

TaskPermissionsSections::TaskPermissionsSections(TaskPermissionsModel *model, bool titled, bool screenControlCanWork,
                                                 QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_titled(titled)
    , m_screenControlCanWork(screenControlCanWork)
{
    Q_ASSERT(m_model);
    // Takes ownership: the model is deleted together with this object, so a caller must not hand
    // over one that something else deletes.
    m_model->setParent(this);
    connect(m_model, &TaskPermissionsModel::levelsChanged, this, &TaskPermissionsSections::groupsChanged);
}

// Gives the tools available on a Mac; only screen control varies, so it alone decides which rows
// can come and go between two calls.
QSet<QString> TaskPermissionsSections::shownToolNames(bool screenControlCanWork)
{
    TaskToolCapabilities capabilities;
    capabilities.isMac = true;
    capabilities.screenControl = screenControlCanWork;
    return TaskContract::availableToolNames(capabilities);
}

// The model is made without a parent, as the constructor adopts it; the caller owns the returned
// object through parent or by deleting it.
TaskPermissionsSections *TaskPermissionsSections::forThisDesktop(bool screenControlCanWork, UserDefaults *store,
                                                                 QObject *parent)
{
    const QList<TaskPermissionRow> rows = TaskPermissions::rowsForTools(shownToolNames(screenControlCanWork));
    return new TaskPermissionsSections(new TaskPermissionsModel(rows, store), true, screenControlCanWork, parent);
}

QString TaskPermissionsSections::levelTitle(TaskPermissionLevel level)
{
    switch (level) {
    case TaskPermissionLevel::always:
        return QStringLiteral("Always");
    case TaskPermissionLevel::ask:
        return QStringLiteral("Ask each time");
    case TaskPermissionLevel::never:
        return QStringLiteral("Never");
    }
    // Reached only by a value outside the three levels. Without a default case, the compiler can
    // warn when a new level lacks a title.
    return {};
}

QString TaskPermissionsSections::alertMessageFor(bool screenControlCanWork)
{
    // The same flag that selects the tools picks the last sentence, so the screen is mentioned
    // only where it can be controlled.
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

QVariantList TaskPermissionsSections::groups() const
{
    QVariantList groups;
    for (const TaskPermissionsModel::Group &group : m_model->groups()) {
        QVariantList rows;
        for (const TaskPermissionRow &row : group.rows) {
            // Read once per row, so all its segments are compared with the same level. A row
            // offering ask and never, now at ask, gets selected true and then false; if the
            // current level is not among those offered, no segment is selected.
            const TaskPermissionLevel current = m_model->levelOf(row);
            QVariantList segments;
            for (TaskPermissionLevel level : row.levels) {
                segments.append(QVariantMap{{QStringLiteral("level"), TaskPermissionLevels::toRaw(level)},
                                            {QStringLiteral("title"), levelTitle(level)},
                                            {QStringLiteral("selected"), level == current}});
            }
            // A missing note is sent as an empty string, and hasNote tells it apart from a note
            // that is there but empty.
            const std::optional<QString> note = row.shownNote();
            rows.append(QVariantMap{{QStringLiteral("id"), row.id},
                                    {QStringLiteral("title"), row.shownAction()},
                                    {QStringLiteral("accessibleName"), row.source + QStringLiteral(", ") + row.shownAction()},
                                    {QStringLiteral("note"), note.value_or(QString())},
                                    {QStringLiteral("hasNote"), note.has_value()},
                                    {QStringLiteral("segments"), segments}});
        }
        groups.append(QVariantMap{{QStringLiteral("source"), group.source}, {QStringLiteral("rows"), rows}});
    }
    return groups;
}

// Both arguments arrive as plain strings and are checked before the model is touched; a pick that
// fails either check changes nothing.
void TaskPermissionsSections::choose(const QString &rowId, const QString &level)
{
    const std::optional<TaskPermissionLevel> picked = TaskPermissionLevels::fromRaw(level);
    // Held in a local because the iterator found below points into this list and is still used in
    // the final call.
    const QList<TaskPermissionRow> rows = m_model->allRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const TaskPermissionRow &r) { return r.id == rowId; });
    if (!picked || row == rows.end()) {
        qCWarning(ErrandsLog::log()) << "a level pick for a row the pane does not show was ignored:" << rowId << level;
        return;
    }
    m_model->choose(*row, *picked);
}

void TaskPermissionsSections::askToSetAll()
{
    setConfirming(true);
}

void TaskPermissionsSections::confirmSetAll()
{
    // Does nothing unless the question is open, so a stray or second confirmation cannot raise the
    // levels.
    if (!m_confirmingSetAll)
        return;
    m_model->setAllToAlways();
    setConfirming(false);
}

void TaskPermissionsSections::cancelSetAll()
{
    setConfirming(false);
}

// Takes effect at once, without the confirming step, and leaves an open question as it is.
void TaskPermissionsSections::resetAll()
{
    m_model->resetAll();
}

void TaskPermissionsSections::setConfirming(bool confirming)
{
    // Signals only a real change, so cancelling when nothing is being asked stays silent.
    if (m_confirmingSetAll == confirming)
        return;
    m_confirmingSetAll = confirming;
    emit confirmingSetAllChanged();
}
