// Classifying the paths a folder's watcher reports.
#include "oru/Brain/BrainEventScope.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace BrainEventScopeTests {

namespace {

using EventScope = BrainRecords::EventScope;

// Builds a small vault on disk, because the classification depends on what exists there: folders,
// files, ignore files, a repository folder and a symbolic link.
class BrainEventScopeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/vault");
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/docs/sub")));
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/.git")));
        ASSERT_TRUE(QDir().mkpath(m_dir.path() + QStringLiteral("/elsewhere")));
        touch(QStringLiteral("docs/a.md"));
        touch(QStringLiteral("docs/.gitignore"));
        touch(QStringLiteral(".gitignore"));
        touch(QStringLiteral("top.md"));
        // The link lies inside the vault but leads to a folder outside it, which is what makes
        // linked/x.md a special case.
        ASSERT_TRUE(QFile::link(m_dir.path() + QStringLiteral("/elsewhere"), m_root + QStringLiteral("/linked")));
    }

    void touch(const QString &relative)
    {
        QFile file(m_root + u'/' + relative);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    EventScope classify(const QString &relative) const
    {
        // The path is joined without tidying, so dots such as those in docs/../top.md reach the
        // function as written.
        return BrainEventScope::eventScope(m_root + u'/' + relative, m_root, {QStringLiteral(".git")});
    }

    QTemporaryDir m_dir;
    QString m_root;
};

} // namespace

TEST_F(BrainEventScopeTest, ClassifiesChangedPaths)
{
    struct Case
    {
        QString changed;
        EventScope expected;
    };
    // The expected scopes carry absolute file URLs beside the relative paths, so they are built
    // from the temporary root.
    const auto url = [this](const QString &relative) { return QUrl::fromLocalFile(m_root + u'/' + relative); };
    const Case cases[] = {
        {QStringLiteral("docs"), EventScope::directory(url(QStringLiteral("docs")), QStringLiteral("docs"))},
        {QStringLiteral("docs/a.md"), EventScope::file(url(QStringLiteral("docs/a.md")), QStringLiteral("docs/a.md"))},
        // A changed ignore file changes what is indexed in its folder.
        {QStringLiteral("docs/.gitignore"), EventScope::directory(url(QStringLiteral("docs")), QStringLiteral("docs"))},
        {QStringLiteral(".gitignore"), EventScope::wholeGrant()},
        {QStringLiteral(".git/HEAD"), EventScope::wholeGrant()},
        {QStringLiteral(".git"), EventScope::wholeGrant()},
        {QStringLiteral("deleted.md"), EventScope::gone(QStringLiteral("deleted.md"))},
        {QStringLiteral("top.md/inside"), EventScope::gone(QStringLiteral("top.md/inside"))},    // a file is no folder
        {QStringLiteral("linked/x.md"), EventScope::retired(QStringLiteral("linked/x.md"))},
        {QStringLiteral("docs/../top.md"), EventScope::outsideTheGrant()},
        {QStringLiteral("../elsewhere"), EventScope::outsideTheGrant()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.changed.toStdString());
        EXPECT_EQ(classify(c.changed), c.expected);
    }
    // The root itself has no relative part to narrow to, so it stands for the whole folder.
    EXPECT_EQ(BrainEventScope::eventScope(m_root, m_root, {QStringLiteral(".git")}), EventScope::wholeGrant());
    EXPECT_EQ(BrainEventScope::eventScope(m_dir.path() + QStringLiteral("/elsewhere/y.md"), m_root, {}),
              EventScope::outsideTheGrant());
}

TEST_F(BrainEventScopeTest, NothingOfADeletedFolderIsTheIndexsToFollow)
{
    ASSERT_TRUE(QDir(m_root).removeRecursively());
    // With the root gone, the kind of path no longer matters. The ignore file and the path through
    // the link, which give other answers while the vault exists, now fall outside too. The empty
    // string tests the root with a trailing slash.
    for (const QString &changed : {QString(), QStringLiteral("docs/a.md"), QStringLiteral("linked/x.md"),
                                   QStringLiteral(".gitignore")}) {
        SCOPED_TRACE(changed.toStdString());
        EXPECT_EQ(classify(changed), EventScope::outsideTheGrant());
    }
}

// Works on strings alone: /r need not exist, because the expected results follow from the relative
// path and the repository list.
TEST(BrainEventScope, ScopeOfChangeNarrowsIgnoreFilesToTheirFolder)
{
    using namespace BrainEventScope;
    const QStringList repository{QStringLiteral(".git"), QStringLiteral("meta/git")};
    EXPECT_EQ(scopeOfChange(QString(), QStringLiteral("/r"), repository), Change(WholeFolder{}));
    // The path lies under the listed folder meta/git, so the change cannot be narrowed.
    EXPECT_EQ(scopeOfChange(QStringLiteral("meta/git/index"), QStringLiteral("/r/meta/git/index"), repository),
              Change(WholeFolder{}));
    // Shares the letters of meta/git but is a different name, so the match must be made on whole
    // path components. It is narrowed to itself.
    EXPECT_EQ(scopeOfChange(QStringLiteral("meta/gitx"), QStringLiteral("/r/meta/gitx"), repository),
              Change(Narrowed{QStringLiteral("/r/meta/gitx"), QStringLiteral("meta/gitx")}));
    // The file name is dropped and the double slash folded, so a//b/.gitignore becomes the folder
    // a/b in both the absolute and the relative path.
    EXPECT_EQ(scopeOfChange(QStringLiteral("a//b/.gitignore"), QStringLiteral("/r/a//b/.gitignore"), repository),
              Change(Narrowed{QStringLiteral("/r/a/b"), QStringLiteral("a/b")}));
}

}  // namespace BrainEventScopeTests
