// The shared inbox: reading the record, the file checks, and the updates.
#include "oru/Interface/Answer/SharedInbox.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/SharedDefaults.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace SharedInboxTests {

namespace {

// Builds one file's dictionary as the record stores it. An empty key or type is left out, so the
// reader meets a missing value and not an empty string.
DefaultsDictionary fileEntry(const QString &path, const QString &key = {}, const QString &type = {})
{
    DefaultsDictionary file{{QStringLiteral("path"), path}};
    if (!key.isEmpty())
        file.insert(QStringLiteral("key"), key);
    if (!type.isEmpty())
        file.insert(QStringLiteral("type"), type);
    return file;
}

// Builds one share's entry. Empty files and notes leave their keys out altogether, and url is
// written only when the optional holds a value. A test that needs a malformed entry builds the
// dictionary itself or adds to this result.
DefaultsDictionary shareEntry(const QUuid &conversation, const DefaultsArray &files,
                              const std::optional<QString> &url = std::nullopt, const QStringList &notes = {})
{
    // Written in upper case without braces. QUuid ignores case when parsing, so the id read back
    // still equals the original.
    DefaultsDictionary entry{{QStringLiteral("conversation"), conversation.toString(QUuid::WithoutBraces).toUpper()}};
    if (!files.isEmpty())
        entry.insert(QStringLiteral("files"), files);
    if (url)
        entry.insert(QStringLiteral("url"), *url);
    if (!notes.isEmpty()) {
        DefaultsArray array;
        for (const QString &n : notes)
            array.append(n);
        entry.insert(QStringLiteral("notes"), array);
    }
    return entry;
}

// Each test works on two things that must agree: a tree of files under the group container, and a
// record of shares kept in an in-memory suite. The record names files by path relative to the
// container. The opener installed in SetUp makes the shared defaults resolve to that suite.
class SharedInboxTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the test framework skip the test body, so nothing is
        // written without a valid temporary home.
        ASSERT_TRUE(home.isValid());
        SharedDefaults::setOpenerForTesting(SharedDefaults::openerFor(&suite));
        container = AppPaths::groupContainer();
        inbox = container + QStringLiteral("/SharedInbox");
        // mkpath creates missing parents too, so the container exists afterwards. Shares are
        // listed only when the inbox is a real folder.
        ASSERT_TRUE(QDir().mkpath(inbox));
    }
    // The opener refers to suite, so it is cleared while that member is still alive.
    void TearDown() override { SharedDefaults::setOpenerForTesting({}); }

    // A shared file in a UUID folder of its own; its path relative to the container.
    QString addFile(const QString &name, const QByteArray &bytes = "audio")
    {
        // A new folder for each file, because finishing a file deletes its folder as well; files
        // sharing one would disappear together.
        const QString folder = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        const QString relative = QStringLiteral("SharedInbox/") + folder + QLatin1Char('/') + name;
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning QString does not allow.
        EXPECT_TRUE(QDir().mkpath(container + QStringLiteral("/SharedInbox/") + folder));
        QFile file(container + QLatin1Char('/') + relative);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The relative form goes into the record, and abs() turns it back into a path on disk. The
        // file is closed when the QFile leaves scope here.
        return relative;
    }
    // Replaces the whole record, so a test lists all the shares it wants in one call.
    void setRecord(const DefaultsDictionary &record) { suite.set(QString::fromLatin1(SharedInbox::kRecordKey), record); }
    DefaultsDictionary record() const
    {
        // An absent record and an empty one both come back empty. It reads the suite directly, so
        // it shows what is stored even where SharedInbox refuses to read it.
        return suite.dictionaryValue(QString::fromLatin1(SharedInbox::kRecordKey)).value_or(DefaultsDictionary{});
    }
    // An unknown id gives an empty dictionary, just like an entry that is present but empty.
    DefaultsDictionary entryOf(const QString &id) const { return record().value(id).toDictionary().value_or(DefaultsDictionary{}); }
    QString abs(const QString &relative) const { return container + QLatin1Char('/') + relative; }
    // For tests that expect a single share. The size check does not stop the test; if the list is
    // empty, value(0) yields a default share instead of indexing past the end.
    SharedInbox::InProgress only()
    {
        const QList<SharedInbox::InProgress> shares = SharedInbox::sharesInProgress();
        EXPECT_EQ(shares.size(), 1);
        return shares.value(0);
    }

    TempHome home;
    MemoryUserDefaults suite;
    QString container;
    QString inbox;
    QUuid conversation = QUuid::createUuid();
};

} // namespace

TEST_F(SharedInboxTest, ListsSharesWithAPageAFileOrANote)
{
    const QString audio = addFile(QStringLiteral("memo.m4a"));
    // Three entries have a valid conversation and something to show: a file, a page or a note. Of
    // the others, d has only an address that does not parse, e has an unreadable conversation id,
    // and f has none.
    setRecord({
        {QStringLiteral("a"), shareEntry(conversation, {fileEntry(audio, QStringLiteral("k1"), QStringLiteral("public.mpeg-4-audio"))})},
        {QStringLiteral("b"), shareEntry(conversation, {}, QStringLiteral("https://example.com/page"))},
        {QStringLiteral("c"), shareEntry(conversation, {}, std::nullopt, {QStringLiteral("a note")})},
        {QStringLiteral("d"), shareEntry(conversation, {}, QStringLiteral("ht tp://not a url"))},
        {QStringLiteral("e"), DefaultsDictionary{{QStringLiteral("conversation"), QStringLiteral("not-a-uuid")},
                                                 {QStringLiteral("url"), QStringLiteral("https://x.org")}}},
        {QStringLiteral("f"), DefaultsDictionary{{QStringLiteral("url"), QStringLiteral("https://x.org")}}},
    });
    const QList<SharedInbox::InProgress> shares = SharedInbox::sharesInProgress();
    // Fatal, because the lines below index the list. They also expect the order of the ids, a
    // before b before c.
    ASSERT_EQ(shares.size(), 3);
    EXPECT_EQ(shares[0].id, QStringLiteral("a"));
    EXPECT_EQ(shares[0].conversation, conversation);
    ASSERT_EQ(shares[0].share.files.size(), 1);
    // The stored path is relative; the listed share carries an absolute file URL below the
    // container.
    EXPECT_EQ(shares[0].share.files[0].url, QUrl::fromLocalFile(abs(audio)));
    EXPECT_EQ(shares[0].share.files[0].key, QStringLiteral("k1"));
    EXPECT_EQ(shares[0].share.files[0].type, QStringLiteral("public.mpeg-4-audio"));
    // shareEntry writes no time, so the optional stays empty.
    EXPECT_FALSE(shares[0].share.at);
    EXPECT_EQ(shares[1].share.page, QUrl(QStringLiteral("https://example.com/page")));
    EXPECT_EQ(shares[2].share.notes, QStringList{QStringLiteral("a note")});
    // The unlisted entries stay in the record.
    EXPECT_EQ(record().size(), 6);
}

TEST_F(SharedInboxTest, FilesOutsideTheirOwnUuidFolderAreIgnored)
{
    // The control case: a file exactly one UUID folder below the inbox. It is also the last path
    // in the list, so the rejected ones before it must not stop the reading.
    const QString good = addFile(QStringLiteral("ok.m4a"));
    // Directly inside the inbox, two folders below a file folder, in a folder not named by a UUID.
    QFile(inbox + QStringLiteral("/loose.m4a")).open(QIODevice::WriteOnly);
    const QString deepFolder = QFileInfo(abs(good)).path() + QStringLiteral("/sub");
    QDir().mkpath(deepFolder);
    QFile(deepFolder + QStringLiteral("/deep.m4a")).open(QIODevice::WriteOnly);
    QDir().mkpath(inbox + QStringLiteral("/notauuid"));
    QFile(inbox + QStringLiteral("/notauuid/x.m4a")).open(QIODevice::WriteOnly);
    // Behind a symbolic link leading outside the inbox, and a file that is itself a link.
    const QString outside = home.root() + QStringLiteral("/outside/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(outside);
    QFile(outside + QStringLiteral("/secret.txt")).open(QIODevice::WriteOnly);
    // The name is a valid UUID, so only the link itself can be the reason for refusing this
    // folder.
    const QString linkFolder = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QFile::link(outside, inbox + QLatin1Char('/') + linkFolder));
    const QString linkedFile = addFile(QStringLiteral("real.m4a"));
    // Here the folder is real and properly named, and only the file is a link.
    const QString linkName = QFileInfo(abs(linkedFile)).path() + QStringLiteral("/link.m4a");
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/secret.txt"), linkName));
    // A file named in the record that is not there: its attributes cannot be read.
    const QString missing = QFileInfo(good).path() + QStringLiteral("/missing.m4a");

    // Ten paths, of which just the last may be accepted. The seventh names the same existing file
    // as good, but through "..", and the eighth is good with a leading slash; both are refused for
    // their form.
    const QStringList paths{
        QStringLiteral("SharedInbox/loose.m4a"),
        QFileInfo(good).path() + QStringLiteral("/sub/deep.m4a"),
        QStringLiteral("SharedInbox/notauuid/x.m4a"),
        QStringLiteral("SharedInbox/") + linkFolder + QStringLiteral("/secret.txt"),
        QFileInfo(linkedFile).path() + QStringLiteral("/link.m4a"),
        missing,
        QStringLiteral("SharedInbox/../SharedInbox/") + good.section(QLatin1Char('/'), 1),
        QStringLiteral("/") + good,
        QString(),
        good,
    };
    DefaultsArray files;
    for (const QString &p : paths)
        files.append(fileEntry(p));
    // An entry with no path is skipped alone and leaves its neighbours readable, unlike a value
    // that is not text, which empties the whole list.
    files.append(DefaultsDictionary{{QStringLiteral("key"), QStringLiteral("no path")}});
    setRecord({{QStringLiteral("s"), shareEntry(conversation, files)}});
    const SharedInbox::InProgress share = only();
    ASSERT_EQ(share.share.files.size(), 1);
    EXPECT_EQ(share.share.files[0].url, QUrl::fromLocalFile(abs(good)));

    // The checks one by one.
    EXPECT_TRUE(SharedInbox::checkedFileURL(QUrl::fromLocalFile(abs(good))));
    // The link's own path is given, not its target, so the check has to notice the link instead of
    // following it.
    EXPECT_FALSE(SharedInbox::checkedFileURL(QUrl::fromLocalFile(linkName)));
    EXPECT_FALSE(SharedInbox::checkedFileURL(QUrl::fromLocalFile(abs(missing)))); // fails closed
    EXPECT_FALSE(SharedInbox::fileFolder(QUrl::fromLocalFile(inbox + QLatin1Char('/') + linkFolder + QStringLiteral("/secret.txt"))));
    // For an accepted file this is its UUID folder, the one that is deleted along with the file.
    EXPECT_EQ(SharedInbox::fileFolder(QUrl::fromLocalFile(abs(good))), QUrl::fromLocalFile(QFileInfo(abs(good)).path()));
}

TEST_F(SharedInboxTest, SafeRecordPathsAndUuidText)
{
    for (const char *ok : {"SharedInbox/A/b.m4a", "a", "a/b c/d"})
        EXPECT_TRUE(SharedInbox::isSafeRecordPath(QString::fromUtf8(ok))) << ok;
    // A path must be relative, with no empty, "." or ".." component. "a/" fails because an empty
    // component follows the slash. Only the form is judged here: "a" passes although it lies
    // outside the inbox.
    for (const char *bad : {"", "/etc/passwd", "a//b", "a/./b", "a/../b", "..", "a/"})
        EXPECT_FALSE(SharedInbox::isSafeRecordPath(QString::fromUtf8(bad))) << bad;
    EXPECT_TRUE(SharedInbox::isUuidText(QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301")));
    // QUuid would parse the braced form too, but here only the bare text with hyphens counts.
    EXPECT_FALSE(SharedInbox::isUuidText(QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}")));
    EXPECT_FALSE(SharedInbox::isUuidText(QStringLiteral("3f2504e04f8911d39a0c0305e82c3301")));
}

TEST_F(SharedInboxTest, RelativePath)
{
    const QUrl base = QUrl::fromLocalFile(QStringLiteral("/a/b"));
    EXPECT_EQ(SharedInbox::relativePath(QUrl::fromLocalFile(QStringLiteral("/a/b/c/d.txt")), base), QStringLiteral("c/d.txt"));
    // Dot segments are resolved before comparing: /a/b/./c/../e becomes /a/b/e, which leaves "e".
    EXPECT_EQ(SharedInbox::relativePath(QUrl::fromLocalFile(QStringLiteral("/a/b/./c/../e")), base), QStringLiteral("e"));
    // /a/bc begins with the same characters as /a/b but is a sibling, so the comparison goes by
    // whole components. The base itself has no relative path either, nor has a URL that is not a
    // file.
    EXPECT_FALSE(SharedInbox::relativePath(QUrl::fromLocalFile(QStringLiteral("/a/bc/d")), base));
    EXPECT_FALSE(SharedInbox::relativePath(QUrl::fromLocalFile(QStringLiteral("/a/b")), base));
    EXPECT_FALSE(SharedInbox::relativePath(QUrl(QStringLiteral("https://a/b/c")), base));
}

// One value of the wrong kind makes the whole record read as empty, although entry a is well
// formed. Updates then refuse as well, because writing back what was read would erase the stored
// entries.
TEST_F(SharedInboxTest, ARecordWithAValueThatIsNotADictionaryReadsEmptyAndIsNeverWritten)
{
    const QString audio = addFile(QStringLiteral("memo.m4a"));
    const DefaultsDictionary bad{{QStringLiteral("a"), shareEntry(conversation, {fileEntry(audio, QStringLiteral("k"))})},
                                 {QStringLiteral("b"), QStringLiteral("text")}};
    setRecord(bad);
    EXPECT_TRUE(SharedInbox::readRecord().isEmpty());
    EXPECT_TRUE(SharedInbox::sharesInProgress().isEmpty());
    // Built by hand, since nothing is listed to take it from. The id names an entry that does
    // exist, so the refusal comes from the record and not from a missing share.
    SharedInbox::InProgress share;
    share.id = QStringLiteral("a");
    EXPECT_FALSE(SharedInbox::replaceFileWithNote(share, audio, QStringLiteral("n")));
    EXPECT_EQ(record(), bad);
}

TEST_F(SharedInboxTest, FinishingFilesShrinksTheEntryAndDeletesTheirFolders)
{
    const QString one = addFile(QStringLiteral("one.m4a"));
    const QString two = addFile(QStringLiteral("two.m4a"));
    const QString three = addFile(QStringLiteral("three.m4a"));
    setRecord({{QStringLiteral("page"), shareEntry(conversation, {fileEntry(one, QStringLiteral("k1"))}, QStringLiteral("https://e.com"))},
               {QStringLiteral("plain"), shareEntry(conversation, {fileEntry(two, QStringLiteral("k2")), fileEntry(three, QStringLiteral("k3"))})}});
    // Each key is looked up again because finishing a file rewrites the record. k1 empties the
    // files of "page", k2 leaves "plain" with one file, and k3 removes its last.
    for (const QString &key : {QStringLiteral("k1"), QStringLiteral("k2"), QStringLiteral("k3")}) {
        const auto found = SharedInbox::find(key, conversation);
        ASSERT_TRUE(found) << key.toStdString();
        // find returns the share first and the file second, while finishFile takes them the other
        // way round.
        SharedInbox::finishFile(found->second, found->first);
    }
    for (const QString &p : {one, two, three}) {
        EXPECT_FALSE(QFileInfo::exists(abs(p)));
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(abs(p)).path()));
    }
    // The entry with a "url" stays (listed for its page); the other goes.
    EXPECT_EQ(record().keys(), QStringList{QStringLiteral("page")});
    // The list can still be read and is empty, so an entry kept for its page does not turn into an
    // unreadable one.
    EXPECT_TRUE(SharedInbox::readFiles(entryOf(QStringLiteral("page")))->isEmpty());
    // Deleting the files' folders stops below the inbox, which stays even when its last file
    // folder has gone.
    EXPECT_TRUE(QFileInfo(inbox).isDir());
}

TEST_F(SharedInboxTest, ReplacingAFileByANoteAndTakingTheNote)
{
    const QString audio = addFile(QStringLiteral("quiet.m4a"));
    setRecord({{QStringLiteral("s"), shareEntry(conversation, {fileEntry(audio, QStringLiteral("k"))}, std::nullopt,
                                               {QStringLiteral("earlier")})}});
    const SharedInbox::InProgress share = only();
    // The path is not among the entry's files, so the call returns false and changes neither files
    // nor notes. A note is added only in exchange for a file that was there.
    EXPECT_FALSE(SharedInbox::replaceFileWithNote(share, QStringLiteral("SharedInbox/other/x.m4a"), QStringLiteral("n")));
    EXPECT_EQ(SharedInbox::readFiles(entryOf(QStringLiteral("s")))->size(), 1);
    EXPECT_EQ(SharedInbox::readNotes(entryOf(QStringLiteral("s"))), QStringList{QStringLiteral("earlier")});

    // The file leaves the list and the note is added at the end, after "earlier".
    EXPECT_TRUE(SharedInbox::replaceFileWithNote(share, audio, QStringLiteral("no speech")));
    EXPECT_TRUE(SharedInbox::readFiles(entryOf(QStringLiteral("s")))->isEmpty());
    EXPECT_EQ(SharedInbox::readNotes(entryOf(QStringLiteral("s"))), (QStringList{QStringLiteral("earlier"), QStringLiteral("no speech")}));

    // share was read before the replacement and knows nothing of "no speech", yet both removals
    // work. The updates go by its id to the current record, not by the copy it holds.
    SharedInbox::removeNote(share, QStringLiteral("earlier"));
    EXPECT_EQ(SharedInbox::readNotes(entryOf(QStringLiteral("s"))), QStringList{QStringLiteral("no speech")});
    SharedInbox::removeNote(share, QStringLiteral("no speech"));
    EXPECT_TRUE(record().isEmpty()); // nothing left and no "url"
}

TEST_F(SharedInboxTest, RemovingOneOfTwoEqualNotesRemovesTheFirstOnly)
{
    setRecord({{QStringLiteral("s"), shareEntry(conversation, {}, std::nullopt,
                                               {QStringLiteral("same"), QStringLiteral("other"), QStringLiteral("same")})}});
    // Notes are matched by text, one per call: same, other, same becomes other, same. Two shared
    // notes with equal words therefore need two calls.
    SharedInbox::removeNote(only(), QStringLiteral("same"));
    EXPECT_EQ(SharedInbox::readNotes(entryOf(QStringLiteral("s"))), (QStringList{QStringLiteral("other"), QStringLiteral("same")}));
}

TEST_F(SharedInboxTest, FilesWithANonTextValueReadAsEmptyAndGoWithTheLastNote)
{
    const QString audio = addFile(QStringLiteral("a.m4a"));
    DefaultsDictionary entry = shareEntry(conversation, {}, std::nullopt, {QStringLiteral("n")});
    // The size is a number where text is expected, and that alone makes the files list read as
    // empty, even though the path names a real file.
    entry.insert(QStringLiteral("files"), DefaultsArray{DefaultsDictionary{{QStringLiteral("path"), audio},
                                                                           {QStringLiteral("size"), 12}}});
    setRecord({{QStringLiteral("s"), entry}});
    const SharedInbox::InProgress share = only();
    EXPECT_TRUE(share.share.files.isEmpty());
    // Once the last note is taken, the unreadable files do not hold the entry, and without a url
    // it is removed.
    SharedInbox::removeNote(share, QStringLiteral("n"));
    EXPECT_TRUE(record().isEmpty());
}

TEST_F(SharedInboxTest, FindReturnsTheFirstShareInEnumerationOrder)
{
    const QString a = addFile(QStringLiteral("a.m4a"));
    const QString b = addFile(QStringLiteral("b.m4a"));
    const QUuid other = QUuid::createUuid();
    // The id prefixes fix the order of enumeration. The first entry has the right key but another
    // conversation and is passed over; the next two both match, and the earlier one wins.
    setRecord({{QStringLiteral("1-other"), shareEntry(other, {fileEntry(a, QStringLiteral("k"))})},
               {QStringLiteral("2-first"), shareEntry(conversation, {fileEntry(a, QStringLiteral("k"))})},
               {QStringLiteral("3-second"), shareEntry(conversation, {fileEntry(b, QStringLiteral("k"))})}});
    const auto found = SharedInbox::find(QStringLiteral("k"), conversation);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first.id, QStringLiteral("2-first"));
    EXPECT_FALSE(SharedInbox::find(QStringLiteral("nope"), conversation));
}

TEST_F(SharedInboxTest, RemoveFileNeverDeletesOutsideTheInbox)
{
    const QString outside = home.root() + QStringLiteral("/keep/") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(outside);
    QFile(outside + QStringLiteral("/precious.txt")).open(QIODevice::WriteOnly);
    const QString linkFolder = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QFile::link(outside, inbox + QLatin1Char('/') + linkFolder));
    SharedInbox::File file;
    // As text this path lies in a UUID folder of the inbox, but the folder is a link. Deleting
    // through it would reach the file kept outside.
    file.url = QUrl::fromLocalFile(inbox + QLatin1Char('/') + linkFolder + QStringLiteral("/precious.txt"));
    SharedInbox::removeFile(file);
    // The parent of this path is the inbox itself, so removing the file's folder would take the
    // whole inbox with it; the last check guards against that.
    file.url = QUrl::fromLocalFile(inbox + QStringLiteral("/loose.txt"));
    SharedInbox::removeFile(file);
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    EXPECT_TRUE(QFileInfo(inbox).isDir());
}

TEST_F(SharedInboxTest, WithoutASuiteNothingIsReadOrWritten)
{
    const QString audio = addFile(QStringLiteral("a.m4a"));
    setRecord({{QStringLiteral("s"), shareEntry(conversation, {fileEntry(audio, QStringLiteral("k"))})}});
    // Taken while the suite can still be opened, because afterwards nothing would be listed.
    const SharedInbox::InProgress share = only();
    // A null pointer from the opener stands for a suite that cannot be opened.
    SharedDefaults::setOpenerForTesting([](const QString &) { return std::shared_ptr<UserDefaults>(); });
    EXPECT_TRUE(SharedInbox::readRecord().isEmpty());
    SharedInbox::finishFile(share.share.files[0], share);
    EXPECT_FALSE(QFileInfo::exists(abs(audio))); // the file still goes
    SharedDefaults::setOpenerForTesting(SharedDefaults::openerFor(&suite));
    // The file is gone from disk but its entry still lists it, as the update had nowhere to be
    // written. Deleting files and updating the record are thus independent steps.
    EXPECT_EQ(SharedInbox::readFiles(entryOf(QStringLiteral("s")))->size(), 1);
}

TEST_F(SharedInboxTest, WithoutAContainerOrInboxNothingIsListedOrDeleted)
{
    const QString audio = addFile(QStringLiteral("a.m4a"));
    setRecord({{QStringLiteral("s"), shareEntry(conversation, {fileEntry(audio, QStringLiteral("k"))})}});
    // The inbox replaced by a link to itself elsewhere: not a real folder.
    const QString moved = home.root() + QStringLiteral("/moved-inbox");
    // The folder keeps its contents under another name, and a link takes its old place. Paths
    // through the inbox still lead to the same files, so the refusal rests only on the inbox being
    // a link.
    ASSERT_TRUE(QDir().rename(inbox, moved));
    ASSERT_TRUE(QFile::link(moved, inbox));
    EXPECT_FALSE(SharedInbox::inboxURL());
    EXPECT_TRUE(SharedInbox::sharesInProgress().isEmpty());
    // Removes the link and not the folder it points to, which frees the name for the rename back.
    QFile::remove(inbox);
    ASSERT_TRUE(QDir().rename(moved, inbox));
    // The share is listed again, so the empty result above came from the link and not from a lost
    // file or record.
    ASSERT_EQ(SharedInbox::sharesInProgress().size(), 1);

    // No group container at all (its place is taken by a file).
    const QString groups = QFileInfo(container).path();
    // Renaming the container and putting a plain file in its place leaves no folder to use there,
    // and a new one cannot be created under that name.
    ASSERT_TRUE(QDir().rename(container, groups + QStringLiteral("/elsewhere")));
    QFile blocker(container);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(SharedInbox::containerURL());
    EXPECT_TRUE(SharedInbox::sharesInProgress().isEmpty());
    // The record in the suite still holds key k for this conversation, but without a container its
    // file cannot be placed, so the search finds nothing.
    EXPECT_FALSE(SharedInbox::find(QStringLiteral("k"), conversation));
}

}  // namespace SharedInboxTests
