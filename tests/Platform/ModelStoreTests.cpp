// The persistent model store: identity map, change observation, predicates,
// sorting and paging (with and without unsaved changes), cascades, failed
// saves and rollback, crash safety, contexts on several threads, schema.
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/ModelStoreSql.h"
#include "support/ChildRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "Platform/ModelStoreTestUser.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <functional>
#include <string>
#include <thread>

namespace ModelStoreTests {

// ---------------------------------------------------------------- test models

class TestNote;

class TestFolder : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    static constexpr const char *kEntityName = "Folder";
    struct Key
    {
        static constexpr AttributeKey<TestFolder, QString> name{0, "name"};
    };
    static const EntityDescription &entityDescription();
    static std::shared_ptr<TestFolder> make(const QString &name)
    {
        std::shared_ptr<TestFolder> f(new TestFolder());
        f->setName(name);
        return f;
    }
    QString name() const { return get(Key::name); }
    void setName(const QString &v) { set(Key::name, v); }
    QList<std::shared_ptr<PersistentModel>> notes() const { return toMany(0); }

signals:
    void nameChanged();
    void notesChanged();

private:
    TestFolder() : PersistentModel(entityDescription()) {}
};

class TestLabel : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
public:
    static constexpr const char *kEntityName = "Label";
    struct Key
    {
        static constexpr AttributeKey<TestLabel, QString> name{0, "name"};
    };
    static const EntityDescription &entityDescription();
    static std::shared_ptr<TestLabel> make(const QString &name)
    {
        std::shared_ptr<TestLabel> l(new TestLabel());
        l->setName(name);
        return l;
    }
    QString name() const { return get(Key::name); }
    void setName(const QString &v) { set(Key::name, v); }

signals:
    void nameChanged();

private:
    TestLabel() : PersistentModel(entityDescription()) {}
};

class TestNote : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id WRITE setId NOTIFY idChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(qint64 rank READ rank WRITE setRank NOTIFY rankChanged)
    Q_PROPERTY(std::optional<double> score READ score WRITE setScore NOTIFY scoreChanged)
    Q_PROPERTY(std::optional<QString> tag READ tag WRITE setTag NOTIFY tagChanged)
    Q_PROPERTY(QDateTime created READ created WRITE setCreated NOTIFY createdChanged)
    Q_PROPERTY(std::optional<QByteArray> blob READ blob WRITE setBlob NOTIFY blobChanged)
    Q_PROPERTY(bool flag READ flag WRITE setFlag NOTIFY flagChanged)
    Q_PROPERTY(QList<QByteArray> parts READ parts WRITE setParts NOTIFY partsChanged)
public:
    static constexpr const char *kEntityName = "Note";
    struct Key
    {
        static constexpr AttributeKey<TestNote, QUuid> id{0, "id"};
        static constexpr AttributeKey<TestNote, QString> title{1, "title"};
        static constexpr AttributeKey<TestNote, qint64> rank{2, "rank"};
        static constexpr AttributeKey<TestNote, std::optional<double>> score{3, "score"};
        static constexpr AttributeKey<TestNote, std::optional<QString>> tag{4, "tag"};
        static constexpr AttributeKey<TestNote, QDateTime> created{5, "created"};
        static constexpr AttributeKey<TestNote, std::optional<QByteArray>> blob{6, "blob"};
        static constexpr AttributeKey<TestNote, bool> flag{7, "flag"};
        static constexpr AttributeKey<TestNote, QList<QByteArray>> parts{8, "parts"};
        static constexpr ToOneKey<TestNote, TestFolder> folder{9, "folder"};
        static constexpr ToOneKey<TestNote, TestLabel> label{10, "label"};
    };
    static const EntityDescription &entityDescription();
    static std::shared_ptr<TestNote> make(const QString &title, qint64 rank = 0)
    {
        std::shared_ptr<TestNote> n(new TestNote());
        n->setId(QUuid::createUuid());
        n->setTitle(title);
        n->setRank(rank);
        n->setCreated(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + rank, Qt::UTC));
        return n;
    }

    QUuid id() const { return get(Key::id); }
    void setId(const QUuid &v) { set(Key::id, v); }
    QString title() const { return get(Key::title); }
    void setTitle(const QString &v) { set(Key::title, v); }
    qint64 rank() const { return get(Key::rank); }
    void setRank(qint64 v) { set(Key::rank, v); }
    std::optional<double> score() const { return get(Key::score); }
    void setScore(const std::optional<double> &v) { set(Key::score, v); }
    std::optional<QString> tag() const { return get(Key::tag); }
    void setTag(const std::optional<QString> &v) { set(Key::tag, v); }
    QDateTime created() const { return get(Key::created); }
    void setCreated(const QDateTime &v) { set(Key::created, v); }
    std::optional<QByteArray> blob() const { return get(Key::blob); }
    void setBlob(const std::optional<QByteArray> &v) { set(Key::blob, v); }
    bool flag() const { return get(Key::flag); }
    void setFlag(bool v) { set(Key::flag, v); }
    QList<QByteArray> parts() const { return get(Key::parts); }
    void setParts(const QList<QByteArray> &v) { set(Key::parts, v); }
    std::shared_ptr<TestFolder> folder() const { return std::static_pointer_cast<TestFolder>(toOne(Key::folder.index)); }
    void setFolder(const std::shared_ptr<TestFolder> &f) { setToOne(Key::folder.index, f); }
    std::shared_ptr<TestLabel> label() const { return std::static_pointer_cast<TestLabel>(toOne(Key::label.index)); }
    void setLabel(const std::shared_ptr<TestLabel> &l) { setToOne(Key::label.index, l); }

signals:
    void idChanged();
    void titleChanged();
    void rankChanged();
    void scoreChanged();
    void tagChanged();
    void createdChanged();
    void blobChanged();
    void flagChanged();
    void partsChanged();
    void folderChanged();
    void labelChanged();

private:
    TestNote() : PersistentModel(entityDescription()) {}
};

const EntityDescription &TestFolder::entityDescription()
{
    static const EntityDescription e =
        EntityDescription::Builder(kEntityName, &staticMetaObject, [] { return std::shared_ptr<PersistentModel>(new TestFolder()); })
            .attribute(Key::name)
            .toMany("notes", "Note", "folder", ModelDeleteRule::Cascade)
            .build();
    return e;
}

const EntityDescription &TestLabel::entityDescription()
{
    static const EntityDescription e =
        EntityDescription::Builder(kEntityName, &staticMetaObject, [] { return std::shared_ptr<PersistentModel>(new TestLabel()); })
            .attribute(Key::name)
            .toMany("notes", "Note", "label", ModelDeleteRule::Nullify)
            .build();
    return e;
}

const EntityDescription &TestNote::entityDescription()
{
    static const EntityDescription e =
        EntityDescription::Builder(kEntityName, &staticMetaObject, [] { return std::shared_ptr<PersistentModel>(new TestNote()); })
            .attribute(Key::id, ModelAttributeFlag::Unique)
            .attribute(Key::title)
            .attribute(Key::rank, qint64(0))
            .attribute(Key::score)
            .attribute(Key::tag)
            .attribute(Key::created)
            .attribute(Key::blob)
            .attribute(Key::flag, false)
            .attribute(Key::parts)
            .toOne(Key::folder, "notes")
            .toOne(Key::label, "notes")
            .index({Key::flag.index, Key::rank.index})
            .presenceIndex(Key::tag.index)
            .valueIndex(Key::flag, true)
            .valueIndex(Key::title, QStringLiteral("it's \"quoted\""))
            .build();
    return e;
}

namespace {

ModelSchema testSchema(const QString &version = QStringLiteral("1.0.0"))
{
    return ModelSchema{version, {&TestFolder::entityDescription(), &TestLabel::entityDescription(), &TestNote::entityDescription()}};
}

// Counts rows with a separate raw connection (what is really committed).
qint64 committedCount(const QString &path, const char *table)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    const QByteArray sql = QByteArray("SELECT count(*) FROM \"") + table + "\"";
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

QStringList titles(const QList<std::shared_ptr<TestNote>> &notes)
{
    QStringList out;
    for (const auto &n : notes)
        out.append(n->title());
    return out;
}

// Run in a child process by CrashMidTransactionLosesNothingCommitted: saves
// two notes in the store at `path`, then dies by SIGKILL in the middle of the
// transaction of a third save.
[[noreturn]] void saveThenDieMidTransaction(const QString &path)
{
    auto c = ModelContainer::open(path, testSchema());
    auto &context = c->mainContext();
    context.insert(TestNote::make(QStringLiteral("A"), 1));
    context.save();
    auto b = TestNote::make(QStringLiteral("B"), 2);
    context.insert(b);
    context.save();
    b->setTitle(QStringLiteral("B changed"));
    context.insert(TestNote::make(QStringLiteral("C"), 3));
    context.setBeforeCommitHook([] { ::raise(SIGKILL); });
    context.save();
    std::abort();
}

class ModelStoreTest : public ::testing::Test
{
protected:
    // The crash test's child dies here, before any test makes a folder it
    // would leave behind.
    static void SetUpTestSuite()
    {
        if (const QByteArray path = qgetenv("ORU_MODEL_STORE_CRASH_CHILD"); !path.isEmpty())
            saveThenDieMidTransaction(QString::fromUtf8(path));
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("test.store"));
        m_container = ModelContainer::open(m_path, testSchema());
    }
    ModelContext &ctx() { return m_container->mainContext(); }

    QTemporaryDir m_dir;
    QString m_path;
    std::shared_ptr<ModelContainer> m_container;
};

} // namespace

// ---------------------------------------------------------------- opening

TEST_F(ModelStoreTest, StoreKeepsItsIdentityAcrossOpeningsAndAnotherFileHasAnother)
{
    const QUuid identity = m_container->storeIdentity();
    EXPECT_FALSE(identity.isNull());
    m_container.reset();
    EXPECT_EQ(ModelContainer::open(m_path, testSchema())->storeIdentity(), identity);

    // A store file put in its place (restored, copied from elsewhere) is another store.
    const QString other = m_dir.filePath(QStringLiteral("other.store"));
    const QUuid otherIdentity = ModelContainer::open(other, testSchema())->storeIdentity();
    EXPECT_NE(otherIdentity, identity);
    ASSERT_TRUE(QFile::remove(m_path));
    QFile::remove(m_path + QStringLiteral("-wal"));
    QFile::remove(m_path + QStringLiteral("-shm"));
    ASSERT_TRUE(QFile::copy(other, m_path));
    EXPECT_EQ(ModelContainer::open(m_path, testSchema())->storeIdentity(), otherIdentity);

    // Stores in memory each have their own.
    EXPECT_NE(ModelContainer::openInMemory(testSchema())->storeIdentity(),
              ModelContainer::openInMemory(testSchema())->storeIdentity());
}

TEST_F(ModelStoreTest, OpeningCreatesTablesWithVersionInWalMode)
{
    EXPECT_EQ(m_container->storedSchemaVersion(), QStringLiteral("1.0.0"));
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT value FROM _meta WHERE key = 'schemaVersion'", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "1.0.0");
    sqlite3_finalize(s);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "wal");
    sqlite3_finalize(s);
    sqlite3_close(db);

    // Reopening the same file keeps what was saved.
    ctx().insert(TestNote::make(QStringLiteral("kept"), 3));
    ctx().save();
    m_container.reset();
    auto again = ModelContainer::open(m_path, testSchema());
    const auto notes = again->mainContext().fetch<TestNote>();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->title(), QStringLiteral("kept"));
    EXPECT_EQ(notes[0]->rank(), 3);
}

TEST_F(ModelStoreTest, OpeningRefusesOtherVersionsAndForeignFiles)
{
    m_container.reset();
    try {
        ModelContainer::open(m_path, testSchema(QStringLiteral("2.0.0")));
        FAIL() << "a store of another version opened";
    } catch (const ModelStoreError &e) {
        EXPECT_EQ(e.kind(), ModelStoreError::Kind::Schema);
    }

    const QString garbage = m_dir.filePath(QStringLiteral("garbage.store"));
    QFile f(garbage);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(8192, 'x'));
    f.close();
    try {
        ModelContainer::open(garbage, testSchema());
        FAIL() << "a file that is not a database opened";
    } catch (const ModelStoreError &e) {
        EXPECT_EQ(e.kind(), ModelStoreError::Kind::Corrupt);
        EXPECT_FALSE(e.isTransient());
    }
}

TEST_F(ModelStoreTest, NewAttributeOfALaterSchemaGetsAColumnWithItsDefault)
{
    ctx().insert(TestNote::make(QStringLiteral("old row"), 1));
    ctx().save();
    m_container.reset();

    // The same entity with one more attribute (declared with a default).
    class Row : public PersistentModel
    {
    public:
        explicit Row(const EntityDescription &e) : PersistentModel(e) {}
    };
    static const AttributeKey<Row, QString> title{0, "title"};
    static const AttributeKey<Row, QString> mood{1, "mood"};
    static EntityDescription *described = nullptr;
    static const EntityDescription wider = EntityDescription::Builder("Note", nullptr, [] {
                                               return std::shared_ptr<PersistentModel>(new Row(*described));
                                           })
                                               .attribute(title)
                                               .attribute(mood, QStringLiteral("calm"))
                                               .build();
    described = const_cast<EntityDescription *>(&wider);
    auto c = ModelContainer::open(m_path, ModelSchema{QStringLiteral("1.0.0"), {&wider}});
    const auto rows = c->mainContext().fetchObjects(wider, {});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->value(0).toString(), QStringLiteral("old row"));
    EXPECT_EQ(rows[0]->value(1).toString(), QStringLiteral("calm"));
}

// A new object holds every attribute's declared default, as the attribute
// describes it (its type, and absent where it has none): for the test's
// note, and for an entity wider than the mask of value slots, whose last
// attributes always keep a slot, with flags, counts, texts and optional
// texts, with and without defaults, on both sides of the mask's end.
TEST_F(ModelStoreTest, ANewObjectHoldsEveryDeclaredDefault)
{
    class Row : public PersistentModel
    {
    public:
        explicit Row(const EntityDescription &e) : PersistentModel(e) {}
    };
    static std::vector<QByteArray> names;
    static EntityDescription *described = nullptr;
    constexpr int kAttributes = EntityDescription::kMaskedAttributes + 6;
    for (int i = int(names.size()); i < kAttributes; ++i)
        names.push_back("a" + QByteArray::number(i));
    EntityDescription::Builder builder("Wide", nullptr, [] { return std::shared_ptr<PersistentModel>(new Row(*described)); });
    for (int i = 0; i < kAttributes; ++i) {
        const char *name = names[size_t(i)].constData();
        const bool withDefault = (i / 4) % 2 == 0;
        switch (i % 4) {
        case 0:
            withDefault ? builder.attribute(AttributeKey<Row, bool>{i, name}, true)
                        : builder.attribute(AttributeKey<Row, bool>{i, name});
            break;
        case 1:
            withDefault ? builder.attribute(AttributeKey<Row, qint64>{i, name}, qint64(5))
                        : builder.attribute(AttributeKey<Row, qint64>{i, name});
            break;
        case 2:
            withDefault ? builder.attribute(AttributeKey<Row, QString>{i, name}, QStringLiteral("x"))
                        : builder.attribute(AttributeKey<Row, QString>{i, name});
            break;
        default:
            builder.attribute(AttributeKey<Row, std::optional<QString>>{i, name});
            break;
        }
    }
    static const EntityDescription wide = builder.build();
    described = const_cast<EntityDescription *>(&wide);

    const struct
    {
        const char *name;
        const EntityDescription &entity;
        std::function<std::shared_ptr<PersistentModel>()> make;
    } cases[] = {
        {"the note", TestNote::entityDescription(), [] { return TestNote::entityDescription().create(); }},
        {"an entity wider than the mask", wide, [] { return wide.create(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto object = c.make();
        ASSERT_NE(object, nullptr);
        const auto &attributes = c.entity.attributes();
        for (int i = 0; i < attributes.size(); ++i) {
            if (attributes[i].type == ModelAttributeType::ToOne)
                continue;
            const QVariant value = object->value(i);
            const QVariant &declared = attributes[i].defaultValue;
            EXPECT_EQ(value.isValid(), declared.isValid()) << "attribute " << i;
            if (declared.isValid()) {
                EXPECT_EQ(value.metaType(), declared.metaType()) << "attribute " << i;
                EXPECT_EQ(value, declared) << "attribute " << i;
            }
        }
    }
    // The wide entity's defaults read as declared, on each side of the mask.
    const auto row = wide.create();
    EXPECT_EQ(row->value(0).toBool(), true);
    EXPECT_EQ(row->value(5).toLongLong(), 0);
    EXPECT_EQ(row->value(kAttributes - 4).toString(), QStringLiteral("x"));
    EXPECT_FALSE(row->value(kAttributes - 3).isValid());
}

// ---------------------------------------------------------------- identity and observation

TEST_F(ModelStoreTest, OneLiveObjectPerRowPerContext)
{
    auto note = TestNote::make(QStringLiteral("one"), 1);
    ctx().insert(note);
    ctx().save();
    const qint64 row = note->persistentId();
    ASSERT_NE(row, 0);

    auto a = ctx().fetch<TestNote>();
    auto b = ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("one")));
    ASSERT_EQ(a.size(), 1);
    ASSERT_EQ(b.size(), 1);
    EXPECT_EQ(a[0].get(), note.get());
    EXPECT_EQ(b[0].get(), note.get());
    EXPECT_EQ(ctx().object<TestNote>(row).get(), note.get());

    // Another context has its own object for the same row.
    auto other = m_container->makeContext();
    auto c = other->fetch<TestNote>();
    ASSERT_EQ(c.size(), 1);
    EXPECT_NE(c[0].get(), note.get());
    EXPECT_EQ(c[0]->persistentId(), row);

    // Once nobody holds it, a fetch makes a fresh object with the stored values.
    note.reset();
    a.clear();
    b.clear();
    auto d = ctx().fetch<TestNote>();
    ASSERT_EQ(d.size(), 1);
    EXPECT_EQ(d[0]->title(), QStringLiteral("one"));
    EXPECT_EQ(d[0]->persistentId(), row);
}

// Releasing the memory of a context keeps what it stands for: its live
// objects, its unsaved changes and what a later read finds.
TEST_F(ModelStoreTest, ReleasingMemoryKeepsObjectsUnsavedChangesAndReads)
{
    for (int i = 0; i < 300; ++i)
        ctx().insert(TestNote::make(QStringLiteral("note %1 ").arg(i).repeated(20), i));
    ctx().save();
    auto held = ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::rank == qint64(7)));
    ASSERT_EQ(held.size(), 1);
    held[0]->setTitle(QStringLiteral("changed, not saved"));
    auto pending = TestNote::make(QStringLiteral("inserted, not saved"), 1000);
    ctx().insert(pending);

    ctx().releaseMemory();

    EXPECT_TRUE(ctx().hasChanges());
    EXPECT_EQ(ctx().fetchCount<TestNote>(), 301);
    auto again = ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::rank == qint64(7)));
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].get(), held[0].get());
    EXPECT_EQ(again[0]->title(), QStringLiteral("changed, not saved"));
    const auto last = ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::rank == qint64(299)));
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last[0]->title(), QStringLiteral("note 299 ").repeated(20));
    ctx().save();
    auto other = m_container->makeContext();
    EXPECT_EQ(other->fetchCount<TestNote>(), 301);
    EXPECT_EQ(other->fetchCount(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("changed, not saved"))),
              1);
}

TEST_F(ModelStoreTest, WritesAnnounceOnlyRealChanges)
{
    auto note = TestNote::make(QStringLiteral("same"), 1);
    ctx().insert(note);
    ctx().save();
    QSignalSpy titleSpy(note.get(), &TestNote::titleChanged);
    QSignalSpy tagSpy(note.get(), &TestNote::tagChanged);
    QSignalSpy anySpy(note.get(), &PersistentModel::valueChanged);

    note->setTitle(QStringLiteral("same"));
    note->setTag(std::nullopt);
    EXPECT_EQ(titleSpy.count(), 0);
    EXPECT_EQ(tagSpy.count(), 0);
    EXPECT_FALSE(ctx().hasChanges());

    note->setTitle(QStringLiteral("other"));
    note->setTag(QString()); // present but empty is a change from absent
    EXPECT_EQ(titleSpy.count(), 1);
    EXPECT_EQ(tagSpy.count(), 1);
    EXPECT_EQ(anySpy.count(), 2);
    EXPECT_TRUE(ctx().hasChanges());

    // Writing the saved values back leaves nothing to save.
    note->setTitle(QStringLiteral("same"));
    note->setTag(std::nullopt);
    EXPECT_FALSE(note->hasChanges());
    EXPECT_FALSE(ctx().hasChanges());
}

TEST_F(ModelStoreTest, EveryTypeRoundTrips)
{
    auto note = TestNote::make(QStringLiteral("types ✓ 😀"), -42);
    note->setScore(2.5);
    note->setTag(QString(QLatin1String("")));
    note->setBlob(QByteArray("\x00\x01\xff", 3));
    note->setFlag(true);
    note->setParts({QByteArray("a"), QByteArray(), QByteArray("\x00z", 2)});
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'234'567'890'123, Qt::UTC);
    note->setCreated(when);
    ctx().insert(note);
    ctx().save();
    const QUuid id = note->id();
    note.reset();
    m_container.reset();

    auto c = ModelContainer::open(m_path, testSchema());
    auto n = c->mainContext().fetch<TestNote>();
    ASSERT_EQ(n.size(), 1);
    EXPECT_EQ(n[0]->id(), id);
    EXPECT_EQ(n[0]->title(), QStringLiteral("types ✓ 😀"));
    EXPECT_EQ(n[0]->rank(), -42);
    EXPECT_EQ(n[0]->score(), std::optional<double>(2.5));
    ASSERT_TRUE(n[0]->tag().has_value());
    EXPECT_TRUE(n[0]->tag()->isEmpty());
    EXPECT_EQ(n[0]->blob(), std::optional<QByteArray>(QByteArray("\x00\x01\xff", 3)));
    EXPECT_TRUE(n[0]->flag());
    EXPECT_EQ(n[0]->parts(), (QList<QByteArray>{QByteArray("a"), QByteArray(), QByteArray("\x00z", 2)}));
    EXPECT_EQ(n[0]->created(), when);
}

// An object keeps only the values that differ from what an attribute holds
// when it has none of its own (absent, a false flag, a zero count): every
// write that moves an attribute between the two must read back exactly, and
// leave the others as they were, in memory and once stored.
TEST_F(ModelStoreTest, ValuesMovingToAndFromTheirDefaultsReadBackExactly)
{
    struct Case
    {
        const char *name;
        int attribute;
        QList<QVariant> writes;
    };
    const QList<Case> cases{
        {"a flag", TestNote::Key::flag.index, {true, false, true, false}},
        {"a count", TestNote::Key::rank.index,
         {QVariant::fromValue<qint64>(7), QVariant::fromValue<qint64>(0), QVariant::fromValue<qint64>(-1)}},
        {"an optional number, minus zero kept", TestNote::Key::score.index, {QVariant(-0.0), QVariant(), QVariant(1.5), QVariant(), QVariant(-0.0), QVariant(2.5)}},
        {"an optional text, empty kept apart from absent", TestNote::Key::tag.index,
         {QVariant(QString(QLatin1String(""))), QVariant(), QVariant(QStringLiteral("t")), QVariant(QString(QLatin1String("")))}},
        {"optional bytes", TestNote::Key::blob.index, {QVariant(QByteArray("b")), QVariant(), QVariant(QByteArray())}},
    };
    // (The store's file keeps a whole number as an integer, so the last
    // number written is not minus zero.)
    const auto sameValue = [](const QVariant &a, const QVariant &b) {
        if (a.isValid() != b.isValid() || (a.isValid() && a.metaType() != b.metaType()) || a != b)
            return false;
        // Minus zero equals zero: its sign must survive too.
        return a.metaType() != QMetaType::fromType<double>() || std::signbit(a.toDouble()) == std::signbit(b.toDouble());
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto note = TestNote::make(QLatin1String(c.name), 3);
        note->setTag(QStringLiteral("kept"));
        ctx().insert(note);
        ctx().save();
        QList<QVariant> expected;
        for (int i = 0; i < TestNote::entityDescription().attributes().size(); ++i)
            expected.append(note->value(i));
        for (const QVariant &write : c.writes) {
            note->setValue(c.attribute, write);
            expected[c.attribute] = write;
            for (int i = 0; i < expected.size(); ++i)
                EXPECT_TRUE(sameValue(note->value(i), expected[i])) << "attribute " << i << " after writing " << write.toString().toStdString();
        }
        ctx().save();
        auto other = m_container->makeContext();
        auto read = other->fetch(FetchDescriptor<TestNote>(TestNote::Key::id == note->id()));
        ASSERT_EQ(read.size(), 1);
        for (int i = 0; i < expected.size(); ++i) {
            if (TestNote::entityDescription().attribute(i).type == ModelAttributeType::ToOne)
                continue;
            EXPECT_TRUE(sameValue(read[0]->value(i), expected[i])) << "stored attribute " << i;
        }
    }
}

// A streamed answer is saved again and again as its text grows: the same
// UPDATE runs each time with a new, large value. Every committed version must
// be exactly the value of that save (the bound bytes outlive the statement's
// run), and a later save of other columns must neither clear nor reuse an
// earlier run's text or bytes.
TEST_F(ModelStoreTest, RepeatedSavesOfAGrowingValueCommitEachVersionExactly)
{
    auto note = TestNote::make(QStringLiteral("start"));
    ctx().insert(note);
    ctx().save();

    // Reads what is really committed, through a connection of its own.
    auto committed = [this, row = note->persistentId()] {
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        std::pair<QString, QByteArray> out;
        if (sqlite3_prepare_v2(db, "SELECT \"title\", \"blob\" FROM \"Note\" WHERE \"_pk\" = ?", -1, &s, nullptr) == SQLITE_OK
            && sqlite3_bind_int64(s, 1, row) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW) {
            out.first = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                          sqlite3_column_bytes(s, 0));
            out.second = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 1)), sqlite3_column_bytes(s, 1));
        }
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    };

    // Multi-byte text far larger than a page, so it spills into overflow pages.
    const QString piece = QStringLiteral("Grüße, 世界 😀 — ");
    QString text;
    QByteArray bytes;
    for (int round = 1; round <= 6; ++round) {
        SCOPED_TRACE(round);
        for (int i = 0; i < 400; ++i)
            text += piece;
        bytes += QByteArray(5000, char('a' + round));
        // Set from temporaries the caller drops at once.
        note->setTitle(QString(text));
        note->setBlob(QByteArray(bytes));
        ctx().save();
        EXPECT_EQ(committed(), std::make_pair(text, bytes));
        // Only another column: the last text and bytes stay as they are.
        note->setRank(round);
        ctx().save();
        EXPECT_EQ(committed(), std::make_pair(text, bytes));
        // A fetch matching on the long text binds it as a parameter too.
        EXPECT_EQ(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title.beginsWith(QString(text)))).size(), 1);
    }
}

TEST(ModelValuesTest, DataListRejectsMalformedBytes)
{
    const QList<QByteArray> list{QByteArray("one"), QByteArray("two")};
    EXPECT_EQ(ModelValues::decodeDataList(ModelValues::encodeDataList(list)), list);
    QByteArray bytes = ModelValues::encodeDataList(list);
    EXPECT_TRUE(ModelValues::decodeDataList(bytes.left(bytes.size() - 1)).isEmpty());
    EXPECT_TRUE(ModelValues::decodeDataList(bytes + 'x').isEmpty());
    EXPECT_TRUE(ModelValues::decodeDataList(QByteArray("\xff\xff\xff\xff", 4)).isEmpty());
}

// ---------------------------------------------------------------- fetching

namespace {

struct Ref
{
    QString title;
    qint64 rank;
    std::optional<double> score;
    std::optional<QString> tag;
    bool flag;
    int order; // insertion order (ties)
};

struct FetchCase
{
    const char *name;
    ModelPredicate<TestNote> predicate;
    std::function<bool(const Ref &)> expected;
};

QList<FetchCase> fetchCases()
{
    using K = TestNote::Key;
    return {
        {"all", ModelPredicate<TestNote>::all(), [](const Ref &) { return true; }},
        {"none", ModelPredicate<TestNote>::none(), [](const Ref &) { return false; }},
        {"eq", K::rank == 3, [](const Ref &r) { return r.rank == 3; }},
        {"ne", K::rank != 3, [](const Ref &r) { return r.rank != 3; }},
        {"lt", K::rank < 4, [](const Ref &r) { return r.rank < 4; }},
        {"le", K::rank <= 4, [](const Ref &r) { return r.rank <= 4; }},
        {"gt", K::rank > 6, [](const Ref &r) { return r.rank > 6; }},
        {"ge", K::rank >= 6, [](const Ref &r) { return r.rank >= 6; }},
        {"in", K::rank.in({1, 2, 9, 77}), [](const Ref &r) { return r.rank == 1 || r.rank == 2 || r.rank == 9; }},
        {"in empty", K::rank.in({}), [](const Ref &) { return false; }},
        {"is null", K::tag.isNull(), [](const Ref &r) { return !r.tag; }},
        {"== nullopt", K::score == std::nullopt, [](const Ref &r) { return !r.score; }},
        {"not null", K::tag.isNotNull(), [](const Ref &r) { return r.tag.has_value(); }},
        {"optional eq", K::tag == QStringLiteral("odd"), [](const Ref &r) { return r.tag == QStringLiteral("odd"); }},
        {"optional ne keeps absent", K::tag != QStringLiteral("odd"), [](const Ref &r) { return r.tag != QStringLiteral("odd"); }},
        {"optional lt skips absent", K::score < 2.0, [](const Ref &r) { return r.score && *r.score < 2.0; }},
        {"not of lt keeps absent", !(K::score < 2.0), [](const Ref &r) { return !(r.score && *r.score < 2.0); }},
        {"contains", K::title.contains(QStringLiteral("ta")), [](const Ref &r) { return r.title.contains(QStringLiteral("ta")); }},
        {"contains is case-sensitive", K::title.contains(QStringLiteral("TA")), [](const Ref &) { return false; }},
        {"contains non-ASCII", K::title.contains(QStringLiteral("psi")), [](const Ref &r) { return r.title.contains(QStringLiteral("psi")); }},
        {"begins", K::title.beginsWith(QStringLiteral("e")), [](const Ref &r) { return r.title.startsWith(QStringLiteral("e")); }},
        {"begins emoji", K::title.beginsWith(QStringLiteral("😀")), [](const Ref &r) { return r.title.startsWith(QStringLiteral("😀")); }},
        {"and", K::flag == true && K::rank > 0, [](const Ref &r) { return r.flag && r.rank > 0; }},
        {"or", K::rank == 0 || K::tag.isNull(), [](const Ref &r) { return r.rank == 0 || !r.tag; }},
        {"not", !(K::flag == true), [](const Ref &r) { return !r.flag; }},
        {"nested", (K::rank < 5 && !(K::tag == QStringLiteral("odd"))) || K::title == QStringLiteral("kappa"),
         [](const Ref &r) { return (r.rank < 5 && r.tag != QStringLiteral("odd")) || r.title == QStringLiteral("kappa"); }},
    };
}

QStringList expectedTitles(QList<Ref> refs, const std::function<bool(const Ref &)> &keep, bool byTitleReverse,
                           int offset, std::optional<int> limit)
{
    refs.removeIf([&](const Ref &r) { return !keep(r); });
    std::stable_sort(refs.begin(), refs.end(), [&](const Ref &a, const Ref &b) {
        if (byTitleReverse) {
            const int c = a.title.toUtf8().compare(b.title.toUtf8());
            if (c != 0)
                return c > 0;
        } else if (a.rank != b.rank) {
            return a.rank < b.rank;
        }
        return a.order < b.order;
    });
    QStringList out;
    for (const auto &r : refs)
        out.append(r.title);
    out = out.mid(std::min<qsizetype>(offset, out.size()));
    if (limit)
        out = out.mid(0, *limit);
    return out;
}

// The starts of the titles read with the ranks, against the whole titles
// read the plain way: the same rows in the same order, each start a start of
// its title, cut only where the title goes on, never inside a character.
void expectTextStarts(ModelContext &context, const FetchDescriptor<TestNote> &descriptor, int units, const QString &mark)
{
    SCOPED_TRACE(QStringLiteral("%1 units, mark '%2'").arg(units).arg(mark).toStdString());
    const auto whole = context.fetchValues(descriptor, {TestNote::Key::title.index, TestNote::Key::rank.index});
    const auto starts =
        context.fetchValuesWithTextStart(descriptor, {TestNote::Key::rank.index}, TestNote::Key::title.index, units, mark);
    ASSERT_EQ(starts.size(), whole.size());
    for (qsizetype i = 0; i < starts.size(); ++i) {
        const QString full = whole.at(i).at(0).toString();
        SCOPED_TRACE(QStringLiteral("row %1 of %2 units: %3").arg(i).arg(full.size()).arg(full.left(12)).toStdString());
        ASSERT_EQ(starts.at(i).size(), 4);
        EXPECT_EQ(starts.at(i).at(0).toLongLong(), whole.at(i).at(1).toLongLong());
        const QString start = starts.at(i).at(1).toString();
        const bool isWhole = starts.at(i).at(2).toBool();
        // (An empty text may read as null from memory and as empty from the file.)
        EXPECT_TRUE(start.isEmpty() || full.startsWith(start)) << start.size() << " units: " << start.left(12).toStdString();
        EXPECT_EQ(isWhole, start == full);
        if (!isWhole) {
            EXPECT_GE(start.size(), units);
            EXPECT_FALSE(!start.isEmpty() && start.back().isHighSurrogate());
        }
        // More than twice as long is more characters than asked for.
        if (full.size() > 2 * units) {
            EXPECT_FALSE(isWhole);
        }
        EXPECT_EQ(starts.at(i).at(3).toBool(), !mark.isEmpty() && full.contains(mark));
    }
}

void checkAllCases(ModelContext &context, const QList<Ref> &refs, const char *phase)
{
    for (const FetchCase &c : fetchCases()) {
        SCOPED_TRACE(std::string(phase) + ": " + c.name);
        FetchDescriptor<TestNote> byRank(c.predicate, {{TestNote::Key::rank}});
        EXPECT_EQ(titles(context.fetch(byRank)), expectedTitles(refs, c.expected, false, 0, std::nullopt));
        EXPECT_EQ(context.fetchCount(byRank), expectedTitles(refs, c.expected, false, 0, std::nullopt).size());

        FetchDescriptor<TestNote> page(c.predicate, {{TestNote::Key::title, SortOrder::Reverse}});
        page.offset = 2;
        page.limit = 3;
        EXPECT_EQ(titles(context.fetch(page)), expectedTitles(refs, c.expected, true, 2, 3));

        // Values alone come in the same order, unsaved changes counted alike.
        for (const auto &descriptor : {byRank, page}) {
            QStringList valueTitles;
            QList<qint64> valueRanks;
            for (const QVariantList &values : context.fetchValues(descriptor, {TestNote::Key::title.index, TestNote::Key::rank.index})) {
                valueTitles.append(values.at(0).toString());
                valueRanks.append(values.at(1).toLongLong());
            }
            QList<qint64> ranks;
            for (const auto &note : context.fetch(descriptor))
                ranks.append(note->rank());
            EXPECT_EQ(valueTitles, titles(context.fetch(descriptor)));
            EXPECT_EQ(valueRanks, ranks);
        }
        for (const auto &descriptor : {byRank, page})
            for (const int units : {0, 1, 2, 4})
                for (const QString &mark : {QString(), QStringLiteral("ta"), QStringLiteral("😀")})
                    expectTextStarts(context, descriptor, units, mark);
    }
}

// The ids of the saved rows, in the descriptor's order, whatever this
// context holds unsaved.
QList<qint64> savedIds(ModelContainer &container, const FetchDescriptor<TestNote> &descriptor)
{
    auto fresh = container.makeContext();
    QList<qint64> ids;
    for (const auto &note : fresh->fetch(descriptor))
        ids.append(note->persistentId());
    return ids;
}

} // namespace

TEST_F(ModelStoreTest, FetchFiltersSortsAndPagesWithAndWithoutUnsavedChanges)
{
    const QStringList names{QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("gamma"),
                            QStringLiteral("delta"), QStringLiteral("épsilon"), QStringLiteral("zeta"),
                            QStringLiteral("eta"), QStringLiteral("theta"), QStringLiteral("😀iota"),
                            QStringLiteral("kappa")};
    QList<Ref> refs;
    QList<std::shared_ptr<TestNote>> notes;
    for (int i = 0; i < names.size(); ++i) {
        Ref r{names[i], (i * 7) % 10, i % 3 == 0 ? std::nullopt : std::optional<double>(i * 0.5),
              i % 2 ? std::optional<QString>(QStringLiteral("odd")) : std::nullopt, i % 4 == 0, i};
        refs.append(r);
        auto n = TestNote::make(r.title, r.rank);
        n->setScore(r.score);
        n->setTag(r.tag);
        n->setFlag(r.flag);
        ctx().insert(n);
        notes.append(n);
    }
    // Unsaved inserts first (everything judged in memory) ...
    checkAllCases(ctx(), refs, "unsaved inserts");
    EXPECT_TRUE(ctx().fetchIdentifiers<TestNote>().isEmpty());
    ctx().save();
    // ... then the plain SQL path ...
    checkAllCases(ctx(), refs, "saved");

    // ... then a mix: changed, deleted and inserted objects not yet saved.
    notes[1]->setRank(0);
    refs[1].rank = 0;
    notes[2]->setTag(QStringLiteral("odd"));
    refs[2].tag = QStringLiteral("odd");
    notes[5]->setScore(std::nullopt);
    refs[5].score = std::nullopt;
    ctx().remove(notes[3]);
    refs.removeAt(3);
    auto extra = TestNote::make(QStringLiteral("omega"), 3);
    extra->setFlag(true);
    ctx().insert(extra);
    refs.append(Ref{QStringLiteral("omega"), 3, std::nullopt, std::nullopt, true, 100});
    checkAllCases(ctx(), refs, "pending changes");
    // Identifiers are of saved rows only: the removal and the new rank above
    // do not count until saved.
    FetchDescriptor<TestNote> window(ModelPredicate<TestNote>::all(), {{TestNote::Key::title, SortOrder::Reverse}});
    window.offset = 2;
    window.limit = 4;
    for (const auto &descriptor : {FetchDescriptor<TestNote>(TestNote::Key::rank < 5, {{TestNote::Key::rank}}), window}) {
        const QList<qint64> ids = ctx().fetchIdentifiers(descriptor);
        EXPECT_FALSE(ids.isEmpty());
        EXPECT_EQ(ids, savedIds(*m_container, descriptor));
    }

    // Another context sees only what was saved.
    auto other = m_container->makeContext();
    EXPECT_EQ(other->fetchCount(FetchDescriptor<TestNote>()), 10);
    ctx().save();
    EXPECT_EQ(other->fetchCount(FetchDescriptor<TestNote>()), 10); // one removed, one added
    EXPECT_EQ(titles(other->fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("omega")))),
              QStringList{QStringLiteral("omega")});
    checkAllCases(*other, refs, "other context");
}

TEST_F(ModelStoreTest, ALongTextIsReadToItsStartWhetherSavedOrChangedSinceAndAnAbsentOneStaysAbsent)
{
    const QString mark = QStringLiteral("<<<MARK");
    const QString longAscii = QString(5000, QLatin1Char('a')) + mark;
    QString pairs;
    for (int i = 0; i < 3000; ++i)
        pairs += QStringLiteral("😀");
    const QList<QString> texts{longAscii, pairs, QStringLiteral("é") + pairs, QString(), QStringLiteral("short")};
    QList<std::shared_ptr<TestNote>> notes;
    for (int i = 0; i < texts.size(); ++i) {
        auto note = TestNote::make(texts.at(i), i);
        ctx().insert(note);
        notes.append(note);
    }
    const FetchDescriptor<TestNote> byRank(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank}});
    FetchDescriptor<TestNote> newest(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank, SortOrder::Reverse}});
    newest.limit = 2;
    const auto check = [&](const char *phase) {
        SCOPED_TRACE(phase);
        for (const auto &descriptor : {byRank, newest})
            for (const int units : {1, 99, 100, 101, 1409})
                for (const QString &m : {QString(), mark, QStringLiteral("😀")})
                    expectTextStarts(ctx(), descriptor, units, m);
        // An ASCII text's start is exactly what was asked for.
        const auto rows = ctx().fetchValuesWithTextStart(byRank, {}, TestNote::Key::title.index, 100, mark);
        ASSERT_EQ(rows.size(), texts.size());
        EXPECT_EQ(rows.at(0).at(0).toString(), notes.at(0)->title().left(100));
        EXPECT_FALSE(rows.at(0).at(1).toBool());
        EXPECT_EQ(rows.at(0).at(2).toBool(), notes.at(0)->title().contains(mark));
        // An optional text that is absent reads as absent, and whole.
        const auto tags = ctx().fetchValuesWithTextStart(byRank, {}, TestNote::Key::tag.index, 10, mark);
        ASSERT_EQ(tags.size(), texts.size());
        for (const QVariantList &tag : tags) {
            EXPECT_TRUE(tag.at(0).isNull());
            EXPECT_TRUE(tag.at(1).toBool());
            EXPECT_FALSE(tag.at(2).toBool());
        }
    };
    check("unsaved inserts");
    ctx().save();
    check("saved");
    // Grown and cut since the save, a new one, one gone: read in memory.
    notes.at(0)->setTitle(QStringLiteral("b") + longAscii);
    notes.at(1)->setTitle(pairs.left(8));
    ctx().remove(notes.at(4));
    auto added = TestNote::make(QStringLiteral("x") + pairs, 9);
    ctx().insert(added);
    notes.removeAt(4);
    notes.append(added);
    check("changed since");
    ctx().save();
    check("saved again");
}

TEST_F(ModelStoreTest, PredicateValuesNeverBecomeSql)
{
    const QStringList hostile{QStringLiteral("x'); DROP TABLE \"Note\"; --"), QStringLiteral("50%_off"),
                              QStringLiteral("\" OR 1=1 --"), QStringLiteral("plain")};
    for (const QString &t : hostile)
        ctx().insert(TestNote::make(t));
    ctx().save();

    for (const QString &t : hostile) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_EQ(titles(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title == t))), QStringList{t});
        EXPECT_EQ(titles(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title.contains(t)))), QStringList{t});
        EXPECT_EQ(titles(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title.beginsWith(t)))), QStringList{t});
    }
    // LIKE wildcards are plain characters.
    EXPECT_TRUE(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title.contains(QStringLiteral("%")))).size() == 1);
    EXPECT_TRUE(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::title.beginsWith(QStringLiteral("_")))).isEmpty());
    EXPECT_EQ(committedCount(m_path, "Note"), hostile.size());
}

// ---------------------------------------------------------------- relationships

TEST_F(ModelStoreTest, RemovingAnOwnerCascadesToItsMembers)
{
    auto folder = TestFolder::make(QStringLiteral("box"));
    auto keep = TestFolder::make(QStringLiteral("keep"));
    ctx().insert(folder);
    ctx().insert(keep);
    QList<std::shared_ptr<TestNote>> live;
    for (int i = 0; i < 4; ++i) {
        auto n = TestNote::make(QStringLiteral("n%1").arg(i), i);
        n->setFolder(i == 3 ? keep : folder);
        ctx().insert(n);
        live.append(n);
    }
    ctx().save();
    EXPECT_EQ(folder->notes().size(), 3);
    // Only one member stays alive in memory; the others exist only as rows.
    auto held = live[0];
    auto other = live[3];
    live.clear();

    QSignalSpy membersSpy(keep.get(), &TestFolder::notesChanged);
    auto unsaved = TestNote::make(QStringLiteral("unsaved"));
    unsaved->setFolder(folder);
    ctx().insert(unsaved);

    ctx().remove(folder);
    EXPECT_TRUE(folder->isDeleted());
    EXPECT_TRUE(held->isDeleted());
    EXPECT_TRUE(unsaved->hasNoContext());
    EXPECT_EQ(titles(ctx().fetch<TestNote>()), QStringList{QStringLiteral("n3")});
    EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestNote>()), 1);
    EXPECT_EQ(committedCount(m_path, "Note"), 4); // nothing written yet

    ctx().save();
    EXPECT_EQ(committedCount(m_path, "Note"), 1);
    EXPECT_EQ(committedCount(m_path, "Folder"), 1);
    EXPECT_TRUE(folder->hasNoContext());
    EXPECT_TRUE(held->hasNoContext());
    EXPECT_FALSE(other->isDeleted());

    // Moving the remaining note announces the change on both owners.
    other->setFolder(nullptr);
    EXPECT_EQ(membersSpy.count(), 1);
}

TEST_F(ModelStoreTest, RemovingANullifyingOwnerClearsTheReference)
{
    auto label = TestLabel::make(QStringLiteral("red"));
    auto live = TestNote::make(QStringLiteral("live"));
    auto rowOnly = TestNote::make(QStringLiteral("row only"));
    live->setLabel(label);
    rowOnly->setLabel(label);
    ctx().insert(live);
    ctx().insert(rowOnly);
    ctx().save();
    EXPECT_EQ(committedCount(m_path, "Label"), 1); // joined the context through the reference
    rowOnly.reset();

    ctx().remove(label);
    EXPECT_EQ(live->label(), nullptr);
    ctx().save();
    EXPECT_EQ(committedCount(m_path, "Note"), 2);
    auto all = ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::label.isNull()));
    EXPECT_EQ(all.size(), 2);
}

TEST_F(ModelStoreTest, ReferencesResolveAfterReopeningAndMatchInPredicates)
{
    auto a = TestFolder::make(QStringLiteral("a"));
    auto b = TestFolder::make(QStringLiteral("b"));
    for (int i = 0; i < 3; ++i) {
        auto n = TestNote::make(QStringLiteral("%1").arg(i), i);
        n->setFolder(i == 1 ? b : a);
        ctx().insert(n);
    }
    ctx().save();
    a.reset();
    b.reset();
    m_container.reset();

    auto c = ModelContainer::open(m_path, testSchema());
    auto &context = c->mainContext();
    auto folders = context.fetch(FetchDescriptor<TestFolder>(ModelPredicate<TestFolder>::all(), {{TestFolder::Key::name}}));
    ASSERT_EQ(folders.size(), 2);
    auto inA = context.fetch(FetchDescriptor<TestNote>(TestNote::Key::folder == folders[0], {{TestNote::Key::rank}}));
    EXPECT_EQ(titles(inA), (QStringList{QStringLiteral("0"), QStringLiteral("2")}));
    EXPECT_EQ(inA[0]->folder().get(), folders[0].get());
    EXPECT_EQ(context.fetchCount(FetchDescriptor<TestNote>(TestNote::Key::folder.in({folders[0], folders[1]}))), 3);

    // A member moved in memory counts for its new owner before it is saved.
    inA[0]->setFolder(folders[1]);
    EXPECT_EQ(context.fetchCount(FetchDescriptor<TestNote>(TestNote::Key::folder == folders[1])), 2);
    EXPECT_EQ(folders[1]->notes().size(), 2);
}

TEST_F(ModelStoreTest, AnObjectsReferencesAreKeptApartWhateverOrderTheyAreSetIn)
{
    struct Case
    {
        const char *name;
        bool labelFirst;
    };
    const Case cases[] = {{"the later attribute set first", true}, {"the earlier attribute set first", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = TestFolder::make(QStringLiteral("folder ") + QLatin1String(c.name));
        auto label = TestLabel::make(QStringLiteral("label ") + QLatin1String(c.name));
        auto note = TestNote::make(QLatin1String(c.name));
        if (c.labelFirst) {
            note->setLabel(label);
            note->setFolder(folder);
        } else {
            note->setFolder(folder);
            note->setLabel(label);
        }
        // Both new targets join the context with the note and are saved before it.
        ctx().insert(note);
        ctx().save();
        EXPECT_NE(folder->persistentId(), 0);
        EXPECT_NE(label->persistentId(), 0);
        EXPECT_EQ(note->folder(), folder);
        EXPECT_EQ(note->label(), label);

        // Clearing one leaves the other; a rollback brings the cleared one back.
        note->setLabel(nullptr);
        EXPECT_EQ(note->label(), nullptr);
        EXPECT_EQ(note->folder(), folder);
        ctx().rollback();
        EXPECT_EQ(note->label(), label);
        EXPECT_EQ(note->folder(), folder);

        // Read again in another context, each reference resolves to its own row.
        auto other = m_container->makeContext();
        auto read = other->fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QString::fromLatin1(c.name)));
        ASSERT_EQ(read.size(), 1);
        ASSERT_NE(read[0]->folder(), nullptr);
        ASSERT_NE(read[0]->label(), nullptr);
        EXPECT_EQ(read[0]->folder()->persistentId(), folder->persistentId());
        EXPECT_EQ(read[0]->label()->persistentId(), label->persistentId());
        EXPECT_EQ(read[0]->label()->name(), label->name());
    }
}

// ---------------------------------------------------------------- saving

TEST_F(ModelStoreTest, FailedSaveLeavesTheContextToRetryOrRollBack)
{
    auto first = TestNote::make(QStringLiteral("first"), 1);
    ctx().insert(first);
    ctx().save();

    first->setTitle(QStringLiteral("renamed"));
    auto clash = TestNote::make(QStringLiteral("clash"), 2);
    clash->setId(first->id());
    ctx().insert(clash);
    try {
        ctx().save();
        FAIL() << "a duplicate unique value was saved";
    } catch (const ModelStoreError &e) {
        EXPECT_EQ(e.kind(), ModelStoreError::Kind::Constraint);
    }
    EXPECT_FALSE(ctx().trySave());
    // Nothing reached the store and the context still holds every change.
    EXPECT_TRUE(ctx().hasChanges());
    EXPECT_TRUE(clash->isInserted());
    EXPECT_EQ(first->title(), QStringLiteral("renamed"));
    EXPECT_EQ(committedCount(m_path, "Note"), 1);
    auto other = m_container->makeContext();
    EXPECT_EQ(titles(other->fetch<TestNote>()), QStringList{QStringLiteral("first")});

    // Saving again after the cause is fixed works.
    clash->setId(QUuid::createUuid());
    ctx().save();
    EXPECT_EQ(committedCount(m_path, "Note"), 2);

    // Rollback restores saved values (and tells observers) and drops inserts.
    first->setTitle(QStringLiteral("scratch"));
    auto dropped = TestNote::make(QStringLiteral("dropped"));
    ctx().insert(dropped);
    ctx().remove(clash);
    QSignalSpy titleSpy(first.get(), &TestNote::titleChanged);
    ctx().rollback();
    EXPECT_EQ(first->title(), QStringLiteral("renamed"));
    EXPECT_EQ(titleSpy.count(), 1);
    EXPECT_TRUE(dropped->hasNoContext());
    EXPECT_FALSE(clash->isDeleted());
    EXPECT_FALSE(ctx().hasChanges());
    EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestNote>()), 2);
}

TEST_F(ModelStoreTest, FailureJustBeforeCommitWritesNothing)
{
    auto note = TestNote::make(QStringLiteral("before"));
    ctx().insert(note);
    ctx().save();
    note->setTitle(QStringLiteral("after"));
    ctx().insert(TestNote::make(QStringLiteral("new")));
    ctx().setBeforeCommitHook([] { throw ModelStoreError(ModelStoreError::Kind::Io, QStringLiteral("injected")); });
    EXPECT_THROW(ctx().save(), ModelStoreError);
    ctx().setBeforeCommitHook({});
    auto other = m_container->makeContext();
    EXPECT_EQ(titles(other->fetch<TestNote>()), QStringList{QStringLiteral("before")});
    ctx().save();
    EXPECT_EQ(other->fetchCount(FetchDescriptor<TestNote>()), 2);
    EXPECT_EQ(titles(other->fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("after")))),
              QStringList{QStringLiteral("after")});
}

TEST_F(ModelStoreTest, DroppedUncommittedTransactionLeavesCommittedData)
{
    ctx().insert(TestNote::make(QStringLiteral("committed")));
    ctx().save();

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(m_path).constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM \"Note\"; "
                               "INSERT INTO \"Note\" (\"id\", \"title\", \"rank\", \"created\", \"flag\", \"parts\") "
                               "VALUES ('x', 'ghost', 0, 0, 0, x'00000000');",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close_v2(db); // dropped without COMMIT

    m_container.reset();
    auto c = ModelContainer::open(m_path, testSchema());
    EXPECT_EQ(titles(c->mainContext().fetch<TestNote>()), QStringList{QStringLiteral("committed")});
}

TEST_F(ModelStoreTest, CrashMidTransactionLosesNothingCommitted)
{
    m_container.reset();
    QProcess child;
    // The child dies before this test's body begins (see
    // ModelStoreTest::SetUpTestSuite).
    OruTest::startThisTestAgain(child, QStringLiteral("ORU_MODEL_STORE_CRASH_CHILD"), m_path);
    ASSERT_TRUE(child.waitForFinished(120000));
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();

    auto c = ModelContainer::open(m_path, testSchema());
    auto notes = c->mainContext().fetch(FetchDescriptor<TestNote>(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank}}));
    EXPECT_EQ(titles(notes), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(m_path).constData(), &db), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

TEST_F(ModelStoreTest, JournalIsCheckpointedOffTheSavingThread)
{
    // About 6 MB of commits: more than the journal holds before a checkpoint is due.
    const QByteArray big(64 * 1024, 'x');
    for (int i = 0; i < 100; ++i) {
        auto n = TestNote::make(QStringLiteral("big %1").arg(i), i);
        n->setBlob(big);
        ctx().insert(n);
        ctx().save();
    }
    // Waits for the checkpoint thread (a condition, not a timing).
    for (int i = 0; i < 6000 && m_container->checkpointsCompleted() == 0; ++i)
        QThread::msleep(10);
    EXPECT_GE(m_container->checkpointsCompleted(), 1u);
    EXPECT_EQ(committedCount(m_path, "Note"), 100);
}

namespace {

// The salt in the write-ahead journal's header: a writer that starts the
// journal over from its beginning gives it a new one.
QByteArray journalSalt(const QString &storePath)
{
    QFile f(storePath + QStringLiteral("-wal"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(24).mid(16);
}

// Waits for the checkpoint thread (a condition, not a timing): true once
// `done` holds, false when it never did within a limit no machine reaches.
bool waitFor(const std::function<bool()> &done)
{
    for (int i = 0; i < 6000; ++i) {
        if (done())
            return true;
        QThread::msleep(10);
    }
    return done();
}

} // namespace

// Answers streamed into the store: each round inserts a note and saves its
// growing bytes again and again, as a streamed answer's text is saved, many
// times more than the journal holds before it is checkpointed (small
// checkpoint sizes here). Whether the saves pause between rounds, never
// pause, or are handed to the writer thread, every value is there after
// reopening, and the journal file stays far below what was written because
// it keeps starting over; after a pause the checkpoint thread has started
// it over itself.
TEST_F(ModelStoreTest, ManySavesAndCheckpointsKeepEveryValueAndTheJournalBounded)
{
    constexpr int kRounds = 5;
    constexpr int kSavesPerRound = 24;
    constexpr qsizetype kGrowth = 16 * 1024;
    constexpr qint64 kPageBytes = 4096;
    ModelContainer::Options options;
    // Well under the last save of a round (96 pages of bytes alone): a
    // checkpoint that started the journal over just before that save still
    // leaves it due, so the pause that follows always starts it over again.
    // At about one save's size the pause found the journal just short of due
    // and, rightly, left it as it was.
    options.checkpointPages = 50;
    options.journalLimitPages = 300;
    // The journal file keeps the largest size it reached. A save that leaves
    // twice the limit in it copies all of it (waiting for a copy under way),
    // so the next write starts it over; only a start-over held off at that
    // moment (another connection reading, or copying) lets a few more saves
    // of about 100 pages each in first. This leaves room for many of those,
    // and is far less than is written.
    constexpr qint64 kBound = 8 * 300 * kPageBytes;
    QByteArray bytes(kSavesPerRound * kGrowth, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char('a' + (i * 7 + i / 4096) % 26);

    struct Case
    {
        const char *name;
        bool pauses;     // waits for the checkpoint after every round
        bool background; // saves the growing bytes through the writer thread
    };
    for (const Case &c : {Case{"pauses", true, false}, Case{"no pause", false, false},
                          Case{"writer thread, no pause", false, true}}) {
        SCOPED_TRACE(c.name);
        const QString path = m_dir.filePath(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        auto container = ModelContainer::open(path, testSchema(), options);
        auto &context = container->mainContext();
        qint64 written = 0;
        qint64 journalPeak = 0;
        for (int round = 0; round < kRounds; ++round) {
            auto note = TestNote::make(QStringLiteral("answer %1").arg(round), round);
            context.insert(note);
            ASSERT_TRUE(context.trySave());
            const QByteArray saltBefore = journalSalt(path);
            for (int k = 1; k <= kSavesPerRound; ++k) {
                note->setBlob(bytes.left(k * kGrowth));
                note->setScore(double(k));
                ASSERT_TRUE(c.background ? context.trySaveInBackground() : context.trySave());
                written += k * kGrowth;
                journalPeak = std::max(journalPeak, QFileInfo(path + QStringLiteral("-wal")).size());
            }
            if (c.pauses) {
                // Nothing saves during the pause: the checkpoint copies
                // everything and starts the journal over by itself (trying
                // again when its first try found the last save copying it).
                // (A start-over in the middle of the round does not count:
                // saves came after it.)
                ASSERT_TRUE(waitFor([&] { return container->journalPages() == 1; }));
                EXPECT_NE(journalSalt(path), saltBefore);
            }
        }
        context.rollback(); // waits for the writer thread's saves
        EXPECT_GT(written, 2 * kBound);
        EXPECT_LE(journalPeak, kBound);

        container.reset();
        auto reopened = ModelContainer::open(path, testSchema());
        const auto notes = reopened->mainContext().fetch(
            FetchDescriptor<TestNote>(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank}}));
        ASSERT_EQ(notes.size(), kRounds);
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_EQ(notes[round]->title(), QStringLiteral("answer %1").arg(round));
            EXPECT_EQ(notes[round]->score(), std::optional<double>(kSavesPerRound));
            EXPECT_TRUE(notes[round]->blob() == bytes) << "round " << round;
        }
    }
}

namespace {

// True while the thread `tid` of this process sleeps in the kernel. The store
// waits out another connection's write lock in short sleeps, and nothing else
// in a save sleeps, so a saving thread seen asleep is waiting for the lock: a
// test learns that instead of hoping a pause was long enough.
bool threadIsAsleep(pid_t tid)
{
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(syscall >> number)) // "running" while it runs
        return false;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
}

} // namespace

// A save finding another connection writing waits for it: it goes on once the
// lock is free within the wait, and fails as Busy (nothing written) once the
// wait has run out.
TEST(ModelStoreBusyTest, SaveWaitsForAnotherWriterUpToItsTimeout)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("busy.store"));
    const pid_t saver = ::gettid();

    struct Case
    {
        const char *name;
        bool released; // the other writer finishes while the save waits
        int busyTimeoutMs;
    };
    // A wait that is let go gets a limit no slow machine reaches, so only the
    // release can end it.
    for (const Case &c : {Case{"released", true, 120000}, Case{"held", false, 300}}) {
        SCOPED_TRACE(c.name);
        ModelContainer::Options options;
        options.busyTimeoutMs = c.busyTimeoutMs;
        auto container = ModelContainer::open(path, testSchema(), options);
        auto &ctx = container->mainContext();

        sqlite3 *other = nullptr;
        ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &other, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        struct Closer
        {
            sqlite3 *db;
            ~Closer() { sqlite3_close(db); }
        } closer{other};

        ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
        std::atomic<bool> saving = false;
        std::atomic<bool> sawTheSaveWait = false;
        std::thread releaser;
        if (c.released)
            releaser = std::thread([other, saver, &saving, &sawTheSaveWait] {
                // Lets go only once the save is asleep waiting for the lock
                // (bounded against a hang; then the check below fails).
                const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
                while (!sawTheSaveWait && std::chrono::steady_clock::now() < bound) {
                    if (saving && threadIsAsleep(saver))
                        sawTheSaveWait = true;
                    else
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
            });
        ctx.insert(TestNote::make(QString::fromLatin1(c.name)));
        const auto started = std::chrono::steady_clock::now();
        saving = true;
        if (c.released) {
            EXPECT_NO_THROW(ctx.save());
            releaser.join();
            EXPECT_TRUE(sawTheSaveWait) << "the save never waited for the lock";
        } else {
            try {
                ctx.save();
                ADD_FAILURE() << "a save went through another connection's write lock";
            } catch (const ModelStoreError &e) {
                EXPECT_EQ(e.kind(), ModelStoreError::Kind::Busy) << e.what();
            }
            // It did wait, for the whole timeout.
            EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(options.busyTimeoutMs));
            ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
            ctx.rollback();
        }
    }
    EXPECT_EQ(committedCount(path, "Note"), 1);
}

// ---------------------------------------------------------------- contexts

TEST_F(ModelStoreTest, SavesOfOtherContextsReachTheMainContext)
{
    auto note = TestNote::make(QStringLiteral("shared"), 1);
    ctx().insert(note);
    ctx().save();
    QSignalSpy titleSpy(note.get(), &TestNote::titleChanged);

    // A context on a worker thread changes the row and adds another.
    std::unique_ptr<QThread> worker(QThread::create([this] {
        auto background = m_container->makeContext();
        auto n = background->fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("shared")));
        ASSERT_EQ(n.size(), 1);
        n[0]->setTitle(QStringLiteral("changed elsewhere"));
        background->insert(TestNote::make(QStringLiteral("from worker"), 2));
        background->save();
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(60000));

    // The main context merges through its event loop ...
    for (int i = 0; i < 10 && titleSpy.isEmpty(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(note->title(), QStringLiteral("changed elsewhere"));
    EXPECT_EQ(titleSpy.count(), 1);
    // ... and a fetch sees the new row.
    EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestNote>()), 2);

    // A local change wins over a merged one for the same attribute only.
    auto other = m_container->makeContext();
    auto theirs = other->fetch(FetchDescriptor<TestNote>(TestNote::Key::rank == 1));
    ASSERT_EQ(theirs.size(), 1);
    note->setTitle(QStringLiteral("mine"));
    theirs[0]->setTitle(QStringLiteral("theirs"));
    theirs[0]->setFlag(true);
    other->save();
    ctx().refresh(note.get());
    EXPECT_EQ(note->title(), QStringLiteral("mine"));
    EXPECT_TRUE(note->flag());
    ctx().save();
    EXPECT_EQ(titles(other->fetch(FetchDescriptor<TestNote>(TestNote::Key::rank == 1))), QStringList{QStringLiteral("mine")});
}

TEST_F(ModelStoreTest, ContextsRefuseForeignThreadsAndObjects)
{
    auto note = TestNote::make(QStringLiteral("mine"));
    ctx().insert(note);
    bool threw = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            ctx().fetch<TestNote>();
        } catch (const ModelStoreError &e) {
            threw = e.kind() == ModelStoreError::Kind::Misuse;
        }
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    EXPECT_TRUE(threw);

    auto other = m_container->makeContext();
    EXPECT_THROW(other->insert(note), ModelStoreError);
    EXPECT_THROW(other->remove(note), ModelStoreError);
    auto foreignNote = TestNote::make(QStringLiteral("foreign"));
    other->insert(foreignNote);
    auto folder = TestFolder::make(QStringLiteral("f"));
    ctx().insert(folder);
    EXPECT_THROW(foreignNote->setFolder(folder), ModelStoreError);
}

TEST_F(ModelStoreTest, ObjectsOutliveTheirContextWithoutOne)
{
    auto context = m_container->makeContext();
    auto saved = TestNote::make(QStringLiteral("saved"));
    context->insert(saved);
    context->save();
    auto pending = TestNote::make(QStringLiteral("pending"));
    context->insert(pending);
    EXPECT_FALSE(saved->hasNoContext());
    context.reset();
    EXPECT_TRUE(saved->hasNoContext());
    EXPECT_TRUE(pending->hasNoContext());
    EXPECT_EQ(saved->title(), QStringLiteral("saved"));
    saved->setTitle(QStringLiteral("still writable"));
    EXPECT_EQ(saved->title(), QStringLiteral("still writable"));
    EXPECT_THROW(ctx().insert(saved), ModelStoreError); // a stored object cannot be inserted again
}

TEST_F(ModelStoreTest, DeletedElsewhereObjectIsMarkedOnSave)
{
    auto note = TestNote::make(QStringLiteral("doomed"));
    ctx().insert(note);
    ctx().save();
    ctx().setAutomaticallyMergesChanges(false);
    auto other = m_container->makeContext();
    other->remove(other->fetch<TestNote>().first());
    other->save();
    note->setTitle(QStringLiteral("late edit"));
    ctx().save(); // no row to update: the object is gone, not an error
    EXPECT_TRUE(note->isDeleted());
    EXPECT_TRUE(note->hasNoContext());
    EXPECT_FALSE(ctx().hasChanges());
}

TEST(ModelStoreInMemoryTest, InMemoryStoreIsSharedByItsContexts)
{
    auto c = ModelContainer::openInMemory(testSchema());
    EXPECT_TRUE(c->isInMemory());
    c->mainContext().insert(TestNote::make(QStringLiteral("ram")));
    c->mainContext().save();
    auto other = c->makeContext();
    EXPECT_EQ(titles(other->fetch<TestNote>()), QStringList{QStringLiteral("ram")});
    auto second = ModelContainer::openInMemory(testSchema());
    EXPECT_EQ(second->mainContext().fetchCount(FetchDescriptor<TestNote>()), 0);
}

// ---------------------------------------------------------------- access to the store's files

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t fileMode(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(-1);
}

bool setMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// A folder of the ordinary user holding a saved store with one note; each
// case of a table gets a folder of its own.
class StoreAccessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The ordinary user may pass through the test's own folder.
        ASSERT_TRUE(setMode(m_dir.path(), 0711));
        makeStore("support");
    }
    void makeStore(const char *name)
    {
        m_folder = m_dir.filePath(QLatin1String(name));
        ASSERT_EQ(::mkdir(QFile::encodeName(m_folder).constData(), 0700), 0);
        ASSERT_TRUE(ActAsOrdinaryUser::makeOurs(m_folder));
        m_store = m_folder + QStringLiteral("/test.store");
        ActAsOrdinaryUser user;
        auto container = ModelContainer::open(m_store, testSchema());
        container->mainContext().insert(TestNote::make(QStringLiteral("kept"), 7));
        container->mainContext().save();
    }
    void TearDown() override { setMode(m_folder, 0700); }

    QTemporaryDir m_dir;
    QString m_folder;
    QString m_store;
};

} // namespace

TEST_F(StoreAccessTest, NewStoreFilesAreForTheirOwnerOnlyAndWiderOnesAreNarrowed)
{
    ActAsOrdinaryUser user;
    const QString fresh = m_folder + QStringLiteral("/fresh.store");
    ::umask(022);
    {
        auto container = ModelContainer::open(fresh, testSchema());
        container->mainContext().insert(TestNote::make(QStringLiteral("n"), 1));
        container->mainContext().save();
        for (const char *suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(fileMode(fresh + QLatin1String(suffix)), mode_t(0600)) << suffix;
    }
    ASSERT_TRUE(setMode(m_store, 0644));
    auto container = ModelContainer::open(m_store, testSchema());
    EXPECT_EQ(fileMode(m_store), mode_t(0600));
    EXPECT_EQ(container->mainContext().fetchCount<TestNote>(), 1);
}

TEST_F(StoreAccessTest, StoreThatCannotKeepWritesOpensReadOnlyAndRefusesSaves)
{
    struct Case
    {
        const char *name;
        // Arranges the situation (as root when the tests run as root); false: cannot here.
        std::function<bool(const QString &folder, const QString &store)> arrange;
        // The path the reason must name.
        std::function<QString(const QString &folder, const QString &store)> named;
        // False: the store cannot even be read that way (a write-ahead store
        // needs its journal files), so opening fails with the same reason.
        bool opens = true;
    };
    const auto storePath = [](const QString &, const QString &store) { return store; };
    const std::vector<Case> cases = {
        {"store file 0444", [](const QString &, const QString &s) { return setMode(s, 0444); }, storePath},
        {"store owned by someone else",
         [](const QString &, const QString &s) { return setMode(s, 0644) && ActAsOrdinaryUser::giveToSomeoneElse(s); },
         storePath},
        // (An empty journal file of our own with a narrow mode is no case:
        // SQLite widens it back to the store's mode when it opens it.)
        {"journal file owned by someone else",
         [](const QString &, const QString &s) {
             QFile wal(s + QStringLiteral("-wal"));
             return wal.open(QIODevice::WriteOnly) && setMode(wal.fileName(), 0644)
                    && ActAsOrdinaryUser::giveToSomeoneElse(wal.fileName());
         },
         [](const QString &, const QString &s) { return s + QStringLiteral("-wal"); }},
        {"folder 0555 without journal files", [](const QString &f, const QString &) { return setMode(f, 0555); },
         [](const QString &f, const QString &) { return f; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeStore(c.name);
        if (!c.arrange(m_folder, m_store)) {
            std::cout << "[ skipped case ] " << c.name << " needs root to arrange\n";
            continue;
        }
        const QByteArray before = fileBytes(m_store);
        if (!c.opens) {
            ActAsOrdinaryUser user;
            try {
                ModelContainer::open(m_store, testSchema());
                ADD_FAILURE() << "the store opened";
            } catch (const ModelStoreError &e) {
                EXPECT_EQ(e.kind(), ModelStoreError::Kind::ReadOnly) << e.what();
                EXPECT_TRUE(e.message().contains(c.named(m_folder, m_store))) << e.what();
            }
        } else {
            ActAsOrdinaryUser user;
            auto container = ModelContainer::open(m_store, testSchema());
            EXPECT_TRUE(container->isReadOnly());
            EXPECT_TRUE(container->readOnlyReason().contains(c.named(m_folder, m_store)))
                << qPrintable(container->readOnlyReason());
            // What was saved before can still be read.
            const auto notes = container->mainContext().fetch<TestNote>();
            ASSERT_EQ(notes.size(), 1);
            EXPECT_EQ(notes[0]->title(), QStringLiteral("kept"));

            // A change is refused at once, loudly, and stays in the context.
            container->mainContext().insert(TestNote::make(QStringLiteral("lost?"), 1));
            try {
                container->mainContext().save();
                ADD_FAILURE() << "a save into a read-only store was accepted";
            } catch (const ModelStoreError &e) {
                EXPECT_EQ(e.kind(), ModelStoreError::Kind::ReadOnly);
                EXPECT_EQ(e.message(), container->readOnlyReason());
            }
            EXPECT_FALSE(container->mainContext().trySave());
            EXPECT_TRUE(container->mainContext().hasChanges());
            auto other = container->makeContext();
            other->insert(TestNote::make(QStringLiteral("background"), 2));
            EXPECT_FALSE(other->trySave());
        }
        EXPECT_EQ(fileBytes(m_store), before);
        TearDown();
    }
}

TEST_F(StoreAccessTest, IndexesOverSeveralAttributesAreMadeWhenTheStoreCanBeWritten)
{
    const auto indexNames = [this] {
        QStringList names;
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(m_store).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'index'", -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                names.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return names;
    };
    const auto dropIndex = [this] {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(m_store).constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "DROP INDEX \"Note_flag_rank\"", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    EXPECT_TRUE(indexNames().contains(QStringLiteral("Note_flag_rank")));

    // A store from before the index gets it at the next opening.
    dropIndex();
    ASSERT_FALSE(indexNames().contains(QStringLiteral("Note_flag_rank")));
    {
        ActAsOrdinaryUser user;
        ModelContainer::open(m_store, testSchema());
    }
    EXPECT_TRUE(indexNames().contains(QStringLiteral("Note_flag_rank")));

    // One that cannot be written still opens without it, only slower.
    dropIndex();
    ASSERT_TRUE(setMode(m_store, 0444));
    ActAsOrdinaryUser user;
    auto container = ModelContainer::open(m_store, testSchema());
    EXPECT_TRUE(container->isReadOnly());
    FetchDescriptor<TestNote> newest(TestNote::Key::flag == false, {{TestNote::Key::rank, SortOrder::Reverse}});
    newest.limit = 1;
    const auto notes = container->mainContext().fetch(newest);
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(notes[0]->title(), QStringLiteral("kept"));
}

TEST_F(ModelStoreTest, APresenceIndexHoldsOnlyTheRowsWithTheValueAndServesTheReadForThem)
{
    const auto query = [this](const char *sql) {
        QStringList out;
        sqlite3 *db = nullptr;
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(m_path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        while (sqlite3_step(s) == SQLITE_ROW)
            out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, sqlite3_column_count(s) - 1))));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return out;
    };
    const auto indexed = [&] {
        return query("SELECT name FROM sqlite_master WHERE type = 'index'").contains(QStringLiteral("Note_tag_present"));
    };
    // The read the store makes for the rows that have the value.
    const char *plan = "EXPLAIN QUERY PLAN SELECT \"_pk\" FROM \"Note\" WHERE (\"tag\" IS NOT NULL)";
    ASSERT_TRUE(indexed());
    EXPECT_TRUE(query(plan).join(' ').contains(QStringLiteral("Note_tag_present"))) << query(plan).join(' ').toStdString();

    const QList<std::optional<QString>> tags{std::nullopt, QString(), QStringLiteral("a"), std::nullopt, QStringLiteral("b")};
    for (int i = 0; i < tags.size(); ++i) {
        auto n = TestNote::make(QStringLiteral("n%1").arg(i), i);
        n->setTag(tags[i]);
        ctx().insert(n);
    }
    ctx().save();
    // An empty text is a value; an absent one has no entry.
    EXPECT_EQ(query("SELECT count(*) FROM \"Note\" INDEXED BY \"Note_tag_present\" WHERE \"tag\" IS NOT NULL"),
              QStringList{QStringLiteral("3")});
    m_container.reset();
    m_container = ModelContainer::open(m_path, testSchema());
    // Found through the index, and still handed over in row order, as every
    // read that asks for no order of its own.
    const QStringList found = titles(ctx().fetch(FetchDescriptor<TestNote>(TestNote::Key::tag.isNotNull())));
    EXPECT_EQ(found, (QStringList{QStringLiteral("n1"), QStringLiteral("n2"), QStringLiteral("n4")}));

    // A store from before the index gets it at the next opening.
    m_container.reset();
    query("DROP INDEX \"Note_tag_present\"");
    ASSERT_FALSE(indexed());
    m_container = ModelContainer::open(m_path, testSchema());
    EXPECT_TRUE(indexed());
}

TEST_F(ModelStoreTest, AValueIndexServesTheReadForItsValueAndEveryReadFindsWhatAWalkFinds)
{
    const auto query = [this](const QByteArray &sql, const SqlArgs &args = {}) {
        QStringList out;
        SqlConnection db(QFile::encodeName(m_path), false, 1000);
        SqlStatementUse s(db.prepare(sql));
        s->bindAll(args);
        while (s->step())
            out.append(s->text(0));
        return out;
    };
    const auto indexed = [&] {
        const QStringList names = query("SELECT name FROM sqlite_master WHERE type = 'index'");
        return names.contains(QStringLiteral("Note_flag_is_1")) && names.contains(QStringLiteral("Note_title_is_itsquoted"));
    };
    // The statement the store makes for a read, planned by SQLite.
    const auto planOf = [&](const ModelPredicate<TestNote> &predicate) {
        QByteArray sql = "EXPLAIN QUERY PLAN SELECT \"_pk\" FROM \"Note\" WHERE ";
        SqlArgs args;
        ModelSql::compile(predicate.root(), TestNote::entityDescription(), sql, args);
        QStringList detail;
        SqlConnection db(QFile::encodeName(m_path), false, 1000);
        SqlStatementUse s(db.prepare(sql));
        s->bindAll(args);
        while (s->step())
            detail.append(s->text(3));
        return detail.join(' ');
    };
    ASSERT_TRUE(indexed());
    const QString odd = QStringLiteral("it's \"quoted\"");
    EXPECT_TRUE(planOf(TestNote::Key::flag == true).contains(QStringLiteral("Note_flag_is_1")))
        << planOf(TestNote::Key::flag == true).toStdString();
    // Joined with more, the read still goes through an index (here the
    // planner may rather take the flag's and the rank's together).
    EXPECT_FALSE(planOf(TestNote::Key::flag == true && TestNote::Key::tag.isNull()).contains(QStringLiteral("SCAN")))
        << planOf(TestNote::Key::flag == true && TestNote::Key::tag.isNull()).toStdString();
    EXPECT_TRUE(planOf(TestNote::Key::title == odd).contains(QStringLiteral("Note_title_is_itsquoted")))
        << planOf(TestNote::Key::title == odd).toStdString();

    // Saved rows with the flag set and clear, then unsaved changes both ways
    // and an unsaved new note: each read judges the values the context holds.
    const QList<bool> stored{false, true, false, false, true, true, false, true};
    QList<std::shared_ptr<TestNote>> notes;
    for (int i = 0; i < stored.size(); ++i) {
        auto n = TestNote::make(i % 3 == 1 ? odd : QStringLiteral("n%1").arg(i), i);
        n->setFlag(stored[i]);
        ctx().insert(n);
        notes.append(n);
    }
    ctx().save();
    EXPECT_EQ(query("SELECT count(*) FROM \"Note\" INDEXED BY \"Note_flag_is_1\" WHERE \"flag\" = 1"),
              QStringList{QString::number(stored.count(true))});

    struct Case
    {
        const char *name;
        ModelPredicate<TestNote> predicate;
        std::function<bool(const TestNote &)> holds;
    };
    const Case cases[] = {
        {"set", TestNote::Key::flag == true, [](const TestNote &n) { return n.flag(); }},
        {"clear", TestNote::Key::flag == false, [](const TestNote &n) { return !n.flag(); }},
        {"not clear", TestNote::Key::flag != false, [](const TestNote &n) { return n.flag(); }},
        {"not set", !(TestNote::Key::flag == true), [](const TestNote &n) { return !n.flag(); }},
        {"set and ranked past 2", TestNote::Key::flag == true && TestNote::Key::rank > 2,
         [](const TestNote &n) { return n.flag() && n.rank() > 2; }},
        {"set or ranked 0", TestNote::Key::flag == true || TestNote::Key::rank == 0,
         [](const TestNote &n) { return n.flag() || n.rank() == 0; }},
        {"the indexed title", TestNote::Key::title == odd, [&](const TestNote &n) { return n.title() == odd; }},
        {"not the indexed title", TestNote::Key::title != odd, [&](const TestNote &n) { return n.title() != odd; }},
        {"another title", TestNote::Key::title == QStringLiteral("n2"),
         [](const TestNote &n) { return n.title() == QStringLiteral("n2"); }},
        {"the indexed title, set", TestNote::Key::title == odd && TestNote::Key::flag == true,
         [&](const TestNote &n) { return n.title() == odd && n.flag(); }},
    };
    const auto ids = [](const QList<std::shared_ptr<TestNote>> &list) {
        QList<QUuid> out;
        for (const auto &n : list)
            out.append(n->id());
        return out;
    };
    const auto expected = [&](const Case &c) {
        QList<QUuid> out;
        for (const auto &n : notes)
            if (c.holds(*n))
                out.append(n->id());
        return out;
    };
    const auto check = [&](const char *stage) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(stage) + ": " + c.name);
            EXPECT_EQ(ids(ctx().fetch(FetchDescriptor<TestNote>(c.predicate))), expected(c));
            EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestNote>(c.predicate)), expected(c).size());
        }
    };
    check("saved");
    notes[1]->setFlag(false);
    notes[2]->setFlag(true);
    notes[4]->setTitle(odd);
    notes[7]->setTitle(QStringLiteral("n7 renamed"));
    auto added = TestNote::make(QStringLiteral("added"), 9);
    added->setFlag(true);
    ctx().insert(added);
    notes.append(added);
    check("unsaved changes");
    ctx().save();
    check("saved again");
    m_container.reset();
    m_container = ModelContainer::open(m_path, testSchema());
    notes.clear();
    for (const auto &n : ctx().fetch(FetchDescriptor<TestNote>()))
        notes.append(n);
    ASSERT_EQ(notes.size(), stored.size() + 1);
    check("reopened");

    // A store from before the index gets it at the next opening.
    m_container.reset();
    query("DROP INDEX \"Note_flag_is_1\"");
    query("DROP INDEX \"Note_title_is_itsquoted\"");
    ASSERT_FALSE(indexed());
    m_container = ModelContainer::open(m_path, testSchema());
    EXPECT_TRUE(indexed());
}

TEST(ModelSchemaTest, ValueIndexesNeedADeclaredFlagCountOrTextThatIsNeverAbsent)
{
    const auto builder = [] {
        return EntityDescription::Builder("Thing", nullptr, [] { return std::shared_ptr<PersistentModel>(); })
            .attribute(TestNote::Key::id)
            .attribute(TestNote::Key::title)
            .attribute(TestNote::Key::rank, qint64(0))
            .attribute(TestNote::Key::score)
            .attribute(TestNote::Key::tag)
            .attribute(TestNote::Key::created)
            .attribute(TestNote::Key::blob)
            .attribute(TestNote::Key::flag, false);
    };
    const AttributeKey<TestNote, bool> undeclared{8, "undeclared"};
    struct Case
    {
        const char *name;
        std::function<void(EntityDescription::Builder &)> declare;
        bool accepted;
    };
    const Case cases[] = {
        {"a flag", [](auto &b) { b.valueIndex(TestNote::Key::flag, true); }, true},
        {"a count", [](auto &b) { b.valueIndex(TestNote::Key::rank, qint64(3)); }, true},
        {"a text", [](auto &b) { b.valueIndex(TestNote::Key::title, QStringLiteral("x")); }, true},
        {"not declared", [&](auto &b) { b.valueIndex(undeclared, true); }, false},
        {"an id", [](auto &b) { b.valueIndex(TestNote::Key::id, QUuid::createUuid()); }, false},
        {"a date", [](auto &b) { b.valueIndex(TestNote::Key::created, QDateTime::currentDateTimeUtc()); }, false},
        {"an optional text", [](auto &b) { b.valueIndex(TestNote::Key::tag, std::optional<QString>(QStringLiteral("x"))); },
         false},
        {"an optional number", [](auto &b) { b.valueIndex(TestNote::Key::score, std::optional<double>(1.0)); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EntityDescription::Builder b = builder();
        c.declare(b);
        if (c.accepted)
            EXPECT_EQ(b.build().valueIndexes().size(), 1);
        else
            EXPECT_THROW(b.build(), ModelStoreError);
    }
}

TEST(SqlConnectionTest, AStoredIdReadsAsTheIdItsTextNamesAndAnythingElseAsNoId)
{
    SqlConnection db(":memory:", false, 1000);
    db.exec("CREATE TABLE t (v TEXT)");
    const QUuid id = QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    struct Case
    {
        const char *name;
        QByteArray stored; // null: SQL NULL
        QVariant read;
    };
    const Case cases[] = {
        {"as the store writes it", "6ba7b810-9dad-11d1-80b4-00c04fd430c8", QVariant(id)},
        {"in capitals", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", QVariant(id)},
        {"in braces", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", QVariant(id)},
        {"cut short", "6ba7b810-9dad-11d1-80b4", QVariant(QUuid())},
        {"a letter that is no digit", "6ba7b810-9dad-11d1-80b4-00c04fd430cg", QVariant(QUuid())},
        {"a dash out of place", "6ba7b8109-dad-11d1-80b4-00c04fd430c8", QVariant(QUuid())},
        {"every digit", "01234567-89ab-cdef-ABCD-EF0123456789",
         QVariant(QUuid(0x01234567, 0x89ab, 0xcdef, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89))},
        {"beyond ASCII", "6ba7b810-9dad-11d1-80b4-00c04fd430\xc3\xa9", QVariant(QUuid())},
        {"empty", "", QVariant(QUuid())},
        {"absent", QByteArray(), QVariant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db.exec("DELETE FROM t");
        {
            SqlStatementUse insert(db.prepare("INSERT INTO t (v) VALUES (?)"));
            if (!c.stored.isNull())
                insert->bindText(1, c.stored);
            EXPECT_FALSE(insert->step());
        }
        SqlStatementUse read(db.prepare("SELECT v FROM t"));
        ASSERT_TRUE(read->step());
        EXPECT_EQ(read->value(0, ModelAttributeType::Uuid), c.read);
    }
}

// Releasing memory frees the pages a connection cached for its reads, and
// only those: a store on disk is read again, one in memory keeps its pages
// (they are its data).
TEST(SqlConnectionTest, ReleasingMemoryFreesCachedPagesAndKeepsTheData)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray onDisk = QFile::encodeName(dir.filePath(QStringLiteral("pages.db")));
    struct Case
    {
        const char *what;
        QByteArray name;
        bool pagesFreed;
    };
    for (const Case &c : {Case{"on disk", onDisk, true}, Case{"in memory", ":memory:", false}}) {
        SCOPED_TRACE(c.what);
        SqlConnection db(c.name, false, 1000);
        db.exec("CREATE TABLE t (v TEXT)");
        db.exec("BEGIN");
        for (int i = 0; i < 2000; ++i) {
            SqlStatementUse s(db.prepare("INSERT INTO t (v) VALUES (?)"));
            s->bindText(1, QByteArray(400, char('a' + i % 26)));
            EXPECT_FALSE(s->step());
        }
        db.exec("COMMIT");
        const auto total = [&db] {
            SqlStatementUse s(db.prepare("SELECT count(*), sum(length(v)) FROM t"));
            EXPECT_TRUE(s->step());
            return std::pair(s->int64(0), s->int64(1));
        };
        const auto cached = [&db] {
            int used = 0;
            int highest = 0;
            EXPECT_EQ(sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
            return used;
        };
        EXPECT_EQ(total(), std::pair(qint64(2000), qint64(2000 * 400)));
        const int before = cached();
        ASSERT_GT(before, 500 * 1024) << "the read cached the table's pages";

        db.releaseMemory();

        if (c.pagesFreed)
            EXPECT_LT(cached(), before / 4);
        else
            EXPECT_GE(cached(), before / 2);
        EXPECT_EQ(total(), std::pair(qint64(2000), qint64(2000 * 400)));
    }
}

TEST(SqlConnectionTest, AStatementIsKeptForReuseFromItsSecondPreparationOn)
{
    SqlConnection db(":memory:", false, 1000);
    db.exec("CREATE TABLE t (v INTEGER)");
    const QByteArray insert = "INSERT INTO t (v) VALUES (?)";
    const QByteArray count = "SELECT count(*) FROM t WHERE v >= ?";
    const auto countFrom = [&](qint64 from) {
        SqlStatementUse s(db.prepare(count));
        s->bindInt64(1, from);
        EXPECT_TRUE(s->step());
        return s->int64(0);
    };
    struct Step
    {
        const char *what;
        qint64 value;
        int kept;
    };
    // Each run gives the same result whether its statement was kept or not.
    for (const Step &step : {Step{"first run", 1, 0}, Step{"second run", 2, 1}, Step{"third run", 3, 1}}) {
        SCOPED_TRACE(step.what);
        SqlStatementUse s(db.prepare(insert));
        s->bindInt64(1, step.value);
        EXPECT_FALSE(s->step());
        EXPECT_EQ(db.keptStatements(), step.kept);
    }
    EXPECT_EQ(countFrom(2), 2);
    EXPECT_EQ(db.keptStatements(), 1);
    {
        // A statement not kept stays valid while it is in use, even when the
        // same text is prepared again meanwhile (a read inside a read).
        SqlStatementUse outer(db.prepare("SELECT v FROM t ORDER BY v"));
        QList<qint64> seen;
        while (outer->step()) {
            seen.append(outer->int64(0));
            EXPECT_EQ(countFrom(outer->int64(0)), 4 - outer->int64(0));
        }
        EXPECT_EQ(seen, (QList<qint64>{1, 2, 3}));
    }
    EXPECT_EQ(db.keptStatements(), 2);
    // The kept one is the same statement each time.
    EXPECT_EQ(db.prepare(insert).get(), db.prepare(insert).get());
}

TEST(ModelSchemaTest, PresenceIndexesNeedADeclaredOptionalAttribute)
{
    const auto build = [](int attribute) {
        return EntityDescription::Builder("Thing", nullptr, [] { return std::shared_ptr<PersistentModel>(); })
            .attribute(TestNote::Key::id)
            .attribute(TestNote::Key::title)
            .attribute(TestNote::Key::rank, qint64(0))
            .attribute(TestNote::Key::score)
            .presenceIndex(attribute)
            .build();
    };
    // Not declared, or never absent (a title and a rank always have a value).
    for (int attribute : {-1, 4, 1, 2}) {
        SCOPED_TRACE(attribute);
        EXPECT_THROW(build(attribute), ModelStoreError);
    }
    EXPECT_EQ(build(3).presenceIndexes(), QList<int>{3});
}

TEST(ModelSchemaTest, EntityNamesAreAsciiIdentifiers)
{
    // The name becomes the table's name in the store's statements (quoted),
    // so only a letter followed by letters, digits and underscores passes.
    struct Case
    {
        const char *name;
        bool accepted;
    };
    const Case cases[] = {
        {"Thing", true}, {"t", true},  {"Thing_2", true}, {"ThingsOfAKind9", true},
        {"", false},     {"2x", false}, {"_x", false},     {"Thi ng", false},
        // A pattern ending in "$" let a final line break through.
        {"Thing\n", false}, {"Th\xC3\xAFng", false}, {"Thing;", false}, {"Thing\"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto build = [&c] {
            return EntityDescription::Builder(c.name, nullptr, [] { return std::shared_ptr<PersistentModel>(); })
                .attribute(TestNote::Key::id)
                .build();
        };
        if (c.accepted)
            EXPECT_EQ(build().name(), QString::fromUtf8(c.name));
        else
            EXPECT_THROW(build(), ModelStoreError);
    }
}

TEST(ModelSchemaTest, MalformedIndexesAreRefused)
{
    const auto build = [](const QList<int> &columns) {
        return EntityDescription::Builder("Thing", nullptr, [] { return std::shared_ptr<PersistentModel>(); })
            .attribute(TestNote::Key::id)
            .attribute(TestNote::Key::title)
            .index(columns)
            .build();
    };
    for (const QList<int> &columns : {QList<int>{0}, QList<int>{1, 1}, QList<int>{0, 2}, QList<int>{-1, 0}}) {
        SCOPED_TRACE(testing::PrintToString(std::vector<int>(columns.begin(), columns.end())));
        EXPECT_THROW(build(columns), ModelStoreError);
    }
    EXPECT_EQ(build({1, 0}).indexes(), (QList<QList<int>>{{1, 0}}));
}

TEST_F(StoreAccessTest, StoresThatAreNotDamagedAreReportedAsTheyAre)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &store)> arrange;
        ModelStoreError::Kind kind;
        const char *says;
    };
    const std::vector<Case> cases = {
        {"mode 0000", [](const QString &s) { setMode(s, 0000); }, ModelStoreError::Kind::CannotOpen,
         "not allowed to read"},
        {"written by a newer version",
         [](const QString &s) {
             sqlite3 *db = nullptr;
             sqlite3_open(QFile::encodeName(s).constData(), &db);
             sqlite3_exec(db, "UPDATE _meta SET value = '1.4.0' WHERE key = 'schemaVersion'", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         ModelStoreError::Kind::NewerSchema, "newer version"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeStore(c.name);
        c.arrange(m_store);
        const QByteArray before = fileBytes(m_store);
        {
            ActAsOrdinaryUser user;
            try {
                ModelContainer::open(m_store, testSchema());
                ADD_FAILURE() << "the store opened";
            } catch (const ModelStoreError &e) {
                EXPECT_EQ(e.kind(), c.kind) << e.what();
                EXPECT_TRUE(e.message().contains(QLatin1String(c.says))) << e.what();
                if (c.kind == ModelStoreError::Kind::CannotOpen) {
                    EXPECT_TRUE(e.message().contains(m_store)) << e.what();
                }
            }
        }
        setMode(m_store, 0600);
        EXPECT_EQ(fileBytes(m_store), before);
    }
}

TEST_F(StoreAccessTest, DamageBeyondTheTableListFailsTheIntegrityCheck)
{
    {
        ActAsOrdinaryUser user;
        auto container = ModelContainer::open(m_store, testSchema());
        for (int i = 0; i < 400; ++i)
            container->mainContext().insert(TestNote::make(QString(200, QChar(u'a' + i % 26)), i));
        container->mainContext().save();
    }
    // The table list (page 1) stays intact; a page of rows further on is overwritten.
    QFile f(m_store);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_GT(f.size(), 4096 * 8);
    f.seek(4096 * 6);
    f.write(QByteArray(4096, '\xA5'));
    f.close();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(m_store).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    try {
        ModelContainer::open(m_store, testSchema());
        FAIL() << "a damaged store opened";
    } catch (const ModelStoreError &e) {
        EXPECT_EQ(e.kind(), ModelStoreError::Kind::Corrupt) << e.what();
    }
}

// ---------------------------------------------------------------- saving in the background

namespace {

// Another connection holding the store's write lock from its making until
// release(): the store's writer cannot write meanwhile.
class StoreHolder
{
public:
    explicit StoreHolder(const QString &path)
    {
        EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~StoreHolder() { sqlite3_close(m_db); }
    StoreHolder(const StoreHolder &) = delete;
    StoreHolder &operator=(const StoreHolder &) = delete;
    bool release() { return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK; }

private:
    sqlite3 *m_db = nullptr;
};

// Every note as the file holds it, read through a raw connection of its own
// (no context, so nothing waits for the store's writer).
QStringList committedNotes(const QString &path)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    QStringList out;
    const char *sql = "SELECT \"_pk\", \"title\", \"rank\", quote(\"score\"), quote(\"tag\"), quote(\"blob\"), \"flag\", "
                      "quote(\"folder\") FROM \"Note\" ORDER BY \"_pk\"";
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW) {
            QStringList columns;
            for (int c = 0; c < sqlite3_column_count(s); ++c)
                columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, c)));
            out << columns.join(u'|');
        }
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

// A store with two folders and two notes, saved.
struct SavedNotes
{
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<TestFolder> home;
    std::shared_ptr<TestFolder> work;
    std::shared_ptr<TestNote> first;
    std::shared_ptr<TestNote> second;

    explicit SavedNotes(const QString &path)
    {
        container = ModelContainer::open(path, testSchema());
        auto &ctx = container->mainContext();
        home = TestFolder::make(QStringLiteral("home"));
        work = TestFolder::make(QStringLiteral("work"));
        first = TestNote::make(QStringLiteral("first"), 1);
        first->setTag(QStringLiteral("kept"));
        first->setFolder(home);
        second = TestNote::make(QStringLiteral("second"), 2);
        ctx.insert(first);
        ctx.insert(second);
        ctx.save();
    }
};

struct BackgroundSaveCase
{
    const char *name;
    std::function<void(SavedNotes &)> change;
};

} // namespace

TEST_F(ModelStoreTest, BackgroundSaveStoresWhatSaveStores)
{
    const QString bigText = QString(100 * 1024, u'x');
    const QList<BackgroundSaveCase> cases = {
        {"a text that grows by 100 KB", [&](SavedNotes &s) { s.first->setTitle(s.first->title() + bigText); }},
        {"several attributes of both notes",
         [](SavedNotes &s) {
             s.first->setRank(41);
             s.first->setScore(2.5);
             s.first->setFlag(true);
             s.second->setTag(QStringLiteral("new"));
             s.second->setBlob(QByteArray("\x00\x01\x02", 3));
         }},
        {"an optional value back to none", [](SavedNotes &s) { s.first->setTag(std::nullopt); }},
        {"a reference to another stored folder", [](SavedNotes &s) { s.first->setFolder(s.work); }},
        {"a reference cleared and one set", [](SavedNotes &s) {
             s.first->setFolder(nullptr);
             s.second->setFolder(s.home);
         }},
        {"a change and its undo", [](SavedNotes &s) {
             s.first->setTitle(QStringLiteral("other"));
             s.first->setTitle(QStringLiteral("first"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString savedPath = dir.filePath(QStringLiteral("saved.store"));
        const QString backgroundPath = dir.filePath(QStringLiteral("background.store"));
        SavedNotes saved(savedPath);
        SavedNotes background(backgroundPath);
        c.change(saved);
        c.change(background);
        saved.container->mainContext().save();
        ASSERT_TRUE(background.container->mainContext().trySaveInBackground());

        // Saved from the call on, as save() leaves them.
        for (const auto &note : {background.first, background.second})
            EXPECT_FALSE(note->hasChanges());
        EXPECT_FALSE(background.container->mainContext().hasChanges());
        // Another context reads what save() wrote (it waits for the writer) ...
        const FetchDescriptor<TestNote> byRank(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank, SortOrder::Forward}});
        auto read = background.container->makeContext()->fetch(byRank);
        auto expected = saved.container->makeContext()->fetch(byRank);
        ASSERT_EQ(read.size(), 2);
        ASSERT_EQ(expected.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(read[i]->title(), expected[i]->title());
            EXPECT_EQ(read[i]->tag(), expected[i]->tag());
            EXPECT_EQ(read[i]->blob(), expected[i]->blob());
            EXPECT_EQ(read[i]->score(), expected[i]->score());
            EXPECT_EQ(read[i]->folder() ? read[i]->folder()->name() : QString(),
                      expected[i]->folder() ? expected[i]->folder()->name() : QString());
        }
        // ... and the files hold the same rows.
        EXPECT_EQ(committedNotes(backgroundPath), committedNotes(savedPath));
        // A rollback now keeps what was saved.
        background.container->mainContext().rollback();
        EXPECT_EQ(background.first->title(), saved.first->title());
        EXPECT_EQ(bool(background.first->folder()), bool(saved.first->folder()));
    }
}

TEST_F(ModelStoreTest, BackgroundSavesKeepTheirOrderAndTheLatestValueWins)
{
    auto note = TestNote::make(QStringLiteral("start"), 1);
    ctx().insert(note);
    ctx().save();

    // Many saves handed over while the writer may still be busy.
    QString text;
    for (int i = 0; i < 200; ++i) {
        text += QStringLiteral("piece %1 ").arg(i);
        note->setTitle(text);
        if (i % 3 == 0)
            note->setRank(i);
        ASSERT_TRUE(ctx().trySaveInBackground());
    }
    // A save at once right after never goes under an older write.
    note->setFlag(true);
    ctx().save();
    auto rows = committedNotes(m_path);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].section(u'|', 1, 1), text);
    EXPECT_EQ(rows[0].section(u'|', 2, 2), QStringLiteral("198"));
    EXPECT_EQ(rows[0].section(u'|', 6, 6), QStringLiteral("1"));

    // A save at once of the same attribute wins over the one handed over before it.
    note->setTitle(QStringLiteral("handed over"));
    ASSERT_TRUE(ctx().trySaveInBackground());
    note->setTitle(QStringLiteral("saved at once"));
    ctx().save();
    EXPECT_EQ(committedNotes(m_path)[0].section(u'|', 1, 1), QStringLiteral("saved at once"));

    // A rollback goes back to what the last background save wrote.
    note->setTitle(QStringLiteral("kept"));
    ASSERT_TRUE(ctx().trySaveInBackground());
    note->setTitle(QStringLiteral("dropped"));
    ctx().rollback();
    EXPECT_EQ(note->title(), QStringLiteral("kept"));
    EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("kept"))), 1);
}

TEST_F(ModelStoreTest, BackgroundSaveOfInsertsDeletesOrAMemoryStoreHappensAtOnce)
{
    auto kept = TestNote::make(QStringLiteral("kept"), 1);
    auto gone = TestNote::make(QStringLiteral("gone"), 2);
    ctx().insert(kept);
    ctx().insert(gone);
    ctx().save();

    struct Case
    {
        const char *name;
        std::function<void()> change;
        QStringList titles; // in the file right after the call, read by no context
    };
    std::shared_ptr<TestNote> added;
    const QList<Case> cases = {
        {"an insert beside a change",
         [&] {
             kept->setRank(5);
             added = TestNote::make(QStringLiteral("added"), 3);
             ctx().insert(added);
         },
         {QStringLiteral("kept"), QStringLiteral("gone"), QStringLiteral("added")}},
        {"a delete", [&] { ctx().remove(gone.get()); }, {QStringLiteral("kept"), QStringLiteral("added")}},
        {"a reference to a new folder",
         [&] { kept->setFolder(TestFolder::make(QStringLiteral("new"))); },
         {QStringLiteral("kept"), QStringLiteral("added")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        ASSERT_TRUE(ctx().trySaveInBackground());
        EXPECT_FALSE(ctx().hasChanges());
        QStringList titles;
        for (const QString &row : committedNotes(m_path))
            titles << row.section(u'|', 1, 1);
        EXPECT_EQ(titles, c.titles);
    }
    EXPECT_NE(added->persistentId(), 0);
    EXPECT_NE(kept->folder()->persistentId(), 0);

    auto memory = ModelContainer::openInMemory(testSchema());
    auto note = TestNote::make(QStringLiteral("in memory"));
    memory->mainContext().insert(note);
    memory->mainContext().save();
    note->setTitle(QStringLiteral("changed in memory"));
    ASSERT_TRUE(memory->mainContext().trySaveInBackground());
    EXPECT_FALSE(note->hasChanges());
    EXPECT_EQ(titles(memory->makeContext()->fetch(FetchDescriptor<TestNote>())),
              QStringList{QStringLiteral("changed in memory")});
}

TEST(ModelStoreBackgroundTest, FailedBackgroundWriteCountsAsChangedAgainAndIsSavedLater)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("busy.store"));
    ModelContainer::Options options;
    options.busyTimeoutMs = 50;
    auto container = ModelContainer::open(path, testSchema(), options);
    auto &ctx = container->mainContext();
    auto note = TestNote::make(QStringLiteral("before"), 1);
    ctx.insert(note);
    ctx.save();

    // Another writer holds the store past the writer's patience.
    StoreHolder other(path);

    QSignalSpy titleSpy(note.get(), &TestNote::titleChanged);
    note->setTitle(QStringLiteral("after"));
    ASSERT_TRUE(ctx.trySaveInBackground());
    EXPECT_FALSE(note->hasChanges());
    // Another context's read waits for the write, which fails.
    EXPECT_EQ(container->makeContext()->fetchCount(FetchDescriptor<TestNote>()), 1);
    // The saving context's next read takes the failure back: the note counts
    // as changed again, keeps its value, and no observer hears of it.
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<TestNote>()), 1);
    EXPECT_TRUE(note->hasChanges());
    EXPECT_TRUE(ctx.hasChanges());
    EXPECT_EQ(note->title(), QStringLiteral("after"));
    EXPECT_EQ(titleSpy.count(), 1);
    EXPECT_EQ(committedNotes(path)[0].section(u'|', 1, 1), QStringLiteral("before"));
    // A rollback now goes back to what the file holds.
    {
        auto copy = note->title();
        ctx.rollback();
        EXPECT_EQ(note->title(), QStringLiteral("before"));
        note->setTitle(copy);
    }

    // Once the store is free, the next save writes it.
    ASSERT_TRUE(other.release());
    ASSERT_TRUE(ctx.trySaveInBackground());
    EXPECT_EQ(ctx.fetchCount(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("after"))), 1);
    EXPECT_EQ(container->makeContext()->fetchCount(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("after"))), 1);
    EXPECT_FALSE(note->hasChanges());
    EXPECT_EQ(committedNotes(path)[0].section(u'|', 1, 1), QStringLiteral("after"));
}

// The saving context reads the saves it handed to the writer without waiting
// for the disk: with the writer held back by another connection's lock, each
// read finds what the same read finds once the write landed.
TEST(ModelStoreBackgroundTest, TheSavingContextReadsItsWritesUnderWayWithoutWaitingForThem)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("held.store"));
    ModelContainer::Options options;
    // Far longer than the reads take: had one waited, the write would fail.
    options.busyTimeoutMs = 60000;
    auto container = ModelContainer::open(path, testSchema(), options);
    auto &ctx = container->mainContext();
    QList<std::shared_ptr<TestNote>> notes;
    for (int i = 1; i <= 6; ++i) {
        notes << TestNote::make(QStringLiteral("a%1").arg(i), i);
        ctx.insert(notes.last());
    }
    ctx.save();
    const QStringList before = committedNotes(path);
    StoreHolder other(path);

    // Handed to the writer: values that move notes across the predicates,
    // the sort order and the page below; then an unsaved change on top.
    notes[0]->setTitle(QStringLiteral("zz moved"));
    notes[0]->setRank(100);
    notes[2]->setTitle(QString(5000, u'q') + QStringLiteral("MARK"));
    notes[4]->setRank(-1);
    ASSERT_TRUE(ctx.trySaveInBackground());
    notes[1]->setTitle(QStringLiteral("unsaved"));

    const FetchDescriptor<TestNote> byRank(ModelPredicate<TestNote>::all(), {{TestNote::Key::rank, SortOrder::Forward}});
    FetchDescriptor<TestNote> titlePage(ModelPredicate<TestNote>::all(), {{TestNote::Key::title, SortOrder::Reverse}});
    titlePage.limit = 2;
    titlePage.offset = 1;
    const auto titlesAndRanks = [](const QList<std::shared_ptr<TestNote>> &found) {
        QStringList out;
        for (const auto &n : found)
            out << n->title().left(8) + u':' + QString::number(n->rank());
        return out;
    };
    struct ReadCase
    {
        const char *name;
        std::function<QStringList()> read;
    };
    const QList<ReadCase> reads = {
        {"all by rank", [&] { return titlesAndRanks(ctx.fetch(byRank)); }},
        {"a page by title, last first", [&] { return titlesAndRanks(ctx.fetch(titlePage)); }},
        {"the value handed over",
         [&] { return titlesAndRanks(ctx.fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("zz moved")))); }},
        {"the value it had before",
         [&] { return titlesAndRanks(ctx.fetch(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("a1")))); }},
        {"a count over the ranks",
         [&] { return QStringList{QString::number(ctx.fetchCount(FetchDescriptor<TestNote>(TestNote::Key::rank > qint64(3))))}; }},
        {"values by rank",
         [&] {
             QStringList out;
             for (const QVariantList &v : ctx.fetchValues(byRank, {TestNote::Key::title.index, TestNote::Key::rank.index}))
                 out << v.value(0).toString().left(8) + u':' + v.value(1).toString();
             return out;
         }},
        {"text starts with a mark",
         [&] {
             QStringList out;
             for (const QVariantList &v :
                  ctx.fetchValuesWithTextStart(byRank, {TestNote::Key::rank.index}, TestNote::Key::title.index, 10,
                                               QStringLiteral("MARK")))
                 out << v.value(0).toString() + u':' + v.value(1).toString() + u':' + v.value(2).toString() + u':'
                            + v.value(3).toString();
             return out;
         }},
    };
    QList<QStringList> whileHeld;
    for (const auto &c : reads)
        whileHeld << c.read();
    // Nothing waited: the write is still held back (the notes count as
    // saved, the file holds the values from before).
    EXPECT_FALSE(notes[0]->hasChanges());
    EXPECT_EQ(committedNotes(path), before);

    ASSERT_TRUE(other.release());
    // Another context's read waits for the write.
    EXPECT_EQ(container->makeContext()->fetchCount(FetchDescriptor<TestNote>(TestNote::Key::title == QStringLiteral("zz moved"))), 1);
    EXPECT_NE(committedNotes(path), before);
    for (int i = 0; i < reads.size(); ++i) {
        SCOPED_TRACE(reads[i].name);
        EXPECT_EQ(whileHeld[i], reads[i].read());
    }
    EXPECT_EQ(whileHeld[2], QStringList{QStringLiteral("zz moved:100")});
    EXPECT_TRUE(whileHeld[3].isEmpty());
}

TEST_F(ModelStoreTest, BackgroundSaveTellsTheOtherContextsAndOutlivesItsContainer)
{
    auto note = TestNote::make(QStringLiteral("told"), 1);
    ctx().insert(note);
    ctx().save();
    QSignalSpy saves(m_container.get(), &ModelContainer::didSave);
    note->setTitle(QStringLiteral("told again"));
    ASSERT_TRUE(ctx().trySaveInBackground());
    // Waiting for the writer: a read of any context.
    EXPECT_EQ(m_container->makeContext()->fetchCount(FetchDescriptor<TestNote>()), 1);
    ASSERT_EQ(saves.count(), 1);
    EXPECT_EQ(saves.at(0).at(0).value<quintptr>(), quintptr(&ctx()));
    const auto changes = saves.at(0).at(1).value<ModelChangeSet>();
    EXPECT_EQ(changes.updated.value(QStringLiteral("Note")), QSet<qint64>{note->persistentId()});
    EXPECT_TRUE(changes.inserted.isEmpty());

    // A save still on its way when the store closes is written.
    note->setTitle(QStringLiteral("last words"));
    ASSERT_TRUE(ctx().trySaveInBackground());
    m_container.reset();
    EXPECT_EQ(committedNotes(m_path)[0].section(u'|', 1, 1), QStringLiteral("last words"));
}

}  // namespace ModelStoreTests

#include "ModelStoreTests.moc"
