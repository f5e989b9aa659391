// The chips of an answer's sources: their labels and help texts, opening a
// file of a linked folder only when it really lies inside that folder, and
// opening web sources only when they are http or https.
#include "oru/Chat/AnswerSources.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/OruSource.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"
#include "oru/Platform/Bookmark.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace SourceChipsTests {

namespace {

// Records what opening asks of the desktop; a PDF opens when `pdfOpens`.
class RecordingSourceDesktop : public SourceDesktop
{
public:
    void revealInFileManager(const QString &path) override { events << QStringLiteral("reveal ") + path; }
    bool openPDFAtPage(const QString &path, qint64 page) override
    {
        // Recorded before the answer is given, so a refused page still leaves its "pdf" entry
        // ahead of whatever the caller tries next.
        events << QStringLiteral("pdf %1 p%2").arg(path).arg(page);
        return pdfOpens;
    }
    void openMediaAtTime(const QString &path, double seconds) override
    {
        events << QStringLiteral("media %1 @%2").arg(path).arg(seconds);
    }
    void openWebAddress(const QUrl &url) override { events << QStringLiteral("web ") + url.toString(); }

    // Calls in the order they came; tests compare the whole list, so an extra or reordered call
    // fails too.
    QStringList events;
    bool pdfOpens = true;
};

// Builds a source with the placeholder key "key", which is enough for labels. Tests that open
// files go through LocalSources::source(), which puts in the key of the linked folder.
OruLocalSource local(const QString &path, std::optional<qint64> page = std::nullopt,
                     std::optional<qint64> lastPage = std::nullopt, std::optional<double> time = std::nullopt)
{
    OruLocalSource s;
    s.connectionKey = QStringLiteral("key");
    s.connectionName = QStringLiteral("Flats");
    s.relativePath = path;
    s.pageStart = page;
    s.pageEnd = lastPage;
    s.timeStart = time;
    return s;
}

TEST(SourceChips, LocalChipTitlesSymbolsAndHelp)
{
    struct Case
    {
        OruLocalSource source;
        QString symbol;
        QString title;
        QString help;
    };
    // One page reads "p. 3", a range "pp. 3–5" with an en dash. Times grow an hour field when
    // needed: 65 s is 1:05, and 3725 s is 3600 + 2 × 60 + 5, so 1:02:05. Without page or time the
    // title is the bare relative path.
    const Case cases[] = {
        {local(QStringLiteral("lease.pdf"), 3), QStringLiteral("doc.richtext"), QStringLiteral("lease.pdf \u00B7 p. 3"),
         QStringLiteral("Open Flats/lease.pdf at p. 3")},
        {local(QStringLiteral("lease.pdf"), 3, 5), QStringLiteral("doc.richtext"),
         QStringLiteral("lease.pdf \u00B7 pp. 3\u20135"), QStringLiteral("Open Flats/lease.pdf at pp. 3\u20135")},
        {local(QStringLiteral("talk.m4a"), std::nullopt, std::nullopt, 65), QStringLiteral("waveform"),
         QStringLiteral("talk.m4a \u00B7 1:05"), QStringLiteral("Show Flats/talk.m4a in File Manager and open it")},
        {local(QStringLiteral("long.mp4"), std::nullopt, std::nullopt, 3725), QStringLiteral("waveform"),
         QStringLiteral("long.mp4 \u00B7 1:02:05"), QStringLiteral("Show Flats/long.mp4 in File Manager and open it")},
        // A page wins over a time in the title and the help; the time decides the symbol.
        {local(QStringLiteral("slides.pdf"), 2, std::nullopt, 30), QStringLiteral("waveform"),
         QStringLiteral("slides.pdf \u00B7 p. 2"), QStringLiteral("Open Flats/slides.pdf at p. 2")},
        {local(QStringLiteral("notes/plan.md")), QStringLiteral("doc.text"), QStringLiteral("notes/plan.md"),
         QStringLiteral("Show Flats/notes/plan.md in File Manager")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const LocalSourceChip chip = SourceChips::localChip(c.source);
        EXPECT_EQ(chip.symbol, c.symbol);
        EXPECT_EQ(chip.title, c.title);
        EXPECT_EQ(chip.help, c.help);
        EXPECT_EQ(chip.key, c.source.id());
    }
}

TEST(SourceChips, WebChipLabels)
{
    struct Case
    {
        QString url;
        std::optional<QString> label;
    };
    // The label is the source's own number and its host, with a non-ASCII host in its xn-- form.
    // An address that parses but has no host, such as mailto, falls back to "source"; one that
    // does not parse, or is empty, gives no chip at all.
    const Case cases[] = {
        {QStringLiteral("https://www.example.com/a?b=c"), QStringLiteral("4 \u00B7 www.example.com")},
        {QStringLiteral("https://b\u00FCcher.example/"), QStringLiteral("4 \u00B7 xn--bcher-kva.example")},
        {QStringLiteral("mailto:someone@example.com"), QStringLiteral("4 \u00B7 source")},
        {QStringLiteral("http://[not-an-address"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const auto chip = SourceChips::webChip(OruSource{4, QStringLiteral("T"), c.url, {}});
        // Fatal on a mismatch, because the comparison below dereferences c.label whenever a chip
        // exists.
        ASSERT_EQ(chip.has_value(), c.label.has_value());
        if (chip) {
            EXPECT_EQ(chip->label, *c.label);
        }
    }
    // An address that does not parse leaves no gap.
    const auto chips = SourceChips::webChips({OruSource{1, {}, QStringLiteral("https://a.example"), {}},
                                              OruSource{2, {}, QStringLiteral("http://[x"), {}},
                                              OruSource{3, {}, QStringLiteral("https://c.example"), {}}});
    ASSERT_EQ(chips.size(), 2);
    // The chips keep the numbers of their sources, 1 and 3, instead of being renumbered 1 and 2,
    // so they still match the numbers cited in the answer.
    EXPECT_EQ(chips[0].n, 1);
    EXPECT_EQ(chips[1].n, 3);
}

TEST(SourceChips, OnlyWebAddressesOpen)
{
    RecordingSourceDesktop desktop;
    // The scheme is compared without regard to case, so "HTTP" opens. Other schemes are refused
    // even when they parse well.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("https://a.example/page"), true},   {QStringLiteral("HTTP://b.example"), true},
        {QStringLiteral("javascript:alert(1)"), false},     {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("ftp://c.example/x"), false},       {QStringLiteral("oru://link/v2"), false},
        {QStringLiteral("http://[broken"), false},          {QString(), false},
    };
    for (const auto &[address, opens] : cases) {
        SCOPED_TRACE(address.toStdString());
        desktop.events.clear();
        EXPECT_EQ(openWebSource(address, desktop), opens);
        // The return value and the desktop must agree: a refusal makes no call, a success exactly
        // one.
        EXPECT_EQ(desktop.events.size(), opens ? 1 : 0);
    }
}

// A linked folder on disk with a few files, a symbolic link that leads out
// of it, and the store that knows the folder.
class LocalSources : public ::testing::Test
{
protected:
    // The order matters: the folder must exist before a bookmark can be made of it, and the
    // bookmark's bytes are needed before the connection can be stored. A fatal failure here makes
    // the test body be skipped, while TearDown still runs.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        root = home.filePath(QStringLiteral("Flats"));
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/docs")));
        write(root + QStringLiteral("/docs/lease.pdf"), "%PDF-1.7 lease");
        write(root + QStringLiteral("/docs/lease.docx"), "PK");
        write(root + QStringLiteral("/viewing.m4a"), "audio");
        write(home.filePath(QStringLiteral("secret.txt")), "outside");
        // Both links have paths that look as if they lie inside the folder. The first leads to a
        // single file next to it, the second to the parent directory, so "up/secret.txt" leaves
        // the folder without any ".." in it.
        ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("secret.txt")), root + QStringLiteral("/shortcut.txt")));
        ASSERT_TRUE(QFile::link(home.path(), root + QStringLiteral("/up")));

        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        const auto bookmark = Bookmark::make(root);
        ASSERT_TRUE(bookmark);
        // The same bytes are stored in the connection and hashed into the key of each source,
        // which ties a source to its folder.
        bookmarkData = bookmark->serialize();
        auto folder = LinkedConnection::create(QStringLiteral("Flats"), QStringLiteral("folder"), bookmarkData);
        context().insert(folder);
        context().save();
        // For callers that take no desktop argument, such as the methods of MessageRowModel. Tests
        // of the free functions pass the desktop themselves.
        SourceDesktop::install(&desktop);
    }
    // The installed desktop is a member of this fixture, so the pointer must be withdrawn before
    // the fixture is destroyed.
    void TearDown() override { SourceDesktop::install(nullptr); }

    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        // A fatal assertion needs a void function, and it leaves only this helper: SetUp carries
        // on, with the failure recorded. The file is flushed and closed when it goes out of scope.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ModelContext &context() { return container->mainContext(); }
    OruLocalSource source(const QString &path, std::optional<qint64> page = std::nullopt,
                          std::optional<double> time = std::nullopt)
    {
        OruLocalSource s = local(path, page, std::nullopt, time);
        // Replaces the placeholder from local(); with any key that matches no stored connection,
        // opening is refused.
        s.connectionKey = SourceChips::connectionKey(bookmarkData);
        return s;
    }
    // Tidies the path as text only and does not follow links, so use it for expected paths that
    // contain none.
    QString inside(const QString &path) const { return QDir::cleanPath(root + QLatin1Char('/') + path); }

    // Declared first and so destroyed last: the directory on disk outlasts the container and the
    // desktop.
    QTemporaryDir home;
    QString root;
    QByteArray bookmarkData;
    std::shared_ptr<ModelContainer> container;
    RecordingSourceDesktop desktop;
};

TEST_F(LocalSources, ConnectionKeyIsTheLowerCaseHexDigestOfTheBookmark)
{
    const QString key = SourceChips::connectionKey(QByteArray("abc"));
    // The standard SHA-256 test value for "abc": 32 bytes written as 64 hex digits. Keys already
    // saved with answers would stop matching if the digest or its letter case changed.
    EXPECT_EQ(key, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

TEST_F(LocalSources, PathsThatLeaveTheFolderAreRefused)
{
    // The second path goes down before it climbs out, so looking at the start of the path is not
    // enough. The two that pass through links need the real location resolved. The empty path and
    // "." name the folder itself, not a file in it.
    const QString refused[] = {
        QStringLiteral("../secret.txt"),      QStringLiteral("docs/../../secret.txt"),
        QStringLiteral("shortcut.txt"),       QStringLiteral("up/secret.txt"),
        QStringLiteral("missing.txt"),        QString(),
        QStringLiteral("."),
    };
    for (const QString &path : refused) {
        SCOPED_TRACE(path.toStdString());
        desktop.events.clear();
        EXPECT_FALSE(SourceChips::fileInsideFolder(root, path).has_value());
        // Goes through the full lookup with a valid key, so the refusal comes from the path and
        // not from an unknown folder.
        EXPECT_FALSE(openLocalSource(source(path), &context(), desktop));
        EXPECT_TRUE(desktop.events.isEmpty());
    }
    // The same file reached without leaving the folder opens.
    EXPECT_EQ(SourceChips::fileInsideFolder(root, QStringLiteral("docs/./../docs/lease.docx")),
              inside(QStringLiteral("docs/lease.docx")));
}

TEST_F(LocalSources, HowEachKindOfFileOpens)
{
    struct Case
    {
        const char *name;
        OruLocalSource source;
        bool pdfOpens;
        QStringList events;
    };
    const QString pdf = inside(QStringLiteral("docs/lease.pdf"));
    const QString docx = inside(QStringLiteral("docs/lease.docx"));
    const QString audio = inside(QStringLiteral("viewing.m4a"));
    // Only a PDF with a page goes to the PDF viewer, and revealing it is the fallback when that
    // fails. A page on another kind of file is ignored. A time first reveals the file and then
    // plays it, in that order.
    const Case cases[] = {
        {"pdf at a page", source(QStringLiteral("docs/lease.pdf"), 4), true, {QStringLiteral("pdf %1 p4").arg(pdf)}},
        {"pdf whose page cannot open", source(QStringLiteral("docs/lease.pdf"), 4), false,
         {QStringLiteral("pdf %1 p4").arg(pdf), QStringLiteral("reveal ") + pdf}},
        {"pdf without a page", source(QStringLiteral("docs/lease.pdf")), true, {QStringLiteral("reveal ") + pdf}},
        {"docx with a page", source(QStringLiteral("docs/lease.docx"), 2), true, {QStringLiteral("reveal ") + docx}},
        {"audio at a time", source(QStringLiteral("viewing.m4a"), std::nullopt, 65.5), true,
         {QStringLiteral("reveal ") + audio, QStringLiteral("media %1 @65.5").arg(audio)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.events.clear();
        desktop.pdfOpens = c.pdfOpens;
        // True in the fallback case as well: revealing the file counts as having opened the
        // source.
        EXPECT_TRUE(openLocalSource(c.source, &context(), desktop));
        EXPECT_EQ(desktop.events, c.events);
    }
}

TEST_F(LocalSources, UnknownOrVanishedFolderIsUnavailable)
{
    OruLocalSource other = source(QStringLiteral("docs/lease.pdf"), 1);
    other.connectionKey = SourceChips::connectionKey(QByteArray("another folder"));
    EXPECT_FALSE(openLocalSource(other, &context(), desktop));
    // Without a context there is no store to look the folder up in, so even a valid source is
    // refused.
    EXPECT_FALSE(openLocalSource(source(QStringLiteral("docs/lease.pdf"), 1), nullptr, desktop));

    // The connection is still stored and its key still matches; only the directory is gone. This
    // comes last because it removes the files the earlier checks refer to.
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_FALSE(openLocalSource(source(QStringLiteral("docs/lease.pdf"), 1), &context(), desktop));
    EXPECT_TRUE(desktop.events.isEmpty());
}

TEST_F(LocalSources, RowSaysWhenASourceIsUnavailableUntilOneOpens)
{
    auto answer = Message::create(QStringLiteral("assistant"), QStringLiteral("From your files."), MessageStatus::Done);
    // Index 0 can never open and index 1 can, so one row shows both the failure and the recovery
    // from it.
    answer->setLocalSourcesData(OruLocalSource::encodeList(
        {source(QStringLiteral("../secret.txt")), source(QStringLiteral("docs/lease.pdf"), 2)}));
    context().insert(answer);
    context().save();
    MessageRowModel row(answer, {});
    // A source that will be refused still gets its chip, since the refusal comes on opening. The
    // check is fatal because index 1 is read next.
    ASSERT_EQ(row.localSourceChips().size(), 2);
    EXPECT_EQ(row.localSourceChips()[1].toMap().value(QStringLiteral("title")).toString(),
              QStringLiteral("docs/lease.pdf \u00B7 p. 2"));

    row.openLocalSource(0);
    EXPECT_EQ(row.sourceMessage(), QStringLiteral("That source is unavailable. Reattach its folder to open it."));
    EXPECT_TRUE(desktop.events.isEmpty());
    row.openLocalSource(1);
    // A successful opening clears the message left by the earlier failure.
    EXPECT_TRUE(row.sourceMessage().isEmpty());
    EXPECT_EQ(desktop.events, QStringList{QStringLiteral("pdf %1 p2").arg(inside(QStringLiteral("docs/lease.pdf")))});
}

TEST_F(LocalSources, RowOpensWebSourcesByNumber)
{
    auto answer = Message::create(QStringLiteral("assistant"), QStringLiteral("See [1] and [2]."), MessageStatus::Done);
    answer->setSourcesData(OruSource::encodeList({OruSource{1, {}, QStringLiteral("https://a.example/x"), {}},
                                                  OruSource{2, {}, QStringLiteral("javascript:void(0)"), {}}}));
    MessageRowModel row(answer, {});
    // The argument is the source's number, not a position in the list: 1 finds the first source, 2
    // is found but has a scheme that may not open, and 7 matches nothing.
    EXPECT_TRUE(row.openWebSource(1));
    EXPECT_FALSE(row.openWebSource(2));
    EXPECT_FALSE(row.openWebSource(7));
    EXPECT_EQ(desktop.events, QStringList{QStringLiteral("web https://a.example/x")});
}

} // namespace

}  // namespace SourceChipsTests
