#pragma once
// Typed fetch predicates, sort descriptors and fetch descriptors.
//
//   FetchDescriptor<Conversation> fd;
//   fd.predicate = Conversation::Key::expiresAt < now && Conversation::Key::saved == false;
//   fd.sortBy = {{Conversation::Key::lastActivity, SortOrder::Reverse}};
//   fd.limit = 20;
//
// A predicate is a small expression tree over attribute keys. It is compiled
// to SQL with every value bound as a parameter (no value ever becomes SQL
// text; column names come only from the entity description), and the same
// tree is evaluated in memory over objects with unsaved changes, so a fetch
// sees what the context holds.
//
// Semantics (the same in SQL and in memory):
//  - `==` / `!=` treat an absent value as a value of its own: `key == nullopt`
//    matches absent values, `key != "a"` matches absent values too.
//  - `<`, `<=`, `>`, `>=`, `contains`, `beginsWith` never match an absent value.
//  - text compares by Unicode code points (UTF-8 byte order); contains and
//    beginsWith are case-sensitive; `in` with an empty list matches nothing.
#include "oru/Platform/ModelStoreSchema.h"

#include <QList>
#include <QVariant>

#include <memory>
#include <optional>

struct ModelPredicateNode
{
    enum class Kind { True, False, Compare, In, IsNull, Contains, BeginsWith, ToOneIs, ToOneIn, And, Or, Not };
    enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

    Kind kind = Kind::True;
    Op op = Op::Eq;
    int attribute = -1;
    QVariant value;                                    // Compare / Contains / BeginsWith (stored form)
    QVariantList values;                               // In (stored form)
    QList<std::shared_ptr<PersistentModel>> targets;   // ToOneIs (empty: no reference) / ToOneIn
    std::shared_ptr<const ModelPredicateNode> left;    // And / Or / Not
    std::shared_ptr<const ModelPredicateNode> right;   // And / Or

    static std::shared_ptr<const ModelPredicateNode> constant(bool value);
    static std::shared_ptr<const ModelPredicateNode> compare(int attribute, Op op, QVariant value);
    static std::shared_ptr<const ModelPredicateNode> inList(int attribute, QVariantList values);
    static std::shared_ptr<const ModelPredicateNode> isNull(int attribute, bool negate);
    static std::shared_ptr<const ModelPredicateNode> text(int attribute, Kind kind, const QString &text);
    static std::shared_ptr<const ModelPredicateNode> toOne(int attribute, Kind kind,
                                                           QList<std::shared_ptr<PersistentModel>> targets);
    static std::shared_ptr<const ModelPredicateNode> combine(Kind kind, std::shared_ptr<const ModelPredicateNode> l,
                                                             std::shared_ptr<const ModelPredicateNode> r);
};

// A predicate over objects of model M (default: every object).
template<class M>
class ModelPredicate
{
public:
    ModelPredicate() : m_node(ModelPredicateNode::constant(true)) {}
    explicit ModelPredicate(std::shared_ptr<const ModelPredicateNode> node) : m_node(std::move(node)) {}

    static ModelPredicate all() { return ModelPredicate(ModelPredicateNode::constant(true)); }
    static ModelPredicate none() { return ModelPredicate(ModelPredicateNode::constant(false)); }

    const ModelPredicateNode &root() const { return *m_node; }
    const std::shared_ptr<const ModelPredicateNode> &node() const { return m_node; }

    friend ModelPredicate operator&&(const ModelPredicate &a, const ModelPredicate &b)
    {
        return ModelPredicate(ModelPredicateNode::combine(ModelPredicateNode::Kind::And, a.m_node, b.m_node));
    }
    friend ModelPredicate operator||(const ModelPredicate &a, const ModelPredicate &b)
    {
        return ModelPredicate(ModelPredicateNode::combine(ModelPredicateNode::Kind::Or, a.m_node, b.m_node));
    }
    friend ModelPredicate operator!(const ModelPredicate &a)
    {
        return ModelPredicate(ModelPredicateNode::combine(ModelPredicateNode::Kind::Not, a.m_node, nullptr));
    }

private:
    std::shared_ptr<const ModelPredicateNode> m_node;
};

// ---------------------------------------------------------------- comparisons

namespace ModelPredicateDetail {
template<class M, class V>
ModelPredicate<M> compare(const AttributeKey<M, V> &key, ModelPredicateNode::Op op,
                          const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicate<M>(ModelPredicateNode::compare(key.index, op, ModelValues::toStorage(value)));
}
} // namespace ModelPredicateDetail

template<class M, class V>
ModelPredicate<M> operator==(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Eq, value);
}
template<class M, class V>
ModelPredicate<M> operator!=(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Ne, value);
}
template<class M, class V>
ModelPredicate<M> operator<(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Lt, value);
}
template<class M, class V>
ModelPredicate<M> operator<=(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Le, value);
}
template<class M, class V>
ModelPredicate<M> operator>(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Gt, value);
}
template<class M, class V>
ModelPredicate<M> operator>=(const AttributeKey<M, V> &key, const typename AttributeKey<M, V>::Inner &value)
{
    return ModelPredicateDetail::compare(key, ModelPredicateNode::Op::Ge, value);
}
template<class M, class V>
    requires AttributeKey<M, V>::optional
ModelPredicate<M> operator==(const AttributeKey<M, V> &key, std::nullopt_t)
{
    return ModelPredicate<M>(ModelPredicateNode::isNull(key.index, false));
}
template<class M, class V>
    requires AttributeKey<M, V>::optional
ModelPredicate<M> operator!=(const AttributeKey<M, V> &key, std::nullopt_t)
{
    return ModelPredicate<M>(ModelPredicateNode::isNull(key.index, true));
}

template<class M, class V>
ModelPredicate<M> AttributeKey<M, V>::in(const QList<Inner> &values) const
{
    QVariantList stored;
    stored.reserve(values.size());
    for (const Inner &v : values)
        stored.append(ModelValues::toStorage(v));
    return ModelPredicate<M>(ModelPredicateNode::inList(index, std::move(stored)));
}
template<class M, class V>
ModelPredicate<M> AttributeKey<M, V>::isNull() const requires optional
{
    return ModelPredicate<M>(ModelPredicateNode::isNull(index, false));
}
template<class M, class V>
ModelPredicate<M> AttributeKey<M, V>::isNotNull() const requires optional
{
    return ModelPredicate<M>(ModelPredicateNode::isNull(index, true));
}
template<class M, class V>
ModelPredicate<M> AttributeKey<M, V>::contains(const QString &text) const
    requires(type == ModelAttributeType::String)
{
    return ModelPredicate<M>(ModelPredicateNode::text(index, ModelPredicateNode::Kind::Contains, text));
}
template<class M, class V>
ModelPredicate<M> AttributeKey<M, V>::beginsWith(const QString &text) const
    requires(type == ModelAttributeType::String)
{
    return ModelPredicate<M>(ModelPredicateNode::text(index, ModelPredicateNode::Kind::BeginsWith, text));
}

template<class M, class T>
ModelPredicate<M> ToOneKey<M, T>::operator==(const std::shared_ptr<T> &target) const
{
    QList<std::shared_ptr<PersistentModel>> targets;
    if (target)
        targets.append(std::static_pointer_cast<PersistentModel>(target));
    return ModelPredicate<M>(ModelPredicateNode::toOne(index, ModelPredicateNode::Kind::ToOneIs, std::move(targets)));
}
template<class M, class T>
ModelPredicate<M> ToOneKey<M, T>::in(const QList<std::shared_ptr<T>> &targets) const
{
    QList<std::shared_ptr<PersistentModel>> list;
    for (const auto &t : targets)
        if (t)
            list.append(std::static_pointer_cast<PersistentModel>(t));
    return ModelPredicate<M>(ModelPredicateNode::toOne(index, ModelPredicateNode::Kind::ToOneIn, std::move(list)));
}
template<class M, class T>
ModelPredicate<M> ToOneKey<M, T>::isNull() const
{
    return ModelPredicate<M>(ModelPredicateNode::toOne(index, ModelPredicateNode::Kind::ToOneIs, {}));
}
template<class M, class T>
ModelPredicate<M> ToOneKey<M, T>::isNotNull() const
{
    return !isNull();
}

// ---------------------------------------------------------------- sorting and fetching

enum class SortOrder { Forward, Reverse };

template<class M>
struct SortDescriptor
{
    int attribute = -1;
    SortOrder order = SortOrder::Forward;

    template<class V>
    SortDescriptor(const AttributeKey<M, V> &key, SortOrder o = SortOrder::Forward) : attribute(key.index), order(o)
    {
    }
};

// What to fetch: objects matching `predicate`, ordered by `sortBy` (ties in
// the order the objects were stored), skipping `offset`, at most `limit`.
template<class M>
struct FetchDescriptor
{
    ModelPredicate<M> predicate;
    QList<SortDescriptor<M>> sortBy;
    int offset = 0;
    std::optional<int> limit;

    FetchDescriptor() = default;
    FetchDescriptor(ModelPredicate<M> p, QList<SortDescriptor<M>> s = {}) : predicate(std::move(p)), sortBy(std::move(s)) {}
};

// The untyped form the context works with.
struct ModelFetchRequest
{
    std::shared_ptr<const ModelPredicateNode> predicate;
    QList<std::pair<int, SortOrder>> sortBy;
    int offset = 0;
    std::optional<int> limit;

    template<class M>
    static ModelFetchRequest from(const FetchDescriptor<M> &fd)
    {
        ModelFetchRequest r;
        r.predicate = fd.predicate.node();
        for (const auto &s : fd.sortBy)
            r.sortBy.append({s.attribute, s.order});
        r.offset = fd.offset;
        r.limit = fd.limit;
        return r;
    }
};
