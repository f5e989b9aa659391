/*
 * Checks the skill operations that work through the notes store: listing, importing, deleting,
 * reading, exporting and keeping secrets. What ties them together is the current notes folder,
 * which is either the application's own, known as "app", or a linked one with its own id. Tests
 * usually list first, then change the folder, the files or the keyring, and check that the
 * operation refuses with the right error and leaves the rest alone. Refusal, SkillSecretsRefusal
 * and MemoryStoreError are told apart throughout, and settings, secrets and files are checked
 * separately because a failure may touch one and not another.
 */
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/SkillImportStamp.h"
#include "oru/Platform/ZipReader.h"
#include "oru/Skills/SkillSecretVault.h"
#include "oru/Skills/SkillsForMemory.h"
#include "support/FileModesBite.h"
#include "support/TempHome.h"
#include "tests/Skills/MemoryStoreSkillsFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace MemoryStoreSkillsTests {

namespace {

using skillstore::key;
using skillstore::readFile;
using skillstore::writeFile;
using Refusal = SkillLibrary::Refusal;

// Runs the body and returns a copy of the error if it throws the named type, or nullopt if it
// returns normally. An exception of another type is not caught, so it fails the test instead of
// passing for "no error". Error comes first in the template list because callers name it, while
// Body is deduced.
template <typename Error, typename Body>
std::optional<Error> errorOf(Body &&body)
{
    try {
        body();
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

// A keyring that will not let go of anything.
class StubbornVault : public SkillSecretsMemoryVault
{
public:
    // Both ways of removing fail, for one secret and for a whole skill. Storing and reading still
    // work as in the base class, so a test can first put a secret in.
    void remove(const QString &) override { throw SkillSecretsRefusal(SkillSecretsRefusal::Case::notRemoved); }
    void deleteAll(const QString &) override { throw SkillSecretsRefusal(SkillSecretsRefusal::Case::notRemoved); }
};

class MemoryStoreSkillsTest : public skillstore::MemoryStoreSkillsFixture
{
protected:
    // Lists the way a caller of listSkills() does here: the location's lock is held from before
    // the identity is read until the listing is done, so both describe the same folder. Without a
    // bundled folder there is no source to offer from.
    SkillShelf list(const std::optional<QString> &bundled = std::nullopt)
    {
        const std::lock_guard guard(*store->location().lock);
        const QString identity = store->location().storeIdentity();
        return store->location().withNotesFolder([&](const QString &folder) {
            return MemoryStoreSkills::listSkills(folder, *store, bundled, identity);
        });
    }

    // Must stay declared before the secrets below, which are built from it: members are
    // initialised in the order of their declaration. Tests can look into the vault directly to see
    // what the secrets stored.
    std::shared_ptr<SkillSecretsMemoryVault> vault = std::make_shared<SkillSecretsMemoryVault>();
    SkillSecrets secrets{vault};
};

TEST_F(MemoryStoreSkillsTest, AFirstListingInTheAppsOwnFolderOffersThenLists)
{
    putResources();
    const SkillShelf shelf = list(resources());
    EXPECT_EQ(shelf.folder, QStringLiteral("app"));
    // The count covers the whole bundled set, including the skills that arrive switched off: being
    // off does not take a skill from the shelf.
    EXPECT_EQ(shelf.skills.size(), 18);
    EXPECT_TRUE(shelf.complete);
    EXPECT_FALSE(shelf.truncated);
    EXPECT_EQ(offered(), sorted(allSlugs()));
    // With no id stored, the empty string takes its place and fails the pattern, so this checks
    // both that the id exists and that it has sixteen lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$"))
                    .match(defaults.stringValue(key(SkillSettings::kDeviceIdKey)).value_or(QString()))
                    .hasMatch())
        << "the library is opened with this machine's id, made on first need";
}

TEST_F(MemoryStoreSkillsTest, ALinkedNotesFolderIsOfferedNothing)
{
    putResources();
    linkFolder();
    // The bundled folder is full and is passed in, so it is the link alone that keeps the offer
    // from happening.
    const SkillShelf shelf = list(resources());
    EXPECT_EQ(shelf.folder, QStringLiteral("folder-1"));
    EXPECT_TRUE(shelf.skills.isEmpty());
    EXPECT_FALSE(defaults.contains(key(BundledSkills::kOfferedKey))) << "the offered list is neither read nor written";
    EXPECT_FALSE(QFileInfo::exists(skillsIn(linked())));

    // The lambda limits how long the lock is held: it is released once the import returns, before
    // the checks below. The import is also given the bundled folder, so it has the chance to offer
    // something.
    const Skill imported = [&] {
        const std::lock_guard guard(*store->location().lock);
        writeFile(root.path() + QStringLiteral("/pick/SKILL.md"), skillstore::skillText("Picked").toUtf8());
        return store->location().withNotesFolder([&](const QString &folder) {
            return MemoryStoreSkills::importSkill(folder, *store, resources(), root.path() + QStringLiteral("/pick"));
        });
    }();
    // The slug is taken from the returned skill, so the test does not depend on how an import
    // derives it.
    EXPECT_EQ(itemsIn(skillsIn(linked())), QStringList{imported.slug}) << "an import offers nothing either";
}

TEST_F(MemoryStoreSkillsTest, ASkillsItemThatIsNoFolderListsAsAnEmptyWholeShelf)
{
    // The link's target holds a real skill, so a listing that followed the link would show
    // "hidden" and fail.
    const QString target = root.path() + QStringLiteral("/elsewhere");
    putSkill(target, QStringLiteral("hidden"));
    const std::function<void()> makers[] = {
        [] {},
        [&] { writeFile(skillsIn(appRoot()), "a file"); },
        [&] { ASSERT_TRUE(QFile::link(skillsIn(target), skillsIn(appRoot()))); },
    };
    for (const auto &make : makers) {
        // Removes the file or the link left by the round before, not a link's target. On the first
        // round there is nothing to remove.
        QFile::remove(skillsIn(appRoot()));
        make();
        const SkillShelf shelf = list();
        // Comparing whole shelves holds the three states, nothing there, a file and a link, to one
        // and the same result, with no error thrown.
        EXPECT_EQ(shelf, (SkillShelf{QStringLiteral("app"), {}, true, false, std::nullopt}));
    }
}

TEST_F(MemoryStoreSkillsTest, DeletingRemovesSecretsAndFolderAndRaisesTheRevision)
{
    putSkill(appRoot(), QStringLiteral("github"));
    putSkill(appRoot(), QStringLiteral("notion"));
    secrets.set(QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
    secrets.set(QStringLiteral("other"), QStringLiteral("NOTION_TOKEN"), QStringLiteral("notion"));
    const SkillShelf shelf = list();
    ASSERT_EQ(shelf.skills.size(), 2);
    // Picks the skill by slug, so the test does not rely on the order of the listing.
    const Skill github = shelf.skills.first().slug == QStringLiteral("github") ? shelf.skills.first() : shelf.skills.last();
    const qint64 before = MemoryTest::settledRevision(*store);

    MemoryStoreSkills::deleteSkill(*store, github, shelf.folder, secrets);
    EXPECT_EQ(itemsIn(skillsIn(appRoot())), QStringList{"notion"});
    EXPECT_TRUE(secrets.names(QStringLiteral("github")).isEmpty());
    EXPECT_EQ(secrets.names(QStringLiteral("notion")), QStringList{"NOTION_TOKEN"});
    // One deletion raises the revision by exactly one, although it removes both a folder and a
    // secret.
    EXPECT_EQ(MemoryTest::settledRevision(*store), before + 1);
}

TEST_F(MemoryStoreSkillsTest, DeletingAfterMemoryMovedRefusesAndTouchesNothing)
{
    putSkill(appRoot(), QStringLiteral("github"));
    // The same slug exists in both folders. After the link the slug alone would still find a skill
    // to delete, so the refusal has to come from comparing the listed folder, "app", with the
    // current one, "folder-1".
    putSkill(linked(), QStringLiteral("github"));
    secrets.set(QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
    const SkillShelf shelf = list();
    ASSERT_EQ(shelf.skills.size(), 1);
    linkFolder();
    const qint64 before = MemoryTest::settledRevision(*store);

    const auto refused = errorOf<Refusal>(
        [&] { MemoryStoreSkills::deleteSkill(*store, shelf.skills.first(), shelf.folder, secrets); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), Refusal::Case::changed);
    EXPECT_TRUE(QFileInfo::exists(skillsIn(appRoot()) + QStringLiteral("/github/SKILL.md")));
    EXPECT_TRUE(QFileInfo::exists(skillsIn(linked()) + QStringLiteral("/github/SKILL.md")));
    EXPECT_EQ(secrets.names(QStringLiteral("github")), QStringList{"GITHUB_TOKEN"});
    EXPECT_EQ(MemoryTest::settledRevision(*store), before);
}

// Together the cases fix an order of steps. A skill that no longer matches its listing is refused
// before the secrets are touched, and the secrets must be gone before the folder is removed.
// Swapping the last two steps would lose the folder when the keyring refuses.
TEST_F(MemoryStoreSkillsTest, AFailedDeletionKeepsWhatItMust)
{
    struct Case
    {
        const char *name;
        std::function<void()> meddle;  // after the listing
        bool stubbornVault;
        bool folderKept;
        bool secretsKept;
    };
    const Case cases[] = {
        {"SKILL.md changed since listed",
         [this] {
             // A whole day ahead, so the time differs from the listed one however coarse the file
             // system's clock is.
             skillstore::setModified(skillsIn(appRoot()) + QStringLiteral("/github/SKILL.md"),
                                     QDateTime::currentDateTimeUtc().addDays(1));
         },
         false, true, true},
        {"the skill folder became a link",
         [this] {
             // The content stays the same and can still be reached under the old path through the
             // link. What has changed is that the path is no longer a real folder.
             const QString folder = skillsIn(appRoot()) + QStringLiteral("/github");
             const QString moved = root.path() + QStringLiteral("/moved-github");
             ASSERT_TRUE(QDir().rename(folder, moved));
             ASSERT_TRUE(QFile::link(moved, folder));
         },
         false, true, true},
        {"the keyring keeps the secrets", [] {}, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty skills folder. A link found inside is removed as a link,
        // so the moved folder has to be cleared separately.
        QDir(skillsIn(appRoot())).removeRecursively();
        QDir(root.path() + QStringLiteral("/moved-github")).removeRecursively();
        putSkill(appRoot(), QStringLiteral("github"));
        const auto used = c.stubbornVault ? std::make_shared<StubbornVault>() : std::make_shared<SkillSecretsMemoryVault>();
        const SkillSecrets held(used);
        held.set(QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
        const SkillShelf shelf = list();
        ASSERT_EQ(shelf.skills.size(), 1);
        c.meddle();

        // The type of error is left open, since what counts here is what remains afterwards.
        EXPECT_ANY_THROW(MemoryStoreSkills::deleteSkill(*store, shelf.skills.first(), shelf.folder, held));
        // For the linked case this looks through the link, so it proves that both the link and the
        // file behind it survived.
        EXPECT_EQ(QFileInfo::exists(skillsIn(appRoot()) + QStringLiteral("/github/SKILL.md")), c.folderKept);
        EXPECT_EQ(held.names(QStringLiteral("github")).isEmpty(), !c.secretsKept);
        if (QFileInfo(skillsIn(appRoot()) + QStringLiteral("/github")).isSymLink()) {
            EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/moved-github/SKILL.md")))
                << "a link's target is never removed";
        }
    }
}

TEST_F(MemoryStoreSkillsTest, DeletingWhenTheLinkedFolderIsGoneIsUnavailable)
{
    linkFolder();
    putSkill(linked(), QStringLiteral("github"));
    const SkillShelf shelf = list();
    ASSERT_EQ(shelf.skills.size(), 1);
    // The link settings still point to this folder, so the identity matches the listing. The
    // failure must therefore be the store's own error and not a refusal for a changed skill.
    ASSERT_TRUE(QDir(linked()).removeRecursively());
    const auto failed = errorOf<MemoryStoreError>(
        [&] { MemoryStoreSkills::deleteSkill(*store, shelf.skills.first(), shelf.folder, secrets); });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), MemoryStoreError::Case::unavailable);
}

TEST_F(MemoryStoreSkillsTest, RemovingOneSecretChecksSlugAndName)
{
    secrets.set(QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"));
    // Names in lower case or with a slash are refused, and so are slugs with capitals or path
    // parts. A well-formed name that was never stored is no error. The last case removes the real
    // secret, which the check after the loop relies on.
    const struct
    {
        const char *name;
        const char *slug;
        bool refused;
    } cases[] = {
        {"github_token", "github", true},
        {"GITHUB_TOKEN", "GitHub", true},
        {"GITHUB_TOKEN", "../github", true},
        {"A/B", "github", true},
        {"NOT_STORED", "github", false},
        {"GITHUB_TOKEN", "github", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.slug) + "/" + c.name);
        const auto refused = errorOf<SkillSecretsRefusal>([&] {
            MemoryStoreSkills::removeSkillSecret(*store, QString::fromLatin1(c.name), QString::fromLatin1(c.slug), secrets);
        });
        EXPECT_EQ(refused.has_value(), c.refused);
        if (refused) {
            EXPECT_EQ(refused->kind(), SkillSecretsRefusal::Case::badName);
        }
    }
    EXPECT_TRUE(secrets.names(QStringLiteral("github")).isEmpty());

    // Nothing was stored in this vault, but its remove() throws regardless. The test shows that
    // the keyring's refusal reaches the caller unchanged and is not swallowed.
    const SkillSecrets stubborn(std::make_shared<StubbornVault>());
    const auto kept = errorOf<SkillSecretsRefusal>([&] {
        MemoryStoreSkills::removeSkillSecret(*store, QStringLiteral("GITHUB_TOKEN"), QStringLiteral("github"), stubborn);
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->kind(), SkillSecretsRefusal::Case::notRemoved);
}

TEST_F(MemoryStoreSkillsTest, SavingASecretNeedsTheSkillInTheCurrentFolder)
{
    putSkill(appRoot(), QStringLiteral("github"));
    MemoryStoreSkills::setSkillSecret(*store, QStringLiteral(" token "), QStringLiteral("GITHUB_TOKEN"),
                                      QStringLiteral("github"), secrets);
    // The spaces around the value are trimmed before it is stored. The vault's entry is the slug
    // and the name joined by a slash.
    EXPECT_EQ(vault->read(QStringLiteral("github/GITHUB_TOKEN")), QStringLiteral("token"));

    // The application's own folder still holds github, but the linked folder is the current one
    // and has no skills, so saving is refused.
    linkFolder();
    const auto gone = errorOf<SkillSecretsRefusal>([&] {
        MemoryStoreSkills::setSkillSecret(*store, QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"),
                                          QStringLiteral("github"), secrets);
    });
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->kind(), SkillSecretsRefusal::Case::skillGone);

    // With the folder itself gone, the store cannot tell whether the skill exists, so the error
    // changes from skillGone to unavailable.
    ASSERT_TRUE(QDir(linked()).removeRecursively());
    const auto unavailable = errorOf<MemoryStoreError>([&] {
        MemoryStoreSkills::setSkillSecret(*store, QStringLiteral("token"), QStringLiteral("GITHUB_TOKEN"),
                                          QStringLiteral("github"), secrets);
    });
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->kind(), MemoryStoreError::Case::unavailable);
}

TEST_F(MemoryStoreSkillsTest, ReadsOfOneSkillGoThroughTheCurrentFolder)
{
    putSkill(appRoot(), QStringLiteral("github"),
             QStringLiteral("---\nname: GitHub\ntry: Ask me\n---\nBody.\n"));
    writeFile(skillsIn(appRoot()) + QStringLiteral("/github/notes/usage.txt"), "usage");
    // Without a path the SKILL.md is read, and its "try" line is left out of the result. The other
    // front matter and the body come back as written.
    EXPECT_EQ(MemoryStoreSkills::readSkillFile(*store, QStringLiteral("github")),
              QStringLiteral("---\nname: GitHub\n---\nBody.\n"));
    EXPECT_EQ(MemoryStoreSkills::readSkillFile(*store, QStringLiteral("github"), QStringLiteral("notes/usage.txt")),
              QStringLiteral("usage"));
    const SkillLibrary::Walk walk = MemoryStoreSkills::listSkillFiles(*store, QStringLiteral("github"));
    QStringList paths;
    for (const SkillLibrary::PlainFile &file : walk.files)
        paths.append(file.path);
    // Compared without sorting, so SKILL.md must come first. Paths are relative to the skill's
    // folder and include subfolders.
    EXPECT_EQ(paths, (QStringList{"SKILL.md", "notes/usage.txt"}));
    // A malformed slug gives an empty walk here, while a malformed path in the read below throws
    // badPath.
    EXPECT_EQ(MemoryStoreSkills::listSkillFiles(*store, QStringLiteral("../github")), SkillLibrary::Walk{});

    const auto escape = errorOf<Refusal>(
        [&] { MemoryStoreSkills::readSkillFile(*store, QStringLiteral("github"), QStringLiteral("../../x.md")); });
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->kind(), Refusal::Case::badPath);

    linkFolder();
    ASSERT_TRUE(QDir(linked()).removeRecursively());
    const auto unavailable =
        errorOf<MemoryStoreError>([&] { MemoryStoreSkills::readSkillFile(*store, QStringLiteral("github")); });
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->kind(), MemoryStoreError::Case::unavailable);
}

TEST_F(MemoryStoreSkillsTest, ExportCarriesEveryFileAndPassesTheLibrarysLimitsOn)
{
    putSkill(appRoot(), QStringLiteral("github"));
    writeFile(skillsIn(appRoot()) + QStringLiteral("/github/scripts/run.sh"), "echo");
    const QList<SkillLibrary::StagedFile> files = MemoryStoreSkills::exportSkillFiles(appRoot(), *store);
    QStringList paths;
    for (const SkillLibrary::StagedFile &file : files)
        paths.append(file.path);
    // Sorted because the order within the export is not what this test checks. The paths start at
    // the notes folder, hence the "Skills/" in front.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"Skills/github/SKILL.md", "Skills/github/scripts/run.sh"}));

    // Six folders deep is beyond what the library walks. The export then fails as a whole instead
    // of quietly leaving the file out, even though the other two files could be carried.
    writeFile(skillsIn(appRoot()) + QStringLiteral("/github/a/b/c/d/e/f/deep.txt"), "deep");
    const auto cut = errorOf<Refusal>([&] { MemoryStoreSkills::exportSkillFiles(appRoot(), *store); });
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->kind(), Refusal::Case::exportCut);
}

TEST_F(MemoryStoreSkillsTest, TheMemoryExportCarriesTheSkillsAfterTheNotes)
{
    const TempHome home;
    // The store reaches the skills through this object, so it has to be set before the export for
    // the archive to carry them.
    store->setSkills(std::make_shared<SkillsForMemory>(secrets, &defaults));
    writeFile(appRoot() + QStringLiteral("/Groceries.md"), "milk");
    putSkill(appRoot(), QStringLiteral("github"));
    writeFile(skillsIn(appRoot()) + QStringLiteral("/github/scripts/run.sh"), "echo");

    const QString archive = store->exportArchive();
    const std::optional<MiniZip> zip = MiniZip::open(readFile(archive));
    ASSERT_TRUE(zip);
    QStringList names;
    for (const MiniZip::Entry &entry : zip->entries())
        names.append(entry.name);
    // One note and the two files of the skill, with no entries for folders. The note must come
    // first; the order of the skill files is left open.
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names.first(), QStringLiteral("Groceries.md"));
    EXPECT_TRUE(names.contains(QStringLiteral("Skills/github/SKILL.md")));
    EXPECT_EQ(zip->text(QStringLiteral("Skills/github/scripts/run.sh")), QStringLiteral("echo"));
    EXPECT_TRUE(defaults.contains(key(SkillSettings::kDeviceIdKey))) << "the export reads through this machine's id";
}

TEST_F(MemoryStoreSkillsTest, AnExportThatCannotReadTheSkillsFolderIsTheStoresOwnError)
{
    putSkill(appRoot(), QStringLiteral("github"));
    const QByteArray skills = QFile::encodeName(skillsIn(appRoot()));
    // Mode 0 takes away even the owner's right to list the folder, while the folder itself still
    // exists.
    ASSERT_EQ(::chmod(skills.constData(), 0), 0);
    // Declared outside the inner block so the result outlives it. It is asserted after the mode is
    // back at 0700, so the temporary folder can be cleaned up even if that check fails.
    std::optional<MemoryStoreError> failed;
    {
        const OruTest::FileModesBite modesBite; // the superuser too
        ASSERT_TRUE(modesBite.ok());
        failed = errorOf<MemoryStoreError>([&] { MemoryStoreSkills::exportSkillFiles(appRoot(), *store); });
    }
    ::chmod(skills.constData(), 0700);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), MemoryStoreError::Case::folderUnreadableExport);
}

TEST_F(MemoryStoreSkillsTest, TheImportStampRefusesAfterAWashOrAMove)
{
    // The stamp remembers the state of the store at this moment. The checks below compare it with
    // the same store after a link and then after a wash.
    const SkillImportStamp stamp = SkillImportStamp::take(*store);
    EXPECT_EQ(stamp.folder, QStringLiteral("app"));
    EXPECT_NO_THROW(stamp.check(*store));

    linkFolder();
    const auto moved = errorOf<Refusal>([&] { stamp.check(*store); });
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->kind(), Refusal::Case::moved);

    // The link is still in place, so the stamp is now out of date in both ways. A Refusal thrown
    // here would pass through errorOf() uncaught and fail the test.
    store->raiseWashGeneration();
    const auto washed = errorOf<MemoryStoreError>([&] { stamp.check(*store); });
    ASSERT_TRUE(washed);
    EXPECT_EQ(washed->kind(), MemoryStoreError::Case::washed) << "a wash is told before a move";
}

} // namespace

}  // namespace MemoryStoreSkillsTests
