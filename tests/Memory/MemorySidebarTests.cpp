// The values the sidebar and the skills section share: the pages and their
// raw values, the notice that opens a note, and the skills texts and import
// kinds.
#include "oru/Memory/MemorySidebar.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace MemorySidebarTests {

namespace {

TEST(MemorySidebarTabs, RawValuesAreTheCaseNamesAndOnlyTheyNameAPage)
{
    EXPECT_EQ(MemorySidebar::allTabs(), (QList<SidebarTab>{SidebarTab::chats, SidebarTab::memory}));
    for (const SidebarTab tab : MemorySidebar::allTabs())
        EXPECT_EQ(MemorySidebar::tabFromRawValue(MemorySidebar::rawValue(tab)), tab);
    EXPECT_EQ(MemorySidebar::rawValue(SidebarTab::chats), QStringLiteral("chats"));
    EXPECT_EQ(MemorySidebar::rawValue(SidebarTab::memory), QStringLiteral("memory"));
    for (const QString &other : {QString(), QStringLiteral("Memory"), QStringLiteral("memory "),
                                 QStringLiteral("history"), QStringLiteral("notes")})
        EXPECT_EQ(MemorySidebar::tabFromRawValue(other), std::nullopt) << other.toStdString();
}

TEST(MemorySidebarNotices, OnlyATitleAsksForANoteAndAnyTitleIsPassedOn)
{
    QSignalSpy notes(&MemoryNotices::shared(), &MemoryNotices::openMemoryNote);
    QSignalSpy memory(&MemoryNotices::shared(), &MemoryNotices::openMemory);
    struct Case
    {
        const char *name;
        QVariant object;
        bool posted;
    };
    const QList<Case> cases = {
        {"a title", QVariant(QStringLiteral("Trains")), true},
        {"a title no note has", QVariant(QStringLiteral("Nowhere")), true},
        {"the empty title", QVariant(QString()), true},
        {"nothing", QVariant(), false},
        {"a number", QVariant(7), false},
        {"bytes", QVariant(QByteArray("Trains")), false},
        {"a list of titles", QVariant(QStringList{QStringLiteral("Trains")}), false},
    };
    QStringList expected;
    for (const Case &c : cases) {
        EXPECT_EQ(MemoryNotices::postOpenMemoryNote(c.object), c.posted) << c.name;
        if (c.posted)
            expected << c.object.toString();
    }
    QStringList received;
    for (const QList<QVariant> &args : std::as_const(notes))
        received << args.at(0).toString();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(memory.count(), 0) << "a note's notice is not the plain Memory notice";

    MemoryNotices::postOpenMemory();
    EXPECT_EQ(memory.count(), 1);
    EXPECT_EQ(notes.count(), expected.size());
}

TEST(MemorySidebarSkills, TheLimitNoticeTheMissingSecretsSentenceAndTheImportKinds)
{
    EXPECT_EQ(MemorySidebar::skillLimitNotice(), QStringLiteral("Showing the newest 200 skills."));

    struct Case
    {
        QStringList names;
        QString sentence;
    };
    const QList<Case> cases = {
        {{}, QString()},
        {{QStringLiteral("GITHUB_TOKEN")}, QStringLiteral("This skill needs GITHUB_TOKEN.")},
        {{QStringLiteral("A"), QStringLiteral("B")}, QStringLiteral("This skill needs A, B.")},
        {{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}, QStringLiteral("This skill needs A, B, C.")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemorySidebar::missingSecretsSentence(c.names), c.sentence) << c.names.join(u'|').toStdString();

    const QStringList kinds = MemorySidebar::skillImportTypes();
    ASSERT_EQ(kinds.size(), 4);
    EXPECT_EQ(kinds.at(0), QStringLiteral("inode/directory"));
    EXPECT_TRUE(kinds.at(1) == QStringLiteral("text/markdown") || kinds.at(1) == QStringLiteral("text/plain"))
        << kinds.at(1).toStdString();
    EXPECT_EQ(kinds.at(2), QStringLiteral("text/plain"));
    EXPECT_EQ(kinds.at(3), QStringLiteral("application/zip"));
}

} // namespace

}  // namespace MemorySidebarTests
