// Attached files and folders: the duplicate test through the items'
// resolved places, renewal of a stale bookmark, the order of the items,
// that no way out of attaching leaves a use of the item open, and the items
// refused because no reader could open them (names that are not text, pipes
// and devices).
#include "oru/Chat/StoreContainer.h"
#include "oru/Chat/WorkspaceItem.h"
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace WorkspaceItemTests {

namespace {

// Each test gets its own folder, container and conversation id, since GoogleTest builds a new
// fixture object for every test. The tests work through three helpers: write makes a file, refusal
// tries to attach and hands back the error, and names lists what the conversation holds
// afterwards.
class WorkspaceItemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        ASSERT_TRUE(QDir(temp.path()).mkpath(QStringLiteral("Trip/sub")));
        // The count is read through a static call and so is not tied to this fixture. Comparing
        // with a starting value, not with zero, keeps a use held before the test from being blamed
        // on it.
        heldBefore = Bookmark::accessesHeld();
    }
    // GoogleTest runs this even after a failed ASSERT in the test body, so the refused and failed
    // attachments are checked for leftover uses too.
    void TearDown() override { EXPECT_EQ(Bookmark::accessesHeld(), heldBefore) << "a use of an item was left open"; }

    QString write(const QString &name, const QByteArray &bytes = "text")
    {
        QFile file(temp.filePath(name));
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns a QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The full path, not the bare name. The bytes are flushed and the file closed when `file`
        // goes out of scope, so callers find it complete on disk.
        return file.fileName();
    }

    // No value means the attachment succeeded, and the item then stays in the conversation. Only
    // WorkspaceError is caught: any other exception leaves the helper and fails the test.
    std::optional<WorkspaceError> refusal(const QUrl &url)
    {
        try {
            WorkspaceItem::attach(url, conversation, context());
        } catch (const WorkspaceError &error) {
            return error;
        }
        return std::nullopt;
    }

    QStringList names()
    {
        QStringList list;
        for (const auto &item : WorkspaceItem::items(conversation, context()))
            list.append(item->name());
        return list;
    }

    ModelContext &context() { return container->mainContext(); }

    QTemporaryDir temp;
    // Declared after `temp`, so it is destroyed first, while the folder still exists.
    std::shared_ptr<ModelContainer> container =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    QUuid conversation = QUuid::createUuid();
    int heldBefore = 0;
};

} // namespace

TEST_F(WorkspaceItemTest, AnEquivalentPathIsTheSameAttachment)
{
    const QString notes = write(QStringLiteral("notes.txt"));
    WorkspaceItem::attach(QUrl::fromLocalFile(notes), conversation, context());
    // The two `..` steps climb from Trip/sub back to the temporary folder, so this spelling names
    // the same notes.txt. Trip/sub has to exist for the system to follow the path, which is why
    // SetUp makes it.
    const auto again = refusal(QUrl::fromLocalFile(temp.path() + QStringLiteral("/Trip/sub/../../notes.txt")));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->kind(), WorkspaceError::Kind::alreadyAdded);
    EXPECT_EQ(again->errorDescription(), QStringLiteral("“notes.txt” is already attached to this chat."));
    EXPECT_EQ(names(), QStringList{QStringLiteral("notes.txt")});
}

TEST_F(WorkspaceItemTest, AnItemThatNoLongerResolvesDoesNotBlockAttachingAgain)
{
    // The earlier item was made for a file that has since gone; the person
    // puts a file back under the same name and attaches it.
    const QString path = temp.filePath(QStringLiteral("gone.txt"));
    // The bookmark is put together by hand because there is no file at the path yet. The date a
    // minute back sorts this item ahead of other.txt, which is attached later in the test.
    auto stale = WorkspaceItem::create(conversation, QStringLiteral("gone.txt"), false,
                                       Bookmark{path, {1, 2}, false}.serialize(),
                                       QDateTime::currentDateTimeUtc().addSecs(-60));
    context().insert(stale);
    context().save();
    EXPECT_EQ(stale->resolvedURL(), std::nullopt);

    write(QStringLiteral("gone.txt"));
    // Now the old bookmark resolves to a different file: stale, renewed, and
    // so it counts as the same attachment.
    EXPECT_EQ(refusal(QUrl::fromLocalFile(path))->kind(), WorkspaceError::Kind::alreadyAdded);

    // With the file gone again the first item resolves to nothing, yet other.txt must still
    // attach. The unresolved item stays in the list.
    QFile::remove(path);
    const QString other = write(QStringLiteral("other.txt"));
    EXPECT_FALSE(refusal(QUrl::fromLocalFile(other)));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("gone.txt"), QStringLiteral("other.txt")}));
}

TEST_F(WorkspaceItemTest, FolderFlagAndRefusedItems)
{
    WorkspaceItem::attach(QUrl::fromLocalFile(temp.filePath(QStringLiteral("Trip"))), conversation, context());
    const auto items = WorkspaceItem::items(conversation, context());
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items.first()->isFolder());
    EXPECT_EQ(items.first()->name(), QStringLiteral("Trip"));

    // A missing file and an address that is not local both end in the same kind of error with the
    // same message.
    for (const QUrl &url : {QUrl::fromLocalFile(temp.filePath(QStringLiteral("missing.txt"))),
                            QUrl(QStringLiteral("https://example.com/a.txt"))}) {
        const auto error = refusal(url);
        ASSERT_TRUE(error) << url.toString().toStdString();
        EXPECT_EQ(error->kind(), WorkspaceError::Kind::bookmark);
        EXPECT_EQ(error->errorDescription(),
                  QStringLiteral("O.ru could not keep permission to that item. Choose it again."));
    }
}

TEST_F(WorkspaceItemTest, ItemsComeBackInTheOrderTheyWereAttached)
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    // Inserted as c, a, b but dated 30, 10 and 20 seconds after the start, so the order of
    // insertion cannot pass for the order of the dates.
    for (const auto &[name, offset] : {std::pair{"c.txt", 30}, std::pair{"a.txt", 10}, std::pair{"b.txt", 20}}) {
        const QString path = write(QLatin1String(name));
        context().insert(WorkspaceItem::create(conversation, QLatin1String(name), false,
                                               Bookmark::make(path)->serialize(), start.addSecs(offset)));
    }
    // Belongs to another conversation and has the earliest date, so it would head the list if
    // items were not picked by conversation.
    context().insert(WorkspaceItem::create(QUuid::createUuid(), QStringLiteral("elsewhere.txt"), false, {}, start));
    context().save();
    EXPECT_EQ(names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")}));
}

TEST_F(WorkspaceItemTest, AStaleBookmarkIsRenewedAndSavedKeepingNameAndDate)
{
    const QString path = write(QStringLiteral("plan.md"), "first");
    auto item = WorkspaceItem::attach(QUrl::fromLocalFile(path), conversation, context());
    // Name, date and bookmark are compared after the renewal, which changes this same item, so the
    // old values are copied first.
    const QDateTime added = item->addedAt();
    const QByteArray before = item->bookmark();

    // Replaced by a new file under the same name (an editor's safe save).
    const QString replacement = write(QStringLiteral("plan.new"), "second");
    // The replacement was written while the old file still existed, so the two cannot share an
    // inode number, which a file system may reuse after a removal. The old file has to go first
    // because QFile::rename does not overwrite.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(replacement, path));
    ASSERT_TRUE(Bookmark::deserialize(before)->resolve()->stale);

    // This call does the renewing: it replaces the item's bookmark and saves it, so the checks
    // below depend on it having run.
    EXPECT_EQ(item->resolvedURL(), QUrl::fromLocalFile(path));
    EXPECT_NE(item->bookmark(), before);
    EXPECT_FALSE(Bookmark::deserialize(item->bookmark())->resolve()->stale);
    EXPECT_FALSE(context().hasChanges()) << "the renewed bookmark is saved";
    EXPECT_EQ(item->name(), QStringLiteral("plan.md"));
    EXPECT_EQ(item->addedAt(), added);
}

TEST_F(WorkspaceItemTest, AFailedSaveAddsNothingAndStopsTheUseOfTheItem)
{
    // The hook makes the save itself fail with a plain runtime_error. As refusal catches only
    // WorkspaceError, the test also shows that attach translates the exception.
    context().setBeforeCommitHook([] { throw std::runtime_error("disk full"); });
    const auto error = refusal(QUrl::fromLocalFile(temp.filePath(QStringLiteral("Trip"))));
    context().setBeforeCommitHook({});
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), WorkspaceError::Kind::persistence);
    EXPECT_EQ(error->errorDescription(), QStringLiteral("O.ru could not save that attachment. Nothing was added."));
    EXPECT_EQ(Bookmark::accessesHeld(), heldBefore);
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(WorkspaceItemTest, ANameThatIsNotTextIsRefusedByName)
{
    // A file manager hands such a file over with its bytes percent-encoded;
    // decoded to text they would name no file at all.
    const QByteArray folder = QFile::encodeName(temp.path());
    // Made with system calls because a QString cannot carry these bytes. In UTF-8, E9 must be
    // followed by continuation bytes, and here a dot follows; FF never occurs at all.
    const int fd = ::open((folder + "/caf\xE9.txt").constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkdir((folder + "/Trip\xFF").constData(), 0700), 0);
    // Slashes are left unencoded so the result is still a path. The bad bytes are added below
    // already percent-encoded, as text would lose them.
    const QByteArray base = "file://" + QUrl::toPercentEncoding(QString::fromUtf8(folder), "/");
    struct Case
    {
        QByteArray url;
        QString description;
    };
    // plan.md is never created, so nameNotText, where a missing file otherwise gives the bookmark
    // error, shows that the name is judged first. The trailing slash on the folder does not appear
    // in its message.
    const Case cases[] = {
        {base + "/caf%E9.txt",
         QStringLiteral("“caf\\xE9.txt” cannot be attached: its name is not valid UTF-8 text. Rename it and attach "
                        "it again.")},
        {base + "/Trip%FF/",
         QStringLiteral("“Trip\\xFF” cannot be attached: its name is not valid UTF-8 text. Rename it and attach it "
                        "again.")},
        // Only a folder above is at fault: the whole path says where.
        {base + "/Trip%FF/plan.md",
         QStringLiteral("“") + temp.path() + QStringLiteral("/Trip\\xFF/plan.md” cannot be attached: its name is not "
                                                            "valid UTF-8 text. Rename it and attach it again.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const QUrl url = QUrl::fromEncoded(c.url);
        ASSERT_TRUE(url.isLocalFile());
        const auto error = refusal(url);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), WorkspaceError::Kind::nameNotText);
        EXPECT_EQ(error->errorDescription(), c.description);
    }
    EXPECT_TRUE(names().isEmpty());
}

TEST_F(WorkspaceItemTest, PipesAndDevicesAreRefused)
{
    const QString pipe = temp.filePath(QStringLiteral("inbox"));
    // Opening a pipe to read can wait forever for a writer, and /dev/zero never reaches an end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString zeros = temp.filePath(QStringLiteral("zeros.txt"));
    // The link has an ordinary file name, so the refusal must come from what it points to, while
    // the message still names the link.
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(zeros).constData()), 0);
    for (const QString &path : {pipe, zeros}) {
        const auto error = refusal(QUrl::fromLocalFile(path));
        ASSERT_TRUE(error) << path.toStdString();
        EXPECT_EQ(error->kind(), WorkspaceError::Kind::notRegular);
        EXPECT_EQ(error->errorDescription(),
                  QStringLiteral("“") + QFileInfo(path).fileName()
                      + QStringLiteral("” cannot be attached: it is a pipe, a device or a socket, not a file or "
                                       "folder O.ru can read."));
    }
    EXPECT_TRUE(names().isEmpty());

    // A link to an ordinary file is attached as the file.
    const QString note = write(QStringLiteral("note.txt"));
    // The item keeps the name of the link, not that of note.txt.
    const QString link = temp.filePath(QStringLiteral("note-link.txt"));
    ASSERT_TRUE(QFile::link(note, link));
    WorkspaceItem::attach(QUrl::fromLocalFile(link), conversation, context());
    EXPECT_EQ(names(), QStringList{QStringLiteral("note-link.txt")});
}

}  // namespace WorkspaceItemTests
