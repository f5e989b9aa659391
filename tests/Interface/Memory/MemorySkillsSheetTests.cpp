// A skill's sheet and the keys editor inside it: the fresh read of SKILL.md
// and of the folder's files, failures shown in place, the editor only for a
// skill that declares names, and the editor's rows, saves and removals (one
// name's operations strictly one after another).
#include "MemorySkillsTestsFixture.h"

#include "oru/Interface/Memory/MemorySkillsSheet.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>

namespace MemorySkillsSheetTests {

namespace {

using namespace SkillsTesting;

// Each path gets the same placeholder 10, since the expectations here look only at paths, symbols
// and notes. By default the walk is finished and uncut.
SkillLibrary::Walk walkOf(const QStringList &paths, bool loading = false,
                          std::optional<SkillLibrary::Bound> cut = std::nullopt)
{
    SkillLibrary::Walk walk;
    for (const QString &path : paths)
        walk.files.append(SkillLibrary::PlainFile{path, 10});
    walk.loading = loading;
    walk.cut = cut;
    return walk;
}

// The sheet's two reads are served from the members below, so a test sets text, walk or an error
// and then runs load(). StoreFixture::TearDown waits for the thread pool before these members are
// destroyed.
class MemorySkillsSheetTest : public StoreFixture
{
protected:
    // The read closures look at the members when they are called, not when the sheet is made, so a
    // value set after makeSheet() but before load() still counts. The sheet also points into this
    // fixture and must be freed first.
    std::unique_ptr<MemorySkillsSheetModel> makeSheet(const Skill &skill)
    {
        MemorySkillsSheetModel::Reads reads;
        reads.skillText = [this](const QString &slug, CancelToken) -> QString {
            const std::lock_guard guard(readsLock);
            lastSlug = slug;
            // The slug is recorded before this check, so lastSlug is filled in for a refused read
            // too. A null textError means the read succeeds, and a set one wins over text.
            if (textError)
                std::rethrow_exception(textError);
            return text;
        };
        reads.files = [this](const QString &, CancelToken) {
            const std::lock_guard guard(readsLock);
            if (filesError)
                std::rethrow_exception(filesError);
            return walk;
        };
        auto sheet = std::make_unique<MemorySkillsSheetModel>(skill, &store, [this] { ++keysChanged; }, &lock,
                                                              &settings, reads);
        // Assigned before any load, so that a keys editor made for the skill works against the
        // fake keyring.
        sheet->keysOperations = keyring.operations();
        return sheet;
    }
    static void load(MemorySkillsSheetModel &sheet) { OruTest::run(sheet.load()); }

    // Guards the members the two reads touch, as the reads may run on workers. Tests set and check
    // those members outside load(), without taking it.
    std::mutex readsLock;
    QString text;
    QString lastSlug;
    std::exception_ptr textError;
    std::exception_ptr filesError;
    SkillLibrary::Walk walk;
    int keysChanged = 0;
    FakeKeyring keyring;
};

TEST_F(MemorySkillsSheetTest, UntilTheReadEndsTheListsCopyShowsThenTheFreshOne)
{
    const Skill listed = skill(QStringLiteral("github"), QStringLiteral("GitHub"), QStringLiteral("Old words."));
    // Name, description and version all differ from the listed copy, so each expectation below can
    // tell which of the two sources the sheet used. Only the name is expected to stay as listed.
    text = QStringLiteral("---\nname: GitHub Renamed\ndescription: New words.\nversion: 2.1\n---\nNew body.\n");
    walk = walkOf({QStringLiteral("SKILL.md"), QStringLiteral("scripts/run.sh")}, false);
    auto sheet = makeSheet(listed);
    EXPECT_EQ(sheet->description(), QStringLiteral("Old words."));
    // The skill() helper gives every skill version 1.0.0, so this line comes from the listed copy.
    // After the load it becomes 2.1, from the header of the fresh text.
    EXPECT_EQ(sheet->versionLine(), QStringLiteral("Version 1.0.0"));
    EXPECT_FALSE(sheet->showsFiles());
    EXPECT_EQ(sheet->keys(), nullptr) << "no secret names, no editor";

    load(*sheet);
    EXPECT_EQ(lastSlug, QStringLiteral("github"));
    EXPECT_EQ(sheet->title(), QStringLiteral("GitHub")) << "the title keeps the list's name";
    EXPECT_EQ(sheet->description(), QStringLiteral("New words."));
    EXPECT_EQ(sheet->versionLine(), QStringLiteral("Version 2.1"));
    EXPECT_EQ(sheet->body(), QStringLiteral("New body.\n"));
    // SKILL.md gets the rich text symbol and the script the plain one. Comparing the whole list
    // also pins the order of the walk and the exact keys each row carries.
    EXPECT_EQ(sheet->fileRows(),
              (QVariantList{QVariantMap{{QStringLiteral("path"), QStringLiteral("SKILL.md")},
                                        {QStringLiteral("symbol"), QStringLiteral("doc.richtext")}},
                            QVariantMap{{QStringLiteral("path"), QStringLiteral("scripts/run.sh")},
                                        {QStringLiteral("symbol"), QStringLiteral("doc")}}}));
    EXPECT_FALSE(sheet->showsFilesNote());
    EXPECT_FALSE(sheet->hasFailure());
    EXPECT_EQ(sheet->keys(), nullptr);
}

// The fresh text has no description while the listed skill says "Listed.". Once the load ends the
// fresh copy decides, so the description is hidden and does not fall back to the old words.
TEST_F(MemorySkillsSheetTest, AnEmptyDescriptionAndAMissingVersionReadAsExpected)
{
    text = QStringLiteral("---\nname: Memos\n---\nBody.\n");
    auto sheet = makeSheet(skill(QStringLiteral("memos"), QStringLiteral("Memos"), QStringLiteral("Listed.")));
    load(*sheet);
    EXPECT_FALSE(sheet->showsDescription());
    EXPECT_EQ(sheet->versionLine(), QStringLiteral("Version 1.0.0"));
}

TEST_F(MemorySkillsSheetTest, FilesStillComingOrCutShowTheNote)
{
    struct Case
    {
        SkillLibrary::Walk walk;
        bool note;
    };
    // The note needs at least one file row and a walk that is still loading or was cut. One file
    // with loading true shows it, as does one file with a bound; one file of a finished walk does
    // not, nor does an empty walk that is still loading.
    const QList<Case> cases{
        {walkOf({QStringLiteral("SKILL.md")}, true), true},
        {walkOf({QStringLiteral("SKILL.md")}, false, SkillLibrary::Bound::files), true},
        {walkOf({QStringLiteral("SKILL.md")}), false},
        {walkOf({}, true), false},
    };
    text = QStringLiteral("---\nname: Memos\n---\nBody.\n");
    for (const Case &c : cases) {
        walk = c.walk;
        auto sheet = makeSheet(skill(QStringLiteral("memos"), QStringLiteral("Memos")));
        load(*sheet);
        EXPECT_EQ(sheet->showsFilesNote(), c.note);
    }
}

// Two separate failures: first the text read throws, then the text arrives but does not parse
// while the files read throws. In both the listed description must survive next to the failure
// sentence.
TEST_F(MemorySkillsSheetTest, FailedReadsShowTheirSentenceAndKeepTheRest)
{
    const Skill listed = skill(QStringLiteral("github"), QStringLiteral("GitHub"), QStringLiteral("Listed words."));
    textError = std::make_exception_ptr(SkillLibrary::Refusal::notFound(QStringLiteral("github")));
    auto sheet = makeSheet(listed);
    load(*sheet);
    EXPECT_EQ(sheet->failure(), SkillLibrary::Refusal::notFound(QStringLiteral("github")).description());
    EXPECT_EQ(sheet->description(), QStringLiteral("Listed words."));
    EXPECT_FALSE(sheet->showsFiles());

    // Cleared because the closure tests textError before it returns text; left set, the second
    // sheet would fail on the first case's refusal again.
    textError = nullptr;
    text = QStringLiteral("not a skill at all");
    filesError = std::make_exception_ptr(MemoryStoreError(MemoryStoreError::Case::unavailable));
    auto second = makeSheet(listed);
    load(*second);
    EXPECT_FALSE(second->shown()) << "text that does not parse leaves the list's copy";
    EXPECT_EQ(second->description(), QStringLiteral("Listed words."));
    // The sentence is that of the failed files read. A failure there is shown even though the text
    // read itself returned without an error.
    EXPECT_EQ(second->failure(), QStringLiteral("The notes folder is not available right now."));
}

TEST_F(MemorySkillsSheetTest, TheLockGateCoversTheContentButTheLoadRuns)
{
    text = QStringLiteral("---\nname: Memos\n---\nBody.\n");
    auto sheet = makeSheet(skill(QStringLiteral("memos"), QStringLiteral("Memos")));
    // The fixture's lock starts out locked and nothing has opened it yet, so the load below runs
    // entirely behind the gate.
    EXPECT_TRUE(sheet->locked());
    load(*sheet);
    EXPECT_EQ(sheet->loadsEnded(), 1);
    // The spy is attached before unlocking, so it catches the one change signal that the unlock is
    // expected to send.
    QSignalSpy lockChanged(sheet.get(), &MemorySkillsSheetModel::lockedChanged);
    unlockMemory();
    EXPECT_FALSE(sheet->locked());
    EXPECT_EQ(lockChanged.count(), 1);
    EXPECT_EQ(sheet->loadsEnded(), 1) << "unlocking shows what was loaded";
}

// ---------------------------------------------------------------- the keys editor

class MemorySkillsSecretsTest : public StoreFixture
{
protected:
    // Rows follow the order of names, which is why the tests can address them by index. The
    // changed callback writes to this fixture, so the model must not outlive it.
    std::unique_ptr<SkillSecretsModel> makeKeys(QStringList names)
    {
        const Skill declaring = skill(QStringLiteral("cloud"), QStringLiteral("Cloud"), {}, std::nullopt, names);
        auto model = std::make_unique<SkillSecretsModel>(declaring, &store, keyring.operations());
        model->changed = [this] { ++changed; };
        return model;
    }
    FakeKeyring keyring;
    int changed = 0;
};

TEST_F(MemorySkillsSecretsTest, ADeclaringSkillGetsTheEditorAndItsRows)
{
    auto sheet = std::make_unique<MemorySkillsSheetModel>(
        skill(QStringLiteral("cloud"), QStringLiteral("Cloud"), {}, std::nullopt, {QStringLiteral("API_TOKEN")}),
        &store, [] {}, &lock, &settings,
        MemorySkillsSheetModel::Reads{[](const QString &, CancelToken) { return QStringLiteral("---\nname: Cloud\n---\n"); },
                                      [](const QString &, CancelToken) { return SkillLibrary::Walk{}; }});
    sheet->keysOperations = keyring.operations();
    // The fresh text declares no secrets, yet the editor is still there after the load: its names
    // come from the listed skill passed to the constructor.
    OruTest::run(sheet->load());
    ASSERT_NE(sheet->keys(), nullptr);
    // An entry holds the name, whether a value is set, and whether the name is reserved. The fake
    // keyring is empty, so the row reads as not set.
    EXPECT_EQ(sheet->keys()->entries(), (QList<SkillSecretsModel::Entry>{{QStringLiteral("API_TOKEN"), false, false}}));
}

TEST_F(MemorySkillsSecretsTest, ReservedNamesGetNoFieldAndNoMissingLine)
{
    // The fake keyring asks the real SkillSecrets::isReserved, so both names are refused by the
    // same rule the app uses.
    auto keys = makeKeys({QStringLiteral("PATH"), QStringLiteral("LD_PRELOAD")});
    EXPECT_EQ(keys->entries(), (QList<SkillSecretsModel::Entry>{{QStringLiteral("PATH"), false, true},
                                                                {QStringLiteral("LD_PRELOAD"), false, true}}));
    // Both names are unset, but a reserved name is left out of the missing line, since the user
    // has no field in which to supply it.
    EXPECT_FALSE(keys->showsMissing());
    const QModelIndex first = keys->index(0);
    EXPECT_TRUE(keys->data(first, SkillSecretsModel::ReservedRole).toBool());
    EXPECT_FALSE(keys->data(first, SkillSecretsModel::ShowsRemoveRole).toBool());
    EXPECT_EQ(keys->data(first, SkillSecretsModel::ReservedTextRole),
              QStringLiteral("O.ru cannot pass this name to a command."));
}

TEST_F(MemorySkillsSecretsTest, TheRefreshTellsSetFromUnsetAndAFailureKeepsTheRows)
{
    keyring.stored[QStringLiteral("cloud")] = {QStringLiteral("API_TOKEN")};
    auto keys = makeKeys({QStringLiteral("API_TOKEN"), QStringLiteral("ZONE_ID")});
    OruTest::ModelTester checked(keys.get());
    // Before the first refresh no name is known to be set, so the line lists both, although the
    // keyring already holds API_TOKEN. The refresh then leaves only ZONE_ID.
    EXPECT_EQ(keys->missingLine(), QStringLiteral("This skill needs API_TOKEN, ZONE_ID."));
    OruTest::run(keys->refresh());
    EXPECT_EQ(keys->data(keys->index(0), SkillSecretsModel::StatusTextRole), QStringLiteral("Set."));
    EXPECT_EQ(keys->data(keys->index(1), SkillSecretsModel::StatusTextRole), QStringLiteral("Not set. Add it here."));
    EXPECT_EQ(keys->missingLine(), QStringLiteral("This skill needs ZONE_ID."));

    // Makes the next listing throw. The row must keep its last known state, because a failed read
    // says nothing about whether the key is gone.
    keyring.listFails = true;
    OruTest::run(keys->refresh());
    EXPECT_EQ(keys->notice(), QStringLiteral("O.ru could not read the keys on this device. Try again."));
    EXPECT_TRUE(keys->entries().first().isSet);
}

TEST_F(MemorySkillsSecretsTest, ASaveMarksTheNameSetEmptiesTheFieldAndClearsTheNotice)
{
    auto keys = makeKeys({QStringLiteral("API_TOKEN")});
    OruTest::ModelTester checked(keys.get());
    // The failed refresh puts up a notice for the save to clear. The flag stays on afterwards, so
    // the row's set mark must come from the save itself and not from a new listing.
    keyring.listFails = true;
    OruTest::run(keys->refresh());
    ASSERT_TRUE(keys->notice());
    QSignalSpy cleared(keys.get(), &SkillSecretsModel::clearField);

    keys->setDraft(QStringLiteral("API_TOKEN"), QStringLiteral("  secret-1 "));
    EXPECT_TRUE(OruTest::run(keys->saveRow(QStringLiteral("API_TOKEN"))));
    // The fake trims only to test for blank text and records the value as it received it, so the
    // spaces seen here prove that the model passed the draft on unchanged.
    EXPECT_EQ(keyring.saved, QStringList{QStringLiteral("API_TOKEN=  secret-1 ")}) << "sent as typed; the store trims";
    EXPECT_TRUE(keys->entries().first().isSet);
    EXPECT_FALSE(keys->notice());
    ASSERT_EQ(cleared.count(), 1);
    EXPECT_TRUE(keys->draft(QStringLiteral("API_TOKEN")).isEmpty());
    EXPECT_EQ(changed, 1);
    EXPECT_TRUE(keys->busy().isEmpty());
}

TEST_F(MemorySkillsSecretsTest, AFailedSaveKeepsTheTypedTextAndSaysWhy)
{
    auto keys = makeKeys({QStringLiteral("API_TOKEN")});
    OruTest::ModelTester checked(keys.get());
    struct Case
    {
        QString typed;
        bool storeFails;
        QString notice;
    };
    // The first case fails with a working keyring, because three spaces trim to nothing; the
    // second has a good value and a keyring that refuses. Each must give its own notice and leave
    // the draft exactly as typed.
    const QList<Case> cases{
        {QStringLiteral("   "), false, QStringLiteral("Enter a value first.")},
        {QStringLiteral("value"), true, QStringLiteral("O.ru could not save the key on this device. Try again.")},
    };
    for (const Case &c : cases) {
        keyring.saveFails = c.storeFails;
        keys->setDraft(QStringLiteral("API_TOKEN"), c.typed);
        EXPECT_FALSE(OruTest::run(keys->saveRow(QStringLiteral("API_TOKEN"))));
        EXPECT_EQ(keys->notice(), c.notice);
        EXPECT_EQ(keys->draft(QStringLiteral("API_TOKEN")), c.typed);
        EXPECT_FALSE(keys->entries().first().isSet);
    }
    // Counted over both cases: a refused save must not report a change.
    EXPECT_EQ(changed, 0);
    // Saving needs some text and a false second argument; either one alone is not enough.
    EXPECT_FALSE(keys->canSave(QString(), false));
    EXPECT_FALSE(keys->canSave(QStringLiteral("x"), true));
    EXPECT_TRUE(keys->canSave(QStringLiteral("x"), false));
}

TEST_F(MemorySkillsSecretsTest, TextTypedDuringASaveStaysAndTheNameIsBusyMeanwhile)
{
    auto keys = makeKeys({QStringLiteral("API_TOKEN"), QStringLiteral("ZONE_ID")});
    OruTest::ModelTester checked(keys.get());
    Gate held;
    // The fake calls this hook before it takes its own mutex. That lets the held API_TOKEN save
    // block without also blocking the ZONE_ID save further down.
    keyring.beforeSave = [&](const QString &name) {
        if (name == u"API_TOKEN")
            held.wait();
    };
    keys->setDraft(QStringLiteral("API_TOKEN"), QStringLiteral("first"));
    // Started rather than run to its end: the gate is opened later in this same test, so waiting
    // here would hang.
    auto saving = OruTest::start(keys->saveRow(QStringLiteral("API_TOKEN")));
    // Once the gate reports a waiter, the save is under way with "first", and the busy checks and
    // later edits are sure to fall inside it.
    ASSERT_TRUE(OruTest::spinUntil([&] { return held.waiting(); }));
    EXPECT_TRUE(keys->busy().contains(QStringLiteral("API_TOKEN")));
    EXPECT_TRUE(keys->data(keys->index(0), SkillSecretsModel::BusyRole).toBool());
    // The second save is turned away at once and not queued; if it waited for the first, this run
    // could not finish while the gate is closed.
    EXPECT_FALSE(OruTest::run(keys->saveRow(QStringLiteral("API_TOKEN")))) << "Return on a busy name does nothing";

    // Another name saves meanwhile.
    keys->setDraft(QStringLiteral("ZONE_ID"), QStringLiteral("zone"));
    EXPECT_TRUE(OruTest::run(keys->saveRow(QStringLiteral("ZONE_ID"))));

    // The finished save may empty the field only if the draft is still what it sent. It sent
    // "first" and the draft is now "second", so the newer text stays.
    keys->setDraft(QStringLiteral("API_TOKEN"), QStringLiteral("second"));
    held.open();
    ASSERT_TRUE(OruTest::spinUntil([&] { return saving->done; }));
    EXPECT_TRUE(*saving->value);
    EXPECT_EQ(keys->draft(QStringLiteral("API_TOKEN")), QStringLiteral("second"));
    EXPECT_TRUE(keys->busy().isEmpty());
}

// Calls perform() directly, because saveRow() refuses a busy name and so would not show the
// queueing.
TEST_F(MemorySkillsSecretsTest, OperationsOnOneNameRunOneAfterAnother)
{
    auto keys = makeKeys({QStringLiteral("API_TOKEN")});
    OruTest::ModelTester checked(keys.get());
    Gate held;
    QStringList order;
    std::mutex orderLock;
    // Writes to the order only after the gate opens. If the two pieces of work overlapped,
    // "remove" would land in the list first.
    SkillSecretsModel::Work slow = [&] {
        held.wait();
        const std::lock_guard guard(orderLock);
        order << QStringLiteral("save");
    };
    SkillSecretsModel::Work quick = [&] {
        const std::lock_guard guard(orderLock);
        order << QStringLiteral("remove");
    };
    // The boolean is the set state the row takes when the work succeeds: true for this save, false
    // for the removal queued behind it.
    auto first = OruTest::start(keys->perform(QStringLiteral("API_TOKEN"), true, slow));
    ASSERT_TRUE(OruTest::spinUntil([&] { return held.waiting(); }));
    auto second = OruTest::start(keys->perform(QStringLiteral("API_TOKEN"), false, quick));
    // Gives the removal a chance to start if nothing held it back; without this the empty list
    // would prove little.
    OruTest::drainEvents();
    EXPECT_TRUE(order.isEmpty()) << "the removal waits for the save";
    held.open();
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done && second->done; }));
    EXPECT_EQ(order, (QStringList{QStringLiteral("save"), QStringLiteral("remove")}));
    EXPECT_FALSE(keys->entries().first().isSet) << "the later removal decides";
    EXPECT_TRUE(keys->busy().isEmpty());
}

TEST_F(MemorySkillsSecretsTest, RemovingAValueAlreadyGoneSucceeds)
{
    keyring.stored[QStringLiteral("cloud")] = {QStringLiteral("API_TOKEN")};
    auto keys = makeKeys({QStringLiteral("API_TOKEN")});
    OruTest::ModelTester checked(keys.get());
    OruTest::run(keys->refresh());
    ASSERT_TRUE(keys->entries().first().isSet);
    // Empties the keyring behind the model's back, so the row still says set while there is
    // nothing left to remove. The fake treats removing an absent name as a success.
    keyring.stored.clear();
    EXPECT_TRUE(OruTest::run(keys->removeRow(QStringLiteral("API_TOKEN"))));
    EXPECT_EQ(keys->data(keys->index(0), SkillSecretsModel::StatusTextRole), QStringLiteral("Not set. Add it here."));
    // The refresh above altered the row but is not counted; the one change is the removal.
    EXPECT_EQ(changed, 1);
}

TEST_F(MemorySkillsSecretsTest, TheStoreSavesOnlyForASkillStillInTheNotesFolder)
{
    // The store-backed keys work against the in-memory vault.
    const Skill declaring = skill(QStringLiteral("cloud"), QStringLiteral("Cloud"), {}, std::nullopt,
                                  {QStringLiteral("API_TOKEN")});
    // With no operations passed, the model uses its store-backed defaults. StoreFixture::SetUp has
    // installed the in-memory vault, so the values go there and not to the real keyring.
    SkillSecretsModel keys(declaring, &store);
    keys.setDraft(QStringLiteral("API_TOKEN"), QStringLiteral("value"));
    // The private notes folder has no Skills/cloud yet, so the save is refused. The draft
    // survives, which lets the save after the file is written succeed without typing the value
    // again.
    EXPECT_FALSE(OruTest::run(keys.saveRow(QStringLiteral("API_TOKEN"))));
    EXPECT_EQ(keys.notice(), QStringLiteral("This skill was deleted."));

    ASSERT_TRUE(QDir().mkpath(appRoot() + QStringLiteral("/Skills/cloud")));
    QFile file(appRoot() + QStringLiteral("/Skills/cloud/SKILL.md"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("---\nname: Cloud\nsecrets: API_TOKEN\n---\nBody.\n");
    // Closing flushes QFile's buffer, so the skill's text is on disk before the next save looks
    // for it.
    file.close();
    EXPECT_TRUE(OruTest::run(keys.saveRow(QStringLiteral("API_TOKEN"))));
    // Asks SkillSecrets itself and not the model, to show that the value reached the vault and
    // that more than the row's mark has changed.
    EXPECT_EQ(SkillSecrets::standard().names(QStringLiteral("cloud")), QStringList{QStringLiteral("API_TOKEN")});
    OruTest::run(keys.refresh());
    EXPECT_TRUE(keys.entries().first().isSet);
    EXPECT_TRUE(OruTest::run(keys.removeRow(QStringLiteral("API_TOKEN"))));
    EXPECT_TRUE(SkillSecrets::standard().names(QStringLiteral("cloud")).isEmpty());
}

} // namespace

}  // namespace MemorySkillsSheetTests
