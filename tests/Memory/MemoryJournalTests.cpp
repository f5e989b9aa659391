// The Memory journal: its stored JSON form, what reads as an empty journal,
// and the append/update/remove rules, including a settings store whose
// durable writes fail and no settings store at all.
#include "oru/Memory/Store/MemoryJournal.h"

#include "oru/Platform/Json.h"
#include "oru/Platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace MemoryJournalTests {

namespace {

using Entry = MemoryJournal::Entry;
using Kind = MemoryJournal::Entry::Kind;

const QString kKey = QString::fromLatin1(MemoryJournal::kDefaultsKey);
// Three values that differ from each other, so a hash stored in or read from the wrong field makes
// a comparison fail.
const QString kHashA = QString(64, QLatin1Char('a'));
const QString kHashB = QString(64, QLatin1Char('b'));
const QString kHashC = QString(64, QLatin1Char('c'));

// Gives each entry a new random id and leaves the optional fields unset, so a test adds only those
// its case needs.
Entry entryOf(Kind kind, const QString &name, const QString &folder)
{
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = kind;
    entry.name = name;
    entry.folder = folder;
    return entry;
}

// One entry of each shape the file steps write.
QList<Entry> everyShape()
{
    // Tests pick these entries by position: 0 is the staged write, 1 the backup, 2 the entry with
    // no source, 3 the rename hop. Keep the order when adding a shape. Ids are new on each call,
    // so a test that compares entries later has to hold on to one returned list.
    Entry staged = entryOf(Kind::Staging, ".oru-write-1", "app");
    staged.source = "Groceries.md";
    staged.stagedHash = kHashA;
    staged.originalHash = kHashB;
    staged.intended = kHashA;
    staged.answer = true;

    Entry backup = entryOf(Kind::Staging, ".oru-old-2", "F00D-folder");
    // The non-ASCII letter takes the name through the encoding of the stored bytes and back.
    backup.source = "Plans ü.md";
    backup.stagedHash = kHashB;
    backup.originalHash = kHashC;
    backup.keep = true;

    Entry putBack = entryOf(Kind::Staging, ".oru-write-3", "unknown");
    putBack.keep = true;

    Entry hop = entryOf(Kind::RenameHop, ".oru-rename-4", "app");
    hop.source = "Old name.md";
    return {staged, backup, putBack, hop};
}

QList<QUuid> idsOf(const QList<Entry> &entries)
{
    QList<QUuid> ids;
    for (const Entry &entry : entries)
        ids << entry.id;
    return ids;
}

// Looks at the raw stored bytes, not through load(), so the tests can check the written form
// itself. A missing value fails the test and is parsed as JSON null, which lets the caller's array
// check fail in the ordinary way.
Json::Value storedJson(const UserDefaults &defaults)
{
    const auto bytes = defaults.dataValue(kKey);
    EXPECT_TRUE(bytes.has_value());
    return Json::parse(bytes.value_or(QByteArray("null")));
}

TEST(MemoryJournal, EveryShapeRoundTripsThroughTheSettingsStore)
{
    MemoryUserDefaults defaults;
    const QList<Entry> entries = everyShape();
    ASSERT_TRUE(MemoryJournal::save(entries, &defaults));
    EXPECT_EQ(MemoryJournal::load(&defaults), entries);

    // The stored form: an array in order, ids upper-case, absent fields left out.
    const Json::Value array = storedJson(defaults);
    ASSERT_TRUE(array.is_array());
    ASSERT_EQ(array.size(), std::size_t(entries.size()));
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const Json::Value &object = array[std::size_t(i)];
        const Entry &entry = entries[i];
        EXPECT_EQ(Json::reqString(object, "id"),
                  entry.id.toString(QUuid::WithoutBraces).toUpper());
        EXPECT_EQ(Json::reqString(object, "kind"), Entry::kindName(entry.kind));
        // Compares the presence of the key with the presence of the value, so an unset field that
        // was written as null would fail although it reads back as absent.
        EXPECT_EQ(object.contains("source"), entry.source.has_value());
        EXPECT_EQ(object.contains("stagedHash"), entry.stagedHash.has_value());
        EXPECT_EQ(object.contains("originalHash"), entry.originalHash.has_value());
        EXPECT_EQ(object.contains("keep"), entry.keep.has_value());
        EXPECT_EQ(object.contains("intended"), entry.intended.has_value());
        EXPECT_EQ(object.contains("answer"), entry.answer.has_value());
    }
    // Spelled out by hand because the loop takes its expected text from kindName and would follow
    // any change made there; a stored journal depends on this exact word.
    EXPECT_EQ(Json::reqString(array[3], "kind"), "renameHop");
    EXPECT_TRUE(Json::reqBool(array[1], "keep"));
}

TEST(MemoryJournal, DecodingAcceptsWhatTheFormAllows)
{
    const QString id = "6f9619ff-8b86-d011-b42d-00cf4fc964ff";
    const struct
    {
        const char *why;
        QByteArray bytes;
        qsizetype count;
    } cases[] = {
        {"empty array", "[]", 0},
        {"unknown keys are ignored",
         "[{\"id\":\"" + id.toUpper().toUtf8()
             + "\",\"kind\":\"staging\",\"name\":\".oru-write-X\",\"folder\":\"app\","
               "\"later\":{\"x\":1}}]",
         1},
        {"lower-case id",
         "[{\"id\":\"" + id.toUtf8()
             + "\",\"kind\":\"renameHop\",\"name\":\".oru-rename-X\",\"folder\":\"app\"}]",
         1},
        {"null optional field reads as absent",
         "[{\"id\":\"" + id.toUtf8()
             + "\",\"kind\":\"staging\",\"name\":\"n\",\"folder\":\"app\",\"source\":null}]",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const auto decoded = MemoryJournal::decode(c.bytes);
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->size(), c.count);
        // The empty array has no first entry to look at. In the other rows the id is compared as a
        // QUuid, which makes upper and lower case equal, and no row supplies a usable source.
        if (c.count == 1) {
            EXPECT_EQ(decoded->first().id, QUuid::fromString(id));
            EXPECT_FALSE(decoded->first().source.has_value());
        }
    }
}

TEST(MemoryJournal, AnyBadEntryMakesTheWholeJournalUnreadable)
{
    const QByteArray good = "{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FF\",\"kind\":\"staging\","
                            "\"name\":\".oru-write-X\",\"folder\":\"app\"}";
    // The valid entry comes first, so a decoder that kept what it had read up to the bad one would
    // return one entry and be caught.
    auto withGood = [&](const QByteArray &bad) { return "[" + good + "," + bad + "]"; };
    const struct
    {
        const char *why;
        QByteArray bytes;
    } cases[] = {
        {"not JSON", "[{\"id\":"},
        {"trailing garbage", "[] x"},
        {"not an array", good},
        {"element not an object", withGood("3")},
        {"no folder", withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\","
                               "\"kind\":\"staging\",\"name\":\"n\"}")},
        {"no id", withGood("{\"kind\":\"staging\",\"name\":\"n\",\"folder\":\"app\"}")},
        {"no kind", withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\","
                             "\"name\":\"n\",\"folder\":\"app\"}")},
        {"no name", withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\","
                             "\"kind\":\"staging\",\"folder\":\"app\"}")},
        {"unknown kind", withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\","
                                  "\"kind\":\"Staging\",\"name\":\"n\",\"folder\":\"app\"}")},
        {"id not a UUID", withGood("{\"id\":\"note-1\",\"kind\":\"staging\","
                                   "\"name\":\"n\",\"folder\":\"app\"}")},
        {"id in braces", withGood("{\"id\":\"{6F9619FF-8B86-D011-B42D-00CF4FC964FE}\","
                                  "\"kind\":\"staging\",\"name\":\"n\",\"folder\":\"app\"}")},
        {"folder not text", withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\","
                                     "\"kind\":\"staging\",\"name\":\"n\",\"folder\":7}")},
        {"keep not a boolean",
         withGood("{\"id\":\"6F9619FF-8B86-D011-B42D-00CF4FC964FE\",\"kind\":\"staging\","
                  "\"name\":\"n\",\"folder\":\"app\",\"keep\":1}")},
    };
    // The control: the good entry decodes by itself, so each failure below comes from what its row
    // adds or breaks.
    ASSERT_TRUE(MemoryJournal::decode("[" + good + "]").has_value());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FALSE(MemoryJournal::decode(c.bytes).has_value());

        // Read from the store it is an empty journal, and the bytes stay.
        MemoryUserDefaults defaults({{kKey, DefaultsValue(c.bytes)}});
        // Reading must not repair or clear anything: the journal counts as empty, yet the very
        // same bytes are still in the settings afterwards.
        EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
        EXPECT_EQ(defaults.dataValue(kKey), c.bytes);
    }
}

TEST(MemoryJournal, AValueThatIsNotDataReadsAsEmpty)
{
    MemoryUserDefaults defaults({{kKey, DefaultsValue(QStringLiteral("[]"))}});
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
    MemoryUserDefaults empty;
    EXPECT_TRUE(MemoryJournal::load(&empty).isEmpty());
    // Loading must not create the key it looked for.
    EXPECT_FALSE(empty.contains(kKey));
}

TEST(MemoryJournal, AppendUpdateAndRemoveKeepTheOrder)
{
    MemoryUserDefaults defaults;
    const MemoryJournal journal(&defaults, "F00D-folder");
    const Entry first = journal.makeEntry(Kind::Staging, ".oru-write-A", QString("A.md"));
    // Starts with intended and keep set, two fields that update() does not take, so the check
    // after the update can show that they survive it.
    Entry second = journal.makeEntry(Kind::RenameHop, ".oru-rename-B");
    second.intended = kHashC;
    second.keep = true;
    const Entry third = journal.makeEntry(Kind::Staging, ".oru-old-C", QString("C.md"));
    EXPECT_EQ(first.folder, "F00D-folder");
    EXPECT_NE(first.id, second.id);

    // An append to an absent value stores an array with that one entry.
    ASSERT_TRUE(journal.append(first));
    const Json::Value one = storedJson(defaults);
    ASSERT_TRUE(one.is_array());
    EXPECT_EQ(one.size(), 1u);

    ASSERT_TRUE(journal.append(second));
    ASSERT_TRUE(journal.append(third));
    EXPECT_EQ(idsOf(journal.entries()), (QList<QUuid>{first.id, second.id, third.id}));

    // update sets exactly the three fields (nullopt clears) and keeps the rest.
    ASSERT_TRUE(journal.update(second.id, QString("B.md"), kHashA, std::nullopt));
    // Built from the original entry with only the updated fields changed; originalHash stays unset
    // because nullopt was passed for it.
    Entry expectedSecond = second;
    expectedSecond.source = "B.md";
    expectedSecond.stagedHash = kHashA;
    EXPECT_EQ(journal.entries(), (QList<Entry>{first, expectedSecond, third}));
    // The other direction: the first entry has a source, and passing nullopt has to take it away
    // while originalHash is filled in.
    ASSERT_TRUE(journal.update(first.id, std::nullopt, std::nullopt, kHashB));
    Entry expectedFirst = first;
    expectedFirst.source.reset();
    expectedFirst.originalHash = kHashB;
    EXPECT_EQ(journal.entries(), (QList<Entry>{expectedFirst, expectedSecond, third}));

    // An id that is not there changes nothing.
    ASSERT_TRUE(journal.remove(QUuid::createUuid()));
    ASSERT_TRUE(journal.update(QUuid::createUuid(), QString("X.md"), kHashC, kHashC));
    EXPECT_EQ(journal.entries(), (QList<Entry>{expectedFirst, expectedSecond, third}));

    ASSERT_TRUE(journal.remove(second.id));
    EXPECT_EQ(idsOf(journal.entries()), (QList<QUuid>{first.id, third.id}));
    ASSERT_TRUE(journal.remove(first.id));
    ASSERT_TRUE(journal.remove(third.id));

    // Removing the last entry leaves an empty array, not a missing value.
    const Json::Value none = storedJson(defaults);
    EXPECT_TRUE(none.is_array());
    EXPECT_TRUE(none.empty());
}

TEST(MemoryJournal, EveryEntryWithTheIdIsUpdatedAndRemoved)
{
    MemoryUserDefaults defaults;
    const MemoryJournal journal(&defaults, "app");
    const Entry twin = journal.makeEntry(Kind::Staging, ".oru-write-1");
    Entry twinAgain = twin;
    twinAgain.name = ".oru-write-2";
    const Entry other = journal.makeEntry(Kind::Staging, ".oru-write-3");
    // Saved as a whole list so that two entries can share an id, with a stranger between them.
    // Code that stopped at the first match would leave the last entry untouched.
    ASSERT_TRUE(MemoryJournal::save({twin, other, twinAgain}, &defaults));

    ASSERT_TRUE(journal.update(twin.id, QString("N.md"), kHashA, kHashB));
    // Of the three entries exactly the two twins must now have a hash; the one between them must
    // not.
    for (const Entry &entry : journal.entries())
        EXPECT_EQ(entry.stagedHash.has_value(), entry.id == twin.id) << entry.name.toStdString();

    ASSERT_TRUE(journal.remove(twin.id));
    EXPECT_EQ(journal.entries(), QList<Entry>{other});
}

TEST(MemoryJournal, AWriteReplacesAnUnreadableJournal)
{
    // Valid JSON that is no valid entry, so it reads as empty. Unlike a read, which leaves such
    // bytes alone, the append puts a fresh journal in their place.
    MemoryUserDefaults defaults({{kKey, DefaultsValue(QByteArray("[{\"kind\":1}]"))}});
    const MemoryJournal journal(&defaults, "app");
    const Entry entry = journal.makeEntry(Kind::RenameHop, ".oru-rename-1", QString("Old.md"));
    ASSERT_TRUE(journal.append(entry));
    EXPECT_EQ(journal.entries(), QList<Entry>{entry});
}

TEST(MemoryJournal, WritesThatDoNotReachTheDiskAreReportedAsFailed)
{
    using Write = bool (*)(const MemoryJournal &, const QUuid &);
    // One signature for the three kinds of write lets the same steps run on each. The lambdas
    // capture nothing, which is what allows them to be plain function pointers.
    const struct
    {
        const char *why;
        Write write;
    } cases[] = {
        {"append", [](const MemoryJournal &j, const QUuid &) {
             return j.append(j.makeEntry(Kind::Staging, ".oru-write-new"));
         }},
        {"update", [](const MemoryJournal &j, const QUuid &id) {
             return j.update(id, QString("A.md"), QString(), QString());
         }},
        {"remove", [](const MemoryJournal &j, const QUuid &id) { return j.remove(id); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        MemoryUserDefaults defaults;
        const MemoryJournal journal(&defaults, "app");
        const Entry kept = journal.makeEntry(Kind::Staging, ".oru-write-kept");
        ASSERT_TRUE(journal.append(kept));
        defaults.setFailing(true);
        EXPECT_FALSE(c.write(journal, kept.id));
        defaults.setFailing(false);
        // The same call again once writes get through. This holds for remove whether or not the
        // failed attempt took the entry out, since removing an unknown id also returns true.
        EXPECT_TRUE(c.write(journal, kept.id));
    }
}

TEST(MemoryJournal, AppendsFromSeveralThreadsAreAllKept)
{
    MemoryUserDefaults defaults;
    const MemoryJournal journal(&defaults, "app");
    constexpr int kThreads = 4;
    constexpr int kEach = 20;
    // Sized before the threads start, and each thread touches only its own slot, so the lists need
    // no lock.
    std::vector<QList<QUuid>> appended(kThreads);
    {
        // The inner scope matters: a jthread joins when it is destroyed, so all appends are over
        // before the entries are read below.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    const Entry entry = journal.makeEntry(Kind::Staging, ".oru-write-x");
                    if (journal.append(entry))
                        appended[t] << entry.id;
                }
            });
        }
    }
    const QList<QUuid> stored = idsOf(journal.entries());
    // 4 threads with 20 appends each make 80. An append lost because two threads read the same old
    // list and both wrote it back would leave fewer.
    ASSERT_EQ(stored.size(), kThreads * kEach);
    for (const QList<QUuid> &ids : appended) {
        ASSERT_EQ(ids.size(), kEach);
        // Each thread's entries are all there, in the order it appended them.
        qsizetype last = -1;
        for (const QUuid &id : ids) {
            const qsizetype at = stored.indexOf(id);
            // One check for two faults: indexOf gives -1 for a missing id, which is not above the
            // starting -1, and an id stored out of order is not above the one before it.
            ASSERT_GT(at, last);
            last = at;
        }
    }
}

TEST(MemoryJournal, WithoutASettingsStoreReadsAreEmptyAndWritesDoNothing)
{
    const MemoryJournal journal(nullptr, "app");
    const Entry entry = journal.makeEntry(Kind::Staging, ".oru-write-1", QString("A.md"));
    // With no store there is nothing that could fail, so the writes return true although nothing
    // is kept; the empty read two lines on confirms it.
    EXPECT_TRUE(journal.append(entry));
    EXPECT_TRUE(journal.update(entry.id, QString("B.md"), kHashA, kHashB));
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_TRUE(journal.remove(entry.id));
    EXPECT_TRUE(MemoryJournal::load(nullptr).isEmpty());
    EXPECT_TRUE(MemoryJournal::save({entry}, nullptr));
}

// ---- the log of a settings file

QByteArray fileBytes(const QString &path)
{
    // A file that cannot be opened counts as empty, so callers can measure or compare the log
    // before it exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every change goes to the log of a settings file and to the settings value
// of a store that is no file; both must always hold the same entries, as the
// one whole list did before.
TEST(MemoryJournal, TheLogOfASettingsFileHoldsWhatTheSettingsValueHolds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileUserDefaults file(dir.filePath("defaults.json"));
    MemoryUserDefaults memory;
    const MemoryJournal onFile(&file, "app");
    const MemoryJournal inMemory(&memory, "app");

    const QList<Entry> shapes = everyShape();
    // A fixed seed makes a failing step come up again on the next run with the same standard
    // library.
    std::mt19937 rng(11);
    QList<Entry> made;
    for (int step = 0; step < 300; ++step) {
        const int roll = std::uniform_int_distribution<int>(0, 9)(rng);
        // Ids stay in made after their entry was removed, so updates, puts and removals also hit
        // entries that are no longer there. Before the first append the id is a new random one.
        const QUuid some = made.isEmpty() ? QUuid::createUuid()
                                          : made.at(std::uniform_int_distribution<qsizetype>(0, made.size() - 1)(rng)).id;
        // A roll of 0 to 9 shares out the steps: 0-2 append one entry, 3 appends a pair, 4
        // updates, 5 puts, and 6-9 remove. Appends add about five entries in ten steps against
        // four removals, so the list keeps changing without draining for good.
        if (roll < 3) {
            Entry entry = shapes.at(step % shapes.size());
            entry.id = QUuid::createUuid();
            made.append(entry);
            ASSERT_TRUE(onFile.append(entry));
            ASSERT_TRUE(inMemory.append(entry));
        } else if (roll < 4) {
            Entry first = shapes.at(0);
            first.id = QUuid::createUuid();
            Entry second = shapes.at(1);
            second.id = QUuid::createUuid();
            made << first << second;
            ASSERT_TRUE(onFile.appendSyncing({first, second}).durable());
            ASSERT_TRUE(inMemory.appendSyncing({first, second}).durable());
        } else if (roll < 5) {
            ASSERT_TRUE(onFile.update(some, QString("N.md"), kHashA, std::nullopt));
            ASSERT_TRUE(inMemory.update(some, QString("N.md"), kHashA, std::nullopt));
        } else if (roll < 6) {
            // The id may or may not still be in the journal, so this covers both a put that
            // replaces and one for an id already gone. The test sets no rule of its own, only that
            // both journals end up alike.
            Entry changed = shapes.at(2);
            changed.id = some;
            changed.intended = kHashC;
            ASSERT_TRUE(onFile.put(changed, MemoryJournal::Sync::later));
            ASSERT_TRUE(inMemory.put(changed, MemoryJournal::Sync::later));
        } else {
            // Rolls 6 and 7 leave the sync for later, 8 and 9 ask for it now; what is read back
            // must not depend on which was chosen.
            const auto sync = roll < 8 ? MemoryJournal::Sync::later : MemoryJournal::Sync::now;
            ASSERT_TRUE(onFile.remove(some, sync));
            ASSERT_TRUE(inMemory.remove(some, sync));
        }
        // Compared after each step, so a difference is reported at the change that caused it and
        // not 300 steps later.
        ASSERT_EQ(onFile.entries(), inMemory.entries()) << "step " << step;
    }
    EXPECT_FALSE(file.contains(kKey)) << "new entries never go to the settings value of a file";
    EXPECT_TRUE(QFileInfo::exists(MemoryJournal::logPath(&file)));
    EXPECT_TRUE(MemoryJournal::logPath(&memory).isEmpty());

    // Another reader of the same files (the next launch) reads the same.
    const FileUserDefaults again(dir.filePath("defaults.json"));
    EXPECT_EQ(MemoryJournal::load(&again), inMemory.entries());
}

// A journal an earlier version left in the settings value is read, settled
// entry by entry, and taken out of the value; new entries go to the log.
TEST(MemoryJournal, AJournalOfTheEarlierFormStaysReadableAndIsTakenOutEntryByEntry)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<Entry> old = everyShape();
    {
        // The scope ends the first settings object before the file is opened again, so the entries
        // below come from what was stored on disk.
        FileUserDefaults earlier(dir.filePath("defaults.json"));
        ASSERT_TRUE(MemoryJournal::save(old, &earlier));
    }
    FileUserDefaults defaults(dir.filePath("defaults.json"));
    const MemoryJournal journal(&defaults, "app");
    EXPECT_EQ(MemoryJournal::load(&defaults), old);

    const Entry fresh = journal.makeEntry(Kind::Staging, ".oru-write-new", QString("New.md"));
    ASSERT_TRUE(journal.append(fresh));
    EXPECT_EQ(MemoryJournal::load(&defaults), old + QList<Entry>{fresh}) << "the value's entries first";
    // The settings value still decodes to exactly the old list, so the new entry cannot have been
    // added there.
    EXPECT_EQ(MemoryJournal::decode(defaults.dataValue(kKey).value_or(QByteArray())), old);

    // An entry that lives in the settings value is updated there, at its old position, and is not
    // moved over to the log.
    ASSERT_TRUE(journal.update(old.at(1).id, QString("Other.md"), kHashC, kHashA));
    Entry updated = old.at(1);
    updated.source = "Other.md";
    updated.stagedHash = kHashC;
    updated.originalHash = kHashA;
    EXPECT_EQ(MemoryJournal::decode(defaults.dataValue(kKey).value_or(QByteArray()))->at(1), updated);

    // Takes out the old entries by id, one at a time. What is left comes from the log alone, so
    // removing from one place must not disturb the other.
    for (const Entry &entry : old)
        ASSERT_TRUE(journal.remove(entry.id));
    EXPECT_EQ(MemoryJournal::load(&defaults), QList<Entry>{fresh});
    const FileUserDefaults reread(dir.filePath("defaults.json"));
    EXPECT_EQ(MemoryJournal::load(&reread), QList<Entry>{fresh}) << "the removals reached the file";
}

TEST(MemoryJournal, TheLogPassesOverLinesThatAreNoChange)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileUserDefaults defaults(dir.filePath("defaults.json"));
    const MemoryJournal journal(&defaults, "app");
    const QList<Entry> shapes = everyShape();
    ASSERT_TRUE(journal.append(shapes.at(0)));
    const QString log = MemoryJournal::logPath(&defaults);

    // A line a crash cut short, then junk: neither is a change, and a later
    // append is not swallowed by the cut line.
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Ends without a newline, as a write broken off halfway would. The next append has to
        // start on a line of its own, or its entry would become part of this broken one.
        file.write("{\"put\":{\"id\":\"6F96");
    }
    ASSERT_TRUE(journal.append(shapes.at(1)));
    {
        QFile file(log);
        ASSERT_TRUE(file.open(QIODevice::Append));
        // Five lines, none of them a change: an array, a drop whose id is no UUID, a put whose
        // entry does not decode, an object with an unknown key, and an empty line. Unlike the list
        // in the settings value, one bad line does not make the rest unreadable.
        file.write("[1,2]\n{\"drop\":\"not-a-uuid\"}\n{\"put\":{\"id\":\"x\"}}\n{\"other\":1}\n\n");
    }
    ASSERT_TRUE(journal.append(shapes.at(2)));
    EXPECT_EQ(journal.entries(), (QList<Entry>{shapes.at(0), shapes.at(1), shapes.at(2)}));

    // A drop takes out every entry with the id; a put replaces in place.
    Entry replaced = shapes.at(0);
    replaced.name = ".oru-write-again";
    // Same id, new name: the entry must stay in first place and not move behind the others as a
    // new append would.
    ASSERT_TRUE(journal.put(replaced, MemoryJournal::Sync::now));
    ASSERT_TRUE(journal.remove(shapes.at(1).id));
    EXPECT_EQ(journal.entries(), (QList<Entry>{replaced, shapes.at(2)}));
}

TEST(MemoryJournal, TheLogStaysSmallWhateverItsEntriesDo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileUserDefaults defaults(dir.filePath("defaults.json"));
    const MemoryJournal journal(&defaults, "app");
    const QString log = MemoryJournal::logPath(&defaults);
    const QList<Entry> shapes = everyShape();

    struct Row
    {
        const char *why;
        bool oneStays;      // one entry is never taken out
        qint64 mostBytes;   // the log never grows past this
    };
    const Row rows[] = {
        {"every entry settles", false, 20 * 1024},
        {"one entry never settles", true, 70 * 1024},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // Each row starts without the entries and log of the one before, so the limits apply to
        // that row alone.
        MemoryJournal::forget(&defaults);
        Entry stays = shapes.at(3);
        stays.id = QUuid::createUuid();
        if (row.oneStays) {
            ASSERT_TRUE(journal.append(stays));
        }
        qint64 largest = 0;
        // Five changes a round, and in the end none of the round's entries is left. The hashes
        // alone would take 64 x 8 = 512 characters a round, some 300 KB after 600 rounds, so the
        // limits can hold only if settled lines are cleared away.
        for (int write = 0; write < 600; ++write) {
            Entry staged = shapes.at(0);
            staged.id = QUuid::createUuid();
            Entry backup = shapes.at(1);
            backup.id = QUuid::createUuid();
            ASSERT_TRUE(journal.appendSyncing({staged, backup}).durable());
            ASSERT_TRUE(journal.put(staged, MemoryJournal::Sync::later));
            ASSERT_TRUE(journal.remove(backup.id, MemoryJournal::Sync::later));
            ASSERT_TRUE(journal.remove(staged.id, MemoryJournal::Sync::later));
            // Taken after each round and not just at the end, since a log that swelled and was
            // then cut down would look small when the loop is over.
            largest = std::max(largest, qint64(fileBytes(log).size()));
        }
        EXPECT_LE(largest, row.mostBytes);
        // Keeping the log small must not cost an entry that is still open: the one that stays was
        // appended before 600 rounds of other changes.
        EXPECT_EQ(journal.entries(), row.oneStays ? QList<Entry>{stays} : QList<Entry>{});
    }
}

// A journal kept in the log of a settings file in a folder of its own.
class MemoryJournalLog : public ::testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test works with paths in a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The order of these members counts: the settings file lies in this folder, and the journal
    // and the log path are made from the settings object. The list of shapes is made once per
    // test, so its ids stay the same throughout.
    QTemporaryDir dir;
    FileUserDefaults defaults{dir.filePath("defaults.json")};
    const MemoryJournal journal{&defaults, "app"};
    const QString log = MemoryJournal::logPath(&defaults);
    const QList<Entry> shapes = everyShape();
};

// Each change reads the log again but decodes only the lines it has not seen
// yet; whatever another process wrote in between, anywhere in the log, is
// read all the same, as a reader that never saw the log would read it.
TEST_F(MemoryJournalLog, ChangesAnotherProcessMadeAreReadWhereverTheyAre)
{

    // The lines the journal writes for an entry, made in a settings file of
    // their own.
    const auto putLineOf = [&](const Entry &entry) {
        FileUserDefaults elsewhere(dir.filePath("elsewhere.json"));
        // The same side file serves each call; forgetting it first leaves a log that holds the
        // line of this one entry and nothing older.
        MemoryJournal::forget(&elsewhere);
        EXPECT_TRUE(MemoryJournal(&elsewhere, "app").append(entry));
        return fileBytes(MemoryJournal::logPath(&elsewhere));
    };
    const auto overwrite = [&](const QByteArray &bytes, QIODevice::OpenMode mode) {
        QFile file(log);
        ASSERT_TRUE(file.open(mode));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    // What a reader that never saw this log makes of its bytes.
    const auto freshly = [&] {
        // The bytes are copied to the log of a different settings file, so the answer comes from
        // the bytes and not from anything the journal under test remembers. The copy is truncated
        // on opening because each row calls this twice, and closed before loading so that buffered
        // bytes are written out.
        FileUserDefaults other(dir.filePath("fresh.json"));
        QFile copy(MemoryJournal::logPath(&other));
        EXPECT_TRUE(copy.open(QIODevice::WriteOnly | QIODevice::Truncate));
        copy.write(fileBytes(log));
        copy.close();
        return MemoryJournal::load(&other);
    };

    Entry renamed = shapes.at(0);
    renamed.name = ".oru-write-9";
    // The row that rewrites the log needs both names to be equally long. Otherwise the file's
    // length would change, and a journal that looked at nothing but the length would pass.
    ASSERT_EQ(renamed.name.size(), shapes.at(0).name.size());
    const struct
    {
        const char *why;
        std::function<void()> change;
        QList<Entry> expected;
    } rows[] = {
        {"a drop appended",
         [&] { overwrite("{\"drop\":\"" + shapes.at(0).id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\"}\n",
                         QIODevice::Append); },
         {shapes.at(1)}},
        {"a put appended", [&] { overwrite(putLineOf(shapes.at(2)), QIODevice::Append); },
         {shapes.at(0), shapes.at(1), shapes.at(2)}},
        {"written afresh to the same length, an entry changed",
         [&] {
             // Only the first entry has this name, so one entry changes in the part of the log
             // that was already read, while the number of bytes stays the same.
             QByteArray bytes = fileBytes(log);
             bytes.replace(".oru-write-1", ".oru-write-9");
             overwrite(bytes, QIODevice::WriteOnly | QIODevice::Truncate);
         },
         {renamed, shapes.at(1)}},
        {"emptied", [&] { overwrite(QByteArray(), QIODevice::WriteOnly | QIODevice::Truncate); }, {}},
        {"a line cut short appended", [&] { overwrite("{\"put\":{\"id\":\"6F96", QIODevice::Append); },
         {shapes.at(0), shapes.at(1)}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        MemoryJournal::forget(&defaults);
        ASSERT_TRUE(journal.append(shapes.at(0)));
        ASSERT_TRUE(journal.appendSyncing({shapes.at(1)}).durable());
        // More than a check of the starting point: this read makes the journal take in the log
        // before the other process changes it, and without that there would be nothing outdated to
        // catch.
        ASSERT_EQ(journal.entries(), (QList<Entry>{shapes.at(0), shapes.at(1)}));

        row.change();
        EXPECT_EQ(journal.entries(), row.expected);
        EXPECT_EQ(journal.entries(), freshly());

        // A change of ours after theirs keeps both.
        ASSERT_TRUE(journal.append(shapes.at(3)));
        // In the row that emptied the log this entry is already gone; the removal has to succeed
        // all the same.
        ASSERT_TRUE(journal.remove(shapes.at(1).id, MemoryJournal::Sync::later));
        // Works out the result from the row's own list. After the appended drop, for example, only
        // the second entry is left; removing it and appending the hop leaves the hop alone.
        QList<Entry> expected = row.expected;
        expected.removeIf([&](const Entry &entry) { return entry.id == shapes.at(1).id; });
        expected.append(shapes.at(3));
        EXPECT_EQ(journal.entries(), expected);
        EXPECT_EQ(journal.entries(), freshly());
    }
}

// The wait for the disk of an append may be set going early (as a staged
// write does, beside its own sync) or only when it is waited for; either way
// it is waited for once and tells the truth.
TEST_F(MemoryJournalLog, AnAppendReachesTheDiskWheneverItsSyncIsStarted)
{
    const struct
    {
        const char *why;
        int starts;
    } rows[] = {{"waited for only", 0}, {"started first", 1}, {"started twice", 2}};
    QList<Entry> expected;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        Entry entry = shapes.at(0);
        entry.id = QUuid::createUuid();
        const MemoryJournal::Pending pending = journal.appendSyncing({entry});
        ASSERT_TRUE(pending.written());
        // Starting is optional and may be repeated: with 0, 1 or 2 calls the wait below has to
        // give the same answer.
        for (int i = 0; i < row.starts; ++i)
            pending.start();
        // Both copies stand for the same append, so each must report success, also the one asked
        // second.
        const MemoryJournal::Pending copy = pending;
        EXPECT_TRUE(pending.durable());
        EXPECT_TRUE(copy.durable());
        expected.append(entry);
        EXPECT_EQ(journal.entries(), expected);
    }
    // Several writes at once, each on its own thread, share the one sync thread.
    std::vector<std::thread> threads;
    // Ints and not bools, because std::vector<bool> packs its elements into shared words and
    // threads writing neighbouring elements would race.
    std::vector<int> durable(8, 0);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            Entry entry = shapes.at(1);
            entry.id = QUuid::createUuid();
            const MemoryJournal::Pending pending = journal.appendSyncing({entry});
            pending.start();
            durable[size_t(i)] = pending.durable() ? 1 : 0;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(std::count(durable.begin(), durable.end(), 1), 8);
    // The log is not cleared between the parts: three entries from the rows and eight from the
    // threads make eleven.
    EXPECT_EQ(journal.entries().size(), expected.size() + 8);
}

// A note write holds the log for all its changes: the log it leaves, and the
// entries read from it, are those the same changes leave made one by one,
// whether the log is missing at first, written afresh or emptied during the
// hold, or another journal is changed on the same thread meanwhile.
TEST_F(MemoryJournalLog, ChangesUnderAHoldLeaveTheLogAsWithoutOne)
{
    // The yardstick: a second journal in a settings file of its own, changed without a hold,
    // against which the held one is compared.
    FileUserDefaults plainDefaults{dir.filePath("plain.json")};
    const MemoryJournal plain{&plainDefaults, "app"};
    const struct
    {
        const char *why;
        int writes;
        bool oneStays;     // an entry that is never taken out, from the start
        bool oneHold;      // every write under one hold, else a hold per write
        bool interleaved;  // the other journal changed between the held changes
    } rows[] = {
        {"one write, the log missing at first", 1, false, false, false},
        {"one write beside an entry that stays", 1, true, false, false},
        {"writes past the size the log is emptied at", 80, false, false, false},
        {"writes past the size the log is written afresh at, in one hold", 160, true, true, false},
        {"writes in one hold, emptied meanwhile", 80, false, true, false},
        {"another journal changed on the same thread", 20, true, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        MemoryJournal::forget(&defaults);
        MemoryJournal::forget(&plainDefaults);
        Entry stays = shapes.at(3);
        stays.id = QUuid::createUuid();
        if (row.oneStays) {
            // The same entry, id included, goes into both journals; with different ids the byte
            // comparison further down could not succeed.
            ASSERT_TRUE(journal.append(stays));
            ASSERT_TRUE(plain.append(stays));
        }
        // The changes of one note write, as the file steps make them.
        const auto write = [&](const MemoryJournal &target, const Entry &staged, const Entry &backup,
                               const std::function<void()> &between) {
            // The backup goes before the staged entry in the removals below, and the callback runs
            // between each two changes, three times in all. The interleaved row counts on that
            // number.
            EXPECT_TRUE(target.appendSyncing({staged, backup}).durable());
            between();
            Entry verified = staged;
            verified.stagedHash = kHashC;
            EXPECT_TRUE(target.put(verified, MemoryJournal::Sync::later));
            between();
            EXPECT_TRUE(target.remove(backup.id, MemoryJournal::Sync::later));
            between();
            EXPECT_TRUE(target.remove(staged.id, MemoryJournal::Sync::later));
        };
        // An optional lets the hold span the whole loop in some rows and be absent in the others.
        std::optional<MemoryJournal::Hold> whole;
        if (row.oneHold)
            whole.emplace(journal);
        for (int i = 0; i < row.writes; ++i) {
            Entry staged = shapes.at(0);
            staged.id = QUuid::createUuid();
            Entry backup = shapes.at(1);
            backup.id = QUuid::createUuid();
            // Lives for one turn of the loop, so without the single hold each write takes the log
            // and gives it back before the next begins.
            std::optional<MemoryJournal::Hold> one;
            if (!row.oneHold)
                one.emplace(journal);
            if (row.interleaved) {
                // The other journal's write runs step by step inside this one's.
                Entry otherStaged = staged;
                // An id of its own, so a change that reached the wrong journal would leave an
                // entry behind or remove nothing.
                otherStaged.id = QUuid::createUuid();
                int step = 0;
                // One step for each of the three callbacks in write(), used up in order by the
                // counter. A further callback there needs a further step here, or the index runs
                // past the end of the list.
                const QList<std::function<void()>> steps = {
                    [&] { EXPECT_TRUE(plain.appendSyncing({otherStaged}).durable()); },
                    [&] { EXPECT_TRUE(plain.put(otherStaged, MemoryJournal::Sync::later)); },
                    [&] { EXPECT_TRUE(plain.remove(otherStaged.id, MemoryJournal::Sync::later)); },
                };
                write(journal, staged, backup, [&] { steps.at(step++)(); });
            } else {
                // Both journals get the same entries with the same ids, one under the hold and one
                // without, which is what makes their files comparable byte for byte.
                write(journal, staged, backup, [] {});
                write(plain, staged, backup, [] {});
            }
        }
        // Ends the long hold, where there is one, before the entries and the two files are
        // compared; for the other rows this does nothing.
        whole.reset();
        const QList<Entry> expected = row.oneStays ? QList<Entry>{stays} : QList<Entry>{};
        EXPECT_EQ(journal.entries(), expected);
        EXPECT_EQ(plain.entries(), expected);
        // Left out for the interleaved row, where the other journal was given different ids and no
        // backup entry, so its bytes differ by design.
        if (!row.interleaved) {
            EXPECT_EQ(fileBytes(log), fileBytes(MemoryJournal::logPath(&plainDefaults)));
        }
        // Read afresh from its bytes, as another process would.
        FileUserDefaults fresh(dir.filePath("fresh.json"));
        // The side file is used again by each row, so the log copied there last time goes first.
        MemoryJournal::forget(&fresh);
        QFile copy(MemoryJournal::logPath(&fresh));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(fileBytes(log));
        copy.close();
        EXPECT_EQ(MemoryJournal::load(&fresh), expected);
    }
}

// A change another thread makes while a write holds the log waits for the
// hold to end and is kept.
TEST_F(MemoryJournalLog, AnotherThreadsChangeWaitsForAHold)
{
    Entry held = shapes.at(0);
    Entry other = shapes.at(1);
    std::atomic<bool> released = false;
    std::atomic<bool> otherDone = false;
    bool otherWaited = false;
    // Kept outside the scope of the hold, so the thread can still be running when the hold ends
    // and be joined after it.
    std::optional<std::thread> thread;
    {
        const MemoryJournal::Hold hold(journal);
        // The holding thread's own changes go through; only those of other threads have to wait.
        ASSERT_TRUE(journal.append(held));
        thread.emplace([&] {
            EXPECT_TRUE(journal.append(other));
            // Read after the append has returned, so it is true only if the append could not
            // finish before the hold was about to end. The plain bool needs no atomic, since it is
            // looked at only after the join.
            otherWaited = released.load();
            otherDone = true;
        });
        // Long enough for the other append to finish, were it not held up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(otherDone.load());
        ASSERT_TRUE(journal.remove(held.id, MemoryJournal::Sync::later));
        // Set as the last thing inside the scope. Set after it, the other thread could get through
        // first and still read false.
        released = true;
    }
    // Must come after the scope: joining while the hold is alive would wait for a thread that is
    // itself waiting for the hold.
    thread->join();
    EXPECT_TRUE(otherWaited);
    EXPECT_EQ(journal.entries(), QList<Entry>{other});
}

TEST(MemoryJournal, ForgettingRemovesTheValueAndTheLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FileUserDefaults defaults(dir.filePath("defaults.json"));
    const MemoryJournal journal(&defaults, "app");
    // save() fills the settings value and append() the log, so both places hold an entry, two in
    // all, and forgetting has to clear both.
    ASSERT_TRUE(MemoryJournal::save({everyShape().at(0)}, &defaults));
    ASSERT_TRUE(journal.append(everyShape().at(1)));
    ASSERT_EQ(journal.entries().size(), 2);
    MemoryJournal::forget(&defaults);
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_FALSE(defaults.contains(kKey));
    EXPECT_FALSE(QFileInfo::exists(MemoryJournal::logPath(&defaults)));
}

TEST(MemoryJournal, AnUnreadableSettingsFileGetsNoLog)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A folder where the settings file should be: it is refused unread.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("defaults.json")));
    FileUserDefaults defaults(dir.filePath("defaults.json"));
    ASSERT_TRUE(defaults.isUnreadable());
    const MemoryJournal journal(&defaults, "app");
    const Entry entry = journal.makeEntry(Kind::Staging, ".oru-write-1");
    // A plain append and both answers of a syncing one have to report failure here; a true would
    // tell the caller that the entry was recorded when no log exists.
    EXPECT_FALSE(journal.append(entry));
    EXPECT_FALSE(journal.appendSyncing({entry}).written());
    EXPECT_FALSE(journal.appendSyncing({entry}).durable());
    EXPECT_FALSE(QFileInfo::exists(MemoryJournal::logPath(&defaults)));
}

} // namespace

}  // namespace MemoryJournalTests
