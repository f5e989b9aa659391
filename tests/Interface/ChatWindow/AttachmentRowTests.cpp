// The attachment row: which items it lists and how, the add menu's title, and
// detaching an item, including a store that refuses the change.
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Interface/ChatWindow/Composer/AttachmentRowModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatComposer.h"
#include "ComposerTestSupport.h"
#include "tests/support/ModelTester.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace AttachmentRowTests {

namespace {

using namespace ComposerTest;

// Drives the attachment row of a composer against a test store. attach puts an item straight into
// the store and saves it, but the row keeps its old list until the view's workspace revision moves
// or refresh is called, so a test that attaches does one of the two before it reads rows through
// shown. Removal goes the other way: remove changes the store and raises the revision, or leaves
// both as they were and sets the view's error text. storedItems counts items across chats, so it
// tells whether the store itself changed.
class AttachmentRowTest : public Fixture
{
protected:
    AttachmentRowModel &row() { return *view->composer()->attachmentRow(); }

    std::shared_ptr<WorkspaceItem> attach(const QString &name, bool isFolder, int secondsAgo,
                                          std::optional<QUuid> conversationId = std::nullopt)
    {
        // The bookmark is a fixed run of bytes, so no file has to exist on disk. The date lies
        // secondsAgo in the past, which sets the list order apart from the order of insertion: an
        // item aged 60 sorts before one aged 10.
        auto item = WorkspaceItem::create(conversationId.value_or(conversation->id()), name, isFolder,
                                          QByteArray("bookmark"), QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
        context().insert(item);
        context().save();
        return item;
    }
    QVariant shown(int index, int role) { return row().data(row().index(index), role); }
    int storedItems() { return context().fetchCount(FetchDescriptor<WorkspaceItem>()); }
};

TEST_F(AttachmentRowTest, AnEmptyChatInvitesToWorkInFilesOrAFolder)
{
    EXPECT_EQ(row().count(), 0);
    EXPECT_EQ(row().addTitle(), QStringLiteral("Work in files or a folder"));
    EXPECT_EQ(row().addSymbol(), QStringLiteral("plus.circle"));
    EXPECT_EQ(row().addFilesTitle(), QString::fromUtf16(u"Add Files…"));
    EXPECT_EQ(row().addFolderTitle(), QString::fromUtf16(u"Add Folder…"));
}

TEST_F(AttachmentRowTest, ListsThisChatsItemsOldestFirstOnceTheRevisionMoves)
{
    attach(QStringLiteral("Notes.md"), false, 10);
    // A made-up chat id puts this item outside the row. Its age of 30 seconds falls between the
    // other two, so a row without the chat filter would show it in the middle.
    attach(QStringLiteral("Elsewhere.pdf"), false, 30, QUuid::createUuid());
    attach(QStringLiteral("Project"), true, 60);
    EXPECT_EQ(row().count(), 0) << "the row follows the revision, not every store change";
    OruTest::ModelTester checked(&row());

    QSignalSpy reset(&row(), &QAbstractItemModel::modelReset);
    view->bumpWorkspaceRevision();
    EXPECT_EQ(reset.count(), 1);
    ASSERT_EQ(row().count(), 2);
    EXPECT_EQ(shown(0, AttachmentRowModel::NameRole).toString(), QStringLiteral("Project"));
    EXPECT_EQ(shown(0, AttachmentRowModel::SymbolRole).toString(), QStringLiteral("folder.fill"));
    EXPECT_TRUE(shown(0, AttachmentRowModel::IsFolderRole).toBool());
    EXPECT_EQ(shown(1, AttachmentRowModel::NameRole).toString(), QStringLiteral("Notes.md"));
    EXPECT_EQ(shown(1, AttachmentRowModel::SymbolRole).toString(), QStringLiteral("doc.fill"));
    EXPECT_EQ(shown(1, AttachmentRowModel::RemoveHelpRole).toString(), QStringLiteral("Remove Notes.md from this chat"));
    EXPECT_EQ(shown(1, AttachmentRowModel::RemoveLabelRole).toString(), QStringLiteral("Remove Notes.md"));
    EXPECT_NE(shown(0, AttachmentRowModel::ItemIdRole), shown(1, AttachmentRowModel::ItemIdRole));
    EXPECT_EQ(row().addTitle(), QStringLiteral("Add"));
}

TEST_F(AttachmentRowTest, RemovingDetachesOnlyThatItemAndBringsTheInvitationBack)
{
    attach(QStringLiteral("a.txt"), false, 20);
    attach(QStringLiteral("b.txt"), false, 10);
    OruTest::ModelTester checked(&row());
    row().refresh();
    // Taken after refresh as the base for counting: a removal that succeeds adds one.
    const int revision = view->workspaceRevision();

    row().remove(0);
    EXPECT_EQ(view->workspaceRevision(), revision + 1);
    ASSERT_EQ(row().count(), 1);
    EXPECT_EQ(shown(0, AttachmentRowModel::NameRole).toString(), QStringLiteral("b.txt"));
    EXPECT_EQ(storedItems(), 1);
    EXPECT_FALSE(view->hasWorkspaceError());

    row().remove(0);
    EXPECT_EQ(row().count(), 0);
    EXPECT_EQ(storedItems(), 0);
    EXPECT_EQ(row().addTitle(), QStringLiteral("Work in files or a folder"));

    row().remove(0); // a stale press on a chip that is gone
    // The two removals that worked add 1 + 1; the third, on an empty row, adds nothing.
    EXPECT_EQ(view->workspaceRevision(), revision + 2);
}

TEST_F(AttachmentRowTest, ARefusedRemovalIsRolledBackAndReported)
{
    attach(QStringLiteral("Budget 2026.xlsx"), false, 5);
    row().refresh();
    const int revision = view->workspaceRevision();
    context().setBeforeCommitHook([] { throw ModelStoreError(ModelStoreError::Kind::Full, QStringLiteral("disk full")); });

    row().remove(0);
    // While set, the hook refuses each commit, so it comes off before the store is used again
    // below.
    context().setBeforeCommitHook({});

    EXPECT_EQ(view->workspaceErrorOrEmpty(), QStringLiteral("O.ru could not remove Budget 2026.xlsx. It remains attached."));
    EXPECT_EQ(view->workspaceRevision(), revision);
    EXPECT_FALSE(context().hasChanges()) << "rolled back";
    EXPECT_EQ(storedItems(), 1);
    row().refresh();
    ASSERT_EQ(row().count(), 1);
    EXPECT_EQ(shown(0, AttachmentRowModel::NameRole).toString(), QStringLiteral("Budget 2026.xlsx"));
}

// A refused removal must not roll back what else the window's context holds
// unsaved, such as the text of an answer that is streaming.
TEST_F(AttachmentRowTest, ARefusedRemovalKeepsOtherUnsavedChanges)
{
    attach(QStringLiteral("plan.txt"), false, 5);
    row().refresh();
    // remove saves twice: first whatever else is unsaved, then the removal. Failing save 1 hits
    // the rename; failing save 2 lets the rename through and hits the removal.
    for (int failingSave : {1, 2}) {
        SCOPED_TRACE(failingSave == 1 ? "the other changes cannot be saved" : "the removal cannot be saved");
        // Both rounds expect the same error text, so the text of round 1 has to go first, or round
        // 2 could pass on it.
        view->clearWorkspaceError();
        // The number makes the title differ in each round, which gives the first save something to
        // write in round 2 as well.
        const QString unsaved = QStringLiteral("Renamed while streaming %1").arg(failingSave);
        conversation->setTitle(unsaved);
        int saves = 0;
        context().setBeforeCommitHook([&saves, failingSave] {
            if (++saves == failingSave)
                throw ModelStoreError(ModelStoreError::Kind::Io, QStringLiteral("write failed"));
        });

        row().remove(0);
        context().setBeforeCommitHook({});

        EXPECT_EQ(conversation->title(), unsaved);
        EXPECT_EQ(view->workspaceErrorOrEmpty(), QStringLiteral("O.ru could not remove plan.txt. It remains attached."));
        EXPECT_EQ(storedItems(), 1);
        row().refresh();
        EXPECT_EQ(row().count(), 1);
    }
}

TEST_F(AttachmentRowTest, TheAddMenuAsksForThePickers)
{
    row().addFiles();
    EXPECT_TRUE(view->pickingFiles());
    EXPECT_FALSE(view->pickingFolder());
    row().addFolder();
    EXPECT_TRUE(view->pickingFolder());
}

} // namespace

}  // namespace AttachmentRowTests
