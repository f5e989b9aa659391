// The bounded walk and the listing for the shelf: order, bounds, hidden
// names, placeholders, links and cancellation.
#include "SkillLibraryTestSupport.h"

namespace SkillLibraryWalkTests {

namespace {

using Bound = SkillLibrary::Bound;

// Builds folder trees, runs the walk or the skill listing over them and checks both what was found
// and how a stop was reported. A direct walk goes through walkOf with limits chosen by the test,
// so small trees can reach a bound; listings use the library's own limits and need larger trees.
// Most bounds are tested as a pair, one tree exactly at the limit and one just over it. The result
// flags matter as much as the names, since they tell a full answer from a partial one.
class SkillLibraryWalk : public SkillFolderTest
{
protected:
    SkillLibrary::Walk walkOf(const QString &folder, const SkillLibrary::WalkLimits &limits, CancelToken cancel = {})
    {
        // The handle is held in a local so that it outlives the walk, which receives only the
        // value from get().
        const SkillFolderOps::Fd fd = open(folder);
        EXPECT_TRUE(fd.valid());
        return library(cancel).walk(fd.get(), limits);
    }
    QStringList paths(const SkillLibrary::Walk &walk)
    {
        // The order of the walk is kept, so comparing this list also tests the sorting.
        QStringList out;
        for (const SkillLibrary::PlainFile &file : walk.files)
            out.append(file.path);
        return out;
    }
    // A chain of `levels` folders "d1/d2/..." holding one file at the bottom.
    void nest(const QString &root, int levels)
    {
        // With two levels the file ends up at "root/d1/d2/deep.txt"; put creates the folders on
        // the way.
        QString path = root;
        for (int i = 1; i <= levels; ++i)
            path += QStringLiteral("/d%1").arg(i);
        put(path + QStringLiteral("/deep.txt"), "x");
    }
};

TEST_F(SkillLibraryWalk, NamesInAscendingOrderDepthFirst)
{
    const QString root = notes() + QStringLiteral("/w");
    put(root + QStringLiteral("/b.txt"), "b");
    put(root + QStringLiteral("/a/z.txt"), "z");
    put(root + QStringLiteral("/a/\u00e9.txt"), "e");  // after every ASCII name
    put(root + QStringLiteral("/A.txt"), "A");
    put(root + QStringLiteral("/.hidden/x.txt"), "x");
    // A placeholder for a file that is not here yet. It is not listed itself but sets loading.
    put(root + QStringLiteral("/.x.icloud"), "");
    link(root + QStringLiteral("/b.txt"), root + QStringLiteral("/c-link"));
    // Following this link would lead the walk through the whole file system.
    link(QStringLiteral("/"), root + QStringLiteral("/root-link"));
    pipe(root + QStringLiteral("/fifo"));
    const SkillLibrary::Walk walk = walkOf(root, SkillLibrary::kCheckWalk);
    // "A.txt" comes before "a" because capitals sort first, and folder "a" is finished before
    // "b.txt" is taken. The links, the pipe and the hidden folder leave no trace in the list.
    EXPECT_EQ(paths(walk), (QStringList{QStringLiteral("A.txt"), QStringLiteral("a/z.txt"), QStringLiteral("a/\u00e9.txt"),
                                        QStringLiteral("b.txt")}));
    EXPECT_TRUE(walk.loading);
    EXPECT_FALSE(walk.cut);
}

TEST_F(SkillLibraryWalk, Bounds)
{
    struct Case
    {
        const char *what;
        int files;
        int levels;
        // The three numbers are the most files, the most entries and the deepest folder level, in
        // that order.
        SkillLibrary::WalkLimits limits;
        std::optional<Bound> cut;
        int taken;
    };
    // A cut by files keeps what was taken so far, 3 of 4. A cut by entries keeps nothing here: the
    // sixth name in the folder breaks the limit of 5 and none of its files are taken. For depth, a
    // file inside d4 is still found, while one inside d5 is not.
    const Case cases[] = {
        {"exact file limit", 3, 0, {3, 100, 4}, std::nullopt, 3},
        {"one file over", 4, 0, {3, 100, 4}, Bound::files, 3},
        {"exact entry limit", 5, 0, {SkillLibrary::kNoLimit, 5, 4}, std::nullopt, 5},
        {"one entry over", 6, 0, {SkillLibrary::kNoLimit, 5, 4}, Bound::entries, 0},
        {"four levels deep", 0, 4, {SkillLibrary::kNoLimit, 100, 4}, std::nullopt, 1},
        {"five levels deep", 0, 5, {SkillLibrary::kNoLimit, 100, 4}, Bound::depth, 0},
    };
    for (const Case &c : cases) {
        // The label also serves as the folder name, so each case gets a tree of its own and
        // earlier files cannot add to its counts.
        const QString root = notes() + QStringLiteral("/") + QString::fromUtf8(c.what).replace(QLatin1Char(' '), QLatin1Char('-'));
        fill(root, c.files);
        if (c.levels > 0)
            nest(root, c.levels);
        const SkillLibrary::Walk walk = walkOf(root, c.limits);
        EXPECT_EQ(walk.cut, c.cut) << c.what;
        EXPECT_EQ(walk.files.size(), c.taken) << c.what;
    }
}

TEST_F(SkillLibraryWalk, EntriesCountAcrossFoldersWithHiddenNames)
{
    const QString root = notes() + QStringLiteral("/w");
    fill(root + QStringLiteral("/one"), 3);      // 1 + 3
    fill(root + QStringLiteral("/two"), 2, QStringLiteral(".h"));  // 1 + 2 hidden
    // The folders one and two count as entries too: 1 + 3 + 1 + 2 = 7. Hidden names use up the
    // budget although they are never listed, so a limit of 6 cuts the walk.
    EXPECT_FALSE(walkOf(root, {SkillLibrary::kNoLimit, 7, 4}).cut);
    EXPECT_EQ(walkOf(root, {SkillLibrary::kNoLimit, 6, 4}).cut, Bound::entries);
}

TEST_F(SkillLibraryWalk, CancelledWalkThrows)
{
    const QString root = notes() + QStringLiteral("/w");
    fill(root, 3);
    putSkill(QStringLiteral("deploy"));
    CancelSource source;
    // Cancelled before any token is handed out, so both calls start with a cancelled one. They
    // must throw rather than return a partial result that looks complete.
    source.cancel();
    EXPECT_THROW(walkOf(root, SkillLibrary::kCheckWalk, source.token()), Cancelled);
    EXPECT_THROW(library(source.token()).listSkills(), Cancelled);
}

TEST_F(SkillLibraryWalk, ListingOrderAndWhatFallsOut)
{
    putSkill(QStringLiteral("older"));
    putSkill(QStringLiteral("newer"));
    putSkill(QStringLiteral("tie-b"));
    putSkill(QStringLiteral("tie-a"));
    // Fixed dates make the order independent of how fast the files were written. The two ties
    // share a date, and tie-b was created first, so order of creation would give the wrong answer.
    touch(skills() + QStringLiteral("/older/SKILL.md"), 1000);
    touch(skills() + QStringLiteral("/newer/SKILL.md"), 3000);
    touch(skills() + QStringLiteral("/tie-b/SKILL.md"), 2000);
    touch(skills() + QStringLiteral("/tie-a/SKILL.md"), 2000);
    // Never listed: capitals, spaces, too long, hidden, staging, a loose
    // file, a linked folder, a linked SKILL.md, a folder without SKILL.md,
    // a SKILL.md that is no skill.
    putSkill(QStringLiteral("Capital"));
    putSkill(QStringLiteral("with space"));
    putSkill(QString(65, QLatin1Char('a')));
    putSkill(QStringLiteral(".hidden"));
    putSkill(QStringLiteral(".import-0123456789abcdef-6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    putNotes(QStringLiteral("Skills/loose"), "x");
    // The link points to a valid skill, so being a link is the only reason for it to be left out.
    link(skills() + QStringLiteral("/older"), skills() + QStringLiteral("/linked"));
    putNotes(QStringLiteral("Skills/file-link/x"), "x");
    link(skills() + QStringLiteral("/older/SKILL.md"), skills() + QStringLiteral("/file-link/SKILL.md"));
    putNotes(QStringLiteral("Skills/bare/readme"), "x");
    putNotes(QStringLiteral("Skills/prose/SKILL.md"), "just prose\n");

    const SkillLibrary::Listing listing = library().listSkills();
    QStringList slugs;
    for (const Skill &skill : listing.skills)
        slugs.append(skill.slug);
    // Newest first, and by ascending slug where the dates are equal.
    EXPECT_EQ(slugs, (QStringList{QStringLiteral("newer"), QStringLiteral("tie-a"), QStringLiteral("tie-b"),
                                  QStringLiteral("older")}));
    // Entries that are no skills are passed over without making the listing incomplete.
    EXPECT_TRUE(listing.complete);
    EXPECT_FALSE(listing.truncated);
    EXPECT_FALSE(listing.cut);
    for (const Skill &skill : listing.skills)
        EXPECT_TRUE(skill.downloaded) << skill.slug.toStdString();
}

TEST_F(SkillLibraryWalk, NoSkillsFolderListsNothing)
{
    const SkillLibrary::Listing none = library().listSkills();
    EXPECT_TRUE(none.skills.isEmpty());
    EXPECT_TRUE(none.complete);
    // A plain file named Skills is treated like no folder at all: an empty but complete listing,
    // not an error.
    putNotes(QStringLiteral("Skills"), "a file");
    const SkillLibrary::Listing file = library().listSkills();
    EXPECT_TRUE(file.skills.isEmpty());
    EXPECT_TRUE(file.complete);
}

TEST_F(SkillLibraryWalk, PlaceholdersAndCutChecks)
{
    putSkill(QStringLiteral("whole"));
    putSkill(QStringLiteral("partly"));
    // The placeholder lies in a subfolder while SKILL.md is present, so the skill is listed but
    // marked as not downloaded. In the next layout SKILL.md itself is the placeholder, so that
    // skill cannot be listed and the listing is incomplete.
    putNotes(QStringLiteral("Skills/partly/docs/.guide.md.icloud"), "");
    putNotes(QStringLiteral("Skills/pending/.SKILL.md.icloud"), "");
    const SkillLibrary::Listing listing = library().listSkills();
    ASSERT_EQ(listing.skills.size(), 2);
    for (const Skill &skill : listing.skills)
        EXPECT_EQ(skill.downloaded, skill.slug == u"whole") << skill.slug.toStdString();
    EXPECT_FALSE(listing.complete);  // the pending SKILL.md
    EXPECT_FALSE(listing.cut);

    // 2,000 names in a skill folder are checked in full; 2,001 cut the check.
    const QTemporaryDir other;
    // A second notes folder keeps the pending skill above from affecting the complete flag.
    const SkillLibrary lib(other.path(), QStringLiteral("0123456789abcdef"));
    put(other.path() + QStringLiteral("/Skills/full/SKILL.md"), skillText(QStringLiteral("full")));
    // SKILL.md and 1,999 files make exactly 2,000 names.
    fill(other.path() + QStringLiteral("/Skills/full"), 1999);
    const SkillLibrary::Listing exact = lib.listSkills();
    ASSERT_EQ(exact.skills.size(), 1);
    EXPECT_TRUE(exact.complete);
    put(other.path() + QStringLiteral("/Skills/full/one-more"), "x");
    const SkillLibrary::Listing over = lib.listSkills();
    ASSERT_EQ(over.skills.size(), 1);
    EXPECT_FALSE(over.complete);
    EXPECT_EQ(over.cut, Bound::entries);
    // A check that was cut found no placeholder, so the skill still counts as downloaded; complete
    // and cut carry the doubt.
    EXPECT_TRUE(over.skills.front().downloaded);
}

TEST_F(SkillLibraryWalk, ListingBounds)
{
    // Slugs s000 to s200 are 201 valid skills, one more than a listing holds.
    for (int i = 0; i < 201; ++i)
        putSkill(QStringLiteral("s%1").arg(i, 3, 10, QLatin1Char('0')));
    const SkillLibrary::Listing many = library().listSkills();
    EXPECT_EQ(many.skills.size(), 200);
    EXPECT_TRUE(many.truncated);
    EXPECT_FALSE(many.complete);

    const QTemporaryDir other;
    const SkillLibrary lib(other.path(), QStringLiteral("0123456789abcdef"));
    put(other.path() + QStringLiteral("/Skills/only/SKILL.md"), skillText(QStringLiteral("only")));
    // With the folder "only" this makes 5,000 names, still a complete listing. The files start
    // with a capital and so sort before the one skill.
    fill(other.path() + QStringLiteral("/Skills"), 4999, QStringLiteral("Z"));
    const SkillLibrary::Listing exact = lib.listSkills();
    EXPECT_EQ(exact.skills.size(), 1);
    EXPECT_TRUE(exact.complete);
    put(other.path() + QStringLiteral("/Skills/Zmore"), "x");
    const SkillLibrary::Listing over = lib.listSkills();
    EXPECT_FALSE(over.complete);
    // The 5,001st name makes the listing incomplete, but truncated stays false: it marks too many
    // skills, not too many names in the folder.
    EXPECT_FALSE(over.truncated);
}

} // namespace

}  // namespace SkillLibraryWalkTests
