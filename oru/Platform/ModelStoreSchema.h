#pragma once
// Schema side of the persistent model store: attribute types, typed attribute
// keys, entity descriptions and the schema a container opens.
//
// A model class (a PersistentModel subclass) declares its attributes as typed
// keys in declared order and builds one EntityDescription from them:
//
//   class Note : public PersistentModel {
//       Q_OBJECT
//       Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
//   public:
//       static constexpr const char *kEntityName = "Note";
//       struct Key {
//           static constexpr AttributeKey<Note, QUuid> id{0, "id"};
//           static constexpr AttributeKey<Note, QString> title{1, "title"};
//       };
//       static const EntityDescription &entityDescription();
//       ...
//   };
//
// Attribute and entity names come only from these declarations (never from
// outside input); they must be plain identifiers ([A-Za-z][A-Za-z0-9_]*).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>
#include <stdexcept>

class PersistentModel;

// ---------------------------------------------------------------- errors

// Every failure of the store: opening, schema, fetch, save, misuse.
class ModelStoreError : public std::runtime_error
{
public:
    enum class Kind {
        Busy,        // the database is locked by another connection (SQLITE_BUSY / SQLITE_LOCKED): transient
        Constraint,  // a unique, not-null or foreign-key constraint failed on save
        Corrupt,     // the file is not a database or is damaged
        CannotOpen,  // the file cannot be opened or created (permissions, missing folder, read-only)
        Full,        // disk full or out of memory
        Io,          // another input/output error
        Schema,      // the stored schema is not one this program can use
        NewerSchema, // the store was written by a newer version of the program (left untouched)
        ReadOnly,    // the store can be read but nothing written to it would be kept
        Misuse,      // a programming error: wrong thread, object of another context, unknown attribute
        Other,
    };

    ModelStoreError(Kind kind, const QString &message, int sqliteCode = 0);

    Kind kind() const noexcept { return m_kind; }
    // The extended SQLite result code, 0 when the failure did not come from SQLite.
    int sqliteCode() const noexcept { return m_sqliteCode; }
    // A failure that may pass by itself (another connection holds a lock).
    bool isTransient() const noexcept { return m_kind == Kind::Busy; }
    QString message() const { return QString::fromUtf8(what()); }

    // The kind for an SQLite result code (primary or extended).
    static Kind kindForSqliteCode(int code);

private:
    Kind m_kind;
    int m_sqliteCode;
};

// ---------------------------------------------------------------- attribute types

enum class ModelAttributeType {
    String,   // QString                     -> TEXT
    Int64,    // qint64                      -> INTEGER
    Double,   // double                      -> REAL
    Bool,     // bool                        -> INTEGER 0/1
    Date,     // QDateTime (UTC, ms)         -> INTEGER milliseconds since 1970
    Data,     // QByteArray                  -> BLOB
    Uuid,     // QUuid                       -> TEXT, lower case without braces
    DataList, // QList<QByteArray>           -> BLOB (count and lengths, then the bytes)
    ToOne,    // reference to another model  -> INTEGER row id of the target
};

enum class ModelDeleteRule {
    Nullify, // deleting the owner clears the inverse reference of its targets
    Cascade, // deleting the owner deletes its targets
};

// Maps a C++ value type onto its attribute type. std::optional<T> marks an
// optional attribute (stored as NULL when absent).
template<class V>
struct ModelValueTraits;

#define ORU_MODEL_VALUE_TRAITS(CppType, AttrType)                                                  \
    template<>                                                                                     \
    struct ModelValueTraits<CppType>                                                               \
    {                                                                                              \
        using Inner = CppType;                                                                     \
        static constexpr ModelAttributeType type = ModelAttributeType::AttrType;                   \
        static constexpr bool optional = false;                                                    \
    };
ORU_MODEL_VALUE_TRAITS(QString, String)
ORU_MODEL_VALUE_TRAITS(qint64, Int64)
ORU_MODEL_VALUE_TRAITS(double, Double)
ORU_MODEL_VALUE_TRAITS(bool, Bool)
ORU_MODEL_VALUE_TRAITS(QDateTime, Date)
ORU_MODEL_VALUE_TRAITS(QByteArray, Data)
ORU_MODEL_VALUE_TRAITS(QUuid, Uuid)
ORU_MODEL_VALUE_TRAITS(QList<QByteArray>, DataList)
#undef ORU_MODEL_VALUE_TRAITS

template<class T>
struct ModelValueTraits<std::optional<T>>
{
    using Inner = T;
    static constexpr ModelAttributeType type = ModelValueTraits<T>::type;
    static constexpr bool optional = true;
};

namespace ModelValues {

// The stored (QVariant) form of a typed value: absent optionals are a null
// QVariant, dates are UTC.
QVariant toStorage(const QString &v);
QVariant toStorage(qint64 v);
QVariant toStorage(double v);
QVariant toStorage(bool v);
QVariant toStorage(const QDateTime &v);
QVariant toStorage(const QByteArray &v);
QVariant toStorage(const QUuid &v);
QVariant toStorage(const QList<QByteArray> &v);
template<class T>
QVariant toStorage(const std::optional<T> &v)
{
    return v ? toStorage(*v) : QVariant();
}

// The typed value of a stored QVariant; a null QVariant reads as the type's
// empty value (or nullopt for an optional).
template<class V>
V fromStorage(const QVariant &stored)
{
    if constexpr (ModelValueTraits<V>::optional) {
        using Inner = typename ModelValueTraits<V>::Inner;
        if (!stored.isValid())
            return std::nullopt;
        return stored.value<Inner>();
    } else {
        if (!stored.isValid())
            return V{};
        return stored.value<V>();
    }
}

// Equality of two stored values of one attribute type (absent equals only absent).
bool equal(ModelAttributeType type, const QVariant &a, const QVariant &b);
// Ordering consistent with SQLite's ORDER BY on the stored column: absent
// first, text by UTF-8 bytes, numbers numerically, bytes by memcmp.
int compare(ModelAttributeType type, const QVariant &a, const QVariant &b);
// The empty value of a type (what a non-optional attribute without a
// declared default starts with).
QVariant emptyValue(ModelAttributeType type);
// Checks that `value` has the C++ type of `type` (or is null for optional).
bool fits(ModelAttributeType type, bool optional, const QVariant &value);

// DataList <-> bytes. Decoding bytes that are not a valid list gives an empty list.
QByteArray encodeDataList(const QList<QByteArray> &list);
QList<QByteArray> decodeDataList(const QByteArray &bytes);

} // namespace ModelValues

// ---------------------------------------------------------------- keys

template<class M>
class ModelPredicate;

// A typed attribute of model M with value type V (std::optional<T> for an
// optional attribute). `index` is the attribute's position in declared order.
template<class M, class V>
struct AttributeKey
{
    int index;
    const char *name;

    using Model = M;
    using Value = V;
    using Inner = typename ModelValueTraits<V>::Inner;
    static constexpr ModelAttributeType type = ModelValueTraits<V>::type;
    static constexpr bool optional = ModelValueTraits<V>::optional;

    // Predicates (ModelStorePredicate.h); comparisons are free operators there.
    ModelPredicate<M> in(const QList<Inner> &values) const;
    ModelPredicate<M> isNull() const requires optional;
    ModelPredicate<M> isNotNull() const requires optional;
    // Case-sensitive text matches.
    ModelPredicate<M> contains(const QString &text) const requires(type == ModelAttributeType::String);
    ModelPredicate<M> beginsWith(const QString &text) const requires(type == ModelAttributeType::String);
};

// A to-one relationship of model M to model T.
template<class M, class T>
struct ToOneKey
{
    int index;
    const char *name;

    using Model = M;
    using Target = T;

    // The objects whose reference is `target` (nullptr: no reference).
    ModelPredicate<M> operator==(const std::shared_ptr<T> &target) const;
    ModelPredicate<M> in(const QList<std::shared_ptr<T>> &targets) const;
    ModelPredicate<M> isNull() const;
    ModelPredicate<M> isNotNull() const;
};

// ---------------------------------------------------------------- descriptions

struct ModelAttributeDescription
{
    QString name;
    QByteArray quotedName; // "name", ready for SQL text
    ModelAttributeType type = ModelAttributeType::String;
    bool optional = false;
    bool unique = false;
    bool indexed = false;
    QVariant defaultValue;   // stored form; what a new object starts with
    QString targetEntity;    // ToOne: the entity referred to
    QString inverse;         // ToOne: the to-many relationship of the target, if any
    int notifySignal = -1;   // method index of the property's NOTIFY signal, -1 when none
    // A long value that most reads of the object never look at: an object
    // read from the store takes it in only when it is first asked for.
    bool readOnDemand = false;
};

struct ModelToManyDescription
{
    QString name;
    QString targetEntity;
    QString inverse;         // the ToOne attribute of the target that points back
    ModelDeleteRule deleteRule = ModelDeleteRule::Nullify;
    int notifySignal = -1;   // method index of the owner's "<name>Changed()" signal, -1 when none
};

enum class ModelAttributeFlag {
    None = 0,
    Unique = 1,
    Indexed = 2,
    // See ModelAttributeDescription::readOnDemand (plain values of the first
    // kMaskedAttributes attributes only).
    ReadOnDemand = 3,
};

class EntityDescription
{
public:
    using Factory = std::function<std::shared_ptr<PersistentModel>()>;

    class Builder
    {
    public:
        // `meta` is the model class's meta object (its Q_PROPERTYs supply the
        // NOTIFY signals); `factory` makes an empty object of the class.
        Builder(const char *entityName, const QMetaObject *meta, Factory factory);

        // Attributes in declared order: key.index must equal the number of
        // attributes declared before it.
        template<class M, class V>
        Builder &attribute(const AttributeKey<M, V> &key, ModelAttributeFlag flag = ModelAttributeFlag::None)
        {
            return add(key.index, key.name, key.type, key.optional, flag, QVariant(), false);
        }
        template<class M, class V>
        Builder &attribute(const AttributeKey<M, V> &key, const V &defaultValue,
                           ModelAttributeFlag flag = ModelAttributeFlag::None)
        {
            return add(key.index, key.name, key.type, key.optional, flag,
                       ModelValues::toStorage(defaultValue), true);
        }
        // A to-one reference; `inverse` names the target's to-many relationship (or nullptr).
        template<class M, class T>
        Builder &toOne(const ToOneKey<M, T> &key, const char *inverse)
        {
            return addToOne(key.index, key.name, T::kEntityName, inverse);
        }
        // A to-many relationship (no column of its own): the targets whose
        // `inverse` to-one attribute refers to the owner.
        Builder &toMany(const char *name, const char *targetEntity, const char *inverse,
                        ModelDeleteRule rule);
        // An index over several attributes, in this order (by key index), for
        // reads that filter by the first and sort by the next: the sorted page
        // is then found from the index alone.
        Builder &index(const QList<int> &attributes);
        // An index of only the rows where this optional attribute is present,
        // for reads that look for the few rows that have it: such a read then
        // touches those rows alone, however many rows lack it.
        Builder &presenceIndex(int attribute);
        // An index of only the rows where this attribute (a flag, count or
        // text that is never absent) holds this one value, for reads that
        // look for the few rows that hold it: `key == value` then reads
        // those rows alone, however many hold another.
        template<class M, class V>
        Builder &valueIndex(const AttributeKey<M, V> &key, const V &value)
        {
            return addValueIndex(key.index, ModelValues::toStorage(value));
        }

        // Throws ModelStoreError(Misuse) on a malformed declaration.
        EntityDescription build();

    private:
        Builder &add(int index, const char *name, ModelAttributeType type, bool optional,
                     ModelAttributeFlag flag, const QVariant &defaultValue, bool hasDefault);
        Builder &addToOne(int index, const char *name, const char *target, const char *inverse);
        Builder &addValueIndex(int attribute, const QVariant &value);

        QString m_name;
        const QMetaObject *m_meta;
        Factory m_factory;
        QList<ModelAttributeDescription> m_attributes;
        QList<ModelToManyDescription> m_toMany;
        QList<QList<int>> m_indexes;
        QList<int> m_presenceIndexes;
        QList<std::pair<int, QVariant>> m_valueIndexes;
        QString m_error;
    };

    const QString &name() const { return m_name; }
    const QByteArray &quotedName() const { return m_quotedName; }
    const QMetaObject *metaObject() const { return m_meta; }
    const QList<ModelAttributeDescription> &attributes() const { return m_attributes; }
    const ModelAttributeDescription &attribute(int index) const { return m_attributes.at(index); }
    const QList<ModelToManyDescription> &toMany() const { return m_toMany; }
    // Indexes over several attributes, each a list of attribute indexes.
    const QList<QList<int>> &indexes() const { return m_indexes; }
    // Optional attributes indexed only where present (attribute indexes).
    const QList<int> &presenceIndexes() const { return m_presenceIndexes; }
    // Attributes indexed only where they hold one value: (attribute index,
    // the value in its stored form).
    const QList<std::pair<int, QVariant>> &valueIndexes() const { return m_valueIndexes; }
    // -1 when there is no attribute / to-many relationship of that name.
    int indexOf(QStringView attributeName) const;
    int toManyIndexOf(QStringView relationshipName) const;
    std::shared_ptr<PersistentModel> create() const { return m_factory(); }
    // How many of the first attributes a 64-bit mask of attributes covers.
    static constexpr int kMaskedAttributes = 64;
    // Bit i (of the first kMaskedAttributes attributes): attribute i is a
    // flag or a count with a declared default.
    quint64 flagOrCountDefaults() const { return m_flagOrCountDefaults; }
    // What a new object holds before anything is set, as its value slots
    // keep it: bit i of the mask, attribute i has a slot (the attributes
    // past the mask always have one), and the slots' values in attribute
    // order. Worked out once, here, rather than for every object made.
    quint64 defaultSlotted() const { return m_defaultSlotted; }
    // Bit i: attribute i is read on demand.
    quint64 readOnDemand() const { return m_readOnDemand; }
    const std::vector<QVariant> &defaultSlots() const { return m_defaultSlots; }

private:
    EntityDescription() = default;

    QString m_name;
    QByteArray m_quotedName;
    const QMetaObject *m_meta = nullptr;
    Factory m_factory;
    QList<ModelAttributeDescription> m_attributes;
    QList<ModelToManyDescription> m_toMany;
    QList<QList<int>> m_indexes;
    QList<int> m_presenceIndexes;
    QList<std::pair<int, QVariant>> m_valueIndexes;
    quint64 m_flagOrCountDefaults = 0;
    quint64 m_defaultSlotted = 0;
    quint64 m_readOnDemand = 0;
    std::vector<QVariant> m_defaultSlots;
};

// The entities a container stores, in the caller's order, and the version
// written into the store.
struct ModelSchema
{
    QString version;
    QList<const EntityDescription *> entities;

    const EntityDescription *entity(QStringView name) const;
};
