// Files and folders given to a chat: attaching an item, drops and pickers,
// the folder trust queue and the attachment alert.
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Interface/ChatWindow/ChatAttachments.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace ChatAttachmentsTests {

namespace {

using ClientTest::drainEvents;

// Makes real files and folders in a temporary directory and hands them to WorkspaceItem::attach or
// to a view's ChatAttachments. There a file is attached at once, while a folder joins the view's
// trustQueue and trustAsk holds the one question that is open. trustFolder and advanceTrustQueue
// answer it, and the next question opens only after the event loop has turned, hence the
// drainEvents calls. Results are read back from the view's revision and alert text and, through
// attachedNames, from the store.
class ChatAttachmentsTest : public ChatViewTest::Fixture
{
protected:
    // The base fixture goes first. A fatal failure here keeps the test body from running, so no
    // test works with paths below a directory that was not made.
    void SetUp() override
    {
        ChatViewTest::Fixture::SetUp();
        ASSERT_TRUE(root.isValid());
    }

    // Returns a value, so it can only use EXPECT: the ASSERT macros need a function that returns
    // void. The QFile closes as it leaves scope, so the text is on disk by the time the caller has
    // the URL.
    QUrl file(const QString &name)
    {
        QFile f(root.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("notes");
        return QUrl::fromLocalFile(f.fileName());
    }
    // mkpath also succeeds for a folder that is already there, so asking twice for one name is no
    // failure.
    QUrl folder(const QString &name)
    {
        EXPECT_TRUE(QDir(root.path()).mkpath(name));
        return QUrl::fromLocalFile(root.filePath(name));
    }
    // Only builds the URL; nothing is created at that path.
    QUrl missing(const QString &name) { return QUrl::fromLocalFile(root.filePath(name)); }
    QStringList attachedNames()
    {
        QStringList names;
        for (const auto &item : WorkspaceItem::items(conversation->id(), context()))
            names.append(item->name());
        // Items attached within one millisecond share their date: compare as sets.
        names.sort();
        return names;
    }

    // Deletes the directory and its contents when the fixture is destroyed, after each test.
    QTemporaryDir root;
};

TEST_F(ChatAttachmentsTest, AttachKeepsABookmarkAndRefusesWhatItCannotKeep)
{
    const QUrl notes = file(QStringLiteral("notes.txt"));
    const auto item = WorkspaceItem::attach(notes, conversation->id(), context());
    EXPECT_EQ(item->name(), QStringLiteral("notes.txt"));
    EXPECT_FALSE(item->isFolder());
    EXPECT_EQ(item->bookmarkedPath(), QFileInfo(notes.toLocalFile()).absoluteFilePath());
    EXPECT_TRUE(WorkspaceItem::attach(folder(QStringLiteral("Photos")), conversation->id(), context())->isFolder());

    struct Case
    {
        const char *name;
        QUrl url;
        WorkspaceError::Kind kind;
        QString text;
    };
    // The first case names notes.txt by way of the Photos folder made above, so duplicates have to
    // be found by the place a path leads to and not by its spelling. The other two have no local
    // file to keep a bookmark for and share one error.
    const Case cases[] = {
        {"same path again, written differently",
         QUrl::fromLocalFile(root.path() + QStringLiteral("/Photos/../notes.txt")),
         WorkspaceError::Kind::alreadyAdded, QStringLiteral("“notes.txt” is already attached to this chat.")},
        {"nothing there", missing(QStringLiteral("gone.txt")), WorkspaceError::Kind::bookmark,
         QStringLiteral("O.ru could not keep permission to that item. Choose it again.")},
        {"not a local file", QUrl(QStringLiteral("https://example.com/a.txt")),
         WorkspaceError::Kind::bookmark,
         QStringLiteral("O.ru could not keep permission to that item. Choose it again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WorkspaceItem::attach(c.url, conversation->id(), context());
            // Reached only when attach returns normally, which would otherwise let the case pass
            // without a check.
            ADD_FAILURE() << "attached";
        } catch (const WorkspaceError &error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.errorDescription(), c.text);
        }
    }
    // The same file may go to another chat.
    EXPECT_NO_THROW(WorkspaceItem::attach(notes, QUuid::createUuid(), context()));
    // QString sorts by character code, so the capital P comes before the small n. The copy given
    // to the other chat is not listed, since the names are read for this conversation alone.
    EXPECT_EQ(attachedNames(), (QStringList{QStringLiteral("Photos"), QStringLiteral("notes.txt")}));
}

TEST_F(ChatAttachmentsTest, FailedSaveAddsNothingAndKeepsOtherUnsavedWork)
{
    auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("streaming"), 5);
    // Changed but not saved: this is the work that the failed attachment must leave in place.
    answer->setContent(QStringLiteral("half an answer"));
    // A plain runtime_error, not a store error: attach has to turn this kind of failure into a
    // WorkspaceError too.
    context().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });
    try {
        WorkspaceItem::attach(file(QStringLiteral("a.txt")), conversation->id(), context());
        ADD_FAILURE() << "attached";
    } catch (const WorkspaceError &error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("O.ru could not save that attachment. Nothing was added."));
    }
    context().setBeforeCommitHook({});
    EXPECT_EQ(answer->content(), QStringLiteral("half an answer"));
    // With the hook gone this save succeeds and would write an item still waiting in the context.
    // An empty list afterwards shows that the failed item had been taken out.
    context().save();
    EXPECT_TRUE(attachedNames().isEmpty());
}

TEST_F(ChatAttachmentsTest, FilesAttachAtOnceAndFoldersWaitForTrustOneAtATime)
{
    auto view = makeView();
    ChatAttachments &attachments = *view->attachments();
    const QUrl first = folder(QStringLiteral("Trip"));
    const QUrl second = folder(QStringLiteral("Receipts"));
    EXPECT_TRUE(attachments.drop({file(QStringLiteral("a.txt")), first, file(QStringLiteral("b.txt")), second}));
    // One step for each of the two files; the folders add nothing while they wait for an answer.
    EXPECT_EQ(view->workspaceRevision(), 2);
    EXPECT_EQ(view->trustQueue(), (QList<QUrl>{first, second}));
    EXPECT_EQ(view->trustAsk(), first);
    EXPECT_EQ(attachments.trustTitle(), QStringLiteral("Do you trust “Trip”?"));

    // Another folder while the question is open only joins the queue.
    const QUrl third = folder(QStringLiteral("Scans"));
    EXPECT_TRUE(attachments.drop({third}));
    EXPECT_EQ(view->trustAsk(), first);
    EXPECT_EQ(view->trustQueue().size(), 3);

    attachments.trustFolder();
    // The two files and now the trusted folder: 2 + 1 = 3.
    EXPECT_EQ(view->workspaceRevision(), 3);
    // The alert closes now; the next question opens a turn later.
    EXPECT_FALSE(view->trustAsk().has_value());
    drainEvents();
    EXPECT_EQ(view->trustAsk(), second);

    attachments.advanceTrustQueue(); // "Cancel": dropped, not attached
    drainEvents();
    EXPECT_EQ(view->trustAsk(), third);
    attachments.trustFolder();
    drainEvents();
    EXPECT_FALSE(view->trustAsk().has_value());
    EXPECT_TRUE(view->trustQueue().isEmpty());
    EXPECT_EQ(attachedNames(), (QStringList{QStringLiteral("Scans"), QStringLiteral("Trip"), QStringLiteral("a.txt"),
                                            QStringLiteral("b.txt")}));
}

TEST_F(ChatAttachmentsTest, TrustedFolderThatFailsStillMovesOn)
{
    auto view = makeView();
    ChatAttachments &attachments = *view->attachments();
    const QUrl vanishing = folder(QStringLiteral("Vanishing"));
    const QUrl next = folder(QStringLiteral("Next"));
    attachments.addItems({vanishing, next});
    // The folder disappears between the question and the answer, so it is the attach inside
    // trustFolder that fails.
    ASSERT_TRUE(QDir(vanishing.toLocalFile()).removeRecursively());
    attachments.trustFolder();
    EXPECT_TRUE(attachments.showsAlert());
    EXPECT_EQ(attachments.alertMessage(), QStringLiteral("O.ru could not keep permission to that item. Choose it again."));
    // Nothing was attached, so the revision does not move, yet the queue does.
    EXPECT_EQ(view->workspaceRevision(), 0);
    drainEvents();
    EXPECT_EQ(view->trustAsk(), next);
}

TEST_F(ChatAttachmentsTest, DropWhereEveryFileFailsIsRefusedAndShowsTheLastFailure)
{
    auto view = makeView();
    ChatAttachments &attachments = *view->attachments();
    const QUrl kept = file(QStringLiteral("kept.txt"));
    ASSERT_TRUE(attachments.drop({kept}));
    // A path whose kind cannot be read is tried as a file, not queued.
    EXPECT_FALSE(attachments.drop({missing(QStringLiteral("nowhere")), kept}));
    EXPECT_TRUE(view->trustQueue().isEmpty());
    // Both items fail, the missing path first and the duplicate second, and the later text
    // replaces the earlier one.
    EXPECT_EQ(view->workspaceErrorOrEmpty(), QStringLiteral("“kept.txt” is already attached to this chat."));
    EXPECT_FALSE(attachments.drop({}));
    // Still the 1 from the first drop; neither the failed drop nor the empty one counts.
    EXPECT_EQ(view->workspaceRevision(), 1);
}

TEST_F(ChatAttachmentsTest, DismissedTrustQuestionIsAskedAgainAfterTheNextDrop)
{
    auto view = makeView();
    ChatAttachments &attachments = *view->attachments();
    const QUrl kept = folder(QStringLiteral("Kept"));
    attachments.drop({kept});
    // Closes the question but leaves the folder in the queue, unlike advanceTrustQueue, which
    // drops it.
    attachments.trustAlertDismissed();
    EXPECT_FALSE(view->trustAsk().has_value());
    EXPECT_EQ(view->trustQueue(), QList<QUrl>{kept});
    // With no open question there is no folder to name, so the title falls back to general words.
    EXPECT_EQ(attachments.trustTitle(), QStringLiteral("Do you trust “this folder”?"));
    // This drop brings no folder; handling it is enough to ask again about the one at the head of
    // the queue.
    attachments.drop({file(QStringLiteral("c.txt"))});
    EXPECT_EQ(view->trustAsk(), kept);
}

TEST_F(ChatAttachmentsTest, PickerResults)
{
    auto view = makeView();
    ChatAttachments &attachments = *view->attachments();
    QSignalSpy alerts(&attachments, &ChatAttachments::alertChanged);

    // A cancelled picker is no error: no alert, and no change signal either.
    attachments.importFailed(ChatAttachments::kUserCancelledCode, QStringLiteral("cancelled"));
    EXPECT_FALSE(attachments.showsAlert());
    EXPECT_EQ(alerts.count(), 0);

    const QUrl picked = folder(QStringLiteral("Picked"));
    attachments.importChosen({picked});
    EXPECT_EQ(view->trustAsk(), picked);

    attachments.importFailed(260, QStringLiteral("The folder could not be opened."));
    EXPECT_TRUE(attachments.showsAlert());
    EXPECT_EQ(attachments.alertTitle(), QStringLiteral("Attachment Needs Attention"));
    EXPECT_EQ(attachments.alertMessage(), QStringLiteral("The folder could not be opened."));
    attachments.dismissAlert();
    EXPECT_FALSE(attachments.showsAlert());
    // Dismissing clears the stored text, and the message then falls back to its general advice.
    EXPECT_EQ(attachments.alertMessage(), QStringLiteral("Try choosing the item again."));
}

} // namespace

}  // namespace ChatAttachmentsTests
