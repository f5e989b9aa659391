/*
 * Checks the errand store against real folders in a temporary home, comparing the list it holds in
 * memory with the files it leaves on disk. The tests save through a store or plant record files by
 * hand, then open a store over the same root to see what it makes of them. Loading, saving,
 * exporting and wiping are asynchronous, so run waits for their results. Deletion gives nothing to
 * wait on, and waitForDisk has to come before its effects on files are checked. Signal spies must
 * be attached before the load is awaited, or its signals are missed.
 */
#include "oru/Errands/Runtime/TaskStore.h"
#include "tests/Errands/ErrandRecordFixture.h"

#include "oru/Platform/AppPaths.h"
#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace TaskStoreTests {

using OruTest::run;
using OruTest::spinUntil;

namespace {

// Times are whole seconds from one fixed moment in UTC. Whole seconds matter, because a record
// whose date carries a fraction is treated as unreadable by the store, as a test below shows.
QDateTime at(qint64 secondsAfter)
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000 + secondsAfter, Qt::UTC);
}

OruTask errand(const QString &ask, qint64 createdAfter)
{
    return ErrandRecordFixture::fresh(ask, at(createdAfter));
}

// A file that cannot be opened reads as empty, so comparing the result with non-empty bytes also
// proves that the file is there.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The assertion is fatal just for this helper: if the file cannot be opened, the helper returns
// and the calling test goes on with a recorded failure. The bytes reach the file at the latest
// when the QFile is destroyed at the end.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// Hidden entries have to be asked for, or names such as ".partial-link" would be missing from the
// list. Sorting by name lets a test compare the whole list with a fixed one.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Each test gets a fresh fixture and so its own home. home must stay declared before root, because
// members are initialised in that order and root is built from it. A test may assign another root,
// but has to do so before calling openStore.
class TaskStoreTest : public ::testing::Test
{
protected:
    TempHome home;
    QString root = home.root() + QStringLiteral("/Custom");

    // A store over root, with its launch load taken in.
    std::unique_ptr<TaskStore> openStore()
    {
        auto store = std::make_unique<TaskStore>(root);
        run(store->whenLoaded());
        return store;
    }

    QString recordFile(const QUuid &id) const { return root + u'/' + taskIdText(id) + QStringLiteral("/task.json"); }

    // Writes a record file by hand, as another program (or damage) left it.
    QString plant(const QString &idText, const QByteArray &bytes)
    {
        // The id is taken as text and used as the folder's name without being checked against the
        // id inside the bytes, which lets damaged records be planted. The folder is returned so
        // that a test can put other files beside the record.
        const QString folder = root + u'/' + idText;
        writeFile(folder + QStringLiteral("/task.json"), bytes);
        return folder;
    }
};

} // namespace

TEST_F(TaskStoreTest, SavesLoadsAndDeletesOnDisk)
{
    const OruTask first = errand(QStringLiteral("Plan a trip"), 0);
    OruTask second = errand(QStringLiteral("Book a table"), 60);
    // A missing ceiling is filled in when the record is read, not when it is saved. The first
    // store therefore lists the errand without one, the second lists it with the default, and the
    // file gains the value when that loaded errand is saved again.
    second.ceilingMicro.reset();
    {
        auto store = openStore();
        EXPECT_TRUE(store->tasks().isEmpty());
        EXPECT_TRUE(run(store->save(first)));
        EXPECT_TRUE(run(store->save(second)));
        EXPECT_EQ(store->tasks(), (QList<OruTask>{second, first}));
        EXPECT_EQ(readFile(recordFile(first.id)), Json::write(first.toJson()));
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(root + u'/' + taskIdText(first.id)).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/CACHEDIR.TAG")));
    }

    auto store = openStore();
    OruTask secondLoaded = second;
    secondLoaded.ceilingMicro = OruTask::kDefaultCeilingMicro; // a record without a ceiling gets the default
    EXPECT_EQ(store->tasks(), (QList<OruTask>{secondLoaded, first}));
    EXPECT_TRUE(run(store->save(secondLoaded)));
    EXPECT_EQ(Json::parse(readFile(recordFile(second.id)))["ceilingMicro"], OruTask::kDefaultCeilingMicro);

    // A file in the workspace makes sure that the folder is not empty, so the deletion has to take
    // away everything below it and not just the record.
    writeFile(root + u'/' + taskIdText(first.id) + QStringLiteral("/workspace/notes.txt"), "notes");
    store->deleteTask(first.id);
    // The list drops the errand as soon as deleteTask returns, while the folder may still be on
    // disk. That is why this check comes before waitForDisk and the checks on files after it.
    EXPECT_EQ(store->tasks(), QList<OruTask>{secondLoaded});
    store->waitForDisk();
    EXPECT_FALSE(QFileInfo::exists(root + u'/' + taskIdText(first.id)));
    EXPECT_TRUE(QFileInfo::exists(recordFile(second.id)));
}

TEST_F(TaskStoreTest, LoadsOffTheInterfaceThreadAndKeepsErrandsSavedMeanwhile)
{
    const OruTask old = errand(QStringLiteral("Old"), 0);
    {
        auto store = openStore();
        run(store->save(old));
    }
    // The store is built directly because openStore would wait for the load, and this test needs
    // the time before it is finished.
    TaskStore store(root);
    QSignalSpy loaded(&store, &TaskStore::loadedChanged);
    // Construction returns before anything is read: the load arrives queued.
    EXPECT_FALSE(store.isLoaded());
    EXPECT_TRUE(store.tasks().isEmpty());
    const OruTask fresh = errand(QStringLiteral("Fresh"), 120);
    OruTask oldChanged = old;
    oldChanged.title = QStringLiteral("Changed while loading");
    store.replaceCached(oldChanged); // not listed yet: never added
    EXPECT_TRUE(store.tasks().isEmpty());
    EXPECT_TRUE(run(store.save(fresh)));
    run(store.whenLoaded());
    EXPECT_EQ(loaded.size(), 1);
    // The errand saved during the load survives it, and the old one appears as it is on disk, not
    // with the title given to replaceCached. Being created 120 seconds later, the fresh one comes
    // first.
    EXPECT_EQ(store.tasks(), (QList<OruTask>{fresh, old}));
}

TEST_F(TaskStoreTest, NewRecordsGoBeforeOlderOnesOfTheSameTime)
{
    auto store = openStore();
    const OruTask a = errand(QStringLiteral("A"), 10);
    const OruTask b = errand(QStringLiteral("B"), 10);
    const OruTask older = errand(QStringLiteral("Older"), 0);
    const OruTask newer = errand(QStringLiteral("Newer"), 20);
    // Saving in this mixed order shows that place depends on the creation time: a is listed, older
    // goes behind it, b shares a's time and goes directly before it, and newer goes to the front.
    for (const OruTask &task : {a, older, b, newer})
        run(store->save(task));
    EXPECT_EQ(store->tasks(), (QList<OruTask>{newer, b, a, older}));
    // Replacing keeps the place.
    OruTask aDone = a;
    aDone.status = TaskStatus::done;
    // A creation time of 99 would be the newest of all and move the errand to the front if the
    // list were sorted again. It must stay at index 2, where it was in newer, b, a, older.
    aDone.createdAt = at(99);
    run(store->save(aDone));
    EXPECT_EQ(store->tasks().at(2), aDone);
}

TEST_F(TaskStoreTest, UnreadableRecordsAreSetAsideWithTheirFilesKept)
{
    const OruTask good = errand(QStringLiteral("Good"), 0);
    Json::Value noSpent = good.toJson();
    noSpent.erase("spentMicro");
    Json::Value fraction = good.toJson();
    fraction["updatedAt"] = "2027-01-15T08:00:00.500Z";
    // Four kinds of damage: text that is not JSON, a record without spentMicro, a date with a
    // fraction of a second, and a current version whose id is no UUID and whose other fields are
    // absent. Each must be set aside by itself without keeping the good record from loading.
    const QByteArray damaged[] = {"{not json", Json::write(noSpent), Json::write(fraction),
                                  R"({"version":1,"id":"x"})"};
    QStringList folders;
    for (const QByteArray &bytes : damaged) {
        const QString folder = plant(taskIdText(QUuid::createUuid()), bytes);
        writeFile(folder + QStringLiteral("/workspace/offloads/r.txt"), "result");
        writeFile(folder + QStringLiteral("/deliveries/menu.pdf"), "pdf");
        folders.append(folder);
    }
    plant(taskIdText(good.id), Json::write(good.toJson()));

    TaskStore store(root);
    QSignalSpy noticed(&store, &TaskStore::recordSetAside);
    run(store.whenLoaded());
    EXPECT_EQ(store.tasks(), QList<OruTask>{good});
    EXPECT_EQ(store.setAside().size(), 4);
    EXPECT_EQ(noticed.size(), 4);
    for (const QString &folder : std::as_const(folders)) {
        SCOPED_TRACE(folder.toStdString());
        EXPECT_EQ(readFile(folder + QStringLiteral("/workspace/offloads/r.txt")), "result");
        EXPECT_EQ(readFile(folder + QStringLiteral("/deliveries/menu.pdf")), "pdf");
        EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/task.json")));
        const QStringList aside = QDir(folder).entryList({QStringLiteral("task.json.unreadable-*")}, QDir::Files);
        EXPECT_EQ(aside.size(), 1);
        // The notice is looked up by its folder, so the test does not depend on the order in which
        // the folders were read.
        const auto notice = std::find_if(store.setAside().cbegin(), store.setAside().cend(),
                                         [&](const TaskStoreNotice &n) { return n.folder == folder; });
        ASSERT_NE(notice, store.setAside().cend());
        EXPECT_EQ(notice->setAsideFile, folder + u'/' + aside.value(0));
    }
    EXPECT_FALSE(TaskStoreNotice::message().isEmpty());

    // The next start lists nothing new and sets nothing aside again.
    TaskStore again(root);
    run(again.whenLoaded());
    EXPECT_EQ(again.tasks(), QList<OruTask>{good});
    EXPECT_TRUE(again.setAside().isEmpty());
}

// Unlike a damaged record of the current version, these give no dependable version, or claim a
// later one without the header fields needed to show them. The store neither lists nor renames
// them, and their bytes must stay exactly the same.
TEST_F(TaskStoreTest, RecordsThatCannotBeJudgedAreSkippedAndLeftAlone)
{
    const OruTask good = errand(QStringLiteral("Good"), 0);
    struct Case
    {
        const char *name;
        QByteArray bytes;
    };
    auto withVersion = [&](const char *version) {
        QByteArray json = Json::write(good.toJson());
        // This works on the written text and needs "version":1 to appear there without a space.
        // Given "2.5", it becomes "version":2.5. If the pattern were not found, the good record
        // would be planted unchanged and the check for an empty list would fail.
        json.replace("\"version\":1", QByteArray("\"version\":") + version);
        return json;
    };
    const Case cases[] = {
        {"fractional version", withVersion("2.5")},
        {"boolean version", withVersion("true")},
        {"text version", withVersion("\"2\"")},
        {"null version", withVersion("null")},
        {"huge version", withVersion("1e30")},
        {"later header without an id", R"({"version":3,"ask":"a","createdAt":"2027-01-01T00:00:00Z"})"},
        {"later header of the wrong type", R"({"version":3,"id":"x","ask":"a","createdAt":"2027-01-01T00:00:00Z"})"},
    };
    QStringList folders;
    for (const Case &c : cases)
        folders.append(plant(taskIdText(QUuid::createUuid()), c.bytes));
    // Two more things without a record: a plain file directly in the root and a folder with no
    // task.json. Loading must pass over both and leave them in place.
    writeFile(root + QStringLiteral("/loose-file"), "x");
    QDir().mkpath(root + QStringLiteral("/no-record/workspace"));

    auto store = openStore();
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_TRUE(store->setAside().isEmpty());
    for (qsizetype i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(readFile(folders[i] + QStringLiteral("/task.json")), cases[i].bytes);
    }
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/loose-file")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/no-record/workspace")));
}

TEST_F(TaskStoreTest, AWholeFloatVersionIsTheCurrentGeneration)
{
    OruTask task = errand(QStringLiteral("Float"), 0);
    QByteArray json = Json::write(task.toJson());
    // The number 1.0 equals 1, so it is accepted as the current version, whereas the 2.5 of the
    // test above is not a whole number and is skipped.
    json.replace("\"version\":1", "\"version\":1.0");
    plant(taskIdText(task.id), json);
    auto store = openStore();
    EXPECT_EQ(store->tasks(), QList<OruTask>{task});
}

TEST_F(TaskStoreTest, LaterGenerationsShowAsPlaceholdersAndAreNeverRewritten)
{
    const QUuid full = QUuid::createUuid();
    const QUuid bare = QUuid::createUuid();
    // The first record carries the optional header fields and a "steps" value of a type the
    // current reader does not know, which must not stop it from being shown. The second has just
    // the id, the ask and the creation time, so that everything else has to come from defaults.
    const QByteArray fullBytes = QByteArray(R"({"version":3,"id":")") + taskIdText(full).toLatin1()
                                 + R"(","ask":"Sort photos","title":"Photos","createdAt":"2027-01-01T00:00:00Z",)"
                                   R"("updatedAt":"2027-01-02T00:00:00Z","spentMicro":500,"ceilingMicro":9,"steps":"new shape"})";
    const QByteArray bareBytes = QByteArray(R"({"version":2,"id":")") + taskIdText(bare).toLatin1()
                                 + R"(","ask":"\n Tidy the desk \nnow","createdAt":"2026-01-01T00:00:00Z"})";
    plant(taskIdText(full), fullBytes);
    plant(taskIdText(bare), bareBytes);

    auto store = openStore();
    ASSERT_EQ(store->tasks().size(), 2);
    // The full record was created in 2027 and the bare one in 2026, so the full one is listed
    // first. Its status is stopped although the file names none.
    const OruTask shown = store->tasks().at(0);
    EXPECT_EQ(shown.id, full);
    EXPECT_EQ(shown.title, QStringLiteral("Photos"));
    EXPECT_EQ(shown.status, TaskStatus::stopped);
    EXPECT_EQ(shown.spentMicro, 500);
    EXPECT_EQ(shown.ceilingMicro, 9);
    EXPECT_EQ(shown.updatedAt, Json::readDate(QStringLiteral("2027-01-02T00:00:00Z")));
    EXPECT_EQ(shown.version, 3);
    ASSERT_EQ(shown.steps.size(), 1);
    EXPECT_EQ(shown.steps.first().kind, TaskStep::Kind::note);
    EXPECT_EQ(shown.steps.first().text, QStringLiteral("Made by a newer O.ru; update to continue."));
    EXPECT_EQ(shown.transcript,
              (QList<TaskMessage>{{QStringLiteral("user"), QStringLiteral("Sort photos"), std::nullopt, std::nullopt}}));

    const OruTask other = store->tasks().at(1);
    // Without a title, one is made from the ask: the blank first line is skipped, the next is
    // trimmed, and "now" on the line after it is left out.
    EXPECT_EQ(other.title, QStringLiteral("Tidy the desk"));
    EXPECT_EQ(other.ceilingMicro, OruTask::kDefaultCeilingMicro);
    EXPECT_EQ(other.spentMicro, 0);
    EXPECT_EQ(other.updatedAt, other.createdAt);
    EXPECT_EQ(other.modelSteps, 0);
    EXPECT_TRUE(other.callCounts.isEmpty());
    EXPECT_FALSE(other.pinned);

    OruTask renamed = shown;
    // A save of a placeholder succeeds and changes the list, but the file must keep its bytes.
    // Writing it in the current shape would lose what the later version stored, such as its
    // "steps".
    renamed.title = QStringLiteral("Mine");
    EXPECT_TRUE(run(store->save(renamed)));
    store->waitForDisk();
    EXPECT_EQ(readFile(recordFile(full)), fullBytes);
    EXPECT_EQ(store->tasks().at(0).title, QStringLiteral("Mine"));
}

TEST_F(TaskStoreTest, AFailedSaveKeepsTheRecordListed)
{
    writeFile(home.root() + QStringLiteral("/blocker"), "a file where the root should go");
    // A folder cannot be made below a regular file, so each write under this root fails. The root
    // has to be replaced before openStore, which reads it; loading from a place that does not
    // exist still finishes.
    root = home.root() + QStringLiteral("/blocker/Tasks");
    auto store = openStore();
    const OruTask task = errand(QStringLiteral("Nowhere to go"), 0);
    EXPECT_FALSE(run(store->save(task)));
    EXPECT_EQ(store->tasks(), QList<OruTask>{task});
}

TEST_F(TaskStoreTest, SavesOfOneErrandLandInTheOrderAsked)
{
    auto store = openStore();
    // Hold the first write on its worker so that the later saves queue up
    // behind it; they must neither overtake it nor each other.
    struct Gate
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        int calls = 0;
    };
    auto gate = std::make_shared<Gate>();
    // The hook runs once for each write and blocks it until the gate opens; once open is true,
    // later calls pass straight through and are still counted. The lambda shares ownership of the
    // gate, so the gate lives as long as the hook can be called.
    store->setExcludeFromBackup([gate](const QString &) {
        std::unique_lock lock(gate->mutex);
        ++gate->calls;
        gate->opened.wait(lock, [&] { return gate->open; });
    });

    OruTask task = errand(QStringLiteral("Count"), 0);
    const OruTask other = errand(QStringLiteral("Other"), 1);
    QList<std::shared_ptr<OruTest::Outcome<bool>>> saves;
    constexpr int kSaves = 40;
    for (int i = 0; i < kSaves; ++i) {
        task.modelSteps = i;
        // Each round adds a step, so the records differ and grow: the save with i = 39 holds 40
        // steps. If an earlier write landed last, the file would have fewer steps and the
        // comparison at the end would fail.
        task.steps.append(TaskStep{.id = QUuid::createUuid(), .kind = TaskStep::Kind::note,
                                   .text = QString(2000, QChar(u'a' + i % 26))});
        saves.append(OruTest::start(store->save(task)));
    }
    auto otherSave = OruTest::start(store->save(other));
    // The gate may open only after a write is known to be waiting inside the hook; otherwise the
    // saves might not queue up at all. The check is for at least one call, because the other
    // errand's write may have arrived too.
    ASSERT_TRUE(spinUntil([&] {
        std::lock_guard lock(gate->mutex);
        return gate->calls >= 1;
    }));
    {
        std::lock_guard lock(gate->mutex);
        gate->open = true;
    }
    // More than one write may be waiting, so all are woken. The flag was set under the mutex
    // first, which means that a write arriving later sees it and does not wait.
    gate->opened.notify_all();
    ASSERT_TRUE(spinUntil([&] {
        return otherSave->done && std::all_of(saves.cbegin(), saves.cend(), [](const auto &s) { return s->done; });
    }));
    for (const auto &save : std::as_const(saves))
        EXPECT_EQ(save->value, true);
    EXPECT_EQ(otherSave->value, true);
    // The errand's lane ran one write at a time: the file is the last record.
    EXPECT_EQ(OruTask::fromJson(Json::parse(readFile(recordFile(task.id)))), task);
    // The 40 saves of one errand and the single save of the other make 41 calls: no save is
    // skipped or merged with the next, even when a newer one is already queued.
    EXPECT_EQ(gate->calls, kSaves + 1);
}

TEST_F(TaskStoreTest, TheLeftoverSweepRemovesOnlyWhatTheProgramMadeAndFollowsNoLink)
{
    const OruTask live = errand(QStringLiteral("Live"), 0);
    const OruTask linked = errand(QStringLiteral("Linked deliveries"), 1);
    const QString exports = TaskStore::exportsFolder(root);
    const QString outside = home.root() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/.partial-precious"), "precious");
    writeFile(outside + QStringLiteral("/keep.txt"), "keep");
    {
        auto store = openStore();
        run(store->save(live));
        run(store->save(linked));
    }
    // Of these entries just the regular file named ".partial-" plus an id counts as a leftover. A
    // folder or a link with the same beginning stays, and so does the finished menu.pdf.
    const QString deliveries = root + u'/' + taskIdText(live.id) + QStringLiteral("/deliveries");
    writeFile(deliveries + QStringLiteral("/.partial-") + QUuid::createUuid().toString(QUuid::WithoutBraces), "half");
    writeFile(deliveries + QStringLiteral("/menu.pdf"), "pdf");
    QDir().mkpath(deliveries + QStringLiteral("/.partial-folder"));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/.partial-precious"), deliveries + QStringLiteral("/.partial-link")));
    // A deliveries folder that is a link to somewhere else is not entered.
    ASSERT_TRUE(QFile::link(outside, root + u'/' + taskIdText(linked.id) + QStringLiteral("/deliveries")));

    const QString stranger = taskIdText(QUuid::createUuid());
    // In the exports folder a name has to match a listed errand exactly to be kept as its own. The
    // lower-case spelling of the live id and an unknown id are swept away, while "notes" is no id
    // and is left alone.
    for (const QString &name : {taskIdText(live.id), taskIdText(live.id).toLower(), stranger, QStringLiteral("notes")})
        writeFile(exports + u'/' + name + QStringLiteral("/copy.txt"), "copy");
    ASSERT_TRUE(QFile::link(outside, exports + u'/' + taskIdText(QUuid::createUuid())));

    // The sweep is part of the launch load: its results are checked right after openStore, with no
    // further wait.
    auto store = openStore();
    EXPECT_EQ(namesIn(deliveries), (QStringList{QStringLiteral(".partial-folder"), QStringLiteral(".partial-link"),
                                                QStringLiteral("menu.pdf")}));
    EXPECT_EQ(readFile(outside + QStringLiteral("/.partial-precious")), "precious");
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep.txt")), "keep");
    const QStringList left = namesIn(exports);
    EXPECT_TRUE(left.contains(taskIdText(live.id)));
    EXPECT_TRUE(left.contains(QStringLiteral("notes")));
    EXPECT_FALSE(left.contains(taskIdText(live.id).toLower()));
    EXPECT_FALSE(left.contains(stranger));
    // Five entries were made here and two are removed, which leaves the live errand's folder,
    // "notes" and the link.
    EXPECT_EQ(left.size(), 3); // the link stays too
}

TEST_F(TaskStoreTest, DeliveryPathsAcceptOnlyOnePlainName)
{
    TaskStore store(root);
    const QUuid id = QUuid::createUuid();
    // The path is worked out from the store's root and the delivery alone, so the store here is
    // never waited for and no file has to exist.
    auto pathOf = [&](const QString &path) {
        TaskDelivery delivery;
        delivery.path = path;
        return store.deliveryPath(delivery, id);
    };
    EXPECT_EQ(pathOf(QStringLiteral("deliveries/menu.pdf")),
              root + u'/' + taskIdText(id) + QStringLiteral("/deliveries/menu.pdf"));
    // Exactly one name must follow "deliveries/", compared with regard to case. The last entry
    // holds a zero character: system calls end a path there, so "a", zero, "b" would reach the
    // file "a" under a name that looked different.
    for (const QString &bad : {QStringLiteral("deliveries"), QStringLiteral("deliveries/"), QStringLiteral("deliveries/a/b"),
                               QStringLiteral("deliveries//a"), QStringLiteral("deliveries/.."), QStringLiteral("deliveries/."),
                               QStringLiteral("Deliveries/a"), QStringLiteral("workspace/a"), QStringLiteral("/deliveries/a"),
                               QStringLiteral("deliveries/a") + QChar(0) + QStringLiteral("b")})
        EXPECT_FALSE(pathOf(bad)) << bad.toStdString();
}

TEST_F(TaskStoreTest, ExportsGoToAPrivateFolder)
{
    EXPECT_EQ(TaskStore::exportsFolder(root), home.root() + QStringLiteral("/Custom-exports"));
    const QString defaultExports = TaskStore::exportsFolder(TaskStore::defaultRoot());
    EXPECT_EQ(defaultExports, AppPaths::privateTemp() + QStringLiteral("/oru-deliveries-out"));
    // What matters is that the folder is the person's own and closed to
    // everyone else, wherever this machine keeps temporary files: the test's
    // home may itself sit under the shared temporary folder.
    {
        struct stat own;
        ASSERT_EQ(::stat(QFile::encodeName(AppPaths::privateTemp()).constData(), &own), 0);
        // The mask 07777 takes in the set-id and sticky bits too, so the mode must be 0700 and
        // nothing more. The paths below are compared in canonical form, as a link could make one
        // folder look like two.
        EXPECT_EQ(own.st_mode & 07777, 0700u);
        EXPECT_EQ(own.st_uid, ::geteuid());
        EXPECT_NE(QDir(AppPaths::privateTemp()).canonicalPath(), QDir(QDir::tempPath()).canonicalPath());
    }

    auto store = openStore();
    OruTask task = errand(QStringLiteral("Deliver"), 0);
    run(store->save(task));
    const QString deliveries = store->folder(task.id) + QStringLiteral("/deliveries");
    writeFile(deliveries + QStringLiteral("/menu.pdf"), "pdf bytes");
    writeFile(home.root() + QStringLiteral("/secret.txt"), "secret");
    // The link has a plain name in the right folder, so its path alone gives no reason to refuse
    // it. The export has to notice that it is a link, or the text outside would be copied out.
    ASSERT_TRUE(QFile::link(home.root() + QStringLiteral("/secret.txt"), deliveries + QStringLiteral("/sneaky.txt")));

    TaskDelivery menu{QStringLiteral("  menu.pdf "), 9, QStringLiteral("application/pdf"), std::nullopt,
                      QStringLiteral("deliveries/menu.pdf"), at(0)};
    const QString first = run(store->exportDelivery(menu, task.id));
    // Exporting the same delivery twice must give two different paths, so the second copy does not
    // replace the first. The file name still comes from the delivery's name, with the spaces
    // around it trimmed.
    const QString second = run(store->exportDelivery(menu, task.id));
    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).fileName(), QStringLiteral("menu.pdf"));
    EXPECT_TRUE(first.startsWith(store->exports() + u'/' + taskIdText(task.id) + u'/'));
    EXPECT_EQ(readFile(first), "pdf bytes");
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(first).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A missing file, a path outside "deliveries" and a link are all reported as noSuchFile, so a
    // caller cannot tell the reasons apart by kind.
    const struct
    {
        const char *path;
    } refused[] = {{"deliveries/missing.pdf"}, {"workspace/menu.pdf"}, {"deliveries/sneaky.txt"}};
    for (const auto &c : refused) {
        TaskDelivery bad = menu;
        bad.path = QString::fromLatin1(c.path);
        const auto error = OruTest::errorAs<TaskStoreError>(OruTest::failureOf(store->exportDelivery(bad, task.id)));
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->kind(), TaskStoreError::Kind::noSuchFile);
    }

    // Deleting an errand also removes its exported copies, which lie outside the store's root. The
    // link in the deliveries folder is removed without touching the file it points to.
    store->deleteTask(task.id);
    store->waitForDisk();
    EXPECT_FALSE(QFileInfo::exists(store->exports() + u'/' + taskIdText(task.id)));
    EXPECT_EQ(readFile(home.root() + QStringLiteral("/secret.txt")), "secret");
}

TEST_F(TaskStoreTest, WipeEmptiesTheListAndRemovesTheFolders)
{
    auto store = openStore();
    const OruTask task = errand(QStringLiteral("Gone"), 0);
    run(store->save(task));
    // The spy is attached after the save, so the one signal counted is the wipe's own. The folders
    // are gone once the wipe's result arrives, which is why no waitForDisk is needed before
    // looking for the root.
    QSignalSpy changed(store.get(), &TaskStore::tasksChanged);
    run(store->wipe());
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(root));
    store->setTasks({});
    EXPECT_EQ(changed.size(), 1); // an equal list tells nobody
}

}  // namespace TaskStoreTests
