// Attributes read on demand: an object read from the store takes such a value
// in only when it is first asked for, and from then on the value behaves as
// any other (kept in step with other contexts' saves, written, rolled back,
// kept when the object leaves its context, read from another thread).
#include "oru/Platform/ModelStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

namespace ModelStoreOnDemandTests {

class TestMemo : public PersistentModel
{
    Q_OBJECT
    Q_PROPERTY(qint64 rank READ rank WRITE setRank NOTIFY rankChanged)
    Q_PROPERTY(QString body READ body WRITE setBody NOTIFY bodyChanged)
    Q_PROPERTY(std::optional<QString> note READ note WRITE setNote NOTIFY noteChanged)
public:
    static constexpr const char *kEntityName = "Memo";
    struct Key
    {
        static constexpr AttributeKey<TestMemo, qint64> rank{0, "rank"};
        static constexpr AttributeKey<TestMemo, QString> body{1, "body"};
        static constexpr AttributeKey<TestMemo, std::optional<QString>> note{2, "note"};
    };
    static const EntityDescription &entityDescription();
    static std::shared_ptr<TestMemo> make(qint64 rank, const QString &body)
    {
        std::shared_ptr<TestMemo> m(new TestMemo());
        m->setRank(rank);
        m->setBody(body);
        return m;
    }
    qint64 rank() const { return get(Key::rank); }
    void setRank(qint64 v) { set(Key::rank, v); }
    QString body() const { return get(Key::body); }
    void setBody(const QString &v) { set(Key::body, v); }
    std::optional<QString> note() const { return get(Key::note); }
    void setNote(const std::optional<QString> &v) { set(Key::note, v); }

signals:
    void rankChanged();
    void bodyChanged();
    void noteChanged();

private:
    TestMemo() : PersistentModel(entityDescription()) {}
};

const EntityDescription &TestMemo::entityDescription()
{
    static const EntityDescription e =
        EntityDescription::Builder(kEntityName, &staticMetaObject, [] { return std::shared_ptr<PersistentModel>(new TestMemo()); })
            .attribute(Key::rank, qint64(0))
            .attribute(Key::body, ModelAttributeFlag::ReadOnDemand)
            .attribute(Key::note, ModelAttributeFlag::ReadOnDemand)
            .build();
    return e;
}

namespace {

ModelSchema memoSchema()
{
    return ModelSchema{QStringLiteral("1.0.0"), {&TestMemo::entityDescription()}};
}

// Writes straight into the file, past every context: a context that already
// read the value cannot see this, one that reads it later does.
void writeBehindTheStore(const QString &path, qint64 rank, const char *body)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "UPDATE \"Memo\" SET \"body\" = ? WHERE \"rank\" = ?", -1, &s, nullptr), SQLITE_OK);
    sqlite3_bind_text(s, 1, body, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(s, 2, rank);
    EXPECT_EQ(sqlite3_step(s), SQLITE_DONE);
    EXPECT_EQ(sqlite3_changes(db), 1);
    sqlite3_finalize(s);
    sqlite3_close(db);
}

QString storedBody(const QString &path, qint64 rank)
{
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    QString out = QStringLiteral("<no row>");
    if (sqlite3_prepare_v2(db, "SELECT \"body\" FROM \"Memo\" WHERE \"rank\" = ?", -1, &s, nullptr) == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, rank);
        if (sqlite3_step(s) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

class ModelStoreOnDemandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Called again by a table of cases, each with a store of its own.
        m_path = m_dir.filePath(QStringLiteral("memo-%1.store").arg(++m_stores));
        {
            auto writer = ModelContainer::open(m_path, memoSchema());
            for (qint64 rank = 1; rank <= 3; ++rank)
                writer->mainContext().insert(TestMemo::make(rank, QStringLiteral("body %1").arg(rank)));
            writer->mainContext().save();
        }
        m_container = ModelContainer::open(m_path, memoSchema());
    }
    ModelContext &ctx() { return m_container->mainContext(); }
    std::shared_ptr<TestMemo> memo(qint64 rank)
    {
        const auto found = ctx().fetch(FetchDescriptor<TestMemo>(TestMemo::Key::rank == rank));
        return found.size() == 1 ? found.first() : nullptr;
    }

    QTemporaryDir m_dir;
    int m_stores = 0;
    QString m_path;
    std::shared_ptr<ModelContainer> m_container;
};

} // namespace

TEST_F(ModelStoreOnDemandTest, AValueIsTakenFromTheStoreWhenFirstAskedForAndThenKept)
{
    const auto first = memo(1);
    ASSERT_TRUE(first);
    // Changed behind the store after the fetch: the fetch did not take the
    // text in, so the first read finds what the file holds now.
    writeBehindTheStore(m_path, 1, "written later");
    EXPECT_EQ(first->body(), QStringLiteral("written later"));
    EXPECT_EQ(first->note(), std::nullopt);
    // Once read, the value is the object's: a later change behind the store
    // is not seen until the store announces one.
    writeBehindTheStore(m_path, 1, "unannounced");
    EXPECT_EQ(first->body(), QStringLiteral("written later"));
    EXPECT_EQ(first->value(TestMemo::Key::body.index).toString(), QStringLiteral("written later"));
    // A fetch again keeps the object and brings the value it holds in step.
    QSignalSpy changed(first.get(), &TestMemo::bodyChanged);
    EXPECT_EQ(memo(1), first);
    EXPECT_EQ(first->body(), QStringLiteral("unannounced"));
    EXPECT_EQ(changed.count(), 1);
    // Predicates on such a value are judged by the store and, for unsaved
    // changes, in memory; both see the stored text.
    EXPECT_EQ(ctx().fetchCount(FetchDescriptor<TestMemo>(TestMemo::Key::body == QStringLiteral("body 2"))), 1);
    memo(3)->setRank(30);
    const auto byBody = ctx().fetch(FetchDescriptor<TestMemo>(TestMemo::Key::body == QStringLiteral("body 3")));
    ASSERT_EQ(byBody.size(), 1);
    EXPECT_EQ(byBody.first()->rank(), 30);
}

TEST_F(ModelStoreOnDemandTest, OtherContextsSavesReachObjectsWhetherTheyReadTheValueOrNot)
{
    const auto read = memo(1);
    const auto unread = memo(2);
    ASSERT_TRUE(read && unread);
    EXPECT_EQ(read->body(), QStringLiteral("body 1"));
    QSignalSpy readChanged(read.get(), &TestMemo::bodyChanged);

    std::unique_ptr<QThread> worker(QThread::create([this] {
        auto other = m_container->makeContext();
        for (const auto &m : other->fetch<TestMemo>())
            m->setBody(QStringLiteral("from worker %1").arg(m->rank()));
        other->save();
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(60000));
    for (int i = 0; i < 10 && readChanged.isEmpty(); ++i)
        QCoreApplication::processEvents();

    EXPECT_EQ(read->body(), QStringLiteral("from worker 1"));
    EXPECT_EQ(readChanged.count(), 1);
    EXPECT_EQ(unread->body(), QStringLiteral("from worker 2"));
}

TEST_F(ModelStoreOnDemandTest, AValueNotReadYetIsWrittenAndRolledBackAsAnyOther)
{
    struct Case
    {
        const char *what;
        std::function<void(TestMemo &)> change;
        bool save;
        QString expected;
    };
    const QList<Case> cases = {
        {"set without reading, saved", [](TestMemo &m) { m.setBody(QStringLiteral("new")); }, true, QStringLiteral("new")},
        {"set without reading, rolled back", [](TestMemo &m) { m.setBody(QStringLiteral("new")); }, false,
         QStringLiteral("body 1")},
        {"grown from what it held, saved", [](TestMemo &m) { m.setBody(m.body() + QStringLiteral(" and more")); }, true,
         QStringLiteral("body 1 and more")},
        {"another attribute changed, saved", [](TestMemo &m) { m.setRank(1); m.setNote(QStringLiteral("n")); }, true,
         QStringLiteral("body 1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp(); // a fresh store for each case
        const auto m = memo(1);
        ASSERT_TRUE(m);
        c.change(*m);
        if (c.save)
            ctx().save();
        else
            ctx().rollback();
        EXPECT_EQ(m->body(), c.expected);
        EXPECT_EQ(storedBody(m_path, 1), c.expected);
        m_container.reset();
        EXPECT_EQ(storedBody(m_path, 1), c.expected);
    }
}

TEST_F(ModelStoreOnDemandTest, AnObjectLeavingItsContextKeepsTheValuesItHadNotRead)
{
    // Deleted and saved: the row is gone, the object keeps its text.
    const auto deleted = memo(1);
    ASSERT_TRUE(deleted);
    ctx().remove(deleted);
    ctx().save();
    EXPECT_TRUE(deleted->hasNoContext());
    EXPECT_EQ(storedBody(m_path, 1), QStringLiteral("<no row>"));
    EXPECT_EQ(deleted->body(), QStringLiteral("body 1"));

    // The context goes: its objects keep every value.
    auto context = m_container->makeContext();
    auto kept = context->fetch(FetchDescriptor<TestMemo>(TestMemo::Key::rank == 2));
    ASSERT_EQ(kept.size(), 1);
    context.reset();
    writeBehindTheStore(m_path, 2, "after the context");
    EXPECT_TRUE(kept.first()->hasNoContext());
    EXPECT_EQ(kept.first()->body(), QStringLiteral("body 2"));
}

TEST_F(ModelStoreOnDemandTest, AValueAskedForOnAnotherThreadIsReadThereAndTheObjectReadsItLaterItself)
{
    const auto m = memo(3);
    ASSERT_TRUE(m);
    QString seenThere;
    std::unique_ptr<QThread> reader(QThread::create([&] { seenThere = m->body(); }));
    reader->start();
    ASSERT_TRUE(reader->wait(60000));
    EXPECT_EQ(seenThere, QStringLiteral("body 3"));
    // The other thread kept nothing in the object: its own thread reads the
    // value when it asks.
    writeBehindTheStore(m_path, 3, "read here");
    EXPECT_EQ(m->body(), QStringLiteral("read here"));
}

TEST(ModelStoreOnDemandSchemaTest, OnlyValuesAmongTheFirstSixtyFourCanBeReadOnDemand)
{
    const auto build = [](int count, int onDemand) {
        static std::vector<QByteArray> names;
        while (int(names.size()) < count)
            names.push_back("a" + QByteArray::number(qsizetype(names.size())));
        EntityDescription::Builder builder("Wide", &TestMemo::staticMetaObject, [] { return nullptr; });
        for (int i = 0; i < count; ++i)
            builder.attribute(AttributeKey<TestMemo, QString>{i, names[size_t(i)].constData()},
                              i == onDemand ? ModelAttributeFlag::ReadOnDemand : ModelAttributeFlag::None);
        return builder.build();
    };
    EXPECT_EQ(build(3, 1).readOnDemand(), quint64(0b10));
    EXPECT_EQ(build(3, -1).readOnDemand(), quint64(0));
    EXPECT_EQ(build(65, 63).readOnDemand(), quint64(1) << 63);
    EXPECT_THROW(build(65, 64), ModelStoreError);
    EXPECT_EQ(TestMemo::entityDescription().readOnDemand(), quint64(0b110));
}

} // namespace ModelStoreOnDemandTests

#include "ModelStoreOnDemandTests.moc"
