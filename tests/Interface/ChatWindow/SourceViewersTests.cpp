// The app's own viewers for sources of an answer: which PDF page shows first
// and what the window says, where playback starts and how the clock reads,
// the windows kept while visible, and offscreen renders of both views (kept
// with the run's artifacts).
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Sources/SourceViewers.h"
#include "oru/Interface/ChatWindow/Sources/SourcesRegistration.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/Interface/Kit/KitVideoFrames.h"
#include "tests/Interface/ChatWindow/PictureTestData.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVideoSink>
#include <QWindow>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace SourceViewersTests {

namespace {

// A PDF of `pages` pages, each a coloured band with its number in large type.
QString writePdf(const QString &path, int pages)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one device unit is one PDF point, so the 48-pixel type comes out 48
    // points high.
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    const QColor colours[] = {QColor(0xd9, 0x3b, 0x2b), QColor(0x2b, 0x6c, 0xd9), QColor(0x3a, 0x9c, 0x4e)};
    for (int page = 0; page < pages; ++page) {
        // The writer already starts on a first page; calling newPage() for it as well would put a
        // blank page in front.
        if (page > 0)
            writer.newPage();
        const QRect area = painter.viewport();
        // Colours follow the zero-based page: red, blue, green, then red again. The render test
        // tells page 2 from page 1 by these bands.
        painter.fillRect(QRect(0, 0, area.width(), area.height() / 4), colours[page % 3]);
        QFont font = painter.font();
        font.setPixelSize(48);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("Page %1").arg(page + 1));
    }
    // Finishes the document, so the caller can open the file as soon as it has the path.
    painter.end();
    return path;
}

// Gives each test its own three-page PDF in a temporary folder and registers the QML types the
// render tests load. The tests of plain calculations use no fixture.
class SourceViewersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerChatWindowTypes();
        ASSERT_TRUE(folder.isValid());
        pdf = writePdf(folder.filePath(QStringLiteral("report.pdf")), 3);
    }
    // Has the right extension and the right opening bytes but no document behind them, so only
    // really parsing it can reject it. EXPECT is used because a fatal assertion cannot return from
    // a function with a result.
    QString textFile()
    {
        QFile file(folder.filePath(QStringLiteral("notes.pdf")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF- but nothing else of a PDF");
        return file.fileName();
    }

    QTemporaryDir folder;
    QString pdf;
};

} // namespace

TEST(SourceViewingTest, ThePageShownStaysInsideTheDocument)
{
    struct Case
    {
        qint64 requested;
        int pageCount;
        int index;
    };
    // Turns a page counted from 1 into an index counted from 0 and holds it within the document: 9
    // of 3 gives 2, and 0 or -4 gives 0. A document without pages gives -1. The largest qint64
    // must be limited before it is narrowed to int, or it would wrap.
    const Case cases[] = {{1, 3, 0}, {2, 3, 1}, {3, 3, 2}, {0, 3, 0},  {-4, 3, 0},
                          {9, 3, 2}, {1, 1, 0}, {1, 0, -1}, {std::numeric_limits<qint64>::max(), 3, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(SourceViewing::pdfPageIndex(c.requested, c.pageCount), c.index) << c.requested << "/" << c.pageCount;
}

TEST(SourceViewingTest, TitlesNameTheFileAndTheRequestedPlace)
{
    EXPECT_EQ(SourceViewing::pdfWindowTitle(QStringLiteral("/a/b/report.pdf"), 12),
              QStringLiteral("report.pdf \u2014 page 12"));
    // The title repeats the page as requested, even where the page shown is moved into range.
    EXPECT_EQ(SourceViewing::pdfWindowTitle(QStringLiteral("/a/report.pdf"), 0), QStringLiteral("report.pdf \u2014 page 0"));
    EXPECT_EQ(SourceViewing::pdfWindowTitle(QStringLiteral("/a/report.pdf"), -2),
              QStringLiteral("report.pdf \u2014 page -2"));
    EXPECT_EQ(SourceViewing::mediaWindowTitle(QStringLiteral("/a/talk.m4a"), 65), QStringLiteral("talk.m4a \u2014 1:05"));
}

TEST(SourceViewingTest, PlaybackStartsAtWholeNonNegativeSeconds)
{
    struct Case
    {
        double seconds;
        std::optional<qint64> start;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are dropped, not rounded: 12.9 starts at 12 and 0.99 at 0. Negative values, NaN
    // and minus infinity start at 0. Plus infinity and 1e300 do not fit a qint64, so they give no
    // start at all instead of an undefined conversion.
    const Case cases[] = {{12.9, 12}, {-3, 0}, {std::nan(""), 0}, {0, 0}, {0.99, 0}, {3600, 3600},
                          {inf, std::nullopt}, {-inf, 0}, {1e300, std::nullopt}};
    for (const Case &c : cases)
        EXPECT_EQ(SourceViewing::mediaStartSeconds(c.seconds), c.start) << c.seconds;
}

TEST(SourceViewingTest, ClockAndCentring)
{
    struct Case
    {
        qint64 seconds;
        const char *text;
    };
    // Hours appear only once there are any: 720 s stays 12:00, while 3723 s is 3600 + 2 × 60 + 3
    // and reads 1:02:03. Negative times read as zero.
    const Case cases[] = {{0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {720, "12:00"}, {3723, "1:02:03"}, {-4, "0:00"}};
    for (const Case &c : cases)
        EXPECT_EQ(SourceViewing::clockText(c.seconds), QString::fromLatin1(c.text));
    // x is (1920 - 900) / 2 = 510. y is 25 + (1055 - 720) / 2, where 167.5 drops to 167, giving
    // 192; the area's own offset has to be added.
    EXPECT_EQ(SourceViewing::centredOrigin(QRect(0, 25, 1920, 1055), QSize(900, 720)), QPoint(510, 192));
    // A window larger than the area stays centred and sticks out on both sides: 100 + (800 - 900)
    // / 2 = 50 and (600 - 720) / 2 = -60.
    EXPECT_EQ(SourceViewing::centredOrigin(QRect(100, 0, 800, 600), QSize(900, 720)), QPoint(50, -60));
}

TEST_F(SourceViewersTest, OnlyAReadablePdfWithPagesOpens)
{
    // Page 7 of 3 opens at the last page, index 2, while the title still names page 7.
    const auto viewer = PdfSourceViewer::open(pdf, 7);
    ASSERT_TRUE(viewer);
    EXPECT_EQ(viewer->pageCount(), 3);
    EXPECT_EQ(viewer->pageIndex(), 2);
    EXPECT_EQ(viewer->title(), QStringLiteral("report.pdf \u2014 page 7"));
    EXPECT_EQ(viewer->fileUrl(), QUrl::fromLocalFile(pdf));
    EXPECT_EQ(viewer->initialWidth(), 900);
    EXPECT_EQ(viewer->initialHeight(), 720);
    // Each page fills the width between the margins, keeping its shape.
    EXPECT_DOUBLE_EQ(viewer->pageHeight(QSizeF(400, 600), 424), 600.0);
    EXPECT_DOUBLE_EQ(viewer->pageHeight(QSizeF(400, 600), 0), 0.0);
    EXPECT_DOUBLE_EQ(viewer->pageHeight(QSizeF(0, 600), 424), 0.0);

    EXPECT_FALSE(PdfSourceViewer::open(textFile(), 1));
    EXPECT_FALSE(PdfSourceViewer::open(folder.filePath(QStringLiteral("missing.pdf")), 1));
}

TEST(MediaSourcePlayerTest, StartsOnceAtItsTimeAndKeepsTheClock)
{
    // No start time can be made from infinity, so no player is created. The path names no real
    // file: opening does not look for it, and problems with the file are reported later through
    // the media status.
    EXPECT_FALSE(MediaSourcePlayer::open(QStringLiteral("/a/talk.m4a"), std::numeric_limits<double>::infinity()));
    const auto player = MediaSourcePlayer::open(QStringLiteral("/a/talk.m4a"), 12.9);
    ASSERT_TRUE(player);
    // Positions are in milliseconds, while the requested time is in seconds: 12.9 becomes 12 whole
    // seconds and then 12'000.
    EXPECT_EQ(player->startPosition(), 12'000);
    EXPECT_EQ(player->title(), QStringLiteral("talk.m4a \u2014 0:12"));
    EXPECT_EQ(player->fileName(), QStringLiteral("talk.m4a"));
    EXPECT_EQ(player->clock(), QStringLiteral("0:12"));

    QSignalSpy positions(player.get(), &MediaSourcePlayer::positionChanged);
    // 225'000 ms is 3:45. Until a duration is known, the clock shows the position alone.
    player->durationReported(225'000);
    EXPECT_EQ(player->clock(), QStringLiteral("0:12 / 3:45"));
    player->positionReported(30'000);
    player->mediaStatusChanged(KitMediaPlayer::Status::loaded); // first load: back to the start time
    EXPECT_EQ(player->position(), 12'000);
    player->seek(90'000);
    player->mediaStatusChanged(KitMediaPlayer::Status::loaded); // later loads leave the place alone
    EXPECT_EQ(player->position(), 90'000);
    player->seek(999'000); // past the end: the end
    EXPECT_EQ(player->position(), 225'000);
    player->seek(-5);
    EXPECT_EQ(player->position(), 0);
    // Infinity is ignored and the position stays at 0, whereas 1e300 is finite and is held to the
    // end. The limit has to be applied before the value becomes an integer.
    player->seek(std::numeric_limits<double>::infinity());
    EXPECT_EQ(player->position(), 0);
    player->seek(1e300);
    EXPECT_EQ(player->position(), 225'000);
    EXPECT_GE(positions.count(), 5);

    QSignalSpy playing(player.get(), &MediaSourcePlayer::playingChanged);
    player->playbackStateChanged(true);
    // Repeating the same state must not signal again, so the three reports here make two signals.
    player->playbackStateChanged(true);
    EXPECT_TRUE(player->playing());
    player->playbackStateChanged(false);
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(playing.count(), 2);

    EXPECT_TRUE(player->problem().isEmpty());
    player->mediaStatusChanged(KitMediaPlayer::Status::invalid);
    EXPECT_EQ(player->problem(), QStringLiteral("O.ru could not play this file."));
}

TEST_F(SourceViewersTest, PdfWindowsLiveWhileVisibleAndClosedOnesAreLetGo)
{
    SourceViewerWindows windows;
    // A file that cannot be opened leaves no window behind, and the count stays at 0.
    EXPECT_FALSE(windows.openPdfAtPage(textFile(), 1));
    EXPECT_EQ(windows.openPdfWindows(), 0);

    ASSERT_TRUE(windows.openPdfAtPage(pdf, 2));
    ASSERT_TRUE(windows.openPdfAtPage(pdf, 3));
    EXPECT_EQ(windows.openPdfWindows(), 2);

    QList<QWindow *> shown;
    // The application may have other top-level windows, so these are picked out by visibility and
    // title.
    for (QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w->title().startsWith(QStringLiteral("report.pdf")))
            shown << w;
    ASSERT_EQ(shown.size(), 2);
    QStringList titles;
    for (QWindow *w : shown) {
        titles << w->title();
        EXPECT_EQ(w->size(), QSize(900, 720));
    }
    // The order of topLevelWindows() is not relied on.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"report.pdf \u2014 page 2", "report.pdf \u2014 page 3"}));

    // QPointer turns null when the window is deleted, which a plain pointer could not show.
    QPointer<QWindow> closed = shown.first();
    closed->close();
    // The count drops as soon as the window is closed, because only visible windows count. The
    // object itself may live on until another one opens.
    EXPECT_EQ(windows.openPdfWindows(), 1);
    ASSERT_TRUE(windows.openPdfAtPage(pdf, 1));
    EXPECT_EQ(windows.openPdfWindows(), 2);
    // Deletion is deferred to the event loop, so it has to be run here before the pointer can be
    // checked.
    kitRunDeferredDeletes();
    EXPECT_TRUE(closed.isNull()); // let go once the next one opened
}

TEST_F(SourceViewersTest, RendersAPdfAtItsPage)
{
    const auto viewer = PdfSourceViewer::open(pdf, 2);
    ASSERT_TRUE(viewer);
    // The last callback tells the renderer when the view is ready, here once it reports its page
    // as shown. The view gets a bare pointer, so the viewer must outlive this call.
    const auto shot = kitRenderQml(sourcesComponentUrl(QStringLiteral("PdfSourceView")),
                                   {{QStringLiteral("viewer"), QVariant::fromValue(viewer.get())},
                                    {QStringLiteral("width"), 900},
                                    {QStringLiteral("height"), 720}},
                                   QSize(900, 720), {},
                                   [](QQuickItem &root) { return root.property("pageShown").toBool(); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    ASSERT_FALSE(shot.image.isNull());
    EXPECT_TRUE(kitImageLooksDrawn(shot.image));
    // The second page's blue band is in view, the first page's red one is not.
    EXPECT_TRUE(kitImageShowsColor(shot.image, QColor(0x2b, 0x6c, 0xd9), 12));
    EXPECT_FALSE(kitImageShowsColor(shot.image, QColor(0xd9, 0x3b, 0x2b), 12));
    PictureTestData::saveRender(shot.image, QStringLiteral("source-pdf-page-2"));
}

TEST_F(SourceViewersTest, RendersAnAudioPlayer)
{
    // 65.4 s starts at 65, so with the duration below the clock begins with 1:05. No such file is
    // written; the view has only the reported values to show.
    const auto player = MediaSourcePlayer::open(folder.filePath(QStringLiteral("interview.m4a")), 65.4);
    ASSERT_TRUE(player);
    player->durationReported(225'000);
    QStringList texts;
    const auto shot = kitRenderQml(sourcesComponentUrl(QStringLiteral("MediaSourceView")),
                                   {{QStringLiteral("viewer"), QVariant::fromValue(player.get())},
                                    {QStringLiteral("width"), 720},
                                    {QStringLiteral("height"), 480}},
                                   QSize(720, 480), [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    // The player names its file and its clock reads where playback starts.
    EXPECT_TRUE(texts.contains(QStringLiteral("interview.m4a"))) << texts.join(u'|').toStdString();
    // Read by property name, as QML reads it, so the text on screen can be compared with the very
    // same string.
    const QString clock = player->property("clock").toString();
    EXPECT_TRUE(clock.contains(SourceViewing::clockText(65))) << clock.toStdString();
    EXPECT_TRUE(texts.contains(clock)) << texts.join(u'|').toStdString();
    ASSERT_FALSE(shot.image.isNull());
    EXPECT_TRUE(kitImageLooksDrawn(shot.image));
    PictureTestData::saveRender(shot.image, QStringLiteral("source-media-audio"));
}

TEST_F(SourceViewersTest, DrawsAVideoFrameThePlayerHandsItsPicture)
{
    const auto player = MediaSourcePlayer::open(folder.filePath(QStringLiteral("walkthrough.mp4")), 0);
    ASSERT_TRUE(player);
    // No video is decoded here, so the picture has to be announced by hand before a frame is
    // pushed into it.
    player->videoAvailabilityReported(true);
    const QColor red(0xe0, 0x20, 0x20), blue(0x20, 0x40, 0xe0);
    const QVideoFrame frame = kitTestVideoFrame(QSize(320, 180), red, blue);
    ASSERT_TRUE(frame.isValid());
    bool sinkFound = false;
    int pushes = 0;
    const auto shot = kitRenderQml(sourcesComponentUrl(QStringLiteral("MediaSourceView")),
                                   {{QStringLiteral("viewer"), QVariant::fromValue(player.get())},
                                    {QStringLiteral("width"), 720},
                                    {QStringLiteral("height"), 480}},
                                   QSize(720, 480), {}, [&](QQuickItem &root) {
        // The view's picture, reached as the player reaches it.
        auto *picture = root.property("videoOutput").value<QObject *>();
        QObject *frames = nullptr;
        // If the call fails, frames stays null, the cast below gives null as well, and sinkFound
        // reports the missing sink.
        if (picture)
            QMetaObject::invokeMethod(picture, "videoFrameSink", Q_RETURN_ARG(QObject *, frames));
        auto *sink = qobject_cast<QVideoSink *>(frames);
        sinkFound = sink != nullptr;
        if (!sink)
            return false;
        // The picture counts once a frame drawn after the first push agrees
        // with the one before it.
        const bool pushedBefore = pushes > 0;
        sink->setVideoFrame(frame);
        ++pushes;
        return pushedBefore;
    });
    EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
    // Checked apart from the colours, so a missing sink is not mistaken for a frame drawn wrongly.
    EXPECT_TRUE(sinkFound);
    ASSERT_FALSE(shot.image.isNull());
    // Both halves of the frame are on screen, fitted into the stage.
    EXPECT_TRUE(kitImageShowsColor(shot.image, red, 10));
    EXPECT_TRUE(kitImageShowsColor(shot.image, blue, 10));
    PictureTestData::saveRender(shot.image, QStringLiteral("source-media-video"));
}

}  // namespace SourceViewersTests
