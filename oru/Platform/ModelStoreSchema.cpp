/*
 * Sets the rules for a model store's values, checks how its entities are laid out, and builds the
 * nodes of its fetch conditions. The value functions share one convention: an invalid QVariant is
 * an absent value, and a valid one should hold the exact C++ type that fits() asks for. A Builder
 * gathers attributes, relationships and indexes, notes a problem instead of throwing at once, and
 * build() either throws it or moves everything into an EntityDescription. The predicate factories
 * each fill one node and return it as shared and const, so conditions can be joined without
 * copying their parts.
 */
#include "oru/Platform/ModelStoreSchema.h"

#include "oru/Platform/AsciiChars.h"
#include "oru/Platform/ModelStorePredicate.h"

#include <QMetaProperty>
#include <QtEndian>

#include <sqlite3.h>

#include <cstring>

// ---------------------------------------------------------------- errors

ModelStoreError::ModelStoreError(Kind kind, const QString &message, int sqliteCode)
    : std::runtime_error(message.toStdString())
    , m_kind(kind)
    , m_sqliteCode(sqliteCode)
{
}

ModelStoreError::Kind ModelStoreError::kindForSqliteCode(int code)
{
    // SQLite's extended result codes keep the primary code in the low byte. A failed unique
    // constraint, for example, is 2067 (0x813), and masking leaves 0x13 = 19, which is
    // SQLITE_CONSTRAINT. Without the mask such codes would fall through to Other.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Kind::Busy;
    case SQLITE_CONSTRAINT:
        return Kind::Constraint;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Kind::Corrupt;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        return Kind::CannotOpen;
    case SQLITE_FULL:
    case SQLITE_NOMEM:
        return Kind::Full;
    case SQLITE_IOERR:
        return Kind::Io;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
        return Kind::Misuse;
    default:
        return Kind::Other;
    }
}

// ---------------------------------------------------------------- values

namespace ModelValues {

QVariant toStorage(const QString &v) { return QVariant(v); }
// The type is spelled out because fits() compares meta types exactly: the variant must hold a
// qint64, not another integer type.
QVariant toStorage(qint64 v) { return QVariant::fromValue<qint64>(v); }
QVariant toStorage(double v) { return QVariant(v); }
QVariant toStorage(bool v) { return QVariant(v); }
// Valid dates are normalised to UTC, so the same instant is stored alike whatever zone it came in.
// An invalid date is passed through and gives a valid variant with an invalid date inside, which
// is not the same as an absent value.
QVariant toStorage(const QDateTime &v) { return QVariant(v.isValid() ? v.toUTC() : v); }
QVariant toStorage(const QByteArray &v) { return QVariant(v); }
QVariant toStorage(const QUuid &v) { return QVariant(v); }
QVariant toStorage(const QList<QByteArray> &v) { return QVariant::fromValue(v); }

namespace {
// compare() orders UUIDs by the bytes of this text, so changing its form (braces, for instance)
// would have to be weighed against the order it yields.
QByteArray uuidText(const QUuid &u)
{
    return u.toByteArray(QUuid::WithoutBraces);
}

template<class T>
int cmp(const T &a, const T &b)
{
    // Needs only operator<, and returns exactly -1, 0 or 1.
    return a < b ? -1 : (b < a ? 1 : 0);
}

int bytesCompare(const QByteArray &a, const QByteArray &b)
{
    // memcmp compares bytes as unsigned, so for UTF-8 text this gives code point order. Only the
    // common length is compared; if that part is equal, the shorter array comes first: "ab"
    // against "abc" compares 2 bytes, finds no difference, and cmp(2, 3) returns -1.
    const qsizetype n = std::min(a.size(), b.size());
    const int c = n ? std::memcmp(a.constData(), b.constData(), size_t(n)) : 0;
    if (c != 0)
        return c < 0 ? -1 : 1;
    return cmp(a.size(), b.size());
}
} // namespace

bool equal(ModelAttributeType type, const QVariant &a, const QVariant &b)
{
    // Two absent values are equal, and an absent value never equals a present one, not even an
    // empty text or a zero. Past these two tests both sides are present, so the conversions below
    // work on real values.
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    switch (type) {
    case ModelAttributeType::String:
        return a.toString() == b.toString();
    case ModelAttributeType::Int64:
    case ModelAttributeType::ToOne:
        return a.toLongLong() == b.toLongLong();
    case ModelAttributeType::Double:
        return a.toDouble() == b.toDouble();
    case ModelAttributeType::Bool:
        return a.toBool() == b.toBool();
    case ModelAttributeType::Date:
        // QDateTime's equality compares instants, so the same moment given in two time zones is
        // equal.
        return a.toDateTime() == b.toDateTime();
    case ModelAttributeType::Data:
        return a.toByteArray() == b.toByteArray();
    case ModelAttributeType::Uuid:
        return a.toUuid() == b.toUuid();
    case ModelAttributeType::DataList:
        return a.value<QList<QByteArray>>() == b.value<QList<QByteArray>>();
    }
    return false;
}

// Three-way order for two values of the same attribute type, the negative result meaning that a
// comes first.
int compare(ModelAttributeType type, const QVariant &a, const QVariant &b)
{
    // false is less than true, so an absent a against a present b gives -1, and two absent values
    // give 0.
    if (!a.isValid() || !b.isValid())
        return cmp(a.isValid(), b.isValid()); // absent sorts first
    switch (type) {
    case ModelAttributeType::String:
        // Converting to UTF-8 matters for characters outside the basic plane. U+FF5E starts with
        // byte EF and U+1F600 with F0, so U+FF5E sorts first; QString's own order works on UTF-16
        // units and would put U+1F600 first, because its leading surrogate D83D is below FF5E.
        return bytesCompare(a.toString().toUtf8(), b.toString().toUtf8());
    case ModelAttributeType::Int64:
    case ModelAttributeType::ToOne:
        return cmp(a.toLongLong(), b.toLongLong());
    case ModelAttributeType::Double:
        return cmp(a.toDouble(), b.toDouble());
    case ModelAttributeType::Bool:
        return cmp(int(a.toBool()), int(b.toBool()));
    case ModelAttributeType::Date:
        return cmp(a.toDateTime().toMSecsSinceEpoch(), b.toDateTime().toMSecsSinceEpoch());
    case ModelAttributeType::Data:
        return bytesCompare(a.toByteArray(), b.toByteArray());
    case ModelAttributeType::Uuid:
        return bytesCompare(uuidText(a.toUuid()), uuidText(b.toUuid()));
    case ModelAttributeType::DataList:
        // Lists are ordered by their encoded bytes, which begin with the element count. A list
        // with fewer elements therefore sorts first whatever it holds: one element "z" comes
        // before two elements "a", "a".
        return bytesCompare(encodeDataList(a.value<QList<QByteArray>>()),
                            encodeDataList(b.value<QList<QByteArray>>()));
    }
    return 0;
}

// Supplies the default that add() gives to an attribute that is neither optional nor declared with
// a default.
QVariant emptyValue(ModelAttributeType type)
{
    switch (type) {
    case ModelAttributeType::String:
        return QVariant(QString());
    case ModelAttributeType::Int64:
        return QVariant::fromValue<qint64>(0);
    case ModelAttributeType::Double:
        return QVariant(0.0);
    case ModelAttributeType::Bool:
        return QVariant(false);
    case ModelAttributeType::Date:
        // The date inside is invalid but the variant is valid, so the attribute counts as present
        // and passes fits() even when it is not optional.
        return QVariant(QDateTime());
    case ModelAttributeType::Data:
        return QVariant(QByteArray());
    case ModelAttributeType::Uuid:
        return QVariant(QUuid());
    case ModelAttributeType::DataList:
        return QVariant::fromValue(QList<QByteArray>());
    case ModelAttributeType::ToOne:
        // A reference has no empty value of its own; having none is expressed as absent.
        return QVariant();
    }
    return QVariant();
}

// Tells whether a value may be held by an attribute of this type. The type must match exactly and
// nothing is converted: a variant holding a plain int is refused for Int64.
bool fits(ModelAttributeType type, bool optional, const QVariant &value)
{
    // A to-one reference may be absent whether or not the optional argument says so.
    if (!value.isValid())
        return optional || type == ModelAttributeType::ToOne;
    const QMetaType t = value.metaType();
    switch (type) {
    case ModelAttributeType::String:
        return t == QMetaType::fromType<QString>();
    case ModelAttributeType::Int64:
    case ModelAttributeType::ToOne:
        return t == QMetaType::fromType<qint64>();
    case ModelAttributeType::Double:
        return t == QMetaType::fromType<double>();
    case ModelAttributeType::Bool:
        return t == QMetaType::fromType<bool>();
    case ModelAttributeType::Date:
        return t == QMetaType::fromType<QDateTime>();
    case ModelAttributeType::Data:
        return t == QMetaType::fromType<QByteArray>();
    case ModelAttributeType::Uuid:
        return t == QMetaType::fromType<QUuid>();
    case ModelAttributeType::DataList:
        return t == QMetaType::fromType<QList<QByteArray>>();
    }
    return false;
}

// Format: 32-bit big-endian count, then per element a 32-bit big-endian length and the bytes.
QByteArray encodeDataList(const QList<QByteArray> &list)
{
    // The size is added up first so that the buffer is reserved once. A list holding just "ab"
    // takes 4 + 4 + 2 = 10 bytes: 00 00 00 01, 00 00 00 02, 61 62. An empty list is four zero
    // bytes, not an empty array.
    QByteArray out;
    qsizetype total = 4;
    for (const QByteArray &b : list)
        total += 4 + b.size();
    out.reserve(total);
    auto put32 = [&out](quint32 v) {
        const quint32 be = qToBigEndian(v);
        out.append(reinterpret_cast<const char *>(&be), 4);
    };
    put32(quint32(list.size()));
    for (const QByteArray &b : list) {
        put32(quint32(b.size()));
        out.append(b);
    }
    return out;
}

// Reads what encodeDataList() writes, all or nothing: input that is cut short or does not add up
// gives an empty list, never the elements read so far. A caller sees the same result for such
// input as for an encoded empty list.
QList<QByteArray> decodeDataList(const QByteArray &bytes)
{
    auto get32 = [&bytes](qsizetype at, quint32 &v) {
        // Subtracting from the size, rather than adding 4 to the position, keeps the test free of
        // overflow.
        if (at < 0 || bytes.size() - at < 4)
            return false;
        quint32 be;
        // Copied rather than read through a cast pointer, since a length may start at an address
        // not aligned for a 32-bit read.
        std::memcpy(&be, bytes.constData() + at, 4);
        v = qFromBigEndian(be);
        return true;
    };
    quint32 count = 0;
    if (!get32(0, count))
        return {};
    // Each element needs at least its 4-byte length.
    if (qsizetype(count) > (bytes.size() - 4) / 4)
        return {};
    QList<QByteArray> out;
    // The count has been checked against the input's size, so it cannot ask for far more memory
    // than the input justifies: 10 bytes allow at most (10 - 4) / 4 = 1 element.
    out.reserve(count);
    qsizetype at = 4;
    for (quint32 i = 0; i < count; ++i) {
        quint32 len = 0;
        if (!get32(at, len))
            return {};
        at += 4;
        // The length is compared with the bytes left after it, so a length running past the end
        // ends the decoding before mid() could quietly return a shorter piece.
        if (qsizetype(len) > bytes.size() - at)
            return {};
        out.append(bytes.mid(at, len));
        at += len;
    }
    // Bytes left over after the last element make the whole input malformed.
    if (at != bytes.size())
        return {};
    return out;
}

} // namespace ModelValues

// ---------------------------------------------------------------- descriptions

namespace {
// A letter, then letters, digits and underscores (ASCII only), nothing else.
// Checked by hand: every model type's description is built at launch, where a
// pattern had the expression library loaded and compiled for a one-line test.
bool isIdentifier(const QString &name)
{
    if (name.isEmpty() || !Ascii::isLetter(name.front()))
        return false;
    // sliced(1) needs at least one character, which the test above ensures; a one-letter name
    // leaves an empty view and passes.
    for (const QChar c : QStringView(name).sliced(1)) {
        if (!Ascii::isWordChar(c))
            return false;
    }
    return true;
}

QByteArray quoted(const QString &identifier)
{
    // Quotes inside the name are not escaped. That relies on isIdentifier(): add() may quote a
    // name that fails it, but build() then throws, so such a name never reaches a finished
    // description.
    return '"' + identifier.toUtf8() + '"';
}

int notifySignalFor(const QMetaObject *meta, const QString &name)
{
    // Yields -1 if there is no meta object, no property of that name, or a property without a
    // notify signal.
    if (!meta)
        return -1;
    const int p = meta->indexOfProperty(name.toUtf8().constData());
    if (p < 0)
        return -1;
    const QMetaProperty prop = meta->property(p);
    return prop.hasNotifySignal() ? prop.notifySignalIndex() : -1;
}
} // namespace

EntityDescription::Builder::Builder(const char *entityName, const QMetaObject *meta, Factory factory)
    : m_name(QString::fromUtf8(entityName))
    , m_meta(meta)
    , m_factory(std::move(factory))
{
    // The problem is only noted here. Later calls on the builder still record their parts but
    // leave this message in place, and build() throws it.
    if (!isIdentifier(m_name))
        m_error = QStringLiteral("entity name is not an identifier");
}

EntityDescription::Builder &EntityDescription::Builder::add(int index, const char *name, ModelAttributeType type,
                                                            bool optional, ModelAttributeFlag flag,
                                                            const QVariant &defaultValue, bool hasDefault)
{
    ModelAttributeDescription a;
    a.name = QString::fromUtf8(name);
    a.quotedName = quoted(a.name);
    a.type = type;
    a.optional = optional;
    // The flag is compared for equality, not tested bit by bit, so an attribute carries at most
    // one of these three traits.
    a.unique = flag == ModelAttributeFlag::Unique;
    a.indexed = flag == ModelAttributeFlag::Indexed;
    a.readOnDemand = flag == ModelAttributeFlag::ReadOnDemand;
    // A declared default wins; otherwise an optional attribute starts absent and a required one
    // starts with its type's empty value.
    a.defaultValue = hasDefault ? defaultValue : (optional ? QVariant() : ModelValues::emptyValue(type));
    a.notifySignal = notifySignalFor(m_meta, a.name);
    if (m_error.isEmpty()) {
        // The index must equal the number of attributes added so far, so the first is 0, the next
        // 1. Attribute keys and index declarations refer to attributes by this position, so a gap
        // or a swap would make them point at the wrong one.
        if (index != m_attributes.size())
            m_error = QStringLiteral("attribute %1 is declared out of order").arg(a.name);
        else if (!isIdentifier(a.name))
            m_error = QStringLiteral("attribute name is not an identifier");
        else if (a.readOnDemand && (index >= kMaskedAttributes || type == ModelAttributeType::ToOne))
            m_error = QStringLiteral("attribute %1 cannot be read on demand").arg(a.name);
    }
    // Appended even after an error, which keeps later positions in step and lets addToOne() rely
    // on last().
    m_attributes.append(a);
    return *this;
}

EntityDescription::Builder &EntityDescription::Builder::addToOne(int index, const char *name, const char *target,
                                                                 const char *inverse)
{
    // The reference is always optional and indexed. Passing an invalid QVariant as a declared
    // default makes it start absent.
    add(index, name, ModelAttributeType::ToOne, true, ModelAttributeFlag::Indexed, QVariant(), true);
    ModelAttributeDescription &a = m_attributes.last();
    a.targetEntity = QString::fromUtf8(target);
    // The inverse may be left out by passing null, and is then an empty string. toMany() differs:
    // its inverse must be an identifier.
    a.inverse = inverse ? QString::fromUtf8(inverse) : QString();
    return *this;
}

EntityDescription::Builder &EntityDescription::Builder::toMany(const char *name, const char *targetEntity,
                                                               const char *inverse, ModelDeleteRule rule)
{
    ModelToManyDescription r;
    r.name = QString::fromUtf8(name);
    r.targetEntity = QString::fromUtf8(targetEntity);
    r.inverse = QString::fromUtf8(inverse);
    r.deleteRule = rule;
    // A to-many relationship announces changes through "<name>Changed()".
    r.notifySignal = m_meta ? m_meta->indexOfSignal((r.name + QLatin1String("Changed()")).toUtf8().constData()) : -1;
    if (m_error.isEmpty() && (!isIdentifier(r.name) || !isIdentifier(r.inverse)))
        m_error = QStringLiteral("relationship name is not an identifier");
    m_toMany.append(r);
    return *this;
}

EntityDescription::Builder &EntityDescription::Builder::index(const QList<int> &attributes)
{
    // Positions are not checked until build(), so an index may be declared before the attributes
    // it names. The presence and value indexes below work the same way.
    m_indexes.append(attributes);
    return *this;
}

EntityDescription::Builder &EntityDescription::Builder::presenceIndex(int attribute)
{
    m_presenceIndexes.append(attribute);
    return *this;
}

EntityDescription::Builder &EntityDescription::Builder::addValueIndex(int attribute, const QVariant &value)
{
    m_valueIndexes.append({attribute, value});
    return *this;
}

// Checks what can only be judged once everything is declared, then builds the description. It
// moves the factory and the lists out of the builder, so it is meant to be called once per
// builder.
EntityDescription EntityDescription::Builder::build()
{
    for (const auto &[i, value] : std::as_const(m_valueIndexes)) {
        if (!m_error.isEmpty())
            break;
        // The range test must come before at(i). After it fails, continue leads to the check at
        // the top of the loop, which ends it.
        if (i < 0 || i >= m_attributes.size()) {
            m_error = QStringLiteral("a value index names an attribute that is not declared");
            continue;
        }
        const ModelAttributeDescription &a = m_attributes.at(i);
        const bool plain = a.type == ModelAttributeType::Bool || a.type == ModelAttributeType::Int64
                           || a.type == ModelAttributeType::String;
        if (a.optional || !plain || !value.isValid())
            m_error = QStringLiteral("a value index needs a flag, count or text that is never absent");
    }
    for (int i : std::as_const(m_presenceIndexes)) {
        if (!m_error.isEmpty())
            break;
        // The range test comes first here too, so that the else branch never calls at(i) with a
        // bad position. To-one references are refused although add() marks them optional.
        if (i < 0 || i >= m_attributes.size())
            m_error = QStringLiteral("a presence index names an attribute that is not declared");
        else if (!m_attributes.at(i).optional || m_attributes.at(i).type == ModelAttributeType::ToOne)
            m_error = QStringLiteral("a presence index needs an optional attribute");
    }
    for (const QList<int> &columns : std::as_const(m_indexes)) {
        if (!m_error.isEmpty())
            break;
        // The set drops repeats, so columns {2, 2} give a set of size 1 against a list of size 2
        // and are refused.
        if (columns.size() < 2 || QSet<int>(columns.begin(), columns.end()).size() != columns.size())
            m_error = QStringLiteral("an index needs two or more different attributes");
        // Runs even when the test above has failed, in which case an undeclared position replaces
        // the message.
        for (int i : columns)
            if (i < 0 || i >= m_attributes.size())
                m_error = QStringLiteral("an index names an attribute that is not declared");
    }
    if (m_error.isEmpty()) {
        QSet<QString> names;
        for (const auto &a : std::as_const(m_attributes))
            names.insert(a.name);
        for (const auto &r : std::as_const(m_toMany))
            names.insert(r.name);
        // Attributes and to-many relationships share one set of names: an attribute and a
        // relationship of the same name leave one entry where two are expected. Names differing
        // only in case count as different.
        if (names.size() != m_attributes.size() + m_toMany.size())
            m_error = QStringLiteral("duplicate attribute name");
    }
    // Thrown before anything is moved, so no half-built description comes out.
    if (!m_error.isEmpty())
        throw ModelStoreError(ModelStoreError::Kind::Misuse,
                              QStringLiteral("entity %1: %2").arg(m_name, m_error));
    EntityDescription e;
    e.m_name = m_name;
    e.m_quotedName = quoted(m_name);
    e.m_meta = m_meta;
    e.m_factory = std::move(m_factory);
    e.m_attributes = std::move(m_attributes);
    e.m_toMany = std::move(m_toMany);
    e.m_indexes = std::move(m_indexes);
    e.m_presenceIndexes = std::move(m_presenceIndexes);
    e.m_valueIndexes = std::move(m_valueIndexes);
    // Bit i of each mask stands for attribute i. The shift starts from a quint64 because an int
    // would not reach the upper bits.
    for (int i = 0; i < e.m_attributes.size() && i < kMaskedAttributes; ++i) {
        const auto &a = e.m_attributes.at(i);
        // The bit says only that a flag or count has a default; the value itself stays in the
        // attribute's defaultValue.
        if ((a.type == ModelAttributeType::Bool || a.type == ModelAttributeType::Int64) && a.defaultValue.isValid())
            e.m_flagOrCountDefaults |= quint64(1) << i;
        if (a.readOnDemand)
            e.m_readOnDemand |= quint64(1) << i;
    }
    // A flag's or a count's default is implied by the mask above, and an
    // invalid value by a missing slot: every other default takes a slot.
    for (int i = 0; i < e.m_attributes.size(); ++i) {
        const QVariant &value = e.m_attributes.at(i).defaultValue;
        if (i < kMaskedAttributes) {
            if ((e.m_flagOrCountDefaults >> i) & 1U || !value.isValid())
                continue;
            // Slots are filled in attribute order, so an attribute's slot number is the count of
            // set bits below its own. Take a flag, a text, an optional text without default and a
            // date, all within the mask: bits 1 and 3 are set, the slots hold the text and the
            // date, and the date's slot is 1.
            e.m_defaultSlotted |= quint64(1) << i;
        }
        // Attributes beyond the mask have no bit to say that a slot is missing, so each takes one,
        // even for an invalid default. Their slots then follow one another without gaps.
        e.m_defaultSlots.push_back(value);
    }
    return e;
}

// Exact, case-sensitive search; build() has ruled out duplicates, so the first match is the only
// one. Returns -1 for an unknown name.
int EntityDescription::indexOf(QStringView attributeName) const
{
    for (int i = 0; i < m_attributes.size(); ++i)
        if (m_attributes[i].name == attributeName)
            return i;
    return -1;
}

// These positions count to-many relationships only and must not be mixed with those from
// indexOf().
int EntityDescription::toManyIndexOf(QStringView relationshipName) const
{
    for (int i = 0; i < m_toMany.size(); ++i)
        if (m_toMany[i].name == relationshipName)
            return i;
    return -1;
}

// The listed pointers are followed without a test, so none may be null. An unknown name gives
// nullptr.
const EntityDescription *ModelSchema::entity(QStringView name) const
{
    for (const EntityDescription *e : entities)
        if (e->name() == name)
            return e;
    return nullptr;
}

// ---------------------------------------------------------------- predicate nodes

std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::constant(bool value)
{
    // The node is filled while still mutable and then returned as a pointer to const. The other
    // factories do the same, which is what lets several predicates share one node.
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = value ? Kind::True : Kind::False;
    return n;
}

// The value is expected in the stored form that toStorage() gives; the attribute's type is not
// known here, so nothing is checked.
std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::compare(int attribute, Op op, QVariant value)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = Kind::Compare;
    n->op = op;
    n->attribute = attribute;
    n->value = std::move(value);
    return n;
}

// The list is taken by value, so dropping entries does not touch the caller's copy. If none
// remain, the node matches nothing.
std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::inList(int attribute, QVariantList values)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = Kind::In;
    n->attribute = attribute;
    // An absent value in the list never matches (as in SQL).
    values.removeIf([](const QVariant &v) { return !v.isValid(); });
    n->values = std::move(values);
    return n;
}

std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::isNull(int attribute, bool negate)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = Kind::IsNull;
    n->attribute = attribute;
    // For this kind the value is not something to compare with but the negation flag: true asks
    // for present values, false for absent ones.
    n->value = QVariant(negate);
    return n;
}

// The caller picks the kind, Contains or BeginsWith; it is stored as given.
std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::text(int attribute, Kind kind, const QString &text)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = kind;
    n->attribute = attribute;
    n->value = QVariant(text);
    return n;
}

std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::toOne(int attribute, Kind kind,
                                                                    QList<std::shared_ptr<PersistentModel>> targets)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = kind;
    n->attribute = attribute;
    // The node holds the target objects themselves and so keeps them alive as long as a predicate
    // refers to it. With ToOneIs, an empty list asks for objects without a reference.
    n->targets = std::move(targets);
    return n;
}

// Joins existing subtrees by pointer: a && b && c becomes And(And(a, b), c), with a, b and c still
// usable on their own. Not uses only the left side, and its right side is null.
std::shared_ptr<const ModelPredicateNode> ModelPredicateNode::combine(Kind kind, std::shared_ptr<const ModelPredicateNode> l,
                                                                      std::shared_ptr<const ModelPredicateNode> r)
{
    auto n = std::make_shared<ModelPredicateNode>();
    n->kind = kind;
    n->left = std::move(l);
    n->right = std::move(r);
    return n;
}
