// The skills model of Memory: what a new model holds, how a listing (or a
// failed one) lands, that an older listing never replaces a newer one, the
// "Needs setup" marks, and asking for, confirming and refusing deletions and
// imports.
#include "MemorySkillsTestsFixture.h"

#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Skills/BundledSkills.h"

#include <QSignalSpy>

namespace MemorySkillsModelTests {

namespace {

using namespace SkillsTesting;

// Adds nothing of its own to StoreFixture; it gives the tests below their own suite name.
class MemorySkillsModelTest : public StoreFixture
{
};

TEST_F(MemorySkillsModelTest, ANewModelHoldsOnlyTheStoredSwitchesAndReadsNothing)
{
    // The switch is stored before the model is made. No reload runs in this test, so the value
    // expected below can only have been read while the model was being set up.
    setDisabled({QStringLiteral("github")});
    auto model = makeModel();
    EXPECT_TRUE(model->skills().isEmpty());
    EXPECT_TRUE(model->complete());
    EXPECT_FALSE(model->truncated());
    EXPECT_FALSE(model->folder());
    EXPECT_FALSE(model->notice());
    EXPECT_EQ(model->disabled(), QSet<QString>{QStringLiteral("github")});
    // Events are drained first so that a listing queued by the constructor would have run and been
    // counted. Without this, a zero could just mean that it had not started yet.
    OruTest::drainEvents();
    EXPECT_EQ(fake.lists.load(), 0);
}

TEST_F(MemorySkillsModelTest, AReloadAppliesTheShelfTheSwitchesAndTheSetupMarks)
{
    SkillShelf listed = shelf({skill(QStringLiteral("github"), QStringLiteral("GitHub")),
                               skill(QStringLiteral("notion"), QStringLiteral("Notion"))});
    // A new model reports itself complete, so the shelf says the opposite: the checks below fail
    // if reload leaves the starting values in place.
    listed.complete = false;
    listed.cut = SkillLibrary::Bound::depth;
    fake.list = [listed](int) { return listed; };
    fake.missingSecrets = {QStringLiteral("notion")};
    auto model = makeModel();
    // Stored after the model was made, so what the model read at its creation is not enough to
    // pass the check on disabled().
    setDisabled({QStringLiteral("github")});

    OruTest::run(model->reload());

    EXPECT_EQ(model->skills(), listed.skills);
    EXPECT_EQ(model->folder(), QStringLiteral("app"));
    EXPECT_FALSE(model->complete());
    EXPECT_EQ(model->cut(), SkillLibrary::Bound::depth);
    EXPECT_EQ(model->disabled(), QSet<QString>{QStringLiteral("github")});
    EXPECT_EQ(model->needsSetup(), QSet<QString>{QStringLiteral("notion")});
}

TEST_F(MemorySkillsModelTest, AFailedReadEmptiesTheListAndALaterReadKeepsTheLine)
{
    // The listings are counted from 1. Call 2 fails while calls 1 and 3 return the same shelf,
    // which gives the sequence read, failed read, good read.
    fake.list = [](int call) -> SkillShelf {
        if (call == 2)
            throw MemoryStoreError(MemoryStoreError::Case::unavailable);
        SkillShelf listed = shelf({skill(QStringLiteral("memos"), QStringLiteral("Memos"))});
        // Set so that the false expected after the failure shows a reset; a shelf that was never
        // truncated would prove nothing there.
        listed.truncated = true;
        return listed;
    };
    auto model = makeModel();
    OruTest::run(model->reload());
    ASSERT_EQ(model->skills().size(), 1);

    OruTest::run(model->reload());
    EXPECT_TRUE(model->skills().isEmpty());
    EXPECT_FALSE(model->folder());
    EXPECT_TRUE(model->complete());
    EXPECT_FALSE(model->truncated());
    EXPECT_EQ(model->notice(), QStringLiteral("The skills could not be read."));

    OruTest::run(model->reload());
    EXPECT_EQ(model->skills().size(), 1);
    EXPECT_EQ(model->notice(), QStringLiteral("The skills could not be read.")) << "only a deletion clears it";
}

TEST_F(MemorySkillsModelTest, AnOlderSlowerListingNeverReplacesANewerOne)
{
    // Holds the first listing open so that the second can start and finish while the first is
    // still under way. It is declared before the model, so it is destroyed after it.
    Gate slowFirst;
    const Skill before = skill(QStringLiteral("github"), QStringLiteral("GitHub"));
    const Skill after = skill(QStringLiteral("notion"), QStringLiteral("Notion"));
    // Call 1 gives only GitHub and later calls give both skills. The two results differ, so the
    // list the model ends with tells which listing it kept.
    fake.list = [&](int call) {
        if (call == 1) {
            slowFirst.wait();
            return shelf({before});
        }
        return shelf({before, after});
    };
    auto model = makeModel();

    // start leaves this reload running, where run would wait on the gate that is still shut.
    auto older = OruTest::start(model->reload());
    // The second reload may begin only once the first listing stands at the gate. Otherwise the
    // call numbers could be swapped and the wrong listing held back.
    ASSERT_TRUE(OruTest::spinUntil([&] { return slowFirst.waiting(); }));
    OruTest::run(model->reload());
    ASSERT_EQ(model->skills(), (QList<Skill>{before, after}));
    {
        // The newer listing told the older walk to stop; its own stays live.
        std::lock_guard lock(fake.mutex);
        ASSERT_EQ(fake.listTokens.size(), 2);
        EXPECT_TRUE(fake.listTokens.at(0).isCancelled());
        EXPECT_FALSE(fake.listTokens.at(1).isCancelled());
    }

    // The spy is attached after the newer listing has landed, so it counts nothing but what the
    // late, older one causes.
    QSignalSpy skillsChanged(model.get(), &MemorySkillsModel::skillsChanged);
    slowFirst.open();
    ASSERT_TRUE(OruTest::spinUntil([&] { return older->done; }));
    // The older reload being done is not enough, since an update it had queued could still be
    // waiting; draining lets it arrive before the list and the count are checked.
    OruTest::drainEvents();
    EXPECT_EQ(model->skills(), (QList<Skill>{before, after}));
    EXPECT_EQ(skillsChanged.count(), 0);
}

TEST_F(MemorySkillsModelTest, AnUnchangedReloadTellsNoOne)
{
    fake.list = [](int) { return shelf({skill(QStringLiteral("memos"), QStringLiteral("Memos"))}); };
    auto model = makeModel();
    OruTest::run(model->reload());
    // The first reload does change the list, so the spies are made after it and see only the
    // second, identical one.
    QSignalSpy skills(model.get(), &MemorySkillsModel::skillsChanged);
    QSignalSpy folder(model.get(), &MemorySkillsModel::folderChanged);
    QSignalSpy setup(model.get(), &MemorySkillsModel::needsSetupChanged);
    QSignalSpy disabled(model.get(), &MemorySkillsModel::disabledChanged);
    OruTest::run(model->reload());
    // No count can be negative, so a sum of zero means that each of the four signals stayed
    // silent.
    EXPECT_EQ(skills.count() + folder.count() + setup.count() + disabled.count(), 0);
}

TEST_F(MemorySkillsModelTest, DeletingIsAskedOnlyForADownloadedSkillOfAReadList)
{
    const Skill loading = [] {
        Skill s = skill(QStringLiteral("notion"), QStringLiteral("Notion"));
        s.downloaded = false;
        return s;
    }();
    const Skill ready = skill(QStringLiteral("github"), QStringLiteral("GitHub"));
    // The folder is named here instead of left at the fixture's "app", so the last check shows
    // that the deletion carries the folder of the listing it came from.
    fake.list = [&](int) { return shelf({ready, loading}, QStringLiteral("folder-7")); };
    auto model = makeModel();

    // Before a read the request is dropped in silence: no question and no notice, unlike the skill
    // still downloading below, which gets a sentence.
    model->askDelete(ready);
    EXPECT_FALSE(model->deleteAsk()) << "no list read yet";
    EXPECT_FALSE(model->notice());

    OruTest::run(model->reload());
    model->askDelete(loading);
    EXPECT_FALSE(model->deleteAsk());
    EXPECT_EQ(model->notice(), QStringLiteral("Still downloading, so it cannot be deleted yet."));

    model->askDelete(ready);
    ASSERT_TRUE(model->deleteAsk());
    EXPECT_EQ(*model->deleteAsk(), (SkillDeletion{ready, QStringLiteral("folder-7")}));
}

TEST_F(MemorySkillsModelTest, ConfirmingTwiceDeletesOnceAndASuccessClearsTheNotice)
{
    const Skill ready = skill(QStringLiteral("github"), QStringLiteral("GitHub"));
    fake.list = [&](int) { return shelf({ready}); };
    auto model = makeModel();
    OruTest::run(model->reload());
    // A copy marked as not downloaded is refused and leaves a notice, which gives the successful
    // deletion something to clear.
    Skill loading = ready;
    loading.downloaded = false;
    model->askDelete(loading);
    ASSERT_TRUE(model->notice());

    model->askDelete(ready);
    model->confirmDelete();
    // The second call comes before the test lets any event run, so it cannot rely on the first
    // deletion having finished. The single entry in fake.deleted shows that it started nothing.
    model->confirmDelete();
    EXPECT_FALSE(model->deleteAsk());
    ASSERT_TRUE(OruTest::spinUntil([&] { return model->working() == 0 && !model->notice(); }));
    EXPECT_EQ(fake.deleted, (QList<std::pair<QString, QString>>{{QStringLiteral("github"), QStringLiteral("app")}}));
}

TEST_F(MemorySkillsModelTest, ARefusedDeletionShowsTheRefusalsOwnSentence)
{
    const Skill ready = skill(QStringLiteral("github"), QStringLiteral("GitHub"));
    fake.list = [&](int) { return shelf({ready}); };
    // An exception_ptr keeps the error's own type, so the fake can fail with a Refusal and the
    // model can take the sentence from it.
    fake.deleteFails = std::make_exception_ptr(SkillLibrary::Refusal(SkillLibrary::Refusal::Case::changed));
    auto model = makeModel();
    OruTest::run(model->reload());
    QSignalSpy ended(model.get(), &MemorySkillsModel::workEnded);
    model->askDelete(ready);
    model->confirmDelete();
    // Waiting for workEnded and not for the notice means that a wrong sentence shows up in the
    // next check with both values, not as a wait that ran out.
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(model->notice(), SkillLibrary::Refusal(SkillLibrary::Refusal::Case::changed).description());
    EXPECT_TRUE(fake.deleted.isEmpty());
}

TEST_F(MemorySkillsModelTest, AnImportSaysWhatLandedAndRaisesTheRevision)
{
    // The fake hands out this stamp, and the check on received shows that the same one reached the
    // import together with the picked path.
    fake.stampNow = SkillImportStamp{QStringLiteral("app"), 4};
    std::optional<std::pair<QString, SkillImportStamp>> received;
    fake.importSkill = [&](const QString &picked, const SkillImportStamp &stamp) {
        received = {picked, stamp};
        return skill(QStringLiteral("weather"), QStringLiteral("Weather"));
    };
    auto model = makeModel();
    // Read beforehand because the test is about a rise of exactly one, not about an absolute
    // number.
    const qint64 revision = store.revision();
    QSignalSpy ended(model.get(), &MemorySkillsModel::workEnded);

    model->importPicked(QStringLiteral("/picked/weather"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(model->notice(), QStringLiteral("Imported \u201CWeather\u201D."));
    ASSERT_TRUE(received);
    EXPECT_EQ(received->first, QStringLiteral("/picked/weather"));
    EXPECT_EQ(received->second, (SkillImportStamp{QStringLiteral("app"), 4}));
    // Awaited separately, so the test does not demand that the revision has already risen when
    // workEnded is sent.
    EXPECT_TRUE(OruTest::spinUntil([&] { return store.revision() == revision + 1; }));
}

TEST_F(MemorySkillsModelTest, ImportFailuresShowTheirOwnSentence)
{
    struct Case
    {
        std::exception_ptr error;
        QString text;
    };
    // The rows mix two error types. The unavailable case reads differently here than after a
    // failed listing, where the same error gives "The skills could not be read."
    const QList<Case> cases{
        {std::make_exception_ptr(MemoryStoreError(MemoryStoreError::Case::washed)),
         QStringLiteral("Memory was washed away, so this was not saved.")},
        {std::make_exception_ptr(SkillLibrary::Refusal(SkillLibrary::Refusal::Case::moved)),
         QStringLiteral("Memory moved to another folder since you picked this skill, so it was not added.")},
        {std::make_exception_ptr(MemoryStoreError(MemoryStoreError::Case::unavailable)),
         QStringLiteral("The notes folder is not available right now.")},
    };
    for (const Case &c : cases) {
        // The return type is spelled out because a body that only rethrows would be deduced as
        // void, which does not fit a function that returns a Skill.
        fake.importSkill = [&](const QString &, const SkillImportStamp &) -> Skill { std::rethrow_exception(c.error); };
        // A new model for each row, so no notice can be left over from the row before.
        auto model = makeModel();
        const qint64 revision = store.revision();
        QSignalSpy ended(model.get(), &MemorySkillsModel::workEnded);
        model->importPicked(QStringLiteral("/picked/weather"));
        ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
        EXPECT_EQ(model->notice(), c.text);
        // Gives a late rise of the revision the chance to happen before it is ruled out.
        OruTest::drainEvents();
        EXPECT_EQ(store.revision(), revision);
    }
}

TEST_F(MemorySkillsModelTest, AFailedOrEmptyPickStartsNothing)
{
    auto model = makeModel();
    // A missing path and an empty one are separate inputs, and both must stop before the import is
    // called or any work is counted.
    model->importPicked(std::nullopt);
    model->importPicked(QString());
    OruTest::drainEvents();
    EXPECT_EQ(fake.imports.load(), 0);
    EXPECT_EQ(model->working(), 0);
    EXPECT_FALSE(model->notice());
}

TEST_F(MemorySkillsModelTest, TheStoreOperationsListImportAndDeleteRealSkillFolders)
{
    // The store-backed operations over a real notes folder; the
    // application's skills count as offered already, so only ours are there.
    DefaultsArray offered;
    for (const BundledSkills::Row &row : BundledSkills::rows())
        offered.append(QString::fromLatin1(row.slug));
    settings.set(QString::fromLatin1(BundledSkills::kOfferedKey), offered);
    // Each skill is a folder under Skills, named by its slug, with a SKILL.md inside. An ASSERT in
    // this lambda leaves only the lambda, not the test around it.
    auto write = [&](const QString &slug, const QByteArray &text) {
        ASSERT_TRUE(QDir().mkpath(appRoot() + QStringLiteral("/Skills/") + slug));
        QFile file(appRoot() + QStringLiteral("/Skills/") + slug + QStringLiteral("/SKILL.md"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    write(QStringLiteral("github"), "---\nname: GitHub\ndescription: Issues and pull requests.\n---\nUse gh.\n");
    QTemporaryDir picked;
    ASSERT_TRUE(picked.isValid());
    {
        // The inner scope closes the file at its end, so the text is on disk before the import
        // reads it. The picked skill is a lone file here, not a folder.
        QFile file(picked.filePath(QStringLiteral("weather.md")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("---\nname: Weather\ndescription: Today's forecast.\n---\nAsk the service.\n");
    }
    // Built on the real store and not through makeModel, so what is listed, imported and deleted
    // is what lies on disk.
    auto model = std::make_unique<MemorySkillsModel>(&store, &settings, QStringList{});
    OruTest::run(model->reload());
    ASSERT_EQ(model->skills().size(), 1);
    EXPECT_EQ(model->skills().first().name, QStringLiteral("GitHub"));
    EXPECT_EQ(model->folder(), QStringLiteral("app"));

    QSignalSpy ended(model.get(), &MemorySkillsModel::workEnded);
    model->importPicked(picked.filePath(QStringLiteral("weather.md")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
    EXPECT_EQ(model->notice(), QStringLiteral("Imported \u201CWeather\u201D."));
    OruTest::run(model->reload());
    ASSERT_EQ(model->skills().size(), 2);

    model->askDelete(model->skills().last());
    // Copied before confirming, because confirmDelete takes the question away. The test does not
    // rely on which of the two skills is last.
    const QString gone = model->deleteAsk()->skill.slug;
    model->confirmDelete();
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 2; }));
    EXPECT_FALSE(model->notice()) << model->noticeText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(appRoot() + QStringLiteral("/Skills/") + gone));
}

} // namespace

}  // namespace MemorySkillsModelTests
