/*
 * Checks a typed key-value settings store in two forms, one held in memory and one backed by a
 * JSON file. The first group of tests uses the memory form to pin typed reads, fallbacks, value
 * conversion, change notification and the installable shared store. The second group gives each
 * test its own temporary folder and reads results back through a second store object or straight
 * from the bytes on disk, since a single object could answer from memory and hide a failed write.
 * Several tests end the writing store in an inner scope first, because destroying it also writes
 * pending changes.
 */
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/UserDefaults.h"
#include "Platform/ModelStoreTestUser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace UserDefaultsTests {

namespace {

using Type = DefaultsValue::Type;
using Presence = UserDefaults::Presence;

// The type tests loop over this list, so a type missing here goes unasked. A new enumerator needs
// an entry here, a sample in sampleOfEachType() and a case in typedReadFinds().
const QList<Type> kAllTypes = {Type::Bool, Type::Int, Type::Double, Type::String,
                               Type::Data, Type::Date, Type::Array, Type::Dictionary};

// One sample value of every type.
QList<DefaultsValue> sampleOfEachType()
{
    // The first test builds its keys from the type name, so a second sample of one type would
    // overwrite the first. The byte sample states its length because the leading NUL would
    // otherwise end the literal at zero bytes.
    return {
        DefaultsValue(true),
        DefaultsValue(qint64(7)),
        DefaultsValue(2.5),
        DefaultsValue(QStringLiteral("text")),
        DefaultsValue(QByteArray("\x00\x01", 2)),
        DefaultsValue(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC)),
        DefaultsValue(DefaultsArray{DefaultsValue(1)}),
        DefaultsValue(DefaultsDictionary{{QStringLiteral("a"), DefaultsValue(1)}}),
    };
}

// Whether the typed getter for `type` returns a value for `key`.
bool typedReadFinds(const UserDefaults &d, const QString &key, Type type)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // here when a type is added.
    switch (type) {
    case Type::Bool: return d.boolValue(key).has_value();
    case Type::Int: return d.int64Value(key).has_value();
    case Type::Double: return d.doubleValue(key).has_value();
    case Type::String: return d.stringValue(key).has_value();
    case Type::Data: return d.dataValue(key).has_value();
    case Type::Date: return d.dateValue(key).has_value();
    case Type::Array: return d.arrayValue(key).has_value();
    case Type::Dictionary: return d.dictionaryValue(key).has_value();
    }
    // Reached only when `type` holds none of the listed enumerators.
    return false;
}

// An empty result means either an empty file or one that could not be opened, so a match with
// non-empty expected bytes also proves that the file was readable.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Returns void because the ASSERT macros leave with a plain `return`. A failure ends this helper
// but not the calling test. The file is closed on return, so the bytes are in place before a store
// opens the path.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Gives bare file names, not paths; join them with the folder before opening or removing one.
QStringList corruptSiblings(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
}

// GoogleTest builds a new fixture object for each test, so no test sees files left by another.
class UserDefaultsFileTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so nothing runs with an unusable
    // path.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path() const { return dir.filePath(QStringLiteral("defaults.json")); }
    // Deletes the folder and its contents when the fixture is destroyed. Stores that are locals of
    // a test body are gone by then, so their final write still finds the folder.
    QTemporaryDir dir;
};

} // namespace

// Eight samples are each read as eight types: of the 64 combinations, 8 must be Present and 56
// OtherType. presence() and the typed getters have to agree in each, and a missing key has to give
// Absent whatever type is asked for.
TEST(UserDefaultsTest, TellsAbsentFromOtherTypeForEveryType)
{
    MemoryUserDefaults d;
    const QList<DefaultsValue> samples = sampleOfEachType();
    // Storing is a separate pass, so a write that disturbed another key would show in the reads
    // below.
    for (const DefaultsValue &sample : samples)
        d.set(QStringLiteral("k-") + DefaultsValue::typeName(sample.type()), sample);

    for (const DefaultsValue &sample : samples) {
        const QString key = QStringLiteral("k-") + DefaultsValue::typeName(sample.type());
        ASSERT_EQ(d.typeOf(key), sample.type());
        ASSERT_EQ(d.value(key), sample);
        for (Type asked : kAllTypes) {
            SCOPED_TRACE(key.toStdString() + " read as " + DefaultsValue::typeName(asked));
            const bool same = asked == sample.type();
            EXPECT_EQ(d.presence(key, asked), same ? Presence::Present : Presence::OtherType);
            EXPECT_EQ(typedReadFinds(d, key, asked), same);
            EXPECT_EQ(d.presence(QStringLiteral("absent"), asked), Presence::Absent);
            EXPECT_FALSE(typedReadFinds(d, QStringLiteral("absent"), asked));
        }
    }
    EXPECT_FALSE(d.typeOf(QStringLiteral("absent")).has_value());
    EXPECT_FALSE(d.value(QStringLiteral("absent")).has_value());
}

// The fallbacks differ from the stored values, so a result shows where it came from: -1 is the
// fallback, 3 the stored number. A stored false read with the fallback true must stay false, so
// absence or type has to decide, not the value.
TEST(UserDefaultsTest, FallbacksApplyToAbsentAndOtherTypes)
{
    MemoryUserDefaults d;
    d.set(QStringLiteral("int"), 3);
    d.set(QStringLiteral("double"), 3.0);
    d.set(QStringLiteral("text"), "on");
    d.set(QStringLiteral("flag"), false);

    EXPECT_EQ(d.int64Or(QStringLiteral("int"), -1), 3);
    EXPECT_EQ(d.int64Or(QStringLiteral("double"), -1), -1);  // a double never reads as an integer
    EXPECT_EQ(d.doubleOr(QStringLiteral("int"), -1.5), -1.5); // nor an integer as a double
    EXPECT_EQ(d.doubleOr(QStringLiteral("double"), -1.5), 3.0);
    EXPECT_EQ(d.stringOr(QStringLiteral("text"), QStringLiteral("x")), QStringLiteral("on"));
    EXPECT_EQ(d.stringOr(QStringLiteral("int"), QStringLiteral("x")), QStringLiteral("x"));
    EXPECT_FALSE(d.boolOr(QStringLiteral("flag"), true));
    EXPECT_TRUE(d.boolOr(QStringLiteral("text"), true));
    EXPECT_TRUE(d.boolOr(QStringLiteral("absent"), true));
}

// A `const char *` becomes bool by a built-in conversion, which C++ ranks above a user-defined one
// to QString. With only plain bool and QString constructors, "text" would turn into true.
TEST(UserDefaultsTest, ConversionsPickTheIntendedType)
{
    // Literals that could silently become bool or double must not.
    EXPECT_EQ(DefaultsValue("text").type(), Type::String);
    // int and unsigned convert to bool, qint64 and double with equal rank, so overloads for just
    // those three would be ambiguous. Both kinds of literal have to end up as Int.
    EXPECT_EQ(DefaultsValue(3).type(), Type::Int);
    EXPECT_EQ(DefaultsValue(3u).type(), Type::Int);
    EXPECT_EQ(DefaultsValue(3.0).type(), Type::Double);
    EXPECT_EQ(DefaultsValue(true).type(), Type::Bool);
    // Dates are kept in UTC.
    const QDateTime local(QDate(2024, 5, 6), QTime(7, 8, 9, 10), QTimeZone(3600 * 5));
    // 07:08:09.010 at five hours east of UTC is 02:08:09.010 in UTC. The time spec changes but the
    // instant must not, so both are checked.
    const DefaultsValue date(local);
    EXPECT_EQ(date.toDate()->timeSpec(), Qt::UTC);
    EXPECT_EQ(date.toDate()->toMSecsSinceEpoch(), local.toMSecsSinceEpoch());
}

// The steps share one store and run in order, each starting from the values the previous one left.
// The event loop is not run in between, so a write on the store's own thread has to notify before
// it returns.
TEST(UserDefaultsTest, NotifiesPerKeyOnlyWhenTheValueChanges)
{
    MemoryUserDefaults d;
    QObject ctx;
    QSignalSpy spy(&d, &UserDefaults::changed);
    int observedA = 0;
    d.observe(QStringLiteral("a"), &ctx, [&] { ++observedA; });

    // expectedSignals covers one step, because the spy is cleared before each write.
    // expectedObservedA is a running total that is not reset.
    struct Step
    {
        const char *what;
        std::function<void()> write;
        QStringList expectedSignals;
        int expectedObservedA;
    };
    // Count for "a": the first write gives 1; the repeat and the write to "b" leave it at 1; 1.0
    // counts as a change because the type differs, giving 2; 2.0 gives 3; the removal gives 4;
    // removing again changes nothing; the durable write gives 5.
    const std::vector<Step> steps = {
        {"new key", [&] { d.set(QStringLiteral("a"), 1); }, {QStringLiteral("a")}, 1},
        {"same value", [&] { d.set(QStringLiteral("a"), 1); }, {}, 1},
        {"other key", [&] { d.set(QStringLiteral("b"), 1); }, {QStringLiteral("b")}, 1},
        {"same number, other type", [&] { d.set(QStringLiteral("a"), 1.0); }, {QStringLiteral("a")}, 2},
        {"new value", [&] { d.set(QStringLiteral("a"), 2.0); }, {QStringLiteral("a")}, 3},
        {"remove", [&] { d.remove(QStringLiteral("a")); }, {QStringLiteral("a")}, 4},
        {"remove absent", [&] { d.remove(QStringLiteral("a")); }, {}, 4},
        {"durable write", [&] { EXPECT_TRUE(d.setDurably(QStringLiteral("a"), "x")); }, {QStringLiteral("a")}, 5},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        spy.clear();
        step.write();
        // A spy entry holds the arguments of one emission, with the key first. Comparing whole
        // lists catches a wrong key as well as a missing or repeated signal.
        QStringList seen;
        for (const QList<QVariant> &args : spy)
            seen << args.at(0).toString();
        EXPECT_EQ(seen, step.expectedSignals);
        EXPECT_EQ(observedA, step.expectedObservedA);
    }
}

TEST(UserDefaultsTest, WritesFromAnotherThreadNotifyOnTheStoreThread)
{
    MemoryUserDefaults d;
    QObject ctx;
    // These plain variables need no lock as long as the callback runs on the thread that owns the
    // store, which is the one running this test.
    QThread *notifiedOn = nullptr;
    int calls = 0;
    d.observe(QStringLiteral("k"), &ctx, [&] {
        ++calls;
        notifiedOn = QThread::currentThread();
    });
    std::thread writer([&] { d.set(QStringLiteral("k"), 1); });
    // Joining makes sure the write has finished before the checks. This thread is blocked
    // meanwhile, so the callback cannot have run on it yet.
    writer.join();
    EXPECT_EQ(d.int64Value(QStringLiteral("k")), 1); // visible at once
    // Lets the waiting notification run. The new value was readable before this, but observers on
    // this thread hear of it only once events are processed.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(notifiedOn, QThread::currentThread());
}

TEST(UserDefaultsTest, StandardCanBeSwappedForTests)
{
    MemoryUserDefaults memory;
    UserDefaults::install(&memory);
    UserDefaults::standard().set(QStringLiteral("oru.modelMode"), "auto");
    EXPECT_EQ(memory.stringValue(QStringLiteral("oru.modelMode")), QStringLiteral("auto"));
    EXPECT_EQ(&UserDefaults::standard(), &memory);
    // `memory` is a local, so it must be withdrawn before it is destroyed, or standard() could
    // hand later tests a dead object. The checks above use EXPECT, which does not leave the test,
    // so this line is reached even when one fails.
    UserDefaults::install(nullptr);
}

TEST(UserDefaultsTest, MemoryStoreCanSimulateWriteFailure)
{
    MemoryUserDefaults d;
    d.setFailing(true);
    EXPECT_FALSE(d.setDurably(QStringLiteral("k"), 1));
    EXPECT_FALSE(d.synchronize());
    // Failure is a switch, not a lasting state: the same object has to synchronize again once it
    // is off.
    d.setFailing(false);
    EXPECT_TRUE(d.synchronize());
}

TEST_F(UserDefaultsFileTest, ValuesRoundTripExactlyThroughTheFile)
{
    const QDateTime msDate = QDateTime::fromMSecsSinceEpoch(1'712'345'678'901, Qt::UTC);
    QByteArray allBytes;
    // Covers each byte value, including NUL and bytes that are not valid UTF-8 and so cannot stand
    // in a JSON string as they are.
    for (int i = 0; i < 256; ++i)
        allBytes.append(char(i));
    // The cases are ones JSON alone would blur or lose: 3 against 3.0, 64-bit limits that a double
    // cannot hold exactly, an infinity, raw bytes, and an invalid date. 23:59:59.999 on 31
    // December 1999 at eight hours west is 07:59:59.999 UTC on 1 January 2000, so converting it
    // crosses a year. The nested case needs types kept inside containers too.
    const QMap<QString, DefaultsValue> cases = {
        {QStringLiteral("int three"), DefaultsValue(3)},
        {QStringLiteral("double three"), DefaultsValue(3.0)},
        {QStringLiteral("double tenth"), DefaultsValue(0.1)},
        {QStringLiteral("int max"), DefaultsValue(std::numeric_limits<qint64>::max())},
        {QStringLiteral("int min"), DefaultsValue(std::numeric_limits<qint64>::min())},
        {QStringLiteral("infinity"), DefaultsValue(-std::numeric_limits<double>::infinity())},
        {QStringLiteral("false"), DefaultsValue(false)},
        {QStringLiteral("text"), DefaultsValue(QStringLiteral("Grüße \"quoted\" 🙂\n"))},
        {QStringLiteral("empty text"), DefaultsValue(QString())},
        {QStringLiteral("bytes"), DefaultsValue(allBytes)},
        {QStringLiteral("empty bytes"), DefaultsValue(QByteArray())},
        {QStringLiteral("date"), DefaultsValue(msDate)},
        {QStringLiteral("date from other zone"),
         DefaultsValue(QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), QTimeZone(-3600 * 8)))},
        {QStringLiteral("invalid date"), DefaultsValue(QDateTime())},
        {QStringLiteral("oru.transcriptionJobs"),
         DefaultsValue(DefaultsDictionary{
             {QStringLiteral("job"), DefaultsValue(DefaultsArray{DefaultsValue(1), DefaultsValue(1.0),
                                                                 DefaultsValue(QByteArray("\xff")),
                                                                 DefaultsValue(msDate)})},
             {QStringLiteral("empty"), DefaultsValue(DefaultsDictionary{})}})},
    };
    {
        // The writer ends with this scope, so the reader below can get the values only from disk.
        FileUserDefaults writer(path());
        for (auto it = cases.cbegin(); it != cases.cend(); ++it)
            writer.set(it.key(), it.value());
        ASSERT_TRUE(writer.synchronize());
    }
    FileUserDefaults reader(path());
    EXPECT_TRUE(reader.corruptFileMovedTo().isEmpty());
    // Equal counts rule out extra keys; the loop then rules out missing or altered ones.
    EXPECT_EQ(reader.keys().size(), cases.size());
    for (auto it = cases.cbegin(); it != cases.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const std::optional<DefaultsValue> read = reader.value(it.key());
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->type(), it.value().type());
        EXPECT_EQ(*read, it.value());
    }
    // NaN is never equal to itself, so check it apart.
    {
        // This store loads the file and adds one key. The checks of the file below still look for
        // the earlier entries, so a durable write has to put the loaded values back along with the
        // new one.
        FileUserDefaults writer(path());
        ASSERT_TRUE(writer.setDurably(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN()));
    }
    // The fallback 0 is an ordinary number, so a lost entry fails here as well.
    EXPECT_TRUE(std::isnan(FileUserDefaults(path()).doubleOr(QStringLiteral("nan"), 0)));

    // The file tags every value; 3 and 3.0 are written as an integer and a float.
    const Json::Value file = Json::parse(readFile(path()));
    EXPECT_EQ(file["int three"]["t"], "int");
    EXPECT_TRUE(file["int three"]["v"].is_number_integer());
    EXPECT_EQ(file["double three"]["t"], "double");
    EXPECT_TRUE(file["double three"]["v"].is_number_float());
    // The instant is 1,712,345,678,901 ms after the epoch. Its last three digits are the .901
    // fraction, which the text must carry for the date to come back equal.
    EXPECT_EQ(file["date"]["v"], "2024-04-05T19:34:38.901Z");
    EXPECT_EQ(file["bytes"]["t"], "data");
}

TEST_F(UserDefaultsFileTest, DurableWriteSurvivesWithoutShutdown)
{
    // The first store is neither destroyed nor flushed before the second reads
    // the file, as after a crash right after the durable write returned.
    auto first = std::make_unique<FileUserDefaults>(path());
    ASSERT_TRUE(first->setDurably(QStringLiteral("journal"), DefaultsArray{DefaultsValue("entry")}));
    ASSERT_TRUE(first->setDurably(QStringLiteral("oru-ai-data-consent-v3"), true));
    // Sits between durable writes on purpose: if the removal changed only the file and not the
    // values in memory, the next write would bring the entry back.
    ASSERT_TRUE(first->removeDurably(QStringLiteral("journal")));
    ASSERT_TRUE(first->setDurably(QStringLiteral("count"), 5));

    FileUserDefaults second(path());
    EXPECT_EQ(second.boolValue(QStringLiteral("oru-ai-data-consent-v3")), true);
    EXPECT_EQ(second.int64Value(QStringLiteral("count")), 5);
    EXPECT_FALSE(second.contains(QStringLiteral("journal")));
}

TEST_F(UserDefaultsFileTest, PendingChangesAreWrittenOnSynchronizeAndDestruction)
{
    {
        FileUserDefaults d(path());
        d.set(QStringLiteral("a"), 1);
        ASSERT_TRUE(d.synchronize());
        // Read by a separate store while `d` is still alive, so synchronize() has to have written
        // the value, not the destructor.
        EXPECT_EQ(FileUserDefaults(path()).int64Value(QStringLiteral("a")), 1);
        // Set after the last flush, so it is left to the destructor at the end of this scope to
        // save it.
        d.set(QStringLiteral("b"), 2);
    }
    FileUserDefaults reread(path());
    EXPECT_EQ(reread.int64Value(QStringLiteral("a")), 1);
    EXPECT_EQ(reread.int64Value(QStringLiteral("b")), 2);
}

TEST_F(UserDefaultsFileTest, UnreadableJsonIsMovedAsideNotLost)
{
    // Four ways to be unreadable: an object cut off midway, valid JSON whose top level is an
    // array, no bytes at all, and bytes that are not UTF-8.
    const QList<QByteArray> contents = {"{\"a\": {\"t\": \"int\", \"v\": 1", "[1, 2]", "", "\xff\xfe garbage"};
    for (const QByteArray &bytes : contents) {
        SCOPED_TRACE(bytes.toStdString());
        // Clears the file moved aside in the previous round, so the count of one below belongs to
        // this round.
        for (const QString &old : corruptSiblings(dir.path()))
            QFile::remove(dir.filePath(old));
        writeFile(path(), bytes);

        FileUserDefaults d(path());
        EXPECT_TRUE(d.keys().isEmpty());
        ASSERT_FALSE(d.corruptFileMovedTo().isEmpty());
        EXPECT_EQ(corruptSiblings(dir.path()).size(), 1);
        EXPECT_EQ(readFile(d.corruptFileMovedTo()), bytes);
        // Corrupt content does not block writing: once the bad bytes are kept under another name,
        // the store may create a new file. A path that cannot be read at all is treated
        // differently, as UnreadableFileIsNeverReplaced shows.
        EXPECT_TRUE(d.setDurably(QStringLiteral("fresh"), 1));
        EXPECT_EQ(readFile(d.corruptFileMovedTo()), bytes); // untouched by the new write
    }
}

TEST_F(UserDefaultsFileTest, MalformedEntriesAreDroppedAndTheFileIsCopiedAside)
{
    // Five of the seven entries are bad: a fraction tagged as int, a bare number without a tag,
    // text that is no date, text that is not base64, and a tag the store does not know. The 1.5 is
    // not rounded to fit; its entry is dropped whole.
    const QByteArray bytes = R"({"good": {"t": "int", "v": 1},
        "float as int": {"t": "int", "v": 1.5},
        "untagged": 3,
        "bad date": {"t": "date", "v": "yesterday"},
        "bad base64": {"t": "data", "v": "!!"},
        "unknown type": {"t": "url", "v": "x"},
        "text": {"t": "string", "v": "kept"}})";
    writeFile(path(), bytes);
    FileUserDefaults d(path());
    EXPECT_EQ(d.keys(), (QStringList{QStringLiteral("good"), QStringLiteral("text")}));
    ASSERT_FALSE(d.corruptFileMovedTo().isEmpty());
    // The copy has to match byte for byte, so the dropped entries can still be found after the
    // store rewrites its file.
    EXPECT_EQ(readFile(d.corruptFileMovedTo()), bytes);
}

TEST_F(UserDefaultsFileTest, UnreadableFileIsNeverReplaced)
{
    // A folder where the file should be: cannot be read, must not be replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("defaults.json")));
    {
        // The store is destroyed with an unsaved change, so checking the folder after this scope
        // covers the destructor's behaviour too.
        FileUserDefaults d(path());
        EXPECT_FALSE(d.setDurably(QStringLiteral("b"), 2));
        EXPECT_FALSE(d.synchronize());
    }
    EXPECT_TRUE(QFileInfo(path()).isDir());
    // Frees the path so that a regular file can be created there.
    ASSERT_TRUE(QDir(path()).removeRecursively());

    // A file without read permission (acting as an ordinary user, so the
    // mode bites even when the tests run as root).
    const QByteArray original = R"({"a": {"t": "int", "v": 1}})";
    writeFile(path(), original);
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::WriteOwner));
    // On Unix, execute permission on a folder lets a user reach an entry by name. Granting it to
    // others keeps the file's own mode, not the folder's, as the obstacle for a user who does not
    // own the folder.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ExeOther));
    ASSERT_TRUE(ActAsOrdinaryUser::makeOurs(path()));
    {
        // Must be declared before the store: locals are destroyed in reverse order, so the store's
        // destructor still runs as the ordinary user.
        ActAsOrdinaryUser user;
        FileUserDefaults d(path());
        EXPECT_TRUE(d.isUnreadable());
        EXPECT_FALSE(d.setDurably(QStringLiteral("b"), 2));
        EXPECT_FALSE(d.synchronize());
    }
    // Read permission has to come back first, or readFile() would return nothing and the
    // comparison would fail.
    ASSERT_TRUE(QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(readFile(path()), original);
}

TEST_F(UserDefaultsFileTest, WriteFailureIsReported)
{
    // The folder of the file is a regular file, so nothing can be written.
    writeFile(dir.filePath(QStringLiteral("blocker")), "x");
    FileUserDefaults d(dir.filePath(QStringLiteral("blocker/defaults.json")));
    EXPECT_FALSE(d.setDurably(QStringLiteral("k"), 1));
    EXPECT_EQ(d.int64Value(QStringLiteral("k")), 1); // kept in memory for a later retry
    // The value is still unsaved, so synchronize() has to try again and report failure instead of
    // finding nothing to do.
    EXPECT_FALSE(d.synchronize());
}

TEST_F(UserDefaultsFileTest, ConcurrentWritesLoseNoKey)
{
    constexpr int kThreads = 8;
    constexpr int kKeysPerThread = 150;
    {
        FileUserDefaults d(path());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop goes on changing it while the threads run.
            threads.emplace_back([&d, t] {
                for (int i = 0; i < kKeysPerThread; ++i) {
                    // Key and value both come from t and i: t = 3 and i = 42 give "t3-k42" and
                    // 3042. As i stays below 1000, no two pairs share a number, so a value under
                    // the wrong key would show.
                    const QString key = QStringLiteral("t%1-k%2").arg(t).arg(i);
                    // True for i = 0, 50 and 100, so each thread makes three durable writes, 24 in
                    // all, in competition with the plain ones.
                    if (i % 50 == 0)
                        EXPECT_TRUE(d.setDurably(key, qint64(t * 1000 + i)));
                    else
                        d.set(key, qint64(t * 1000 + i));
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        // Gives anything the writer threads queued for this thread a chance to run while the store
        // still exists.
        QCoreApplication::processEvents();
        EXPECT_EQ(d.keys().size(), kThreads * kKeysPerThread);
        ASSERT_TRUE(d.synchronize());
    }
    // Counting again from disk matters because the 1,200 keys seen above could have been in memory
    // alone.
    FileUserDefaults reread(path());
    ASSERT_EQ(reread.keys().size(), kThreads * kKeysPerThread);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kKeysPerThread; ++i)
            ASSERT_EQ(reread.int64Value(QStringLiteral("t%1-k%2").arg(t).arg(i)), t * 1000 + i);
}

TEST_F(UserDefaultsFileTest, OnlyAPlainFileOfSensibleSizeIsReadAndNothingElseIsReplaced)
{
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.json"));
    const QByteArray elsewhereBytes = R"({"a": {"t": "int", "v": 1}})";
    // `plant` puts the obstacle at the store's path, and `reason` is a fragment that the store's
    // explanation must contain, not the whole text.
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> plant;
        const char *reason;
    };
    const std::vector<Case> cases = {
        // Reading through this link never ended.
        {"link to an endless device", [](const QString &p) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), p)); },
         "symbolic link"},
        // The first write replaced this link with a file and left the old values behind it.
        {"link to a settings file", [&](const QString &p) {
             writeFile(elsewhere, elsewhereBytes);
             ASSERT_TRUE(QFile::link(elsewhere, p));
         },
         "symbolic link"},
        {"link to nothing", [&](const QString &p) { ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), p)); },
         "symbolic link"},
        // Opening this for reading blocked until someone wrote to it.
        {"FIFO", [](const QString &p) { ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0); },
         "not a regular file"},
        {"folder", [](const QString &p) { ASSERT_TRUE(QDir().mkdir(p)); }, "not a regular file"},
        // One byte over the cap; sparse, so it costs no disk.
        {"file over the size cap", [](const QString &p) {
             // resize() extends the empty file without writing its contents, and the file is
             // closed when the lambda returns.
             QFile f(p);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             ASSERT_TRUE(f.resize(FileUserDefaults::kMaxFileBytes + 1));
         },
         "larger than"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.plant(path());
        // An ASSERT inside `plant` leaves only the lambda, so the test has to stop itself here
        // when planting failed.
        if (HasFatalFailure())
            return;
        // QFileInfo looks attributes up on demand and may cache them. The link state is therefore
        // copied out before the store runs, and a fresh object is used afterwards.
        QFileInfo before(path());
        const bool wasLink = before.isSymLink();
        const QString linkTarget = before.symLinkTarget();
        {
            FileUserDefaults d(path());
            EXPECT_TRUE(d.isUnreadable());
            EXPECT_TRUE(d.unreadableReason().contains(QLatin1String(c.reason))) << qPrintable(d.unreadableReason());
            EXPECT_TRUE(d.keys().isEmpty());
            EXPECT_FALSE(d.setDurably(QStringLiteral("b"), 2));
            EXPECT_EQ(d.int64Value(QStringLiteral("b")), 2); // kept for this session
        }
        // Looked at after the store is destroyed with an unsaved change, so a replacement made by
        // the destructor would be noticed too.
        const QFileInfo after(path());
        EXPECT_EQ(after.isSymLink(), wasLink);
        EXPECT_EQ(after.symLinkTarget(), linkTarget);
        EXPECT_TRUE(corruptSiblings(dir.path()).isEmpty());
        // The file exists from the second case onwards and stays for the later rounds, which check
        // it again.
        if (QFile::exists(elsewhere)) {
            EXPECT_EQ(readFile(elsewhere), elsewhereBytes);
        }
        // The next case plants at the same path, and creating a link, FIFO or folder fails where
        // something already exists.
        ASSERT_TRUE(FileOps::removeRecursively(path()).ok);
    }

    // A plain file right at the cap is still read.
    QByteArray atCap = R"({"a": {"t": "string", "v": ")";
    // The 4 stands for the closing text added below: a quote, two braces and a line break. Prefix,
    // filler and closing text then add up to exactly the cap.
    const qsizetype filler = FileUserDefaults::kMaxFileBytes - atCap.size() - 4;
    atCap += QByteArray(filler, 'x') + "\"}}\n";
    ASSERT_EQ(atCap.size(), FileUserDefaults::kMaxFileBytes);
    writeFile(path(), atCap);
    FileUserDefaults d(path());
    EXPECT_FALSE(d.isUnreadable());
    // Each filler character is one byte in the file and one unit in the QString, so the sizes can
    // be compared directly.
    EXPECT_EQ(d.stringValue(QStringLiteral("a")).value_or(QString()).size(), filler);
}

}  // namespace UserDefaultsTests
