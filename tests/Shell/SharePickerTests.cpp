/*
 * Drives the share picker with no real window, menu or file dialog. Each test sets up a
 * RecordingDesk, hands the ShareDesk it builds to SharePicker, and then reads back what the
 * callbacks stored. Most tests go through showSharePicker, while the saving test calls perform
 * directly and works on real files in a temporary folder.
 */
#include "oru/Shell/Tools/SharePicker.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace SharePickerTests {

namespace {

// The callbacks made by desk() point back at this object, so it must stay in place and alive for
// as long as a ShareDesk made from it can be called. They read window and saveTo when they are
// called, so a test sets these before the action.
struct RecordingDesk
{
    std::optional<QRect> window = QRect(0, 0, 800, 600);
    QList<ShareChoice> presented;
    QPoint at;
    std::function<void(ShareAction)> chosen;
    QStringList copied, shown, told;
    std::optional<QString> saveTo;
    QString suggested;

    // The save question is answered at once, inside the call, so a test can check the copy as soon
    // as perform returns. An empty saveTo stands for a cancelled dialog.
    ShareDesk desk()
    {
        ShareDesk d;
        d.frontWindow = [this] { return window; };
        d.present = [this](QList<ShareChoice> choices, QPoint anchor, std::function<void(ShareAction)> pick) {
            presented = choices;
            at = anchor;
            chosen = std::move(pick);
        };
        d.copyFile = [this](const QString &path) { copied << path; };
        d.showInFolder = [this](const QString &path) { shown << path; };
        d.askSaveLocation = [this](const QString &name, std::function<void(std::optional<QString>)> answer) {
            suggested = name;
            answer(saveTo);
        };
        d.tell = [this](const QString &sentence) { told << sentence; };
        return d;
    }
};

} // namespace

TEST(SharePickerTest, WithoutAWindowInFrontNothingIsShown)
{
    RecordingDesk recording;
    recording.window.reset();
    SharePicker::showSharePicker(QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), recording.desk());
    EXPECT_TRUE(recording.presented.isEmpty());
    EXPECT_FALSE(recording.chosen);
}

TEST(SharePickerTest, OffersCopySaveAndShowNearTheTopRightCorner)
{
    RecordingDesk recording;
    recording.window = QRect(0, 0, 800, 600);
    SharePicker::showSharePicker(QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), recording.desk());
    EXPECT_EQ(recording.presented,
              (QList<ShareChoice>{{ShareAction::copy, QStringLiteral("Copy")},
                                  {ShareAction::saveAs, QStringLiteral("Save As…")},
                                  {ShareAction::showInFolder, QStringLiteral("Show in File Manager")}}));
    // For a window at 0,0 that is 800 wide, the anchor is 800 - 60 = 740 across and 10 down.
    EXPECT_EQ(recording.at, QPoint(740, 10));

    // The temporary ShareDesk is gone by now, so the stored callback must work without it.
    recording.chosen(ShareAction::copy);
    recording.chosen(ShareAction::showInFolder);
    EXPECT_EQ(recording.copied, QStringList{QStringLiteral("/tmp/a.png")});
    EXPECT_EQ(recording.shown, QStringList{QStringLiteral("/tmp/a.png")});
}

TEST(SharePickerTest, OnlyLocalFilesAreOffered)
{
    RecordingDesk recording;
    SharePicker::showSharePicker(QUrl(QStringLiteral("https://example.com/a.png")), recording.desk());
    EXPECT_TRUE(recording.presented.isEmpty());
}

TEST(SharePickerTest, SaveAsWritesACompleteCopyOrTellsWhy)
{
    QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("note.md"));
    QFile file(from);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# Note\nbody\n");
    file.close();

    RecordingDesk recording;
    recording.saveTo = folder.filePath(QStringLiteral("copy.md"));
    SharePicker::perform(ShareAction::saveAs, from, recording.desk());
    EXPECT_EQ(recording.suggested, QStringLiteral("note.md"));
    QFile copy(*recording.saveTo);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("# Note\nbody\n"));
    EXPECT_TRUE(recording.told.isEmpty());

    // The parent folder does not exist, so the copy cannot be written.
    recording.saveTo = folder.filePath(QStringLiteral("missing-folder/copy.md"));
    SharePicker::perform(ShareAction::saveAs, from, recording.desk());
    EXPECT_EQ(recording.told,
              QStringList{QStringLiteral("O.ru could not save a copy there. Choose another place and try again.")});

    // Sentences add up across calls, so the earlier one must go before silence can be checked.
    recording.told.clear();
    recording.saveTo.reset(); // the person cancelled
    SharePicker::perform(ShareAction::saveAs, from, recording.desk());
    EXPECT_TRUE(recording.told.isEmpty());
}

}  // namespace SharePickerTests
