// Delivered files as the person meets them: the row's symbol, size and
// preview, the folded list, the Save / Share / Save to Pictures menu with its
// notes, and the step detail sheet's row.
#include "oru/Interface/Errand/StepDetailSheet.h"
#include "oru/Interface/Errand/TaskDeliveryActions.h"
#include "oru/Interface/Errand/TaskDeliveryList.h"
#include "oru/Interface/Errand/TaskDeliveryRow.h"

#include "TaskDeliveryFixture.h"
#include "tests/support/ModelTester.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>

#include <sys/stat.h>
#include <unistd.h>

namespace TaskDeliveryTests {

using TaskDeliveryTest::Errand;

namespace {

// The exact sentence shown to the person. Several tests compare notes with it, so a change of
// wording in the product has to be made here too.
const QString kGone = QStringLiteral("This file is no longer on this device.");

// "struct" has to be repeated in the return type because the function stat hides the type of the
// same name. The call follows symbolic links, so a link to a file reports the inode of the file
// itself; the sharing test relies on that. If the call fails, the zeroed struct is returned and
// the failure is recorded.
struct stat statOf(const QString &path)
{
    struct stat info = {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    return info;
}

// Runs one menu action and waits for it to set its note.
void act(TaskDeliveryActionsMenu &menu, const std::function<void()> &action)
{
    // The spy is connected before the action runs, so a signal sent during the call is counted as
    // well as one sent later from the event loop. An action that never finishes makes the wait
    // fail, but that leaves only this helper: the calling test goes on to its own checks.
    QSignalSpy finished(&menu, &TaskDeliveryActionsMenu::finished);
    action();
    ASSERT_TRUE(OruTest::spinUntil([&] { return finished.count() > 0; }));
}

TEST(TaskDeliveryRowTest, SymbolsFollowTheTypeTable)
{
    // Whole types are tried as well as families. "image/svg+xml" and "image/png" share the picture
    // symbol, while "application/zip" has its own and "application/octet-stream" falls back to the
    // plain document, as does an empty type. The second row shows that a type in capitals misses
    // the table.
    const struct
    {
        const char *type;
        const char *symbol;
    } cases[] = {
        {"application/pdf", "doc.richtext"},
        {"APPLICATION/PDF", "doc"}, // whole types match exactly as written
        {"text/vcard", "person.crop.rectangle"},
        {"text/x-vcard", "person.crop.rectangle"},
        {"application/zip", "doc.zipper"},
        {"image/svg+xml", "photo"},
        {"image/png", "photo"},
        {"video/mp4", "film"},
        {"audio/mpeg", "waveform"},
        {"text/plain", "doc.text"},
        {"application/octet-stream", "doc"},
        {"", "doc"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeliveryRow::symbolName(QString::fromLatin1(c.type)), QString::fromLatin1(c.symbol)) << c.type;
}

TEST(TaskDeliveryRowTest, SizesReadLikeAFileManagerInDecimalUnits)
{
    // Units step by 1000 and the precision grows with the unit: none for KB (12'300 is "12 KB"),
    // one decimal for MB, two for GB. Trailing zeros go, so 50'000'000 reads "50 MB". The unit is
    // settled after rounding: 999'499 stays "999 KB", but 999'500 would round to 1000 KB and so
    // reads "1 MB". Negative sizes count as zero, and only exactly one byte is singular.
    const struct
    {
        qint64 bytes;
        const char *text;
    } cases[] = {
        {-5, "0 bytes"},           {0, "0 bytes"},         {1, "1 byte"},
        {999, "999 bytes"},        {1000, "1 KB"},         {12'300, "12 KB"},
        {999'499, "999 KB"},       {999'500, "1 MB"},      {1'234'567, "1.2 MB"},
        {50'000'000, "50 MB"},     {3'450'000'000, "3.45 GB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TaskDeliveryRow::sizeText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;

    TaskDelivery delivery;
    delivery.name = QStringLiteral("numbers.csv");
    delivery.bytes = 1'234'567;
    delivery.type = QStringLiteral("text/csv");
    // Without a caption the detail is the size alone, with no separator left hanging after it.
    EXPECT_EQ(TaskDeliveryRow::detailText(delivery), QStringLiteral("1.2 MB"));
    delivery.caption = QStringLiteral("Q3 numbers");
    EXPECT_EQ(TaskDeliveryRow::detailText(delivery), QString::fromUtf8("1.2 MB \u00B7 Q3 numbers"));
    // Built without services: names, hints and labels come from the record alone and need neither
    // store nor desktop.
    const TaskDeliveryRow row(QUuid::createUuid(), delivery);
    EXPECT_EQ(row.accessibleName(), QString::fromUtf8("numbers.csv, 1.2 MB \u00B7 Q3 numbers"));
    EXPECT_EQ(row.accessibleHint(), QStringLiteral("Opens a preview"));
    EXPECT_EQ(row.actions()->accessibleLabel(), QStringLiteral("Save or share numbers.csv"));
    EXPECT_FALSE(row.hasNote());
}

// The list folds after five, keeps rows (and their notes) as the errand
// grows, and draws nothing without deliveries.
TEST(TaskDeliveryListTest, FoldsAfterFiveAndKeepsItsRows)
{
    // Five and six sit on either side of the limit. Twelve files show five and hide 12 - 5 = 7,
    // hence "7 more".
    const struct
    {
        int count;
        int shownFolded;
        bool fold;
        const char *foldTitle;
    } cases[] = {
        {0, 0, false, ""}, {1, 1, false, ""}, {5, 5, false, ""}, {6, 5, true, "1 more"}, {12, 5, true, "7 more"},
    };
    for (const auto &c : cases) {
        OruTask task;
        task.id = QUuid::createUuid();
        // With a count of zero the deliveries stay unset, so the first case covers an errand that
        // has no list at all rather than an empty one.
        if (c.count > 0)
            task.deliveries = QList<TaskDelivery>{};
        for (int i = 0; i < c.count; ++i)
            task.deliveries->append(TaskDelivery{QStringLiteral("f%1.txt").arg(i), i, QStringLiteral("text/plain"),
                                                 std::nullopt, QStringLiteral("deliveries/%1-f.txt").arg(i), {}});
        // Empty services are enough, since nothing here touches a file.
        TaskDeliveryList list(task, {});
        OruTest::ModelTester checked(list.rows());
        EXPECT_EQ(list.empty(), c.count == 0) << c.count;
        EXPECT_EQ(list.rows()->rowCount(), c.shownFolded) << c.count;
        EXPECT_EQ(list.foldShown(), c.fold) << c.count;
        EXPECT_EQ(list.foldTitle(), QString::fromLatin1(c.foldTitle)) << c.count;
        if (c.count > 0) {
            EXPECT_EQ(list.rows()->at(0)->name(), QStringLiteral("f0.txt")) << "oldest first";
        }
        // The toggle is tried on short lists too, where it must not change the number of rows. For
        // six and twelve files it opens the list, and the second toggle below folds it back to
        // five.
        list.toggle();
        EXPECT_EQ(list.rows()->rowCount(), c.count) << c.count;
        if (c.fold) {
            EXPECT_EQ(list.foldTitle(), QStringLiteral("Show fewer"));
            EXPECT_EQ(list.foldSymbol(), QStringLiteral("chevron.up"));
            list.toggle();
            EXPECT_EQ(list.foldSymbol(), QStringLiteral("chevron.down"));
            EXPECT_EQ(list.rows()->rowCount(), 5);
        }
    }

    // A delivery arriving while the list is folded joins the hidden tail;
    // the rows already shown stay the same objects with their notes.
    OruTask task;
    task.id = QUuid::createUuid();
    task.deliveries = QList<TaskDelivery>{};
    for (int i = 0; i < 5; ++i)
        task.deliveries->append(TaskDelivery{QStringLiteral("f%1").arg(i), 1, {}, std::nullopt,
                                             QStringLiteral("deliveries/%1").arg(i), {}});
    TaskDeliveryList list(task, {});
    OruTest::ModelTester checked(list.rows());
    // Kept as a bare pointer to compare identity later: a row rebuilt with equal content would
    // still have lost its note, and with it this address.
    TaskDeliveryRow *first = list.rows()->at(0);
    first->setNote(QStringLiteral("Saved."));
    // Both spies start after the list is filled, so they count only what later changes cause.
    QSignalSpy inserted(list.rows(), &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(list.rows(), &QAbstractItemModel::modelReset);
    // The list is given the changed errand through setTask(); here six deliveries meet a folded
    // list, so five rows stay and only the fold's title changes to "1 more".
    task.deliveries->append(TaskDelivery{QStringLiteral("late"), 1, {}, std::nullopt, QStringLiteral("deliveries/late"), {}});
    list.setTask(task);
    EXPECT_EQ(list.rows()->rowCount(), 5);
    EXPECT_EQ(list.foldTitle(), QStringLiteral("1 more"));
    EXPECT_EQ(list.rows()->at(0), first);
    EXPECT_EQ(first->note(), QStringLiteral("Saved."));
    list.toggle();
    EXPECT_EQ(list.rows()->at(5)->name(), QStringLiteral("late"));
    // The arrival itself inserted nothing into the shown rows; the single insertion comes from
    // opening the list, which adds the sixth row.
    EXPECT_EQ(inserted.count(), 1) << "only the unfolded tail was inserted";
    // A reset would make every view drop and rebuild its items, even if the row objects survived.
    EXPECT_EQ(reset.count(), 0);

    // A delivery that changed in the middle gets a new row: the rows before
    // it stay, the rest are taken out and shown again; a delivery that left
    // takes its row out.
    TaskDeliveryRow *second = list.rows()->at(1);
    // Created while the list is open with six rows, so the removal counted below belongs to the
    // change of the third delivery and not to the earlier folding.
    QSignalSpy removed(list.rows(), &QAbstractItemModel::rowsRemoved);
    (*task.deliveries)[2].bytes = 42;
    list.setTask(task);
    // Fatal, because the lines below reach for rows by index. The list was open before the update
    // and stays open, so all six rows are back.
    ASSERT_EQ(list.rows()->rowCount(), 6);
    EXPECT_EQ(list.rows()->at(0), first);
    EXPECT_EQ(list.rows()->at(1), second);
    EXPECT_EQ(list.rows()->at(2)->delivery().bytes, 42);
    // Rows 2 to 5 leave in one step, not one signal for each row.
    EXPECT_EQ(removed.count(), 1);
    // Back to five deliveries, the limit itself, so the fold disappears although the list had been
    // opened.
    task.deliveries->removeLast();
    list.setTask(task);
    EXPECT_EQ(list.rows()->rowCount(), 5);
    EXPECT_EQ(list.rows()->at(1), second);
    EXPECT_FALSE(list.foldShown());
    EXPECT_EQ(reset.count(), 0);
}

TEST(TaskDeliveryActionsTest, OffersShareOnlyWithAFileAndPhotosOnlyForPicturesAndVideos)
{
    Errand errand;
    // Share depends on the path: it must name a file directly in the deliveries folder, so a
    // subfolder, another folder and ".." are all turned down. Saving to Pictures or Videos depends
    // on the type alone, which is why "workspace/a.png" offers it without Share. SVG is a picture
    // by its symbol but is not offered for the pictures folder. None of these files exist, so what
    // is shown is decided from the record.
    const struct
    {
        const char *path;
        const char *type;
        bool share;
        bool photos;
    } cases[] = {
        {"deliveries/a.png", "image/png", true, true},
        {"deliveries/a.mp4", "video/mp4", true, true},
        {"deliveries/a.svg", "image/svg+xml", true, false},
        {"deliveries/a.mp3", "audio/mpeg", true, false},
        {"workspace/a.png", "image/png", false, true},
        {"deliveries/sub/a.txt", "text/plain", false, false},
        {"deliveries/..", "text/plain", false, false},
    };
    for (const auto &c : cases) {
        TaskDelivery delivery{QStringLiteral("a"), 1, QString::fromLatin1(c.type), std::nullopt,
                              QString::fromLatin1(c.path), {}};
        QString note;
        TaskDeliveryActionsMenu menu(errand.task.id, delivery, errand.services(), [&](const QString &n) { note = n; });
        EXPECT_EQ(menu.shareShown(), c.share) << c.path;
        EXPECT_EQ(menu.photosShown(), c.photos) << c.path;
        // The three cases without a usable path also run every action directly, including those
        // the menu would hide, because hiding an entry does not stop a call.
        if (!c.share) {
            // With no place to take it from, every action says the file is gone
            // (share in its own words), and nothing reaches the desktop.
            QSignalSpy wanted(&menu, &TaskDeliveryActionsMenu::saveWanted);
            act(menu, [&] { menu.save(); });
            EXPECT_EQ(note, kGone) << c.path;
            EXPECT_EQ(wanted.count(), 0);
            act(menu, [&] { menu.saveToPhotos(); });
            EXPECT_EQ(note, kGone) << c.path;
            act(menu, [&] { menu.shareCopy(); });
            EXPECT_EQ(note, QStringLiteral("O.ru could not share the file. Try again.")) << c.path;
        }
    }
    EXPECT_TRUE(errand.desk.copied.isEmpty());
    // Checked on the folder itself: a failed save must not even create it.
    EXPECT_FALSE(QFileInfo::exists(errand.desk.pictures));
}

TEST(TaskDeliveryActionsTest, SaveAsksForAPlaceThenCopiesWithoutBlocking)
{
    Errand errand;
    // The shown name has a colon, which the suggested file name replaces with an underscore. The
    // stored name plays no part in the suggestion.
    const TaskDelivery delivery = errand.deliver(QStringLiteral("1-report.txt"), QStringLiteral("text/plain"),
                                                 QByteArray("figures"), QStringLiteral("Q3: report.txt"));
    QString note;
    TaskDeliveryActionsMenu menu(errand.task.id, delivery, errand.services(), [&](const QString &n) { note = n; });
    QSignalSpy wanted(&menu, &TaskDeliveryActionsMenu::saveWanted);
    // Called without act(), since save() only asks for a place here. The copying, and the note
    // that ends it, belong to saveTo() once the dialog has answered.
    menu.save();
    ASSERT_EQ(wanted.count(), 1);
    EXPECT_EQ(wanted.at(0).at(0).toString(), QStringLiteral("Q3_ report.txt"));

    const QString documents = errand.home.root() + QStringLiteral("/Documents");
    QDir().mkpath(documents);
    // An existing file at the chosen place is to be replaced, so its content must turn from "old"
    // into "figures".
    Errand::write(documents + QStringLiteral("/old.txt"), "old");
    // The four answers are a new file, an existing one, a folder that is not there and an address
    // that is no local file. The missing folder is not created on the person's behalf; both
    // refusals give the same note.
    const struct
    {
        QUrl destination;
        const char *note;
        const char *written; // nullptr: nothing there afterwards
    } cases[] = {
        {QUrl::fromLocalFile(documents + QStringLiteral("/new.txt")), "Saved.", "figures"},
        {QUrl::fromLocalFile(documents + QStringLiteral("/old.txt")), "Saved.", "figures"},
        {QUrl::fromLocalFile(documents + QStringLiteral("/missing/x.txt")), "O.ru could not save the file. Try again.",
         nullptr},
        {QUrl(QStringLiteral("https://example.com/x.txt")), "O.ru could not save the file. Try again.", nullptr},
    };
    for (const auto &c : cases) {
        // Cleared each time, so that "Saved." left over from one case cannot satisfy the next.
        note.clear();
        act(menu, [&] { menu.saveTo(c.destination); });
        EXPECT_EQ(note, QString::fromLatin1(c.note)) << c.destination.toString().toStdString();
        if (c.written) {
            EXPECT_EQ(Errand::read(c.destination.toLocalFile()), c.written);
        } else if (c.destination.isLocalFile()) {
            // Asked only for local destinations, since a web address has no path to look at.
            EXPECT_FALSE(QFileInfo::exists(c.destination.toLocalFile()));
        }
    }
    // Hidden entries are listed too, so leftovers with a leading dot would be seen. Sorting by
    // name gives the comparison a fixed order.
    EXPECT_EQ(QDir(documents).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("new.txt"), QStringLiteral("old.txt")}))
        << "no staging folder is left behind";
    // Saving copies and does not move: the delivered file is still in its place with its content.
    EXPECT_EQ(Errand::read(errand.file(QStringLiteral("1-report.txt"))), "figures");

    // Cancelled (no place given): nothing happens, the note stays.
    note = QStringLiteral("Saved.");
    // Called directly because act() would wait for a finished signal, and a cancelled dialog is
    // not to bring one.
    menu.saveTo(QUrl());
    EXPECT_EQ(note, QStringLiteral("Saved."));

    // The file went away between the click and the dialog's answer.
    QFile::remove(errand.file(QStringLiteral("1-report.txt")));
    // The source is looked up again when the answer comes. The note therefore names the real
    // cause, the missing file, rather than a failed save, and no empty file appears at the
    // destination.
    act(menu, [&] { menu.saveTo(QUrl::fromLocalFile(documents + QStringLiteral("/late.txt"))); });
    EXPECT_EQ(note, kGone);
    EXPECT_FALSE(QFileInfo::exists(documents + QStringLiteral("/late.txt")));
}

// Sharing hands the desktop a private copy: never the delivered file, never
// a second name for it, a fresh folder each time.
TEST(TaskDeliveryActionsTest, SharesPrivateCopiesOnly)
{
    Errand errand;
    const TaskDelivery delivery =
        errand.deliver(QStringLiteral("1-menu.pdf"), QStringLiteral("application/pdf"), QByteArray("%PDF menu"),
                       QStringLiteral("menu.pdf"));
    QString note;
    TaskDeliveryActionsMenu menu(errand.task.id, delivery, errand.services(), [&](const QString &n) { note = n; });
    // Two different share actions follow each other, so the copies they make can be compared
    // below.
    act(menu, [&] { menu.shareCopy(); });
    EXPECT_EQ(note, QStringLiteral("Copied."));
    act(menu, [&] { menu.shareShowInFolder(); });
    // Fatal, since first() on an empty list is not allowed.
    ASSERT_EQ(errand.desk.copied.size(), 1);
    ASSERT_EQ(errand.desk.shown.size(), 1);
    const QString original = errand.file(QStringLiteral("1-menu.pdf"));
    QStringList folders;
    for (const QString &copy : {errand.desk.copied.first(), errand.desk.shown.first()}) {
        EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("menu.pdf"));
        // Two steps up from the copy is the errand's exports folder: each copy lies in a subfolder
        // of its own, so it can keep the plain name "menu.pdf" without meeting an earlier copy.
        EXPECT_EQ(QFileInfo(QFileInfo(copy).path()).path(), errand.exportsOfTask());
        EXPECT_EQ(Errand::read(copy), "%PDF menu");
        // Different inodes mean separate data on disk. A hard link would share the number, and so
        // would a symbolic link, because statOf() follows it. A program that edits the copy
        // therefore cannot change the delivery.
        EXPECT_NE(statOf(copy).st_ino, statOf(original).st_ino);
        // The mask keeps only the permission bits; 0700 lets the owner in and nobody else.
        EXPECT_EQ(statOf(QFileInfo(copy).path()).st_mode & 0777, 0700u);
        folders << QFileInfo(copy).path();
    }
    EXPECT_NE(folders.at(0), folders.at(1));
    // One link means that no second name for the delivered file was made anywhere, not just at the
    // two paths checked above.
    EXPECT_EQ(statOf(original).st_nlink, 1u);

    QFile::remove(original);
    act(menu, [&] { menu.shareCopy(); });
    EXPECT_EQ(note, QStringLiteral("O.ru could not share the file. Try again."));
    // Still one copy: the failed attempt wrote its note and did not hand the desktop a path to a
    // file that is not there.
    EXPECT_EQ(errand.desk.copied.size(), 1);
}

TEST(TaskDeliveryActionsTest, SavesPicturesAndVideosIntoTheirFolders)
{
    Errand errand;
    // All cases share one pair of folders, so their order matters. The second "chart.png" finds
    // the name taken by the first and becomes "chart 2.png", with the number before the extension.
    const struct
    {
        const char *stored;
        const char *name;
        const char *type;
        bool video;
        const char *savedAs;
    } cases[] = {
        {"1-chart.png", "chart.png", "image/png", false, "chart.png"},
        {"2-chart.png", "chart.png", "image/png", false, "chart 2.png"}, // a taken name is numbered
        {"3-clip.mov", "clip.mov", "video/quicktime", true, "clip.mov"},
        {"4-photo.heic", "photo.heic", "image/heic", false, "photo.heic"},
    };
    for (const auto &c : cases) {
        // The stored name is part of the content, so two files shown under the same name can still
        // be told apart once saved.
        const QByteArray bytes = QByteArray("bytes of ") + c.stored;
        const TaskDelivery delivery = errand.deliver(QString::fromLatin1(c.stored), QString::fromLatin1(c.type), bytes,
                                                     QString::fromLatin1(c.name));
        QString note;
        TaskDeliveryActionsMenu menu(errand.task.id, delivery, errand.services(), [&](const QString &n) { note = n; });
        act(menu, [&] { menu.saveToPhotos(); });
        EXPECT_EQ(note, c.video ? QStringLiteral("Saved to Videos.") : QStringLiteral("Saved to Pictures.")) << c.stored;
        EXPECT_EQ(menu.photosTitle(), c.video ? QStringLiteral("Save to Videos") : QStringLiteral("Save to Pictures"))
            << c.stored;
        // The recorder's folders start out missing, so the first save into each also has to create
        // it.
        const QString folder = c.video ? errand.desk.videos : errand.desk.pictures;
        EXPECT_EQ(Errand::read(folder + u'/' + QString::fromLatin1(c.savedAs)), bytes) << c.stored;
    }
    // Looked at again after the loop, when the second chart has been saved beside it.
    EXPECT_EQ(Errand::read(errand.desk.pictures + QStringLiteral("/chart.png")), "bytes of 1-chart.png")
        << "an earlier picture is never replaced";

    // No folder, or one O.ru may not write to: the permission note; any other
    // failure: the save note. (A folder closed to writing holds only for a
    // user other than root.)
    const TaskDelivery picture =
        errand.deliver(QStringLiteral("5-x.png"), QStringLiteral("image/png"), QByteArray("x"), QStringLiteral("x.png"));
    // A plain file stands where a folder is needed, so "a-file/Pictures" cannot be created by
    // anyone. That failure is not about permission and must get the general note.
    Errand::write(errand.home.root() + QStringLiteral("/a-file"), "not a folder");
    const QString closed = errand.home.root() + QStringLiteral("/Closed");
    ASSERT_TRUE(QDir().mkpath(closed));
    // 0500 allows reading and entering the folder but not adding to it.
    ASSERT_EQ(::chmod(QFile::encodeName(closed).constData(), 0500), 0);
    // Root may write in spite of the mode, so the closed folder is tried only when the effective
    // user is someone else.
    const struct
    {
        QString pictures;
        const char *note;
        bool applies;
    } refused[] = {
        {QString(), "O.ru needs permission to add to Pictures.", true},
        {closed, "O.ru needs permission to add to Pictures.", ::geteuid() != 0},
        {errand.home.root() + QStringLiteral("/a-file/Pictures"), "O.ru could not save the file. Try again.", true},
    };
    for (const auto &c : refused) {
        if (!c.applies)
            continue;
        // The recorder returns the folder as it stands at each call, so setting it here is enough.
        errand.desk.pictures = c.pictures;
        QString note;
        TaskDeliveryActionsMenu menu(errand.task.id, picture, errand.services(), [&](const QString &n) { note = n; });
        act(menu, [&] { menu.saveToPhotos(); });
        EXPECT_EQ(note, QString::fromLatin1(c.note)) << c.pictures.toStdString();
    }
    // A refused save must not leave a partial file in the folder.
    EXPECT_TRUE(QDir(closed).isEmpty());
    ::chmod(QFile::encodeName(closed).constData(), 0700);
}

// The click on a row: pictures and text open in O.ru's own preview, other
// types with the desktop's program; every one from a private copy. What the
// desktop might run (a launcher, a program) is only shown in the file manager.
TEST(TaskDeliveryRowTest, PreviewsFromPrivateCopies)
{
    Errand errand;
    // Four bytes longer than the preview reads, so the text must be cut and "tail" must not appear
    // in it.
    const QByteArray longText = QByteArray(TaskDeliveryRow::kPreviewTextBytes, 'a') + "tail";
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // "ELF" is one. Lengths are given since the data holds zero bytes that would otherwise end it.
    // The pieces add up to 7 + 9 + 2 + 46 = 64 bytes.
    QByteArray elf("\x7f" "ELF\x02\x01\x01", 7);
    elf.append(QByteArray(9, '\0')).append(QByteArray("\x02\x00", 2)).append(QByteArray(46, '\0'));
    // The three ways a click can go: O.ru's own preview, the desktop's program, or the file
    // manager.
    enum class Goes { preview, opened, shown };
    // The content has a say as well as the type: "6-binary.txt" claims to be text but holds a zero
    // byte, so it goes to the desktop's program. The launcher and the script are readable text and
    // get a preview, while the program file is only shown in its folder.
    const struct
    {
        const char *stored;
        const char *type;
        QByteArray bytes;
        const char *kind;
        Goes goes;
        bool cut;
    } cases[] = {
        {"1-notes.txt", "text/plain", "line one\nline two", "text", Goes::preview, false},
        {"2-data.json", "application/json", "{\"a\":1}", "text", Goes::preview, false},
        {"3-long.txt", "text/plain", longText, "text", Goes::preview, true},
        {"4-chart.png", "image/png", "png bytes", "picture", Goes::preview, false},
        {"5-menu.pdf", "application/pdf", "%PDF", "", Goes::opened, false},
        {"6-binary.txt", "text/plain", QByteArray("a\0b", 3), "", Goes::opened, false}, // only claims to be text
        {"7-launch.desktop", "application/x-desktop", "[Desktop Entry]\nType=Application\nExec=true\n", "text",
         Goes::preview, false},
        {"7-run.sh", "application/x-shellscript", "#!/bin/sh\necho hi\n", "text", Goes::preview, false},
        {"8-tool", "application/octet-stream", elf, "", Goes::shown, false},
    };
    for (const auto &c : cases) {
        const TaskDelivery delivery = errand.deliver(QString::fromLatin1(c.stored), QString::fromLatin1(c.type), c.bytes);
        // One recorder serves every case, so it is emptied first and the counts below belong to
        // this click alone.
        errand.desk.opened.clear();
        errand.desk.shown.clear();
        TaskDeliveryRow row(errand.task.id, delivery, errand.services());
        OruTest::run(row.preview());
        EXPECT_EQ(row.previewKind(), QString::fromLatin1(c.kind)) << c.stored;
        EXPECT_FALSE(row.hasNote()) << c.stored;
        EXPECT_EQ(errand.desk.opened.size(), c.goes == Goes::opened ? 1 : 0) << c.stored;
        EXPECT_EQ(errand.desk.shown.size(), c.goes == Goes::shown ? 1 : 0) << c.stored;
        // Finds the path that was really used, whichever way the click went. value(0) gives an
        // empty string for an empty list, so a wrong route fails the check below instead of
        // crashing.
        const QString used = c.goes == Goes::preview  ? row.previewSource().toLocalFile()
                             : c.goes == Goes::opened ? errand.desk.opened.value(0)
                                                      : errand.desk.shown.value(0);
        // The slash at the end keeps a sibling folder whose name merely begins the same from
        // matching.
        EXPECT_TRUE(used.startsWith(errand.exportsOfTask() + u'/')) << c.stored << " " << used.toStdString();
        EXPECT_EQ(row.previewCut(), c.cut) << c.stored;
        if (QString::fromLatin1(c.kind) == u"text") {
            // The preview holds the first kPreviewTextBytes bytes when cut and the whole content
            // otherwise.
            const QString expected = QString::fromUtf8(c.cut ? c.bytes.left(TaskDeliveryRow::kPreviewTextBytes) : c.bytes);
            EXPECT_EQ(row.previewText(), expected) << c.stored;
        }
        if (c.goes == Goes::preview) {
            // Opening the previewed copy elsewhere: never starts a launcher
            // or a script, shows it in the file manager instead.
            const bool runs = TaskDeliveryRow::mightRun(used, delivery.type);
            // The stored names starting with "7-" mark the launcher and the script, the two
            // previewed files that must not be started.
            EXPECT_EQ(runs, QByteArray(c.stored).startsWith("7-")) << c.stored;
            EXPECT_TRUE(row.canOpenElsewhere());
            row.openPreviewElsewhere();
            // The recorder was empty until now for a previewed file, so the list must hold this
            // one path: the copy already made for the preview, not a new one.
            EXPECT_EQ(runs ? errand.desk.shown : errand.desk.opened, QStringList{used}) << c.stored;
            row.closePreview();
            // Closing clears both the kind and the source, so nothing still points to the copy.
            EXPECT_TRUE(row.previewKind().isEmpty());
            EXPECT_TRUE(row.previewSource().isEmpty());
        }
    }

    // A vanished file only writes the note.
    TaskDelivery gone = errand.deliver(QStringLiteral("7-gone.png"), QStringLiteral("image/png"), std::nullopt);
    TaskDeliveryRow row(errand.task.id, gone, errand.services());
    OruTest::run(row.preview());
    EXPECT_EQ(row.note(), kGone);
    EXPECT_TRUE(row.previewKind().isEmpty());
}

TEST(TaskDeliveryRowTest, TheStepDetailSheetShowsTheStepsFileAsAFullRow)
{
    Errand errand;
    OruTask task = errand.task;
    // Makes a finished tool step that differs from the others only in its tool and its id.
    const auto step = [](const char *tool) {
        TaskStep made;
        made.id = QUuid::createUuid();
        made.kind = TaskStep::Kind::tool;
        made.toolName = QString::fromLatin1(tool);
        made.outcome = TaskStepOutcome::done;
        return made;
    };
    // Steps and files are matched by order: the first "deliver_file" step owns the first delivery
    // and the second the second. The shell step in front makes step index and delivery index
    // differ, so using one for the other would show up.
    task.steps = {step("run_shell"), step("deliver_file"), step("deliver_file")};
    const TaskDelivery first = errand.deliver(QStringLiteral("1-a.txt"), QStringLiteral("text/plain"), QByteArray("a"));
    const TaskDelivery second = errand.deliver(QStringLiteral("2-b.png"), QStringLiteral("image/png"), QByteArray("b"));
    task.deliveries = QList<TaskDelivery>{first, second};
    TaskStepDetailSheet::Services services;
    services.deliveries = errand.services();
    TaskStepDetailSheet sheet(task, task.steps, std::nullopt, 0, services);
    // The sheet opens at index 0, the shell step, which delivered nothing.
    EXPECT_EQ(sheet.deliveryRow(), nullptr);
    sheet.next();
    ASSERT_NE(sheet.deliveryRow(), nullptr);
    EXPECT_EQ(sheet.deliveryRow()->delivery(), first);
    // The preview is opened on this row first, so that the update below has something to lose.
    TaskDeliveryRow *row = sheet.deliveryRow();
    OruTest::run(row->preview());
    EXPECT_EQ(row->previewKind(), QStringLiteral("text"));
    OruTask renamed = task;
    renamed.title = QStringLiteral("Renamed");
    sheet.update(renamed, renamed.steps, std::nullopt); // a fresh errand value keeps the row
    // The same object, not an equal one: a new row would close the preview the person is looking
    // at.
    EXPECT_EQ(sheet.deliveryRow(), row);
    sheet.next();
    ASSERT_NE(sheet.deliveryRow(), nullptr);
    // The picture symbol shows that the sheet moved on to the second file, "2-b.png", and did not
    // keep the text file's row.
    EXPECT_EQ(sheet.deliveryRow()->symbolName(), QStringLiteral("photo"));
}

} // namespace

namespace {

// The desktop's clipboard gets the file three ways: as a URL for programs
// that paste files, as the path for those that paste text, and in the entry
// GNOME's file manager pastes from.
TEST(TaskDeliveryDesktopTest, TheLiveClipboardCarriesTheFileAsURLAndText)
{
    // The clipboard belongs to the application object, so the test needs a running
    // QGuiApplication.
    ASSERT_NE(QGuiApplication::clipboard(), nullptr);
    // The space and the # are there to tell the forms apart: a URL has to encode them, as %20 and
    // %23, while plain text keeps the path as it is. An unencoded # would begin a fragment and cut
    // the file name short. The file need not exist, since only references to it are put on the
    // clipboard.
    const QString path = QStringLiteral("/home/someone/exports/A B/menu #1.pdf");
    TaskDeliveryDesktop::live().copyFile(path);
    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    EXPECT_EQ(data->text(), path);
    // The entry is the word "copy", a line break and the encoded URL, with no line break at the
    // end.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///home/someone/exports/A%20B/menu%20%231.pdf"));
}

} // namespace

}  // namespace TaskDeliveryTests
