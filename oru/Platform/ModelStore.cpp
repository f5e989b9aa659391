#include "oru/Platform/ModelStore.h"

#include "oru/Platform/ModelStoreSql.h"
#include "oru/Platform/PrivateFiles.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaMethod>
#include <QVersionNumber>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <optional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcModelStore, "ai.quoril.oru.store")

struct ModelRow
{
    qint64 rowId = 0;
    std::vector<QVariant> values;
    // Attributes whose values the row leaves out (bit i: attribute i).
    quint64 unread = 0;
};

namespace {

[[noreturn]] void misuse(const QString &what)
{
    throw ModelStoreError(ModelStoreError::Kind::Misuse, what);
}

QVariant normalizedRowValue(const ModelAttributeDescription &a, const QVariant &v)
{
    // A column added by a later schema reads NULL in old rows: the declared default.
    if (!v.isValid() && !a.optional && a.type != ModelAttributeType::ToOne)
        return a.defaultValue;
    return v;
}

} // namespace

// ================================================================ PersistentModel

PersistentModel::PersistentModel(const EntityDescription &entity) : m_entity(&entity), m_values(entity, this)
{
    // Every object read from the store is made here before its row is set
    // into it: the defaults come packed as the description keeps them.
    m_values.assignDefaults();
}

namespace {
const QVariant kNoStoredValue;

// A flag's or a count's value as stored, when `v` holds one.
template<class T>
std::optional<T> storedFlagOrCount(const QVariant &v)
{
    if (v.metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return *static_cast<const T *>(v.constData());
}
} // namespace

const QVariant &PersistentModel::Values::implied(int attribute) const
{
    // Only flags and counts: their defaults compare exactly (a text's default
    // would not tell a null text from an empty one, nor a number -0 from 0).
    if (attribute < kMasked && (m_entity->flagOrCountDefaults() >> attribute) & 1U)
        return m_entity->attribute(attribute).defaultValue;
    return kNoStoredValue;
}

bool PersistentModel::Values::isImplied(int attribute, const QVariant &value) const
{
    if (attribute >= kMasked)
        return false;
    // Asked at every fetch for every attribute of every row, so compared
    // directly rather than through QVariant's generic comparison.
    if (!((m_entity->flagOrCountDefaults() >> attribute) & 1U))
        return !value.isValid();
    const QVariant &none = m_entity->attribute(attribute).defaultValue;
    if (value.metaType() != none.metaType())
        return false;
    if (none.metaType() == QMetaType::fromType<bool>())
        return storedFlagOrCount<bool>(value) == storedFlagOrCount<bool>(none);
    if (none.metaType() == QMetaType::fromType<qint64>())
        return storedFlagOrCount<qint64>(value) == storedFlagOrCount<qint64>(none);
    return value == none;
}

size_t PersistentModel::Values::slotOf(int attribute) const
{
    if (attribute >= kMasked)
        return size_t(std::popcount(m_slotted)) + size_t(attribute - kMasked);
    const quint64 below = attribute == 0 ? 0 : m_slotted & (~quint64(0) >> (kMasked - attribute));
    return size_t(std::popcount(below));
}

const QVariant &PersistentModel::Values::at(int attribute) const
{
    if (isUnread(attribute)) [[unlikely]]
        return m_owner->readOnDemand(attribute);
    return hasSlot(attribute) ? m_slots[slotOf(attribute)] : implied(attribute);
}

void PersistentModel::Values::set(int attribute, QVariant value)
{
    if (attribute < kMasked)
        m_unread &= ~(quint64(1) << attribute);
    const size_t slot = slotOf(attribute);
    if (hasSlot(attribute)) {
        if (isImplied(attribute, value)) {
            m_slots.erase(m_slots.begin() + std::ptrdiff_t(slot));
            m_slotted &= ~(quint64(1) << attribute);
        } else {
            m_slots[slot] = std::move(value);
        }
    } else if (!isImplied(attribute, value)) {
        m_slots.insert(m_slots.begin() + std::ptrdiff_t(slot), std::move(value));
        m_slotted |= quint64(1) << attribute;
    }
}

void PersistentModel::Values::assignDefaults()
{
    m_unread = 0;
    m_count = int(m_entity->attributes().size());
    m_slotted = m_entity->defaultSlotted();
    m_slots = m_entity->defaultSlots();
}

void PersistentModel::Values::assign(std::vector<QVariant> values, quint64 unread)
{
    m_count = int(values.size());
    m_unread = unread;
    // Which values take a slot, found once; the slots are then made to measure.
    quint64 slotted = 0;
    size_t kept = 0;
    for (int i = 0; i < m_count; ++i) {
        if (isImplied(i, values[size_t(i)]))
            continue;
        ++kept;
        if (i < kMasked)
            slotted |= quint64(1) << i;
    }
    std::vector<QVariant> packed;
    packed.reserve(kept);
    for (int i = 0; i < m_count; ++i)
        if (i >= kMasked || (slotted >> i) & 1U)
            packed.push_back(std::move(values[size_t(i)]));
    m_slotted = slotted;
    m_slots = std::move(packed);
}

const std::shared_ptr<PersistentModel> &PersistentModel::Targets::at(int attribute) const
{
    static const std::shared_ptr<PersistentModel> none;
    for (const Entry &e : m_entries)
        if (e.first == attribute)
            return e.second;
    return none;
}

void PersistentModel::Targets::set(int attribute, std::shared_ptr<PersistentModel> target)
{
    // Kept in attribute order, so the objects' references are visited in the
    // order their attributes are declared, as the inserts of a save need.
    const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), attribute,
                                     [](const Entry &e, int a) { return e.first < a; });
    if (it == m_entries.end() || it->first != attribute) {
        if (target)
            m_entries.emplace(it, attribute, std::move(target));
    } else if (target) {
        it->second = std::move(target);
    } else {
        m_entries.erase(it);
    }
}

PersistentModel::~PersistentModel()
{
    if (m_context && m_rowId != 0)
        m_context->objectDestroyed(m_entity, m_rowId);
}

bool PersistentModel::hasChanges() const
{
    if (!m_context)
        return false;
    return m_rowId == 0 || m_deleted || !m_original.isEmpty();
}

const QVariant &PersistentModel::readOnDemand(int attribute) const
{
    std::optional<QVariant> stored;
    if (m_context && m_rowId != 0)
        stored = m_context->readStoredValue(*this, attribute);
    if (!stored) {
        // Nothing to read it from: what a new object holds stands for it.
        // It stays unread, so a later read that can reach the row gets it.
        qCWarning(lcModelStore) << "a value of" << m_entity->name() << "could not be read from the store; its default is given";
        return m_entity->attribute(attribute).defaultValue;
    }
    if (m_context && QThread::currentThread() != m_context->m_thread) {
        // Not this thread's to keep: the object belongs to its context's thread.
        thread_local QVariant readElsewhere;
        readElsewhere = std::move(*stored);
        return readElsewhere;
    }
    auto &values = const_cast<Values &>(m_values);
    values.set(attribute, std::move(*stored));
    return m_values.at(attribute);
}

void PersistentModel::readAllOnDemand()
{
    for (quint64 unread = m_values.unread(); unread != 0; unread &= unread - 1)
        m_values.at(std::countr_zero(unread));
}

QVariant PersistentModel::value(int attribute) const
{
    if (attribute < 0 || attribute >= int(m_values.size()))
        misuse(QStringLiteral("attribute index out of range for %1").arg(m_entity->name()));
    return m_values.at(attribute);
}

void PersistentModel::setValue(int attribute, const QVariant &value)
{
    if (attribute < 0 || attribute >= int(m_values.size()))
        misuse(QStringLiteral("attribute index out of range for %1").arg(m_entity->name()));
    const auto &a = m_entity->attribute(attribute);
    if (a.type == ModelAttributeType::ToOne)
        misuse(QStringLiteral("references are set with setToOne"));
    if (!ModelValues::fits(a.type, a.optional, value))
        misuse(QStringLiteral("value of the wrong type for %1.%2").arg(m_entity->name(), a.name));
    QVariant v = value;
    if (a.type == ModelAttributeType::Date && v.isValid())
        v = ModelValues::toStorage(v.toDateTime());
    write(attribute, std::move(v));
}

void PersistentModel::write(int attribute, QVariant value)
{
    const auto &a = m_entity->attribute(attribute);
    const QVariant &current = m_values.at(attribute);
    if (ModelValues::equal(a.type, current, value))
        return;
    if (m_context && m_rowId != 0 && !m_deleted) {
        m_context->checkThread();
        auto it = m_original.find(attribute);
        if (it == m_original.end())
            m_original.insert(attribute, current);
        else if (ModelValues::equal(a.type, it.value(), value))
            m_original.erase(it);
        m_values.set(attribute, std::move(value));
        m_context->objectChanged(this);
    } else {
        m_values.set(attribute, std::move(value));
    }
    emitChanged(attribute);
}

void PersistentModel::emitChanged(int attribute)
{
    if (!signalsBlocked())
        announcing(attribute);
    const int signal = m_entity->attribute(attribute).notifySignal;
    if (signal >= 0)
        metaObject()->method(signal).invoke(this, Qt::DirectConnection);
    emit valueChanged(attribute);
}

void PersistentModel::emitToManyChanged(const QString &relationship)
{
    if (relationship.isEmpty())
        return;
    const int r = m_entity->toManyIndexOf(relationship);
    if (r < 0)
        return;
    const int signal = m_entity->toMany().at(r).notifySignal;
    if (signal >= 0)
        metaObject()->method(signal).invoke(this, Qt::DirectConnection);
}

bool PersistentModel::refersTo(int attribute, const PersistentModel *target) const
{
    if (attribute < 0 || attribute >= int(m_values.size()))
        return false;
    if (const auto &t = m_targets.at(attribute)) {
        // The same object, or another context's object of the same stored row.
        return t.get() == target
               || (target && t->m_rowId != 0 && t->m_rowId == target->m_rowId && &t->entity() == &target->entity());
    }
    const QVariant &v = m_values.at(attribute);
    if (!target)
        return !v.isValid();
    return v.isValid() && target->m_rowId != 0 && v.toLongLong() == target->m_rowId
           && target->entity().name() == m_entity->attribute(attribute).targetEntity;
}

std::shared_ptr<PersistentModel> PersistentModel::toOne(int attribute) const
{
    if (attribute < 0 || attribute >= int(m_values.size()))
        return nullptr;
    if (const auto &t = m_targets.at(attribute))
        return t;
    if (!m_values.at(attribute).isValid() || !m_context)
        return nullptr;
    try {
        auto t = m_context->resolveTarget(this, attribute);
        m_targets.set(attribute, t);
        return t;
    } catch (const ModelStoreError &e) {
        qCWarning(lcModelStore) << "reference could not be read:" << e.what();
        return nullptr;
    }
}

void PersistentModel::setToOne(int attribute, const std::shared_ptr<PersistentModel> &target)
{
    if (attribute < 0 || attribute >= int(m_values.size()))
        misuse(QStringLiteral("attribute index out of range for %1").arg(m_entity->name()));
    const auto &a = m_entity->attribute(attribute);
    if (a.type != ModelAttributeType::ToOne)
        misuse(QStringLiteral("%1.%2 is not a reference").arg(m_entity->name(), a.name));
    if (target) {
        if (target->entity().name() != a.targetEntity)
            misuse(QStringLiteral("%1.%2 refers to %3").arg(m_entity->name(), a.name, a.targetEntity));
        if (target->m_deleted)
            misuse(QStringLiteral("reference to a deleted object"));
        if (target->m_context && m_context && target->m_context != m_context)
            misuse(QStringLiteral("reference to an object of another context"));
        if (!target->m_context && target->m_rowId != 0)
            misuse(QStringLiteral("reference to an object whose context is gone"));
    }
    if (refersTo(attribute, target.get()))
        return;
    if (m_context)
        m_context->checkThread();

    // The previous target, when it is alive, hears that it lost a member.
    std::shared_ptr<PersistentModel> old = m_targets.at(attribute);
    if (!old && m_context && m_values.at(attribute).isValid())
        old = m_context->live(m_context->m_core->byName.value(a.targetEntity), m_values.at(attribute).toLongLong());

    const QVariant newValue = target && target->m_rowId ? QVariant::fromValue<qint64>(target->m_rowId) : QVariant();
    if (m_context && m_rowId != 0 && !m_deleted) {
        auto it = m_original.find(attribute);
        if (it == m_original.end())
            m_original.insert(attribute, m_values.at(attribute));
        else if ((!target || target->m_rowId != 0) && ModelValues::equal(a.type, it.value(), newValue))
            m_original.erase(it);
        m_values.set(attribute, newValue);
        m_targets.set(attribute, target);
        m_context->objectChanged(this);
    } else {
        m_values.set(attribute, newValue);
        m_targets.set(attribute, target);
    }
    if (m_context && target && !target->m_context)
        m_context->insertInternal(target);

    emitChanged(attribute);
    // Membership changes only for an object in a context (an insert announces it otherwise).
    if (m_context && !m_deleted) {
        if (old && old != target)
            old->emitToManyChanged(a.inverse);
        if (target)
            target->emitToManyChanged(a.inverse);
    }
}

QList<std::shared_ptr<PersistentModel>> PersistentModel::toMany(int relationship) const
{
    if (!m_context || m_deleted)
        return {};
    try {
        return m_context->relatedObjects(this, relationship);
    } catch (const ModelStoreError &e) {
        qCWarning(lcModelStore) << "relationship could not be read:" << e.what();
        return {};
    }
}

// ================================================================ ModelContext

ModelContext::ModelContext(std::shared_ptr<ModelStoreCore> core, bool isMain)
    : m_core(std::move(core))
    , m_thread(QThread::currentThread())
    , m_isMain(isMain)
{
    m_db = m_core->connect();
}

std::function<std::unique_ptr<ModelContext>()> ModelContext::contextMaker() const
{
    return [core = m_core] { return std::unique_ptr<ModelContext>(new ModelContext(core, false)); };
}

QString ModelContext::storePath() const
{
    return m_core->path;
}

void ModelContext::releaseMemory()
{
    checkThread();
    if (m_db)
        m_db->releaseMemory();
}

ModelContext::~ModelContext()
{
    if (m_mergeConnection)
        disconnect(m_mergeConnection);
    // Every object this context knows outlives it without a context, so
    // with every value it could still read from the store.
    for (auto &perEntity : m_registered)
        for (auto &weak : perEntity)
            if (auto o = weak.lock()) {
                for (quint64 unread = o->m_values.unread(); unread != 0; unread &= unread - 1) {
                    const int attribute = std::countr_zero(unread);
                    if (std::optional<QVariant> stored = readStoredValue(*o, attribute, m_db.get()))
                        o->m_values.set(attribute, std::move(*stored));
                }
                o->m_context = nullptr;
            }
    for (auto &o : m_inserted)
        o->m_context = nullptr;
    for (auto &o : m_changed)
        o->m_context = nullptr;
    for (auto &o : m_deleted)
        o->m_context = nullptr;
    m_registered.clear();
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
    m_db.reset();
}

void ModelContext::checkThread() const
{
    if (QThread::currentThread() != m_thread)
        misuse(QStringLiteral("a model context was used from a thread other than its own"));
}

void ModelContext::checkOwned(const PersistentModel *object) const
{
    if (!object)
        misuse(QStringLiteral("no object"));
    if (object->m_context != this)
        misuse(QStringLiteral("the object does not belong to this context"));
}

void ModelContext::objectChanged(PersistentModel *object)
{
    if (object->m_original.isEmpty())
        m_changed.remove(object);
    else if (!m_changed.contains(object))
        m_changed.insert(object, object->shared_from_this());
}

void ModelContext::objectDestroyed(const EntityDescription *entity, qint64 rowId)
{
    auto e = m_registered.find(entity);
    if (e == m_registered.end())
        return;
    auto it = e->find(rowId);
    if (it != e->end() && it->expired())
        e->erase(it);
}

std::shared_ptr<PersistentModel> ModelContext::live(const EntityDescription *entity, qint64 rowId) const
{
    const auto e = m_registered.constFind(entity);
    if (e == m_registered.constEnd())
        return nullptr;
    return e->value(rowId).lock();
}

void ModelContext::insert(const std::shared_ptr<PersistentModel> &object)
{
    checkThread();
    if (!object)
        misuse(QStringLiteral("no object"));
    if (!m_core->contains(&object->entity()))
        misuse(QStringLiteral("%1 is not in this store's schema").arg(object->entity().name()));
    if (object->m_context == this)
        return;
    if (object->m_context)
        misuse(QStringLiteral("the object belongs to another context"));
    if (object->m_rowId != 0 || object->m_deleted)
        misuse(QStringLiteral("a stored or deleted object cannot be inserted again"));
    // References must lead to this context or to new objects that join it.
    std::function<void(const PersistentModel *, int)> check = [&](const PersistentModel *o, int depth) {
        if (depth > 64)
            misuse(QStringLiteral("references nest too deeply"));
        for (const auto &[attribute, t] : o->m_targets.entries()) {
            if (t->m_context == this)
                continue;
            if (t->m_context || t->m_rowId != 0 || t->m_deleted)
                misuse(QStringLiteral("the object refers to an object of another context"));
            check(t.get(), depth + 1);
        }
    };
    check(object.get(), 0);
    insertInternal(object);
}

void ModelContext::insertInternal(const std::shared_ptr<PersistentModel> &object)
{
    object->m_context = this;
    object->m_insertSequence = m_nextInsertSequence++;
    object->m_original.clear();
    m_inserted.push_back(object);
    const auto &attrs = object->entity().attributes();
    for (int i = 0; i < attrs.size(); ++i) {
        // A copy: the announcement below may resolve this object's references.
        const std::shared_ptr<PersistentModel> t = object->m_targets.at(i);
        if (!t)
            continue;
        if (!t->m_context && t->m_rowId == 0 && !t->m_deleted)
            insertInternal(t);
        t->emitToManyChanged(attrs[i].inverse);
    }
}

void ModelContext::remove(PersistentModel *object)
{
    checkThread();
    checkOwned(object);
    awaitBackgroundWrites();
    if (object->m_deleted)
        return;
    removeInternal(object);
}

void ModelContext::removeInternal(PersistentModel *object)
{
    const EntityDescription &entity = object->entity();
    struct Plan
    {
        const EntityDescription *target;
        int inverse;
        ModelDeleteRule rule;
        QList<std::shared_ptr<PersistentModel>> liveTargets;
        QList<qint64> storedRows;
    };
    QList<Plan> plans;
    // Gather first (the queries may fail), then change state.
    for (const auto &r : entity.toMany()) {
        Plan p;
        p.target = m_core->byName.value(r.targetEntity);
        p.inverse = p.target ? p.target->indexOf(r.inverse) : -1;
        p.rule = r.deleteRule;
        if (!p.target || p.inverse < 0)
            continue;
        for (const auto &weak : m_registered.value(p.target))
            if (auto t = weak.lock(); t && !t->m_deleted && t->refersTo(p.inverse, object))
                p.liveTargets.append(t);
        for (const auto &t : m_inserted)
            if (&t->entity() == p.target && t->refersTo(p.inverse, object))
                p.liveTargets.append(t);
        if (object->m_rowId != 0 && p.rule == ModelDeleteRule::Cascade) {
            const QByteArray sql = "SELECT \"_pk\" FROM " + p.target->quotedName() + " WHERE "
                                   + p.target->attribute(p.inverse).quotedName + " = ?";
            SqlStatementUse s(m_db->prepare(sql));
            s->bindInt64(1, object->m_rowId);
            const QSet<qint64> gone = m_deletedRows.value(p.target);
            while (s->step()) {
                const qint64 row = s->int64(0);
                // A live object follows its in-memory reference (it may point elsewhere now).
                if (!live(p.target, row) && !gone.contains(row))
                    p.storedRows.append(row);
            }
        }
        plans.append(p);
    }

    auto self = object->shared_from_this();
    if (object->m_rowId == 0) {
        // An unsaved insert simply leaves the context.
        m_inserted.erase(std::remove(m_inserted.begin(), m_inserted.end(), self), m_inserted.end());
        object->m_deleted = true;
        object->m_context = nullptr;
    } else {
        object->m_deleted = true;
        m_deleted.insert(object, self);
    }

    for (const Plan &p : std::as_const(plans)) {
        if (p.rule == ModelDeleteRule::Cascade) {
            for (const auto &t : p.liveTargets)
                if (!t->m_deleted && t->m_context == this)
                    removeInternal(t.get());
            if (!p.storedRows.isEmpty()) {
                m_deletedRows[p.target].unite(QSet<qint64>(p.storedRows.begin(), p.storedRows.end()));
                cascadeRows(*p.target, p.storedRows);
            }
        } else {
            for (const auto &t : p.liveTargets)
                if (!t->m_deleted && t->m_context == this)
                    t->setToOne(p.inverse, nullptr);
        }
    }

    // The objects this one referred to lose a member.
    const auto &attrs = entity.attributes();
    for (int i = 0; i < attrs.size(); ++i) {
        if (attrs[i].type != ModelAttributeType::ToOne || attrs[i].inverse.isEmpty())
            continue;
        std::shared_ptr<PersistentModel> t = object->m_targets.at(i);
        if (!t && object->m_values.at(i).isValid())
            t = live(m_core->byName.value(attrs[i].targetEntity), object->m_values.at(i).toLongLong());
        if (t)
            t->emitToManyChanged(attrs[i].inverse);
    }
}

void ModelContext::cascadeRows(const EntityDescription &entity, const QList<qint64> &rowIds)
{
    for (const auto &r : entity.toMany()) {
        if (r.deleteRule != ModelDeleteRule::Cascade)
            continue;
        const EntityDescription *target = m_core->byName.value(r.targetEntity);
        const int inverse = target ? target->indexOf(r.inverse) : -1;
        if (!target || inverse < 0)
            continue;
        const QByteArray sql = "SELECT \"_pk\" FROM " + target->quotedName() + " WHERE "
                               + target->attribute(inverse).quotedName + " = ?";
        QList<qint64> rows;
        for (qint64 owner : rowIds) {
            SqlStatementUse s(m_db->prepare(sql));
            s->bindInt64(1, owner);
            while (s->step())
                rows.append(s->int64(0));
        }
        QList<qint64> fresh;
        for (qint64 row : std::as_const(rows)) {
            if (auto o = live(target, row)) {
                if (!o->m_deleted)
                    removeInternal(o.get());
            } else if (!m_deletedRows[target].contains(row)) {
                m_deletedRows[target].insert(row);
                fresh.append(row);
            }
        }
        if (!fresh.isEmpty())
            cascadeRows(*target, fresh);
    }
}

bool ModelContext::hasChanges() const
{
    if (!m_inserted.empty() || !m_deleted.isEmpty() || !m_changed.isEmpty())
        return true;
    for (const auto &rows : m_deletedRows)
        if (!rows.isEmpty())
            return true;
    return false;
}

bool ModelContext::hasPendingFor(const EntityDescription *entity) const
{
    if (!m_deletedRows.value(entity).isEmpty())
        return true;
    for (const auto &o : m_underWay)
        if (&o->entity() == entity)
            return true;
    for (const auto &o : m_inserted)
        if (&o->entity() == entity)
            return true;
    for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it)
        if (&it.key()->entity() == entity)
            return true;
    for (auto it = m_deleted.constBegin(); it != m_deleted.constEnd(); ++it)
        if (&it.key()->entity() == entity)
            return true;
    return false;
}

QList<std::shared_ptr<PersistentModel>> ModelContext::pendingObjects(const EntityDescription *entity) const
{
    QList<std::shared_ptr<PersistentModel>> out;
    for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it)
        if (&it.key()->entity() == entity && !it.key()->m_deleted)
            out.append(it.value());
    for (const auto &o : m_inserted)
        if (&o->entity() == entity)
            out.append(o);
    return out;
}

ModelContext::ReadOfWritesUnderWay::ReadOfWritesUnderWay(ModelContext &context)
    : m_context(context)
    , m_outer(std::exchange(context.m_underWay, context.writesUnderWay()))
{
}

ModelContext::ReadOfWritesUnderWay::~ReadOfWritesUnderWay()
{
    m_context.m_underWay = std::move(m_outer);
}

void ModelContext::checkValueAttributes(const EntityDescription &entity, const QList<int> &attributes) const
{
    for (int i : attributes)
        if (i < 0 || i >= entity.attributes().size() || entity.attribute(i).type == ModelAttributeType::ToOne)
            misuse(QStringLiteral("values are read from plain attributes of %1").arg(entity.name()));
}

QList<std::shared_ptr<PersistentModel>> ModelContext::objectsReadInMemory(const EntityDescription *entity) const
{
    QList<std::shared_ptr<PersistentModel>> out = pendingObjects(entity);
    for (const auto &o : m_underWay)
        if (&o->entity() == entity && !o->m_deleted && !m_changed.contains(o.get()))
            out.append(o);
    return out;
}

QList<ModelRow> ModelContext::readRows(const EntityDescription &entity, const QByteArray &sql, const SqlArgs &args)
{
    QList<ModelRow> rows;
    SqlStatementUse s(m_db->prepare(sql));
    s->bindAll(args);
    const auto &attrs = entity.attributes();
    const quint64 onDemand = entity.readOnDemand();
    while (s->step()) {
        ModelRow row;
        row.rowId = s->int64(0);
        // A value read on demand is taken only into an object that holds it
        // already, to keep it in step; the column's text is then not even
        // decoded for the others.
        if (onDemand) {
            const std::shared_ptr<PersistentModel> known = live(&entity, row.rowId);
            row.unread = known ? onDemand & known->m_values.unread() : onDemand;
        }
        row.values.reserve(attrs.size());
        for (int i = 0; i < attrs.size(); ++i) {
            if (i < EntityDescription::kMaskedAttributes && (row.unread >> i) & 1U)
                row.values.emplace_back();
            else
                row.values.push_back(normalizedRowValue(attrs[i], s->value(i + 1, attrs[i].type)));
        }
        rows.append(std::move(row));
    }
    return rows;
}

std::optional<QVariant> ModelContext::readStoredValue(const PersistentModel &object, int attribute, SqlConnection *through)
{
    const EntityDescription &entity = object.entity();
    const ModelAttributeDescription &a = entity.attribute(attribute);
    const QByteArray sql = "SELECT " + a.quotedName + " FROM " + entity.quotedName() + " WHERE \"_pk\" = ?";
    try {
        std::unique_ptr<SqlConnection> own;
        SqlConnection *db = through ? through : m_db.get();
        if (!db)
            return std::nullopt;
        if (!through && QThread::currentThread() != m_thread) {
            own = m_core->connect();
            db = own.get();
        }
        SqlStatementUse s(db->prepare(sql));
        s->bindInt64(1, object.m_rowId);
        if (!s->step())
            return std::nullopt;
        return normalizedRowValue(a, s->value(0, a.type));
    } catch (const std::exception &e) {
        qCWarning(lcModelStore) << "a value could not be read:" << e.what();
        return std::nullopt;
    }
}

std::shared_ptr<PersistentModel> ModelContext::materialize(const EntityDescription &entity, ModelRow &row)
{
    if (auto o = live(&entity, row.rowId)) {
        if (!o->m_deleted)
            applyRow(o.get(), row);
        return o;
    }
    auto o = entity.create();
    if (!o || &o->entity() != &entity)
        misuse(QStringLiteral("the factory of %1 made another kind of object").arg(entity.name()));
    o->m_context = this;
    o->m_rowId = row.rowId;
    o->m_values.assign(std::move(row.values), row.unread);
    m_registered[&entity].insert(o->m_rowId, o);
    return o;
}

void ModelContext::applyRow(PersistentModel *object, ModelRow &row)
{
    const auto &attrs = object->entity().attributes();
    QList<int> changed;
    for (int i = 0; i < attrs.size(); ++i) {
        // Left out of the row: the object has not read it either.
        if (i < EntityDescription::kMaskedAttributes && (row.unread >> i) & 1U)
            continue;
        QVariant &stored = row.values[size_t(i)];
        auto it = object->m_original.find(i);
        if (it != object->m_original.end()) {
            // Changed here: keep our value, remember the new saved one.
            it.value() = stored;
            continue;
        }
        if (ModelValues::equal(attrs[i].type, object->m_values.at(i), stored))
            continue;
        object->m_values.set(i, std::move(stored));
        if (attrs[i].type == ModelAttributeType::ToOne)
            object->m_targets.reset(i);
        changed.append(i);
    }
    for (int i : std::as_const(changed))
        object->emitChanged(i);
}

namespace {

// Whether only rows that hold a value of an attribute with a presence index
// can match: rows that are few or none, found through that index.
bool requiresPresence(const ModelPredicateNode *node, const EntityDescription &entity)
{
    if (!node)
        return false;
    using K = ModelPredicateNode::Kind;
    if (node->kind == K::IsNull)
        return node->value.toBool() && entity.presenceIndexes().contains(node->attribute);
    if (node->kind == K::And)
        return requiresPresence(node->left.get(), entity) || requiresPresence(node->right.get(), entity);
    return false;
}

QByteArray orderClause(const EntityDescription &entity, const ModelFetchRequest &request)
{
    QByteArray order = " ORDER BY ";
    for (const auto &s : request.sortBy)
        order += entity.attribute(s.first).quotedName + (s.second == SortOrder::Reverse ? " DESC, " : " ASC, ");
    // Asked in row order alone, the planner would rather walk the whole
    // table in that order than sort what a presence index finds (it cannot
    // tell how few rows that is). Where such an index decides the rows and
    // all of them are read, they are sorted instead ("+" keeps the order
    // from choosing the walk).
    if (request.sortBy.isEmpty() && !request.limit && request.offset <= 0
        && requiresPresence(request.predicate.get(), entity))
        return order + "+\"_pk\" ASC";
    return order + "\"_pk\" ASC";
}

// LIMIT and OFFSET of a read that has no unsaved changes to merge.
void appendPage(const ModelFetchRequest &request, QByteArray &sql, SqlArgs &args)
{
    const qint64 offset = std::max(0, request.offset);
    if (request.limit) {
        sql += " LIMIT ? OFFSET ?";
        args.append({ModelAttributeType::Int64, QVariant::fromValue<qint64>(std::max(0, *request.limit))});
        args.append({ModelAttributeType::Int64, QVariant::fromValue<qint64>(offset)});
    } else if (offset > 0) {
        sql += " LIMIT -1 OFFSET ?";
        args.append({ModelAttributeType::Int64, QVariant::fromValue<qint64>(offset)});
    }
}

} // namespace

void ModelContext::checkRequest(const EntityDescription &entity, const ModelFetchRequest &request) const
{
    checkThread();
    if (!m_core->contains(&entity))
        misuse(QStringLiteral("%1 is not in this store's schema").arg(entity.name()));
    for (const auto &s : request.sortBy) {
        if (s.first < 0 || s.first >= entity.attributes().size())
            misuse(QStringLiteral("sort attribute out of range for %1").arg(entity.name()));
        if (entity.attribute(s.first).type == ModelAttributeType::ToOne)
            misuse(QStringLiteral("cannot sort by a reference"));
    }
}

QList<QVariantList> ModelContext::fetchStoredValues(const EntityDescription &entity, const ModelFetchRequest &request,
                                                    const QList<int> &attributes)
{
    checkRequest(entity, request);
    const ReadOfWritesUnderWay read(*this);

    checkValueAttributes(entity, attributes);
    QList<QVariantList> out;
    if (hasPendingFor(&entity)) {
        // Unsaved changes are merged by the object read; this context has few.
        for (const auto &o : fetchObjects(entity, request)) {
            QVariantList values;
            values.reserve(attributes.size());
            for (int i : attributes)
                values.append(o->m_values.at(i));
            out.append(std::move(values));
        }
        return out;
    }
    QByteArray sql = "SELECT ";
    for (int i : attributes)
        sql += entity.attribute(i).quotedName + ", ";
    sql += "\"_pk\" FROM " + entity.quotedName() + " WHERE ";
    SqlArgs args;
    ModelSql::compile(request.predicate ? *request.predicate : *ModelPredicateNode::constant(true), entity, sql, args);
    sql += orderClause(entity, request);
    appendPage(request, sql, args);
    SqlStatementUse s(m_db->prepare(sql));
    s->bindAll(args);
    while (s->step()) {
        QVariantList values;
        values.reserve(attributes.size());
        for (int c = 0; c < attributes.size(); ++c) {
            const auto &a = entity.attribute(attributes[c]);
            values.append(normalizedRowValue(a, s->value(c, a.type)));
        }
        out.append(std::move(values));
    }
    return out;
}

namespace {

// The start of an in-memory text as fetchValuesWithTextStart gives it: the
// first `units` UTF-16 units (one more when they end inside a character),
// and whether that is the whole text.
std::pair<QVariant, bool> textStart(const QVariant &value, qsizetype units)
{
    if (value.isNull())
        return {value, true};
    const QString text = value.toString();
    if (text.size() <= units)
        return {text, true};
    qsizetype take = units;
    if (take > 0 && text.at(take - 1).isHighSurrogate())
        ++take;
    return {text.first(take), take == text.size()};
}

} // namespace

QList<QVariantList> ModelContext::fetchStoredTextStarts(const EntityDescription &entity, const ModelFetchRequest &request,
                                                        const QList<int> &attributes, int text, int units,
                                                        const QString &mark)
{
    checkRequest(entity, request);
    const ReadOfWritesUnderWay read(*this);

    checkValueAttributes(entity, attributes);
    if (text < 0 || text >= entity.attributes().size() || entity.attribute(text).type != ModelAttributeType::String)
        misuse(QStringLiteral("a text's start is read from a text attribute of %1").arg(entity.name()));
    const qsizetype cut = std::max(0, units);
    const auto &textAttribute = entity.attribute(text);
    const bool pending = hasPendingFor(&entity);
    const bool hasLimit = request.limit.has_value();

    // The database cuts the text (SQLite counts characters, each at least one
    // UTF-16 unit), so only the start crosses into this process. One
    // character more than asked for tells a text that goes on (each text
    // function loads the whole value again, so its length is not asked).
    const QByteArray n = QByteArray::number(qint64(cut) + 1);
    QByteArray columns = "SELECT ";
    for (int i : attributes)
        columns += entity.attribute(i).quotedName + ", ";
    columns += "substr(" + textAttribute.quotedName + ", 1, " + n + "), 0, "
               + (mark.isEmpty() ? QByteArray("0") : "instr(" + textAttribute.quotedName + ", ?) > 0") + ", ";
    // Rows merged with unsaved changes are sorted here, by the sort values.
    if (pending)
        for (const auto &s : request.sortBy)
            columns += entity.attribute(s.first).quotedName + ", ";
    columns += "\"_pk\" FROM " + entity.quotedName();
    SqlArgs args;
    if (!mark.isEmpty())
        args.append({ModelAttributeType::String, mark});
    // A sorted page is chosen from keys alone, as fetchObjects does.
    const bool narrowPage = hasLimit && !request.sortBy.isEmpty();
    QByteArray sql = narrowPage ? "SELECT \"_pk\" FROM " + entity.quotedName() + " WHERE " : columns + " WHERE ";
    ModelSql::compile(request.predicate ? *request.predicate : *ModelPredicateNode::constant(true), entity, sql, args);
    const QByteArray order = orderClause(entity, request);
    sql += order;
    const QSet<qint64> hidden = pending ? hiddenRows(entity) : QSet<qint64>();
    if (!pending) {
        appendPage(request, sql, args);
    } else if (hasLimit) {
        sql += " LIMIT ?";
        args.append({ModelAttributeType::Int64,
                     QVariant::fromValue<qint64>(qint64(std::max(0, request.offset)) + std::max(0, *request.limit) + hidden.size())});
    }
    if (narrowPage)
        sql = columns + " WHERE \"_pk\" IN (" + sql + ")" + order;

    struct Found
    {
        QVariantList values;
        QVariantList sortValues;
        qint64 tie = 0;
    };
    QList<Found> found;
    SqlStatementUse s(m_db->prepare(sql));
    s->bindAll(args);
    const int startColumn = int(attributes.size());
    while (s->step()) {
        Found row;
        row.tie = s->int64(startColumn + 3 + (pending ? int(request.sortBy.size()) : 0));
        if (hidden.contains(row.tie))
            continue;
        row.values.reserve(attributes.size() + 3);
        for (int c = 0; c < attributes.size(); ++c) {
            const auto &a = entity.attribute(attributes[c]);
            row.values.append(normalizedRowValue(a, s->value(c, a.type)));
        }
        const QVariant start = s->value(startColumn, ModelAttributeType::String);
        if (start.isValid()) {
            // Whole unless it holds the one character more; that one goes.
            QString text = start.toString();
            qsizetype characters = 0;
            qsizetype lastAt = 0;
            for (qsizetype at = 0; at < text.size(); ++at)
                if (!text.at(at).isLowSurrogate()) {
                    ++characters;
                    lastAt = at;
                }
            const bool whole = characters <= cut;
            if (!whole)
                text.truncate(lastAt);
            row.values.append(text);
            row.values.append(whole);
        } else {
            // No text stored: the attribute's default stands for it.
            const auto [shown, whole] = textStart(normalizedRowValue(textAttribute, start), cut);
            row.values.append(shown);
            row.values.append(whole);
        }
        row.values.append(s->int64(startColumn + 2) != 0);
        if (pending)
            for (int c = 0; c < request.sortBy.size(); ++c) {
                const auto &a = entity.attribute(request.sortBy.at(c).first);
                row.sortValues.append(normalizedRowValue(a, s->value(startColumn + 3 + c, a.type)));
            }
        found.append(std::move(row));
    }
    if (pending) {
        // Unsaved changes: changed and new objects are read in memory and
        // placed among the stored rows as fetchObjects places them.
        const auto predicateNode = request.predicate ? request.predicate : ModelPredicateNode::constant(true);
        for (const auto &o : objectsReadInMemory(&entity)) {
            if (!ModelSql::evaluate(*predicateNode, *o))
                continue;
            Found row;
            row.tie = o->m_rowId != 0 ? o->m_rowId : std::numeric_limits<qint64>::max() / 2 + qint64(o->m_insertSequence);
            for (int i : attributes)
                row.values.append(o->m_values.at(i));
            const QVariant &value = o->m_values.at(text);
            const auto [shown, whole] = textStart(value, cut);
            row.values.append(shown);
            row.values.append(whole);
            row.values.append(!mark.isEmpty() && !value.isNull() && value.toString().contains(mark));
            for (const auto &sort : request.sortBy)
                row.sortValues.append(o->m_values.at(sort.first));
            found.append(std::move(row));
        }
        std::stable_sort(found.begin(), found.end(), [&](const Found &a, const Found &b) {
            for (int c = 0; c < request.sortBy.size(); ++c) {
                const auto &sort = request.sortBy.at(c);
                const int order = ModelValues::compare(entity.attribute(sort.first).type, a.sortValues.at(c), b.sortValues.at(c));
                if (order != 0)
                    return sort.second == SortOrder::Forward ? order < 0 : order > 0;
            }
            return a.tie < b.tie;
        });
        if (request.offset > 0)
            found.remove(0, std::min<qsizetype>(request.offset, found.size()));
        if (hasLimit && found.size() > *request.limit)
            found.resize(std::max(0, *request.limit));
    }
    QList<QVariantList> out;
    out.reserve(found.size());
    for (Found &row : found)
        out.append(std::move(row.values));
    return out;
}

QList<qint64> ModelContext::fetchSavedIdentifiers(const EntityDescription &entity, const ModelFetchRequest &request)
{
    checkRequest(entity, request);
    awaitBackgroundWrites();
    QByteArray sql = "SELECT \"_pk\" FROM " + entity.quotedName() + " WHERE ";
    SqlArgs args;
    ModelSql::compile(request.predicate ? *request.predicate : *ModelPredicateNode::constant(true), entity, sql, args);
    sql += orderClause(entity, request);
    appendPage(request, sql, args);
    SqlStatementUse s(m_db->prepare(sql));
    s->bindAll(args);
    QList<qint64> out;
    while (s->step())
        out.append(s->int64(0));
    return out;
}

QList<std::shared_ptr<PersistentModel>> ModelContext::fetchObjects(const EntityDescription &entity,
                                                                   const ModelFetchRequest &request)
{
    checkRequest(entity, request);
    const ReadOfWritesUnderWay read(*this);

    const auto predicateNode = request.predicate ? request.predicate : ModelPredicateNode::constant(true);
    const ModelPredicateNode &predicate = *predicateNode;
    const int offset = std::max(0, request.offset);
    // A plain flag and count rather than an optional: GCC cannot follow the
    // optional through the sort lambda below and warns it may be unset.
    const bool hasLimit = request.limit.has_value();
    const int limit = hasLimit ? std::max(0, *request.limit) : 0;

    const QByteArray order = orderClause(entity, request);
    const QByteArray columns = "SELECT \"_pk\", " + ModelSql::columnList(entity) + " FROM " + entity.quotedName();
    SqlArgs args;
    // A sorted page is chosen from keys alone and only its rows are read
    // whole: sorting whole rows would copy every matching row's text through
    // the sorter just to keep a few of them.
    const bool narrowPage = hasLimit && !request.sortBy.isEmpty();
    QByteArray sql = narrowPage ? "SELECT \"_pk\" FROM " + entity.quotedName() + " WHERE " : columns + " WHERE ";
    ModelSql::compile(predicate, entity, sql, args);
    sql += order;
    const auto pageOf = [&](QByteArray &query) {
        if (narrowPage)
            query = columns + " WHERE \"_pk\" IN (" + query + ")" + order;
    };

    const bool pending = hasPendingFor(&entity);
    QList<std::shared_ptr<PersistentModel>> out;
    if (!pending) {
        appendPage(request, sql, args);
        pageOf(sql);
        QList<ModelRow> rows = readRows(entity, sql, args);
        out.reserve(rows.size());
        for (ModelRow &row : rows)
            out.append(materialize(entity, row));
        return out;
    }

    // Unsaved changes of this entity: rows whose object changed (or went) are
    // judged in memory, the rest by SQL. Enough rows are read to fill the page
    // even when every hidden row would have been in it.
    const QSet<qint64> hidden = hiddenRows(entity);
    if (hasLimit) {
        sql += " LIMIT ?";
        args.append({ModelAttributeType::Int64, QVariant::fromValue<qint64>(qint64(offset) + limit + hidden.size())});
    }
    pageOf(sql);
    QList<ModelRow> rows = readRows(entity, sql, args);
    for (ModelRow &row : rows)
        if (!hidden.contains(row.rowId))
            out.append(materialize(entity, row));
    for (const auto &o : objectsReadInMemory(&entity))
        if (ModelSql::evaluate(predicate, *o))
            out.append(o);

    const auto &sortBy = request.sortBy;
    auto tieKey = [](const PersistentModel *o) {
        return o->m_rowId != 0 ? o->m_rowId : std::numeric_limits<qint64>::max() / 2 + qint64(o->m_insertSequence);
    };
    std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
        for (const auto &s : sortBy) {
            const auto type = entity.attribute(s.first).type;
            const int c = ModelValues::compare(type, a->m_values.at(s.first), b->m_values.at(s.first));
            if (c != 0)
                return s.second == SortOrder::Forward ? c < 0 : c > 0;
        }
        return tieKey(a.get()) < tieKey(b.get());
    });
    if (offset > 0)
        out.remove(0, std::min<qsizetype>(offset, out.size()));
    if (hasLimit && out.size() > limit)
        out.resize(limit);
    return out;
}

QSet<qint64> ModelContext::hiddenRows(const EntityDescription &entity) const
{
    QSet<qint64> hidden = m_deletedRows.value(&entity);
    for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it)
        if (&it.key()->entity() == &entity)
            hidden.insert(it.key()->m_rowId);
    for (auto it = m_deleted.constBegin(); it != m_deleted.constEnd(); ++it)
        if (&it.key()->entity() == &entity)
            hidden.insert(it.key()->m_rowId);
    for (const auto &o : m_underWay)
        if (&o->entity() == &entity)
            hidden.insert(o->m_rowId);
    return hidden;
}

int ModelContext::countObjects(const EntityDescription &entity, const ModelFetchRequest &request)
{
    checkThread();
    const ReadOfWritesUnderWay read(*this);

    if (!m_core->contains(&entity))
        misuse(QStringLiteral("%1 is not in this store's schema").arg(entity.name()));
    const auto predicateNode = request.predicate ? request.predicate : ModelPredicateNode::constant(true);
    const ModelPredicateNode &predicate = *predicateNode;
    SqlArgs args;
    qint64 total = 0;
    if (!hasPendingFor(&entity)) {
        QByteArray sql = "SELECT count(*) FROM " + entity.quotedName() + " WHERE ";
        ModelSql::compile(predicate, entity, sql, args);
        SqlStatementUse s(m_db->prepare(sql));
        s->bindAll(args);
        if (s->step())
            total = s->int64(0);
    } else {
        const QSet<qint64> hidden = hiddenRows(entity);
        QByteArray sql = "SELECT \"_pk\" FROM " + entity.quotedName() + " WHERE ";
        ModelSql::compile(predicate, entity, sql, args);
        SqlStatementUse s(m_db->prepare(sql));
        s->bindAll(args);
        while (s->step())
            if (!hidden.contains(s->int64(0)))
                ++total;
        for (const auto &o : objectsReadInMemory(&entity))
            if (ModelSql::evaluate(predicate, *o))
                ++total;
    }
    total = std::max<qint64>(0, total - std::max(0, request.offset));
    if (request.limit)
        total = std::min<qint64>(total, std::max(0, *request.limit));
    return int(total);
}

std::shared_ptr<PersistentModel> ModelContext::objectForRow(const EntityDescription &entity, qint64 rowId)
{
    checkThread();
    awaitBackgroundWrites();
    if (!m_core->contains(&entity))
        misuse(QStringLiteral("%1 is not in this store's schema").arg(entity.name()));
    if (rowId <= 0 || m_deletedRows.value(&entity).contains(rowId))
        return nullptr;
    if (auto o = live(&entity, rowId))
        return o->m_deleted ? nullptr : o;
    const QByteArray sql = "SELECT \"_pk\", " + ModelSql::columnList(entity) + " FROM " + entity.quotedName()
                           + " WHERE \"_pk\" = ?";
    QList<ModelRow> rows = readRows(entity, sql, {{ModelAttributeType::Int64, QVariant::fromValue<qint64>(rowId)}});
    if (rows.isEmpty())
        return nullptr;
    return materialize(entity, rows.first());
}

std::shared_ptr<PersistentModel> ModelContext::resolveTarget(const PersistentModel *owner, int attribute)
{
    const auto &a = owner->entity().attribute(attribute);
    const EntityDescription *target = m_core->byName.value(a.targetEntity);
    if (!target)
        return nullptr;
    return objectForRow(*target, owner->m_values.at(attribute).toLongLong());
}

QList<std::shared_ptr<PersistentModel>> ModelContext::relatedObjects(const PersistentModel *owner, int relationship)
{
    checkThread();
    const auto &toMany = owner->entity().toMany();
    if (relationship < 0 || relationship >= toMany.size())
        misuse(QStringLiteral("relationship index out of range for %1").arg(owner->entity().name()));
    const auto &r = toMany.at(relationship);
    const EntityDescription *target = m_core->byName.value(r.targetEntity);
    const int inverse = target ? target->indexOf(r.inverse) : -1;
    if (!target || inverse < 0)
        return {};
    if (owner->m_rowId == 0) {
        QList<std::shared_ptr<PersistentModel>> out;
        for (const auto &o : m_inserted)
            if (&o->entity() == target && o->refersTo(inverse, owner))
                out.append(o);
        return out;
    }
    ModelFetchRequest request;
    auto self = std::const_pointer_cast<PersistentModel>(owner->shared_from_this());
    request.predicate = ModelPredicateNode::toOne(inverse, ModelPredicateNode::Kind::ToOneIs, {self});
    return fetchObjects(*target, request);
}

void ModelContext::save()
{
    checkThread();
    awaitBackgroundWrites();
    if (!hasChanges())
        return;
    // A store that cannot keep writes refuses them here, loudly, instead of
    // letting them look saved until the session ends.
    if (m_core->readOnly)
        throw ModelStoreError(ModelStoreError::Kind::ReadOnly, m_core->readOnlyReason);

    // Inserts go in an order where every new object comes after the new objects it refers to.
    std::vector<PersistentModel *> order;
    QSet<PersistentModel *> visited;
    std::function<void(PersistentModel *)> visit = [&](PersistentModel *o) {
        if (visited.contains(o))
            return;
        visited.insert(o);
        for (const auto &[attribute, t] : o->m_targets.entries())
            if (t->m_context == this && t->m_rowId == 0 && !t->m_deleted)
                visit(t.get());
        order.push_back(o);
    };
    for (const auto &o : m_inserted)
        visit(o.get());

    QHash<const PersistentModel *, qint64> newIds;
    auto referenceValue = [&](const PersistentModel *o, int i) -> QVariant {
        if (const auto &t = o->m_targets.at(i)) {
            if (t->m_rowId != 0)
                return QVariant::fromValue<qint64>(t->m_rowId);
            if (const qint64 id = newIds.value(t.get()); id != 0)
                return QVariant::fromValue<qint64>(id);
            misuse(QStringLiteral("%1 refers to an object that is not in this context").arg(o->entity().name()));
        }
        return o->m_values.at(i);
    };

    // A deleted object leaves the context with its values.
    for (auto it = m_deleted.constBegin(); it != m_deleted.constEnd(); ++it)
        it.key()->readAllOnDemand();

    ModelChangeSet changes;
    QList<PersistentModel *> vanished;
    m_db->exec("BEGIN IMMEDIATE");
    try {
        for (auto it = m_deleted.constBegin(); it != m_deleted.constEnd(); ++it) {
            const PersistentModel *o = it.key();
            SqlStatementUse s(m_db->prepare("DELETE FROM " + o->entity().quotedName() + " WHERE \"_pk\" = ?"));
            s->bindInt64(1, o->m_rowId);
            s->step();
            changes.deleted[o->entity().name()].insert(o->m_rowId);
        }
        for (auto it = m_deletedRows.constBegin(); it != m_deletedRows.constEnd(); ++it) {
            for (qint64 row : it.value()) {
                SqlStatementUse s(m_db->prepare("DELETE FROM " + it.key()->quotedName() + " WHERE \"_pk\" = ?"));
                s->bindInt64(1, row);
                s->step();
                changes.deleted[it.key()->name()].insert(row);
            }
        }
        for (PersistentModel *o : order) {
            const EntityDescription &e = o->entity();
            const auto &attrs = e.attributes();
            QByteArray sql = "INSERT INTO " + e.quotedName() + " (" + ModelSql::columnList(e) + ") VALUES (";
            for (int i = 0; i < attrs.size(); ++i)
                sql += i ? ", ?" : "?";
            sql += ")";
            SqlStatementUse s(m_db->prepare(sql));
            for (int i = 0; i < attrs.size(); ++i)
                s->bind(i + 1, attrs[i].type,
                        attrs[i].type == ModelAttributeType::ToOne ? referenceValue(o, i) : o->m_values.at(i));
            s->step();
            const qint64 id = m_db->lastInsertRowId();
            newIds.insert(o, id);
            changes.inserted[e.name()].insert(id);
        }
        for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it) {
            PersistentModel *o = it.key();
            if (o->m_deleted || o->m_original.isEmpty())
                continue;
            const EntityDescription &e = o->entity();
            const QList<int> columns = o->m_original.keys();
            SqlStatementUse s(m_db->prepare(ModelSql::updateRow(e, columns)));
            for (int k = 0; k < columns.size(); ++k) {
                const int i = columns[k];
                s->bind(k + 1, e.attribute(i).type,
                        e.attribute(i).type == ModelAttributeType::ToOne ? referenceValue(o, i) : o->m_values.at(i));
            }
            s->bindInt64(int(columns.size()) + 1, o->m_rowId);
            s->step();
            if (m_db->changes() == 0)
                vanished.append(o); // another context deleted the row
            else
                changes.updated[e.name()].insert(o->m_rowId);
        }
        if (m_beforeCommit)
            m_beforeCommit();
        m_db->exec("COMMIT");
    } catch (...) {
        ModelSql::rollBackAfterFailure(*m_db, lcModelStore);
        throw;
    }

    // Committed: bring the objects in line with the store. The strong
    // references are released only at the end of this function.
    auto inserted = std::move(m_inserted);
    auto changed = std::move(m_changed);
    auto deleted = std::move(m_deleted);
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
    m_deletedRows.clear();

    for (auto it = deleted.begin(); it != deleted.end(); ++it) {
        PersistentModel *o = it.key();
        auto e = m_registered.find(&o->entity());
        if (e != m_registered.end())
            e->remove(o->m_rowId);
        o->m_context = nullptr;
        o->m_original.clear();
    }
    for (PersistentModel *o : order) {
        o->m_rowId = newIds.value(o);
        m_registered[&o->entity()].insert(o->m_rowId, o->shared_from_this());
    }
    auto settle = [](PersistentModel *o) {
        for (const auto &[attribute, t] : o->m_targets.entries())
            o->m_values.set(attribute, t->m_rowId ? QVariant::fromValue<qint64>(t->m_rowId) : QVariant());
        o->m_original.clear();
    };
    for (PersistentModel *o : order)
        settle(o);
    for (auto it = changed.begin(); it != changed.end(); ++it)
        if (!it.key()->m_deleted)
            settle(it.key());
    for (PersistentModel *o : std::as_const(vanished)) {
        auto e = m_registered.find(&o->entity());
        if (e != m_registered.end())
            e->remove(o->m_rowId);
        o->m_deleted = true;
        o->m_context = nullptr;
    }

    if (!changes.isEmpty())
        m_core->announce(quintptr(this), changes);
}

bool ModelContext::trySave() noexcept
{
    try {
        save();
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcModelStore) << "save failed:" << e.what();
        return false;
    }
}

bool ModelContext::onlyStoredUpdates() const
{
    if (!m_inserted.empty() || !m_deleted.isEmpty() || !m_deletedRows.isEmpty())
        return false;
    for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it) {
        const PersistentModel *o = it.key();
        if (o->m_deleted || o->m_rowId == 0)
            return false;
        for (auto a = o->m_original.constBegin(); a != o->m_original.constEnd(); ++a) {
            const auto &target = o->m_targets.at(a.key());
            if (target && target->m_rowId == 0)
                return false;
        }
    }
    return true;
}

bool ModelContext::trySaveInBackground() noexcept
{
    try {
        checkThread();
        // A write of ours that failed is written again now.
        takeBackFailedWrites();
        if (!hasChanges())
            return true;
        if (m_core->inMemory || m_core->readOnly || !onlyStoredUpdates())
            return trySave();

        ModelStoreWriter::Job job;
        job.source = quintptr(this);
        for (auto it = m_changed.constBegin(); it != m_changed.constEnd(); ++it) {
            PersistentModel *o = it.key();
            if (o->m_original.isEmpty())
                continue;
            ModelStoreWriter::Row row;
            row.entity = &o->entity();
            row.rowId = o->m_rowId;
            row.object = o->weak_from_this();
            row.previous = o->m_original;
            for (auto a = o->m_original.constBegin(); a != o->m_original.constEnd(); ++a) {
                const int i = a.key();
                const auto &target = o->m_targets.at(i);
                row.values.insert(i, target ? QVariant::fromValue<qint64>(target->m_rowId) : o->m_values.at(i));
            }
            job.rows.append(std::move(row));
        }
        // Saved from here on, as save() leaves them.
        const auto changed = std::exchange(m_changed, {});
        for (auto it = changed.begin(); it != changed.end(); ++it) {
            PersistentModel *o = it.key();
            for (auto a = o->m_original.constBegin(); a != o->m_original.constEnd(); ++a)
                if (const auto &target = o->m_targets.at(a.key()))
                    o->m_values.set(a.key(), QVariant::fromValue<qint64>(target->m_rowId));
            o->m_original.clear();
        }
        if (!job.rows.isEmpty())
            m_core->backgroundWriter().enqueue(std::move(job));
        return true;
    } catch (const std::exception &e) {
        qCWarning(lcModelStore) << "save failed:" << e.what();
        return false;
    }
}

void ModelContext::awaitBackgroundWrites()
{
    ModelStoreWriter *writer = m_core->existingWriter();
    if (!writer || !writer->hasWork())
        return;
    writer->waitIdle();
    takeBackFailedWrites();
}

std::vector<std::shared_ptr<PersistentModel>> ModelContext::writesUnderWay()
{
    ModelStoreWriter *writer = m_core->existingWriter();
    if (!writer || !writer->hasWork())
        return {};
    takeBackFailedWrites();
    std::vector<std::shared_ptr<PersistentModel>> objects;
    if (const auto rows = writer->rowsUnderWay(quintptr(this))) {
        bool known = true;
        for (const ModelStoreWriter::Row &row : *rows) {
            auto object = row.object.lock();
            // An object gone, or no longer this context's, cannot stand for its row.
            if (!object || object->m_context != this || object->m_rowId != row.rowId) {
                known = false;
                break;
            }
            if (std::find(objects.begin(), objects.end(), object) == objects.end())
                objects.push_back(std::move(object));
        }
        if (known)
            return objects;
    }
    awaitBackgroundWrites();
    return {};
}

void ModelContext::takeBackFailedWrites()
{
    ModelStoreWriter *writer = m_core->existingWriter();
    if (!writer || !writer->hasWork())
        return;
    for (const ModelStoreWriter::Row &row : writer->takeFailures(quintptr(this))) {
        const auto object = row.object.lock();
        if (!object || object->m_context != this || object->m_deleted || object->m_rowId != row.rowId)
            continue;
        // The store still holds what it held before: the attribute counts
        // as changed unless its value went back to that meanwhile.
        for (auto a = row.values.constBegin(); a != row.values.constEnd(); ++a) {
            const int i = a.key();
            const QVariant stored = row.previous.value(i);
            if (ModelValues::equal(object->entity().attribute(i).type, object->m_values.at(i), stored))
                object->m_original.remove(i);
            else
                object->m_original.insert(i, stored);
        }
        objectChanged(object.get());
    }
}

void ModelContext::rollback()
{
    checkThread();
    awaitBackgroundWrites();
    auto inserted = std::move(m_inserted);
    auto changed = std::move(m_changed);
    auto deleted = std::move(m_deleted);
    m_inserted.clear();
    m_changed.clear();
    m_deleted.clear();
    m_deletedRows.clear();

    for (const auto &o : inserted) {
        o->m_context = nullptr;
        const auto &attrs = o->entity().attributes();
        for (int i = 0; i < attrs.size(); ++i)
            if (const std::shared_ptr<PersistentModel> t = o->m_targets.at(i))
                t->emitToManyChanged(attrs[i].inverse);
    }
    for (auto it = deleted.begin(); it != deleted.end(); ++it)
        it.key()->m_deleted = false;

    auto restore = [](PersistentModel *o) {
        if (o->m_original.isEmpty())
            return;
        const QMap<int, QVariant> original = std::exchange(o->m_original, {});
        for (auto it = original.begin(); it != original.end(); ++it) {
            o->m_values.set(it.key(), it.value());
            o->m_targets.reset(it.key());
        }
        for (auto it = original.begin(); it != original.end(); ++it)
            o->emitChanged(it.key());
    };
    for (auto it = changed.begin(); it != changed.end(); ++it)
        restore(it.key());
    for (auto it = deleted.begin(); it != deleted.end(); ++it)
        restore(it.key());
}

void ModelContext::refresh(PersistentModel *object)
{
    checkThread();
    checkOwned(object);
    awaitBackgroundWrites();
    if (object->m_rowId == 0 || object->m_deleted)
        return;
    const EntityDescription &entity = object->entity();
    const QByteArray sql = "SELECT \"_pk\", " + ModelSql::columnList(entity) + " FROM " + entity.quotedName()
                           + " WHERE \"_pk\" = ?";
    QList<ModelRow> rows = readRows(entity, sql, {{ModelAttributeType::Int64, QVariant::fromValue<qint64>(object->m_rowId)}});
    if (rows.isEmpty()) {
        detach(object);
        return;
    }
    applyRow(object, rows.first());
}

void ModelContext::detach(PersistentModel *object)
{
    // The row is gone from the store (another context deleted it).
    auto e = m_registered.find(&object->entity());
    if (e != m_registered.end())
        e->remove(object->m_rowId);
    auto keep = object->shared_from_this();
    m_changed.remove(object);
    m_deleted.remove(object);
    object->m_deleted = true;
    object->m_original.clear();
    object->m_context = nullptr;
}

void ModelContext::mergeChanges(const ModelChangeSet &changes)
{
    checkThread();
    for (auto it = changes.deleted.constBegin(); it != changes.deleted.constEnd(); ++it) {
        const EntityDescription *entity = m_core->byName.value(it.key());
        if (!entity)
            continue;
        for (qint64 row : it.value()) {
            m_deletedRows[entity].remove(row);
            if (auto o = live(entity, row))
                detach(o.get());
        }
    }
    for (auto it = changes.updated.constBegin(); it != changes.updated.constEnd(); ++it) {
        const EntityDescription *entity = m_core->byName.value(it.key());
        if (!entity)
            continue;
        for (qint64 row : it.value()) {
            auto o = live(entity, row);
            if (!o || o->m_deleted)
                continue;
            try {
                refresh(o.get());
            } catch (const ModelStoreError &e) {
                qCWarning(lcModelStore) << "merge could not refresh an object:" << e.what();
            }
        }
    }
}

void ModelContext::onContainerSaved(quintptr sourceContext, const ModelChangeSet &changes)
{
    if (sourceContext != quintptr(this))
        mergeChanges(changes);
}

void ModelContext::setAutomaticallyMergesChanges(bool on)
{
    checkThread();
    if (on == m_autoMerge)
        return;
    m_autoMerge = on;
    if (!on) {
        disconnect(m_mergeConnection);
        return;
    }
    std::lock_guard lock(m_core->ownerMutex);
    if (m_core->owner)
        m_mergeConnection = connect(m_core->owner, &ModelContainer::didSave, this,
                                    &ModelContext::onContainerSaved, Qt::QueuedConnection);
}

// ================================================================ ModelContainer

namespace {

void validateSchema(const ModelSchema &schema)
{
    if (schema.version.isEmpty())
        misuse(QStringLiteral("the schema has no version"));
    QSet<QString> names;
    for (const EntityDescription *e : schema.entities) {
        if (!e)
            misuse(QStringLiteral("the schema lists no entity"));
        if (names.contains(e->name()) || e->name().startsWith(QLatin1Char('_')))
            misuse(QStringLiteral("entity name %1 is used twice").arg(e->name()));
        names.insert(e->name());
    }
    for (const EntityDescription *e : schema.entities) {
        for (const auto &a : e->attributes()) {
            if (a.type != ModelAttributeType::ToOne)
                continue;
            const EntityDescription *t = schema.entity(a.targetEntity);
            if (!t)
                misuse(QStringLiteral("%1.%2 refers to an entity outside the schema").arg(e->name(), a.name));
            if (!a.inverse.isEmpty()) {
                const int r = t->toManyIndexOf(a.inverse);
                if (r < 0 || t->toMany().at(r).inverse != a.name || t->toMany().at(r).targetEntity != e->name())
                    misuse(QStringLiteral("%1.%2 names an inverse that does not point back").arg(e->name(), a.name));
            }
        }
        for (const auto &r : e->toMany()) {
            const EntityDescription *t = schema.entity(r.targetEntity);
            const int i = t ? t->indexOf(r.inverse) : -1;
            if (i < 0 || t->attribute(i).type != ModelAttributeType::ToOne || t->attribute(i).targetEntity != e->name())
                misuse(QStringLiteral("%1.%2 has no matching reference in %3").arg(e->name(), r.name, r.targetEntity));
        }
    }
}

QByteArray indexName(const EntityDescription &e, const ModelAttributeDescription &a, const char *suffix = "")
{
    return '"' + e.name().toUtf8() + '_' + a.name.toUtf8() + suffix + '"';
}

// "_is_" and the value's literal, letters and digits alone ("_is_1",
// "_is_queued").
QByteArray valueIndexSuffix(const ModelAttributeDescription &a, const QVariant &value)
{
    QByteArray suffix = "_is_";
    for (char c : ModelSql::valueLiteral(a.type, value))
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            suffix += c;
    return suffix;
}

// True when `stored` names a later version than `ours` (both "a.b.c").
bool isNewerVersion(const QString &stored, const QString &ours)
{
    const QVersionNumber storedNumber = QVersionNumber::fromString(stored);
    const QVersionNumber ourNumber = QVersionNumber::fromString(ours);
    return !storedNumber.isNull() && !ourNumber.isNull() && storedNumber > ourNumber;
}

// Checks the stored schema and creates what is missing. With allowChanges
// false (a store that can only be read) a store that would need any change
// fails with ModelStoreError::ReadOnly instead.
QString setUpSchema(SqlConnection &db, const ModelStoreCore &core, bool allowChanges = true)
{
    const QByteArray meta = QByteArray("\"") + ModelContainer::kMetaTable + "\"";
    QSet<QString> tables;
    QSet<QString> indexes;
    {
        SqlStatementUse s(db.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('table', 'index')"));
        while (s->step()) {
            const QString name = s->text(1);
            (s->text(0) == QLatin1String("table") ? tables : indexes).insert(name);
        }
    }

    QList<QByteArray> work;
    QList<QByteArray> speedUps;
    QList<std::pair<QByteArray, SqlArgs>> fills;
    QString stored;
    if (!tables.contains(QLatin1String(ModelContainer::kMetaTable))) {
        for (const QString &t : std::as_const(tables))
            if (!t.startsWith(QLatin1String("sqlite_")))
                throw ModelStoreError(ModelStoreError::Kind::Schema,
                                      QStringLiteral("the file holds tables but no schema version"));
        work.append("CREATE TABLE " + meta + " (\"key\" TEXT PRIMARY KEY, \"value\" TEXT NOT NULL)");
        fills.append({"INSERT INTO " + meta + " (\"key\", \"value\") VALUES (?, ?)",
                      {{ModelAttributeType::String, QString::fromLatin1(ModelContainer::kVersionKey)},
                       {ModelAttributeType::String, core.schema.version}}});
        stored = core.schema.version;
    } else {
        SqlStatementUse s(db.prepare("SELECT \"value\" FROM " + meta + " WHERE \"key\" = ?"));
        s->bindText(1, ModelContainer::kVersionKey);
        if (s->step())
            stored = s->text(0);
        if (stored != core.schema.version && isNewerVersion(stored, core.schema.version))
            throw ModelStoreError(ModelStoreError::Kind::NewerSchema,
                                  QStringLiteral("the store was written by a newer version (schema \"%1\", this "
                                                 "version reads \"%2\")")
                                      .arg(stored.left(32), core.schema.version));
        if (stored != core.schema.version)
            throw ModelStoreError(ModelStoreError::Kind::Schema,
                                  QStringLiteral("the store holds schema version \"%1\", not \"%2\"")
                                      .arg(stored.left(32), core.schema.version));
    }

    for (const EntityDescription *e : core.schema.entities) {
        if (!tables.contains(e->name())) {
            work.append(ModelSql::createTable(core, *e));
        } else {
            QSet<QString> columns;
            SqlStatementUse s(db.prepare("PRAGMA table_info(" + e->quotedName() + ")"));
            while (s->step())
                columns.insert(s->text(1));
            for (const auto &a : e->attributes()) {
                if (columns.contains(a.name))
                    continue;
                // A lightweight addition: a new attribute gets a new column,
                // filled with its declared default in existing rows.
                work.append("ALTER TABLE " + e->quotedName() + " ADD COLUMN " + ModelSql::columnDefinition(core, a, true));
                if (!a.optional && a.type != ModelAttributeType::ToOne)
                    fills.append({"UPDATE " + e->quotedName() + " SET " + a.quotedName + " = ? WHERE " + a.quotedName
                                      + " IS NULL",
                                  {{a.type, a.defaultValue}}});
                if (a.unique)
                    work.append("CREATE UNIQUE INDEX IF NOT EXISTS " + indexName(*e, a, "_unique") + " ON "
                                + e->quotedName() + " (" + a.quotedName + ")");
            }
        }
        for (const auto &a : e->attributes()) {
            if (!a.indexed)
                continue;
            const QByteArray name = indexName(*e, a);
            if (!indexes.contains(QString::fromUtf8(name.mid(1, name.size() - 2))))
                work.append("CREATE INDEX IF NOT EXISTS " + name + " ON " + e->quotedName() + " (" + a.quotedName + ")");
        }
        for (const QList<int> &columns : e->indexes()) {
            QByteArray name = '"' + e->name().toUtf8();
            QByteArray list;
            for (int i : columns) {
                name += '_' + e->attribute(i).name.toUtf8();
                list += (list.isEmpty() ? "" : ", ") + e->attribute(i).quotedName;
            }
            name += '"';
            if (!indexes.contains(QString::fromUtf8(name.mid(1, name.size() - 2))))
                speedUps.append("CREATE INDEX IF NOT EXISTS " + name + " ON " + e->quotedName() + " (" + list + ")");
        }
        for (const auto &[i, value] : e->valueIndexes()) {
            // Holds an entry only for a row that holds the value; a read for
            // them states the same condition (see ModelSql::compile).
            const ModelAttributeDescription &a = e->attribute(i);
            const QByteArray name = indexName(*e, a, valueIndexSuffix(a, value).constData());
            if (!indexes.contains(QString::fromUtf8(name.mid(1, name.size() - 2))))
                speedUps.append("CREATE INDEX IF NOT EXISTS " + name + " ON " + e->quotedName() + " (" + a.quotedName
                                + ") WHERE " + ModelSql::valueCondition(a, value));
        }
        for (int i : e->presenceIndexes()) {
            // Holds no entry for a row without the value, so a read for the
            // rows that have it finds them without reading every row.
            const ModelAttributeDescription &a = e->attribute(i);
            const QByteArray name = indexName(*e, a, "_present");
            if (!indexes.contains(QString::fromUtf8(name.mid(1, name.size() - 2))))
                speedUps.append("CREATE INDEX IF NOT EXISTS " + name + " ON " + e->quotedName() + " (" + a.quotedName
                                + ") WHERE " + a.quotedName + " IS NOT NULL");
        }
    }

    // A store opened read-only still works without the indexes over several
    // columns an older version never made; it is only slower.
    if (allowChanges)
        work.append(speedUps);
    if (work.isEmpty() && fills.isEmpty())
        return stored;
    if (!allowChanges)
        throw ModelStoreError(ModelStoreError::Kind::ReadOnly,
                              QStringLiteral("%1, and it needs tables set up before it can be used")
                                  .arg(core.readOnlyReason));
    db.exec("BEGIN IMMEDIATE");
    try {
        for (const QByteArray &sql : std::as_const(work))
            db.exec(sql);
        for (const auto &[sql, args] : std::as_const(fills)) {
            SqlStatementUse s(db.prepare(sql));
            s->bindAll(args);
            s->step();
        }
        db.exec("COMMIT");
    } catch (...) {
        if (db.inTransaction()) {
            try {
                db.exec("ROLLBACK");
            } catch (...) {
            }
        }
        throw;
    }
    return stored;
}

// The store's own identity: a UUID written once into the metadata table, so
// whatever is derived from the store (the chat index) can tell a store that
// was replaced or restored from another one without relying on file times,
// which not every file system keeps. A store that cannot be written and has
// none gets a new one for this opening only.
QUuid setUpIdentity(SqlConnection &db, bool allowChanges)
{
    const QByteArray meta = QByteArray("\"") + ModelContainer::kMetaTable + "\"";
    const auto stored = [&] {
        SqlStatementUse s(db.prepare("SELECT \"value\" FROM " + meta + " WHERE \"key\" = ?"));
        s->bindText(1, ModelContainer::kIdentityKey);
        return s->step() ? QUuid::fromString(s->text(0)) : QUuid();
    };
    QUuid identity = stored();
    if (!identity.isNull())
        return identity;
    if (!allowChanges) {
        qCWarning(lcModelStore) << "the store has no identity and cannot be given one; using one for this run only";
        return QUuid::createUuid();
    }
    {
        // Replaces only a value that is not a UUID; another opener that won
        // the race keeps its own.
        SqlStatementUse s(db.prepare("INSERT INTO " + meta + " (\"key\", \"value\") VALUES (?, ?) "
                                     "ON CONFLICT(\"key\") DO UPDATE SET \"value\" = excluded.\"value\" "
                                     "WHERE length(\"value\") <> 36"));
        s->bindText(1, ModelContainer::kIdentityKey);
        s->bindText(2, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8());
        s->step();
    }
    identity = stored();
    if (identity.isNull())
        throw ModelStoreError(ModelStoreError::Kind::Schema, QStringLiteral("the store identity could not be kept"));
    return identity;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool pathPresent(const QByteArray &native)
{
    struct stat st {};
    return ::lstat(native.constData(), &st) == 0;
}

// Writable for this process as the kernel judges it now (effective ids, so a
// file owned by someone else or a read-only mount both count).
bool writable(const QByteArray &native)
{
    return ::faccessat(AT_FDCWD, native.constData(), W_OK, AT_EACCESS) == 0;
}

const char *const kJournalSuffixes[] = {"-wal", "-shm"};

// The person's chats are nobody else's business: a new store file is made
// 0600 before SQLite sees it (SQLite gives the journal files the store's
// mode), and existing files of ours that are wider are narrowed. A failure
// leaves the files as they are; opening the store goes on.
void keepStoreFilesPrivate(const QString &path)
{
    if (const FileOps::Result kept = PrivateFiles::prepareDatabase(path); !kept)
        qCInfo(lcModelStore) << "could not keep the store files private; they stay as they are:"
                             << systemError(kept.error);
}

// A store file that exists but may not be read is a permission problem, not
// damage: it is reported with its path and never handled as a broken store.
void refuseUnreadableFile(const QString &path, const QByteArray &native)
{
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    const int error = errno;
    if (error == EACCES || error == EPERM)
        throw ModelStoreError(ModelStoreError::Kind::CannotOpen,
                              QStringLiteral("O.ru is not allowed to read the chat store at %1 (%2)")
                                  .arg(path, systemError(error)));
}

// Why writes into the store could not be kept, or empty when they can
// (`db` may be null when no connection could be made).
QString readOnlyReasonFor(const QString &path, const QByteArray &native, sqlite3 *db)
{
    if ((db && sqlite3_db_readonly(db, "main") == 1) || !writable(native))
        return QStringLiteral("the chat store at %1 can only be read").arg(path);
    bool journalMissing = false;
    for (const char *suffix : kJournalSuffixes) {
        const QByteArray journal = native + suffix;
        if (!pathPresent(journal))
            journalMissing = true;
        else if (!writable(journal))
            return QStringLiteral("the journal file %1 of the chat store can only be read")
                .arg(path + QLatin1String(suffix));
    }
    // The journal files are made (and removed) beside the store as it is used.
    const QString folder = QFileInfo(path).absolutePath();
    if (journalMissing && !writable(QFile::encodeName(folder)))
        return QStringLiteral("O.ru cannot write in the folder %1 that holds the chat store").arg(folder);
    return {};
}

// ---- what the last damage check vouches for
//
// Reading the whole store for damage at every open costs time in proportion
// to the person's chats. A check that found the store sound leaves a note
// beside it (the store's path + "-checked") saying which file it was and
// how it stood: device, inode, size, and the change and modification times
// the kernel keeps (a program can set the modification time, never the
// change time). An open finds the file as the note describes it, with no
// journal content beside it, only when nothing has written the file since:
// not another program, not a copy or a truncation, not this program's own
// unfinished run (its writes sit in the journal, or changed the file). The
// file is then the one found sound, and is not read again. The note is
// written when a check found the store sound, and again after the last
// connection of a run closed cleanly (folding the journal in, which
// changes the file), unless a connection was told of damage meanwhile.
// A store is still read whole once a week, for damage that no write brings
// (the disk itself). A missing, unreadable or outdated note only means the
// store is read whole again.

constexpr qint64 kDamageCheckAtLeastEverySecs = 7 * 24 * 3600;
constexpr const char *kCheckedSuffix = "-checked";

struct StoreFileState
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    bool operator==(const StoreFileState &) const = default;
};

struct DamageCheckNote
{
    StoreFileState file;
    qint64 checkedAtSecs = 0;
    bool operator==(const DamageCheckNote &) const = default;
};

std::optional<StoreFileState> storeFileState(const QByteArray &native)
{
    struct stat st {};
    if (::stat(native.constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    StoreFileState state;
    state.device = quint64(st.st_dev);
    state.inode = quint64(st.st_ino);
    state.size = qint64(st.st_size);
    state.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    state.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return state;
}

// The write-ahead journal holds nothing to fold into the file: none there,
// or an empty one (what reading a store leaves).
bool journalHoldsNothing(const QByteArray &native)
{
    struct stat st {};
    const QByteArray journal = native + "-wal";
    if (::lstat(journal.constData(), &st) != 0)
        return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size == 0;
}

QByteArray noteText(const DamageCheckNote &note)
{
    return QByteArrayLiteral("1 ") + QByteArray::number(note.file.device) + ' ' + QByteArray::number(note.file.inode)
           + ' ' + QByteArray::number(note.file.size) + ' ' + QByteArray::number(note.file.modifiedNs) + ' '
           + QByteArray::number(note.file.changedNs) + ' ' + QByteArray::number(note.checkedAtSecs) + '\n';
}

std::optional<DamageCheckNote> readDamageCheckNote(const QByteArray &native)
{
    const QByteArray notePath = native + kCheckedSuffix;
    const int fd = ::open(notePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    char buffer[256];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    if (n <= 0 || size_t(n) >= sizeof buffer)
        return std::nullopt;
    const QList<QByteArray> fields = QByteArray(buffer, n).trimmed().split(' ');
    if (fields.size() != 7 || fields[0] != "1")
        return std::nullopt;
    bool ok[6] = {};
    DamageCheckNote note;
    note.file.device = fields[1].toULongLong(&ok[0]);
    note.file.inode = fields[2].toULongLong(&ok[1]);
    note.file.size = fields[3].toLongLong(&ok[2]);
    note.file.modifiedNs = fields[4].toLongLong(&ok[3]);
    note.file.changedNs = fields[5].toLongLong(&ok[4]);
    note.checkedAtSecs = fields[6].toLongLong(&ok[5]);
    for (bool good : ok)
        if (!good)
            return std::nullopt;
    return note;
}

// Not synced: a note lost or cut short by a crash only means the next open
// reads the store whole.
void writeDamageCheckNote(const QByteArray &native, const DamageCheckNote &note)
{
    const QByteArray notePath = native + kCheckedSuffix;
    const QByteArray temporary = notePath + ".tmp-" + QByteArray::number(qint64(::getpid()));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const QByteArray text = noteText(note);
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.constData(), notePath.constData()) != 0)
        ::unlink(temporary.constData());
}

void forgetDamageCheckNote(const QByteArray &native)
{
    const QByteArray notePath = native + kCheckedSuffix;
    ::unlink(notePath.constData());
}

// Whether the note vouches for the store file as it is now, at `nowSecs`.
bool noteVouches(const std::optional<DamageCheckNote> &note, const QByteArray &native, qint64 nowSecs)
{
    if (!note || nowSecs < note->checkedAtSecs || nowSecs - note->checkedAtSecs >= kDamageCheckAtLeastEverySecs)
        return false;
    const std::optional<StoreFileState> now = storeFileState(native);
    return now && *now == note->file && journalHoldsNothing(native);
}

// After the store's last connection closed: a store known sound gets a note
// for the file as that close left it, unless it is already noted so.
void noteSoundAfterClose(const QByteArray &native, const std::optional<DamageCheckNote> &noted, qint64 checkedAtSecs,
                         quint64 damageReportsAtOpen)
{
    if (ModelSql::damageReports() != damageReportsAtOpen || !journalHoldsNothing(native)) {
        if (noted)
            forgetDamageCheckNote(native);
        return;
    }
    const std::optional<StoreFileState> now = storeFileState(native);
    if (!now)
        return;
    const DamageCheckNote note{*now, checkedAtSecs};
    if (noted != note)
        writeDamageCheckNote(native, note);
}

std::shared_ptr<ModelStoreCore> makeCore(const ModelSchema &schema)
{
    validateSchema(schema);
    auto core = std::make_shared<ModelStoreCore>();
    core->schema = schema;
    for (const EntityDescription *e : schema.entities)
        core->byName.insert(e->name(), e);
    return core;
}

} // namespace

ModelContainer::ModelContainer() = default;

ModelContainer::~ModelContainer()
{
    if (m_core) {
        std::lock_guard lock(m_core->ownerMutex);
        m_core->owner = nullptr;
    }
    m_main.reset();
}

std::shared_ptr<ModelContainer> ModelContainer::open(const QString &path, const ModelSchema &schema, const Options &options)
{
    qRegisterMetaType<ModelChangeSet>();
    auto core = makeCore(schema);
    if (path.isEmpty())
        throw ModelStoreError(ModelStoreError::Kind::CannotOpen, QStringLiteral("no store path"));
    core->path = path;
    core->openName = QFile::encodeName(path);
    core->busyTimeoutMs = std::max(0, options.busyTimeoutMs);

    const qint64 nowSecs = options.clock ? options.clock().toSecsSinceEpoch() : QDateTime::currentSecsSinceEpoch();
    // A new store is sound as it is made.
    qint64 checkedAtSecs = nowSecs;
    bool checkedWhole = false;
    std::optional<DamageCheckNote> noted;
    // An existing file is first read through a read-only connection: when it
    // cannot be read, no writing connection ever touches it (closing one could
    // remove the journal files beside a damaged store). The quick check finds
    // damage that reading the table list alone would not.
    if (pathPresent(core->openName)) {
        // Narrowed first, so that a damaged store moved aside keeps no
        // wider mode an older version gave it.
        if (const FileOps::Result narrowed = PrivateFiles::narrowDatabase(path); !narrowed)
            qCInfo(lcModelStore) << "could not narrow the mode of the store files; they stay as they are:"
                                 << systemError(narrowed.error);
        refuseUnreadableFile(path, core->openName);
        SqlConnection probe(core->openName, false, core->busyTimeoutMs, true);
        try {
            probe.queryText("SELECT count(*) FROM sqlite_master");
        } catch (const ModelStoreError &e) {
            // A store in write-ahead mode cannot even be read where its journal
            // files cannot be made: a folder problem, not damage.
            const QString reason = (e.sqliteCode() & 0xff) == SQLITE_READONLY
                                       ? readOnlyReasonFor(path, core->openName, nullptr)
                                       : QString();
            if (reason.isEmpty())
                throw;
            throw ModelStoreError(ModelStoreError::Kind::ReadOnly,
                                  QStringLiteral("%1, and it cannot be read that way (%2)").arg(reason, e.message()),
                                  e.sqliteCode());
        }
        noted = readDamageCheckNote(core->openName);
        if (noteVouches(noted, core->openName, nowSecs)) {
            checkedAtSecs = noted->checkedAtSecs;
        } else {
            const QString check = probe.queryText("PRAGMA quick_check(1)");
            if (check != QLatin1String("ok"))
                throw ModelStoreError(ModelStoreError::Kind::Corrupt,
                                      QStringLiteral("the store failed its integrity check: %1").arg(check.left(200)));
            checkedWhole = true;
        }
    }
    keepStoreFilesPrivate(path);

    std::shared_ptr<ModelContainer> c(new ModelContainer());
    c->m_core = core;
    {
        auto db = std::make_unique<SqlConnection>(core->openName, false, core->busyTimeoutMs);
        core->readOnlyReason = readOnlyReasonFor(path, core->openName, db->handle());
        core->readOnly = !core->readOnlyReason.isEmpty();
        if (core->readOnly) {
            qCWarning(lcModelStore) << "the store can only be read; saves will be refused";
        } else {
            // The first connection sets the journal mode (kept in the file).
            const QString mode = db->queryText("PRAGMA journal_mode = WAL");
            if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
                qCWarning(lcModelStore) << "the store could not use the write-ahead journal; mode:" << mode;
            db->exec("PRAGMA synchronous = NORMAL");
        }
        try {
            c->m_storedVersion = setUpSchema(*db, *core, !core->readOnly);
            c->m_identity = setUpIdentity(*db, !core->readOnly);
        } catch (const ModelStoreError &e) {
            // Reading a store whose journal cannot be made or written can fail
            // too: that is still the read-only problem, not damage.
            if (!core->readOnly || e.isTransient() || e.kind() == ModelStoreError::Kind::ReadOnly
                || e.kind() == ModelStoreError::Kind::NewerSchema)
                throw;
            throw ModelStoreError(ModelStoreError::Kind::ReadOnly,
                                  QStringLiteral("%1, and it could not be read that way (%2)")
                                      .arg(core->readOnlyReason, e.message()),
                                  e.sqliteCode());
        }
    }
    if (!core->readOnly) {
        // A check just done is noted at once, so a run that writes nothing
        // leaves a store the next open need not read whole either.
        const QByteArray native = core->openName;
        if (checkedWhole && journalHoldsNothing(native))
            if (const std::optional<StoreFileState> state = storeFileState(native)) {
                noted = DamageCheckNote{*state, checkedAtSecs};
                writeDamageCheckNote(native, *noted);
            }
        // Damage any connection of the process is told of meanwhile (this
        // store's or, to be safe, another's) leaves the store without a note.
        core->afterLastConnection.run = [native, noted, checkedAtSecs, reports = ModelSql::damageReports()] {
            noteSoundAfterClose(native, noted, checkedAtSecs, reports);
        };
        core->checkpointer = std::make_unique<WalCheckpointer>(core->openName, core->busyTimeoutMs,
                                                                options.checkpointPages, options.journalLimitPages);
        // The writer's thread starts here, on the opening thread, rather
        // than inside the first save handed to it: that save comes while an
        // answer streams in, and starting a thread there costs the interface
        // thread up to a millisecond in the same pass as the answer's redraw.
        core->backgroundWriter();
    }
    c->m_checkedWhole = checkedWhole;
    c->m_main.reset(new ModelContext(core, true));
    {
        std::lock_guard lock(core->ownerMutex);
        core->owner = c.get();
    }
    c->m_main->setAutomaticallyMergesChanges(true);
    return c;
}

std::shared_ptr<ModelContainer> ModelContainer::openInMemory(const ModelSchema &schema)
{
    qRegisterMetaType<ModelChangeSet>();
    static QAtomicInteger<quint64> counter;
    auto core = makeCore(schema);
    core->inMemory = true;
    core->uri = true;
    core->openName = QStringLiteral("file:/oru-model-store-%1-%2?vfs=memdb")
                         .arg(qint64(::getpid()))
                         .arg(counter.fetchAndAddRelaxed(1))
                         .toUtf8();
    std::shared_ptr<ModelContainer> c(new ModelContainer());
    c->m_core = core;
    core->anchor = core->connect();
    c->m_storedVersion = setUpSchema(*core->anchor, *core);
    c->m_identity = setUpIdentity(*core->anchor, true);
    c->m_main.reset(new ModelContext(core, true));
    {
        std::lock_guard lock(core->ownerMutex);
        core->owner = c.get();
    }
    c->m_main->setAutomaticallyMergesChanges(true);
    return c;
}

const ModelSchema &ModelContainer::schema() const
{
    return m_core->schema;
}

QString ModelContainer::path() const
{
    return m_core->path;
}

bool ModelContainer::isReadOnly() const
{
    return m_core->readOnly;
}

QString ModelContainer::readOnlyReason() const
{
    return m_core->readOnlyReason;
}

void ModelContainer::moveMainContextToThread(QThread *target)
{
    m_main->checkThread();
    m_main->m_thread = target;
    m_main->moveToThread(target);
    moveToThread(target);
}

bool ModelContainer::isInMemory() const
{
    return m_core->inMemory;
}

quint64 ModelContainer::checkpointsCompleted() const
{
    return m_core->checkpointer ? m_core->checkpointer->completed() : 0;
}

quint64 ModelContainer::journalRestarts() const
{
    return m_core->checkpointer ? m_core->checkpointer->journalRestarts() : 0;
}

int ModelContainer::journalPages() const
{
    return m_core->checkpointer ? m_core->checkpointer->journalPages() : 0;
}

std::unique_ptr<ModelContext> ModelContainer::makeContext()
{
    return std::unique_ptr<ModelContext>(new ModelContext(m_core, false));
}
