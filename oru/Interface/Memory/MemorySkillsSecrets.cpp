/*
 * Backs the key rows of one skill: which declared names have a stored value, which are reserved,
 * and the saves and removals the person starts. refresh() lists the stored names on a worker and
 * marks the rows by them. saveRow() and removeRow() wrap their store call in a Work and give it to
 * perform(), which runs the operations on one name in order, then updates the row, the notice and
 * the busy mark. Typed values wait in m_drafts by name; the rows give out names and states, not
 * values.
 */
#include "oru/Interface/Memory/MemorySkillsSecrets.h"

#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Memory/MemorySidebar.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillSecrets.h"

#include <QLoggingCategory>

#include <utility>

namespace {

const QLoggingCategory &memorySkillsSecretsLog()
{
    return ORU_LOG_APP("skills");
}

struct NamesStep
{
    std::function<QStringList(const QString &)> names;
    QString slug;
    QStringList operator()() const { return names(slug); }
};

struct WorkStep
{
    SkillSecretsModel::Work work;
    // Work returns nothing, so true only stands for having finished; a failure leaves as an
    // exception.
    bool operator()() const
    {
        work();
        return true;
    }
};

} // namespace

// One save or removal: the next operation on the same name waits for it.
struct SkillSecretsModel::Running
{
    // Fulfilled after a failure as well as a success, since a waiter needs only to know that this
    // operation is over.
    OnceBox<bool> finished;
};

SkillSecretsModel::SkillSecretsModel(const Skill &skill, MemoryStore *store, std::optional<Operations> operations,
                                     QObject *parent)
    : QAbstractListModel(parent),
      m_store(store ? store : &MemoryStore::shared()),
      m_operations(operations ? std::move(*operations) : storeOperations(m_store)),
      m_slug(skill.slug)
{
    // Rows take the order in which the skill declares its names and start as not set, so their
    // state means nothing until a refresh() has ended. Whether a name is reserved is asked once,
    // here.
    for (const QString &name : skill.secrets)
        m_entries.append(Entry{name, false, m_operations.reserved(name)});
}

SkillSecretsModel::~SkillSecretsModel()
{
    m_life.cancel();
}

// ---------------------------------------------------------------- texts

QString SkillSecretsModel::heading() const
{
    return QStringLiteral("Keys");
}

QString SkillSecretsModel::placeholder() const
{
    return QStringLiteral("Value");
}

QString SkillSecretsModel::saveLabel() const
{
    return QStringLiteral("Save");
}

QString SkillSecretsModel::removeLabel() const
{
    return QStringLiteral("Remove");
}

QString SkillSecretsModel::reservedText()
{
    return QStringLiteral("O.ru cannot pass this name to a command.");
}

QString SkillSecretsModel::setText()
{
    return QStringLiteral("Set.");
}

QString SkillSecretsModel::notSetText()
{
    return QStringLiteral("Not set. Add it here.");
}

// Reserved names are left out because a value for them could not be passed on. With A set, B unset
// and C reserved, only B is returned.
QStringList SkillSecretsModel::unsetNames() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        if (!entry.isSet && !entry.reserved)
            names.append(entry.name);
    return names;
}

QString SkillSecretsModel::missingLine() const
{
    return MemorySidebar::missingSecretsSentence(unsetNames());
}

// ---------------------------------------------------------------- list model

int SkillSecretsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant SkillSecretsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const Entry &entry = m_entries.at(index.row());
    switch (role) {
    case NameRole:
        return entry.name;
    case ReservedRole:
        return entry.reserved;
    case ReservedTextRole:
        return reservedText();
    case IsSetRole:
        return entry.isSet;
    case StatusTextRole:
        return entry.isSet ? setText() : notSetText();
    case StatusWarnsRole:
        return !entry.isSet;
    case BusyRole:
        return m_busy.contains(entry.name);
    case ShowsRemoveRole:
        return entry.isSet && !entry.reserved;
    case ValueAccessibleNameRole:
        return QStringLiteral("Value for ") + entry.name;
    case RemoveAccessibleNameRole:
        return QStringLiteral("Remove ") + entry.name;
    default:
        return {};
    }
}

QHash<int, QByteArray> SkillSecretsModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {ReservedRole, "reserved"},
        {ReservedTextRole, "reservedText"},
        {IsSetRole, "isSet"},
        {StatusTextRole, "statusText"},
        {StatusWarnsRole, "statusWarns"},
        {BusyRole, "busy"},
        {ShowsRemoveRole, "showsRemove"},
        {ValueAccessibleNameRole, "valueAccessibleName"},
        {RemoveAccessibleNameRole, "removeAccessibleName"},
    };
}

// Gives -1 for a name the skill does not declare; setBusy then skips the row signal.
int SkillSecretsModel::rowOf(const QString &name) const
{
    for (int row = 0; row < m_entries.size(); ++row)
        if (m_entries.at(row).name == name)
            return row;
    return -1;
}

// ---------------------------------------------------------------- state

void SkillSecretsModel::setEntries(const QList<Entry> &entries)
{
    if (entries == m_entries)
        return;
    // The names never change, so rows are updated in place and a row's field
    // keeps what the person is typing.
    m_entries = entries;
    // An empty list has no last row to name. No roles are given, so views re-read them all, as the
    // status text and the remove button also follow from isSet.
    if (!m_entries.isEmpty())
        emit dataChanged(index(0), index(int(m_entries.size()) - 1));
    emit entriesChanged();
}

void SkillSecretsModel::setNotice(const std::optional<QString> &notice)
{
    if (notice == m_notice)
        return;
    m_notice = notice;
    emit noticeChanged();
}

void SkillSecretsModel::setBusy(const QString &name, bool busy)
{
    // remove() tells whether the name was there, so clearing happens within this test, while
    // setting has to look before it inserts. Marking a busy name busy again therefore signals
    // nothing.
    const bool changed = busy ? !m_busy.contains(name) : m_busy.remove(name);
    if (busy)
        m_busy.insert(name);
    if (!changed)
        return;
    if (const int row = rowOf(name); row >= 0)
        emit dataChanged(index(row), index(row), {BusyRole});
    emit busyChanged();
}

QCoro::Task<void> SkillSecretsModel::refresh()
{
    QPointer<SkillSecretsModel> self(this);
    const NamesStep step{m_operations.names, m_slug};
    // Keeps a failed listing apart from an empty one: no value leaves the rows alone and shows a
    // notice, while an empty set marks every name as not set.
    std::optional<QSet<QString>> stored;
    try {
        const QStringList names = co_await onWorker(step);
        stored = QSet<QString>(names.begin(), names.end());
    } catch (const std::exception &) {
        qCWarning(memorySkillsSecretsLog()) << "a skill's stored keys could not be listed:" << failureForLog(std::current_exception())
                         << "- keeping the rows as they were";
    }
    if (!self)
        co_return;
    if (!stored) {
        self->setNotice(SkillSecrets::Refusal(SkillSecrets::Refusal::Case::unreadable).description());
    } else {
        QList<Entry> entries = self->m_entries;
        for (Entry &entry : entries)
            entry.isSet = stored->contains(entry.name);
        self->setEntries(entries);
    }
    // Sent after a failed listing too, so it tells that the check is over, not that it succeeded.
    emit self->refreshed();
}

// Chains the operations on one name: each waits for the one registered before it, so a save, a
// removal and another save run in that order. Different names do not wait for each other here. The
// result tells whether the work succeeded; errors end up in the notice and are not thrown to the
// caller.
QCoro::Task<bool> SkillSecretsModel::perform(QString name, bool isSet, Work work)
{
    QPointer<SkillSecretsModel> self(this);
    QPointer<MemoryStore> store = m_store;
    // Looked up before the insert below replaces it. Nothing suspends between the two, so two
    // calls cannot end up waiting for the same earlier operation.
    const std::shared_ptr<Running> earlier = m_last.value(name);
    const auto running = std::make_shared<Running>();
    m_last.insert(name, running);
    setBusy(name, true);

    if (earlier) {
        try {
            co_await earlier->finished; // its outcome is its own
        } catch (...) {
            qCDebug(memorySkillsSecretsLog()) << "an earlier key operation ended with a failure - going on with the next";
        }
    }
    bool succeeded = false;
    std::optional<QString> failure;
    if (!store) {
        failure = MemorySkillsModel::errorText(std::make_exception_ptr(MemoryStoreError(MemoryStoreError::Case::unavailable)));
    } else {
        try {
            const WorkStep step{std::move(work)};
            co_await store->runAfterRecovery(step);
            succeeded = true;
        } catch (...) {
            qCInfo(memorySkillsSecretsLog()) << "a key was not changed:" << failureForLog(std::current_exception())
                          << "- the notice says why";
            failure = MemorySkillsModel::errorText(std::current_exception());
        }
    }
    // The next operation on this name starts only once this one's outcome
    // is in the rows, so a later removal always has the last word.
    if (self) {
        if (succeeded) {
            self->setNotice(std::nullopt);
            // Copied after the wait, so changes made to other names in the meantime are kept.
            QList<Entry> entries = self->m_entries;
            for (Entry &entry : entries)
                if (entry.name == name)
                    entry.isSet = isSet;
            self->setEntries(entries);
        } else {
            self->setNotice(failure);
        }
        // A later operation on the name keeps it busy until that one ends.
        if (self->m_last.value(name) == running) {
            self->m_last.remove(name);
            self->setBusy(name, false);
        }
    }
    // Reached even when the model has gone or the work failed; otherwise an operation waiting
    // behind this one would never go on.
    running->finished.fulfil(succeeded);
    if (!self)
        co_return succeeded;
    emit self->operationEnded(name, succeeded);
    co_return succeeded;
}

// ---------------------------------------------------------------- rows

void SkillSecretsModel::setDraft(const QString &name, const QString &text)
{
    // A later text for the same name replaces the earlier one, and saveRow sends whatever is held
    // when it starts.
    m_drafts.insert(name, text);
}

// Tests only for emptiness, so a single space counts as typed and is left for the store to judge.
bool SkillSecretsModel::canSave(const QString &typed, bool busy) const
{
    return !typed.isEmpty() && !busy;
}

QCoro::Task<bool> SkillSecretsModel::saveRow(QString name)
{
    // A save on a busy name ends at once with false, whereas removeRow has no such test and queues
    // behind the running operation.
    if (m_busy.contains(name))
        co_return false;
    QPointer<SkillSecretsModel> self(this);
    // Sent as typed: the store trims it and refuses blanks.
    const QString value = m_drafts.value(name);
    const auto save = m_operations.save;
    const QString slug = m_slug;
    // Captures copies and not the model, because the work runs on a worker and the model may be
    // destroyed before it ends.
    Work work = [save, value, name, slug] { save(value, name, slug); };
    const bool saved = co_await perform(name, true, std::move(work));
    if (!self || !saved)
        co_return saved;
    // Text typed while the save ran stays in the field.
    if (self->m_drafts.value(name) == value) {
        self->m_drafts.remove(name);
        emit self->clearField(name);
    }
    // Called only after a successful change, once the rows and the draft are up to date; it may be
    // left unset.
    if (self->changed)
        self->changed();
    co_return true;
}

// Leaves the draft alone, so text typed for a new value outlasts the removal of the stored one.
QCoro::Task<bool> SkillSecretsModel::removeRow(QString name)
{
    QPointer<SkillSecretsModel> self(this);
    const auto remove = m_operations.remove;
    const QString slug = m_slug;
    Work work = [remove, name, slug] { remove(name, slug); };
    const bool removed = co_await perform(name, false, std::move(work));
    if (self && removed && self->changed)
        self->changed();
    co_return removed;
}

void SkillSecretsModel::save(const QString &name)
{
    // saveRow takes its name by value, so the coroutine keeps its own copy after the caller's
    // reference has ended.
    [[maybe_unused]] auto saving = saveRow(name);
}

void SkillSecretsModel::remove(const QString &name)
{
    [[maybe_unused]] auto removing = removeRow(name);
}

void SkillSecretsModel::appeared()
{
    // The rows keep their present state until this refresh comes back, as nothing waits for it
    // here.
    [[maybe_unused]] auto refreshing = refresh();
}
