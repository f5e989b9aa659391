// The picture viewer's decisions: stepping, the counter and labels, what
// Save and Share offer, the notes after them, and what happens when the sheet
// closes while a comparison is being composed.
#include "oru/Chat/PictureUtilities.h"
#include "oru/Interface/ChatWindow/Pictures/ComparisonImage.h"
#include "oru/Interface/ChatWindow/Pictures/ImageViewer.h"
#include "oru/Interface/ChatWindow/Pictures/PictureDesk.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"
#include "tests/support/EventLoopHelpers.h"
#include "tests/support/TempHome.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace PictureViewerTests {

namespace {

using namespace PictureTestData;

// Tests the picture viewer's decisions without any QML: the tests call its methods, listen to its
// signals and play the part of the dialogs themselves. Saving takes two steps, save() leading to
// savePanelRequested and then savePanelClosed() with the answer, while sharing writes a file and
// emits sharePickerRequested. For a comparison a renderer runs first, and the fixture can swap it
// for one that is held back, gated or failing. The clock is fixed and the desk that copies and
// reveals files is replaced by this recording one, so file names and calls can be compared
// exactly.
class RecordingDesk : public PictureDesk
{
public:
    bool copyPicture(const QString &path) override
    {
        copied.append(path);
        return copyWorks;
    }
    void showInFileManager(const QString &path) override { shown.append(path); }
    QStringList copied;
    QStringList shown;
    bool copyWorks = true;
};

// A composer the test finishes by hand, recording the token it was given.
struct HeldComposer
{
    // The renderer waits on this box; what the test puts in becomes the composed picture, or a
    // failure if it is nullopt.
    OnceBox<std::optional<QByteArray>> box;
    // A copy of the viewer's token, by which a test sees whether closing or destroying the viewer
    // cancelled the work.
    CancelToken token;
    int calls = 0;
};

class PictureViewer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(saveFolder.isValid());
        pictureCache().clear();
        // The desk is installed for the whole process, not for this viewer, which is why TearDown
        // has to take it out again.
        PictureDesk::install(desk);
        // The viewer reads the time through this function, so changing when in a test would change
        // the suggested names too.
        viewer.setClock([this] { return when; });
    }
    void TearDown() override { PictureDesk::install(nullptr); }

    // In the order of three(): the red picture is Apple, the green one Pear, the blue one Plum.
    static ComparisonCard threeCaptions()
    {
        return ComparisonCard{{QStringLiteral("Apple"), QStringLiteral("Pear"), QStringLiteral("Plum")}};
    }
    // Size and colour differ from one to the next, so saved bytes tell which picture was written.
    // Each call encodes afresh, and the tests rely on that giving the same bytes every time.
    QList<QByteArray> three() const
    {
        return {png(60, 40, Qt::red), encode(solid(50, 50, Qt::green), "jpeg"), png(40, 60, Qt::blue)};
    }
    void holdComposer(const std::shared_ptr<HeldComposer> &held)
    {
        viewer.setComparisonRenderer(
            [held](QList<QByteArray>, ComparisonCard, std::optional<QString>,
                   CancelToken token) -> QCoro::Task<std::optional<QByteArray>> {
                // Count and token are recorded before the first wait, so a test can look at them
                // as soon as save() or share() returns.
                ++held->calls;
                held->token = token;
                co_return co_await held->box;
            });
    }
    // The real composer, held until the state while composing has been looked
    // at: a fast worker could otherwise finish before the call returns.
    void gateRealComposer(OnceBox<void> gate)
    {
        viewer.setComparisonRenderer([gate](QList<QByteArray> pictures, ComparisonCard card,
                                            std::optional<QString> font,
                                            CancelToken token) -> QCoro::Task<std::optional<QByteArray>> {
            // The test fulfils its own copy of the gate, so this relies on copies sharing one
            // state.
            co_await gate;
            co_return co_await renderComparisonImage(std::move(pictures), std::move(card), std::move(font), token);
        });
    }
    // Stands in for a composer that gives no picture; nullopt is what sends the viewer to its
    // fallback.
    void failComposer()
    {
        viewer.setComparisonRenderer([](QList<QByteArray>, ComparisonCard, std::optional<QString>,
                                        CancelToken) -> QCoro::Task<std::optional<QByteArray>> { co_return std::nullopt; });
    }
    QString saveTarget(const QString &name) const { return saveFolder.path() + QLatin1Char('/') + name; }
    // A file that is missing or cannot be opened reads as empty, so comparing with real picture
    // data fails instead of crashing.
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TempHome home;
    QTemporaryDir saveFolder;
    std::shared_ptr<RecordingDesk> desk = std::make_shared<RecordingDesk>();
    // Local time, as it appears in the file names: 9:05:07 becomes "09.05.07", with the zeros
    // filled in.
    QDateTime when = QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7), QTimeZone::systemTimeZone());
    ImageViewer viewer;
    QUuid id = QUuid::createUuid();
};

TEST_F(PictureViewer, OnePictureHasNoStepperAndPassesTheArrowKeysOn)
{
    viewer.configure({png(20, 20)}, id, false, std::nullopt, 0);
    EXPECT_FALSE(viewer.showsStepper());
    EXPECT_EQ(viewer.counterText(), QStringLiteral("Picture"));
    EXPECT_EQ(viewer.pictureLabel(), QStringLiteral("Picture"));
    // With nowhere to go step() returns false, and that is what lets the arrow key travel on to
    // whoever else wants it.
    EXPECT_FALSE(viewer.step(-1));
    EXPECT_FALSE(viewer.step(1));
    EXPECT_EQ(viewer.saveTitle(), QStringLiteral("Save…"));
    EXPECT_EQ(viewer.shareTitle(), QStringLiteral("Share"));
    EXPECT_TRUE(viewer.canSave());
    ASSERT_NE(viewer.currentImage(), nullptr);
    EXPECT_EQ(viewer.currentImage()->pixelSize(), QSizeF(20, 20));
}

TEST_F(PictureViewer, SteppingStopsAtBothEndsAndClearsTheNote)
{
    // The third argument being true turns "Picture" into "Photo you attached" in the counter; the
    // last one is the index to start at.
    viewer.configure(three(), id, true, std::nullopt, 0);
    EXPECT_TRUE(viewer.showsStepper());
    EXPECT_FALSE(viewer.canStepBack());
    EXPECT_FALSE(viewer.step(-1));
    EXPECT_EQ(viewer.counterText(), QStringLiteral("Photo you attached 1 of 3"));

    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    // Saves once only to get a note on display, which the next step then has to clear.
    viewer.save();
    ASSERT_EQ(panel.count(), 1);
    viewer.savePanelClosed(true, QUrl::fromLocalFile(saveTarget(QStringLiteral("a.png"))));
    EXPECT_EQ(viewer.note(), QStringLiteral("Saved."));

    EXPECT_TRUE(viewer.step(1));
    EXPECT_TRUE(viewer.note().isEmpty());
    EXPECT_EQ(viewer.counterText(), QStringLiteral("Photo you attached 2 of 3"));
    EXPECT_TRUE(viewer.step(1));
    EXPECT_FALSE(viewer.canStepForward());
    // Refused at the last picture: the index stays at 2 and does not wrap round to 0.
    EXPECT_FALSE(viewer.step(1));
    EXPECT_EQ(viewer.index(), 2);
}

TEST_F(PictureViewer, StartsAtTheOpenedPictureHeldInsideTheList)
{
    // Index 7 is past the end of three pictures and is pulled back to 2, the last one.
    viewer.configure(three(), id, false, std::nullopt, 7);
    EXPECT_EQ(viewer.index(), 2);
    // The same rule holds when the list shrinks under the viewer: index 2 becomes 1 with two
    // pictures left, and 0 with none, where there is no current image either.
    viewer.setPictures({png(10, 10), png(10, 10)}, std::nullopt);
    EXPECT_EQ(viewer.index(), 1);
    viewer.setPictures({}, std::nullopt);
    EXPECT_EQ(viewer.index(), 0);
    EXPECT_EQ(viewer.currentImage(), nullptr);
}

TEST_F(PictureViewer, SavingOnePictureSuggestsADatedNameAndWritesIt)
{
    const QByteArray jpeg = encode(solid(30, 30, Qt::yellow), "jpeg");
    viewer.configure({jpeg}, id, false, std::nullopt, 0);
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    viewer.save();
    // A single picture needs no composing, so the panel is asked for before save() returns and no
    // event loop has to run.
    ASSERT_EQ(panel.count(), 1);
    // The ending and the filter follow the format of the data, here JPEG.
    EXPECT_EQ(panel.at(0).at(0).toString(), QStringLiteral("Oru picture 2026-03-01 09.05.07.jpg"));
    EXPECT_EQ(panel.at(0).at(1).toStringList(), QStringList{QStringLiteral("JPEG picture (*.jpg *.jpeg)")});
    EXPECT_TRUE(viewer.savePending());
    EXPECT_FALSE(viewer.canSave());
    EXPECT_TRUE(viewer.canShare()); // a save in progress does not block sharing

    const QString target = saveTarget(QStringLiteral("chosen.jpg"));
    viewer.savePanelClosed(true, QUrl::fromLocalFile(target));
    EXPECT_FALSE(viewer.savePending());
    // The original bytes are written as they are; encoding the picture again would change them.
    EXPECT_EQ(read(target), jpeg);
    EXPECT_EQ(viewer.note(), QStringLiteral("Saved."));
}

TEST_F(PictureViewer, ACancelledOrFailedSaveSaysSoOrNothing)
{
    viewer.configure({png(10, 10)}, id, false, std::nullopt, 0);
    viewer.save();
    // Cancelling ends the pending save without a note, since the user knows what they did.
    viewer.savePanelClosed(false, QUrl());
    EXPECT_FALSE(viewer.savePending());
    EXPECT_TRUE(viewer.note().isEmpty());

    viewer.save();
    // The folders in this path do not exist and are not created, so the write fails.
    viewer.savePanelClosed(true, QUrl::fromLocalFile(saveTarget(QStringLiteral("no/such/folder/x.png"))));
    EXPECT_EQ(viewer.note(), QStringLiteral("O.ru could not save the picture there. Choose another place."));
    // A second answer from the dialog finds nothing pending.
    viewer.savePanelClosed(true, QUrl::fromLocalFile(saveTarget(QStringLiteral("late.png"))));
    EXPECT_FALSE(QFile::exists(saveTarget(QStringLiteral("late.png"))));
}

TEST_F(PictureViewer, SteppingAwayWhileTheDialogIsOpenStillWritesButShowsNoNote)
{
    viewer.configure(three(), id, false, std::nullopt, 0);
    viewer.save();
    // The dialog's answer belongs to the picture that was showing at save(), not to the one
    // showing when it closes. A note would now stand under the wrong picture, so none is shown.
    viewer.step(1);
    const QString target = saveTarget(QStringLiteral("first.png"));
    viewer.savePanelClosed(true, QUrl::fromLocalFile(target));
    EXPECT_EQ(read(target), three().at(0));
    EXPECT_TRUE(viewer.note().isEmpty());
}

TEST_F(PictureViewer, SavingAComparisonComposesOnePNGWhileBothButtonsWait)
{
    // Captions turn the same three pictures into a comparison, and Save and Share then concern the
    // whole set. Start index 1 is the second panel, Pear.
    viewer.configure(three(), id, false, threeCaptions(), 1);
    EXPECT_EQ(viewer.saveTitle(), QStringLiteral("Save comparison…"));
    EXPECT_EQ(viewer.saveLabel(), QStringLiteral("Save comparison"));
    EXPECT_EQ(viewer.shareTitle(), QStringLiteral("Share comparison"));
    EXPECT_EQ(viewer.pictureLabel(), QStringLiteral("Panel 2 of 3: Pear"));
    EXPECT_EQ(viewer.bandText(), QStringLiteral("2  Pear"));

    OnceBox<void> gate;
    gateRealComposer(gate);
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    // The renderer stops at the gate, so the state while composing can be checked without a race.
    // Sharing is blocked as well here, unlike while a single picture's save dialog is open.
    viewer.save();
    EXPECT_TRUE(viewer.composing());
    EXPECT_FALSE(viewer.canSave());
    EXPECT_FALSE(viewer.canShare());
    gate.fulfil();
    // The real composer finishes later, so the event loop has to turn until the panel is asked
    // for.
    ASSERT_TRUE(OruTest::spinUntil([&] { return panel.count() == 1; }));
    EXPECT_FALSE(viewer.composing());
    const QString name = panel.at(0).at(0).toString();
    EXPECT_TRUE(name.startsWith(QStringLiteral("Oru comparison "))) << name.toStdString();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".png"))) << name.toStdString();

    const QString target = saveTarget(name);
    viewer.savePanelClosed(true, QUrl::fromLocalFile(target));
    // Decoded strictly as PNG, although one of the three sources is a JPEG.
    const QImage saved = QImage::fromData(read(target), "PNG");
    EXPECT_EQ(saved.width(), 60); // the widest picture
    EXPECT_EQ(viewer.note(), QStringLiteral("Saved."));
}

TEST_F(PictureViewer, AFailedComparisonFallsBackToThePictureShown)
{
    // Starts at the last picture, so falling back to the first one by mistake would be noticed.
    viewer.configure(three(), id, false, threeCaptions(), 2);
    failComposer();
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    viewer.save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return panel.count() == 1; }));
    // What is offered is the picture alone, so it is named as a picture and not as a comparison.
    EXPECT_TRUE(panel.at(0).at(0).toString().startsWith(QStringLiteral("Oru picture ")));
    const QString target = saveTarget(QStringLiteral("fallback.png"));
    viewer.savePanelClosed(true, QUrl::fromLocalFile(target));
    EXPECT_EQ(read(target), three().at(2));
    EXPECT_EQ(viewer.note(), QStringLiteral("Saved this picture. O.ru could not make the comparison."));

    viewer.save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return panel.count() == 2; }));
    // Now the write fails as well, and the note has to tell of both failures.
    viewer.savePanelClosed(true, QUrl::fromLocalFile(saveTarget(QStringLiteral("missing/x.png"))));
    EXPECT_EQ(viewer.note(),
              QStringLiteral("O.ru could not make the comparison, and the picture could not be saved either. Try again."));
}

TEST_F(PictureViewer, AComparisonWithNothingToFallBackOnSaysSo)
{
    // The picture shown is the unreadable one, so once composing fails there is nothing left to
    // save, even though the second picture is fine.
    viewer.configure({corrupt(), png(10, 10)}, id, false,
                     ComparisonCard{{QStringLiteral("Broken"), QStringLiteral("Fine")}}, 0);
    EXPECT_EQ(viewer.currentImage(), nullptr);
    EXPECT_TRUE(viewer.canSave()); // a comparison can be saved with a grey panel
    EXPECT_TRUE(viewer.canShare());
    failComposer();
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    viewer.save();
    // No panel will come to wait for, so the end of the pending save is the sign that the flow is
    // over.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !viewer.savePending(); }));
    EXPECT_EQ(panel.count(), 0);
    EXPECT_EQ(viewer.note(), QStringLiteral("O.ru could not make the comparison. Try again."));

    viewer.share();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !viewer.composing(); }));
    EXPECT_EQ(viewer.note(), QStringLiteral("O.ru could not make the comparison. Try again."));
}

TEST_F(PictureViewer, AnUnreadablePictureOnItsOwnCannotBeSavedOrShared)
{
    viewer.configure({corrupt()}, id, false, std::nullopt, 0);
    EXPECT_EQ(viewer.currentImage(), nullptr);
    EXPECT_FALSE(viewer.canSave());
    EXPECT_FALSE(viewer.canShare());
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    QSignalSpy picker(&viewer, &ImageViewer::sharePickerRequested);
    viewer.save();
    viewer.share();
    // Lets anything queued run first, so that a late signal would still be counted.
    OruTest::drainEvents();
    EXPECT_EQ(panel.count(), 0);
    EXPECT_EQ(picker.count(), 0);
    EXPECT_FALSE(viewer.savePending());
    EXPECT_EQ(viewer.unreadableText(), QStringLiteral("This picture could not be shown."));
}

TEST_F(PictureViewer, SharingWritesAPrivateCopyAndOffersCopyAndShowInFolder)
{
    const QByteArray picture = png(25, 25, Qt::magenta);
    viewer.configure({picture}, id, false, std::nullopt, 0);
    QSignalSpy picker(&viewer, &ImageViewer::sharePickerRequested);
    viewer.share();
    ASSERT_TRUE(OruTest::spinUntil([&] { return picker.count() == 1; }));
    const QString path = picker.at(0).at(0).toString();
    // The file lies in the app's own folder for shared pictures, under the name a save would
    // suggest.
    EXPECT_TRUE(path.startsWith(PhotoIntake::sharedPicturesFolder())) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("/Oru picture 2026-03-01 09.05.07.png"))) << path.toStdString();
    EXPECT_EQ(read(path), picture);
    // The file has a folder of its own whose name begins with the time in seconds; the part up to
    // the first space is compared, and whatever follows it is left open.
    EXPECT_EQ(QFileInfo(path).dir().path().section(QLatin1Char('/'), -1).section(QLatin1Char(' '), 0, 0),
              QString::number(when.toSecsSinceEpoch()));

    viewer.copySharedPicture();
    viewer.showSharedPictureInFolder();
    // Both actions get the path the picker was given, and each runs exactly once.
    EXPECT_EQ(desk->copied, QStringList{path});
    EXPECT_EQ(desk->shown, QStringList{path});
    EXPECT_EQ(viewer.note(), QStringLiteral("Copied."));
    desk->copyWorks = false;
    viewer.copySharedPicture();
    EXPECT_EQ(viewer.note(), QStringLiteral("O.ru could not copy the picture. Try again."));
}

TEST_F(PictureViewer, SharingAFailedComparisonSendsThePictureShownAndSaysSo)
{
    viewer.configure(three(), id, false, threeCaptions(), 0);
    failComposer();
    QSignalSpy picker(&viewer, &ImageViewer::sharePickerRequested);
    viewer.share();
    ASSERT_TRUE(OruTest::spinUntil([&] { return picker.count() == 1; }));
    EXPECT_TRUE(picker.at(0).at(0).toString().contains(QStringLiteral("/Oru picture ")));
    // The note comes along with the picker, so the user knows what is being sent before choosing
    // where.
    EXPECT_EQ(viewer.note(), QStringLiteral("O.ru could not make the comparison, so this picture goes instead."));
}

TEST_F(PictureViewer, SharingAComparisonNamesItAsOne)
{
    viewer.configure(three(), id, false, threeCaptions(), 0);
    OnceBox<void> gate;
    // The gate keeps composing() true long enough to be checked; after that the real composer
    // runs.
    gateRealComposer(gate);
    QSignalSpy picker(&viewer, &ImageViewer::sharePickerRequested);
    viewer.share();
    EXPECT_TRUE(viewer.composing());
    gate.fulfil();
    ASSERT_TRUE(OruTest::spinUntil([&] { return picker.count() == 1; }));
    EXPECT_TRUE(picker.at(0).at(0).toString().endsWith(QStringLiteral("/Oru comparison 2026-03-01 09.05.07.png")));
    EXPECT_TRUE(viewer.note().isEmpty());
}

TEST_F(PictureViewer, ClosingWhileComposingCancelsTheWorkAndShowsNothingAfterwards)
{
    auto held = std::make_shared<HeldComposer>();
    viewer.configure(three(), id, false, threeCaptions(), 0);
    holdComposer(held);
    QSignalSpy panel(&viewer, &ImageViewer::savePanelRequested);
    QSignalSpy picker(&viewer, &ImageViewer::sharePickerRequested);
    viewer.save();
    ASSERT_EQ(held->calls, 1);
    // Checked first, so that the cancelled state after closed() is known to come from closing.
    EXPECT_FALSE(held->token.isCancelled());

    viewer.closed();
    EXPECT_TRUE(held->token.isCancelled());
    // The composer delivers a good picture all the same, as a worker that was already finishing
    // might. The viewer has to drop it because it was closed.
    held->box.fulfil(png(10, 10));
    OruTest::drainEvents();
    EXPECT_EQ(panel.count(), 0);
    EXPECT_EQ(picker.count(), 0);
    EXPECT_TRUE(viewer.note().isEmpty());
    EXPECT_FALSE(viewer.savePending());
    EXPECT_FALSE(viewer.composing());
}

TEST_F(PictureViewer, AViewerDestroyedWhileComposingLeavesTheTaskHarmless)
{
    auto held = std::make_shared<HeldComposer>();
    // A viewer apart from the fixture's, so that the test can destroy it at the moment it chooses.
    auto doomed = std::make_unique<ImageViewer>();
    doomed->configure(three(), id, false, threeCaptions(), 0);
    doomed->setComparisonRenderer([held](QList<QByteArray>, ComparisonCard, std::optional<QString>,
                                         CancelToken token) -> QCoro::Task<std::optional<QByteArray>> {
        held->token = token;
        co_return co_await held->box;
    });
    doomed->share();
    doomed.reset();
    // The token lives on in held, so it can still be asked after the viewer is gone.
    EXPECT_TRUE(held->token.isCancelled());
    // Wakes the waiting task only after the viewer's destruction, which is the order this test is
    // about.
    held->box.fulfil(std::nullopt);
    OruTest::drainEvents(); // the flow finds its viewer gone and ends quietly
}

TEST(PictureDeskLive, CopyPutsTheDecodedPictureOnTheClipboard)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.path() + QStringLiteral("/shared.png");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(png(13, 7, Qt::cyan));
    // Closing writes out the buffered data before copyPicture() opens the same path.
    file.close();
    // The real desk, used directly and not installed, so this test touches the actual clipboard.
    PictureDesk live;
    ASSERT_TRUE(live.copyPicture(path));
    const QImage copied = QGuiApplication::clipboard()->image();
    EXPECT_EQ(copied.size(), QSize(13, 7));
    EXPECT_FALSE(live.copyPicture(folder.path() + QStringLiteral("/missing.png")));
    // The name ends in .png but the content is no picture, so copying has to fail on decoding, not
    // on opening the file.
    QFile junk(folder.path() + QStringLiteral("/junk.png"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(corrupt());
    junk.close();
    EXPECT_FALSE(live.copyPicture(junk.fileName()));
}

} // namespace

}  // namespace PictureViewerTests
