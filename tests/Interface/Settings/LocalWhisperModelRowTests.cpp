// The local model's settings row: the one action each state allows, the
// removal confirmation, and the row driving a real download from a loopback
// stand-in (progress, the checksum refusal, removal), drawn light and dark.
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Interface/Settings/LocalWhisperModelRow.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "support/TempHome.h"
#include "support/TinyWhisperModel.h"

#include <QCryptographicHash>
#include <QQuickItem>

#include <gtest/gtest.h>

namespace LocalWhisperModelRowTests {

using Kind = LocalDictationModel::State::Kind;

namespace {

// Walks the visual item tree depth first and returns the "text" property of the first visible item
// with that object name. When nothing matches it returns "<hidden>", so an item that is absent or
// invisible can't be mistaken for one whose text is empty.
QString textOf(QQuickItem &root, const QString &name)
{
    // The lambda calls itself, so it needs a declared std::function type; with auto it could not
    // name itself in its own body.
    std::function<QQuickItem *(QQuickItem *)> find = [&](QQuickItem *item) -> QQuickItem * {
        // A hidden match does not end the search: the walk goes on into its children and siblings,
        // so a visible item of the same name further on still counts.
        if (item->objectName() == name && item->isVisible())
            return item;
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = find(child))
                return found;
        }
        return nullptr;
    };
    QQuickItem *item = find(&root);
    return item ? item->property("text").toString() : QStringLiteral("<hidden>");
}

class RowTest : public ::testing::Test
{
protected:
    // The order matters: the service must be running before its URL is asked for, and the bytes
    // must be loaded before their size and digest go into the catalogue entry.
    void SetUp() override
    {
        Appearance::install(&appearance);
        registerSettingsTypes();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(service.start());
        served = TinyWhisperModel::bytes();
        // Size and SHA-256 are computed from the bytes the service hands out, so an untouched
        // reply matches the entry. The "about 500 MB" is a plain label, unrelated to the tiny
        // file, and it reappears in the expected button text.
        LocalModelCatalogue::install(QList<LocalModelEntry>{
            {QStringLiteral("Whisper Small"), QStringLiteral("tiny.bin"), service.url(QStringLiteral("/tiny.bin")),
             served.size(),
             QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex()),
             QStringLiteral("about 500 MB")}});
    }
    // Runs while the fixture's members still exist, so the appearance is uninstalled before the
    // object it points to is destroyed. The catalogue and the runtime are shared by the whole
    // process and have to be put back, or the next test would inherit this one's entry.
    void TearDown() override
    {
        kitRunDeferredDeletes();
        LocalDictationRuntime::shared().tearDown();
        LocalModelCatalogue::install(std::nullopt);
        Appearance::install(nullptr);
    }

    // Draws the row light and dark; returns the status and the button text.
    std::pair<QString, QString> draw(LocalWhisperModelRowModel &row, const QString &name)
    {
        // Overwritten on each pass, so the caller gets the texts of the dark drawing, the later of
        // the two.
        std::pair<QString, QString> shown;
        QList<QImage> images;
        for (const bool dark : {false, true}) {
            appearance.setDark(dark);
            const KitSnapshotResult shot = kitRenderQml(
                settingsComponentUrl(QStringLiteral("LocalWhisperModelRow")),
                {{QStringLiteral("row"), QVariant::fromValue<QObject *>(&row)}}, QSize(520, 0), [&](QQuickItem &root) {
                    // The texts are read inside the callback, where the scene's root is at hand;
                    // afterwards just the strings are kept.
                    shown = {textOf(root, QStringLiteral("modelStatus")), textOf(root, QStringLiteral("modelAction"))};
                });
            EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            images << shot.image;
        }
        // Index 0 is the light picture and 1 the dark one, following the order of the loop above.
        // For "local-model-ready" the names are "local-model-ready-light" and
        // "local-model-ready-dark".
        for (int i = 0; i < images.size(); ++i)
            OruTest::saveRenderArtifact(images[i], QStringLiteral("Settings"),
                                        name + (i ? QStringLiteral("-dark") : QStringLiteral("-light")));
        appearance.setDark(false);
        return shown;
    }

    TestAppearance appearance;
    TempHome home;
    FakeService service;
    // Kept as a member so that a test can serve it as it is or derive a damaged copy from it.
    QByteArray served;
    // The models hold a pointer to this. They are locals of the test bodies, so they are gone
    // before the fixture destroys it.
    MemoryUserDefaults defaults;
};

} // namespace

TEST_F(RowTest, TheRowFollowsARealDownloadToReadyAndRemovesTheModelAfterConfirmation)
{
    // The stand-in answers slowly enough to see the bar move.
    service.on("GET", "/tiny.bin", FakeService::Reply::bytes(200, served, "application/octet-stream").after(300));
    LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
    LocalWhisperModelRowModel row(model);
    EXPECT_EQ(draw(row, QStringLiteral("local-model-not-downloaded")),
              std::make_pair(QStringLiteral("Not downloaded"), QStringLiteral("Download about 500 MB")));

    // Watched from the press on: on a busy machine the download and the
    // preparing may both pass while the downloading row is drawn.
    QList<double> progress;
    bool sawPreparing = false;
    QObject::connect(&row, &LocalWhisperModelRowModel::changed, [&] {
        if (row.showsProgress())
            progress << row.progress();
        sawPreparing = sawPreparing || row.showsSpinner();
    });
    row.act();
    // Checked with no event loop turn in between: act() has to move the row to the downloading
    // state before it returns.
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::cancelDownload);
    EXPECT_TRUE(row.showsProgress());
    // The download runs while the row is drawn, so the figure may have moved.
    const auto [downloading, cancel] = draw(row, QStringLiteral("local-model-downloading"));
    // Just the fixed start and end of the text are compared, because the percentage depends on how
    // far the download got before the drawing.
    EXPECT_TRUE(downloading.startsWith(QStringLiteral("Downloading ")) && downloading.endsWith(QLatin1Char('%')))
        << downloading.toStdString();
    EXPECT_EQ(cancel, QStringLiteral("Cancel Download"));
    // A failed download ends the wait too, so the next line can report the model's own message at
    // once instead of after a full minute.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady() || model.state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(model.isReady()) << model.statusText().toStdString();
    EXPECT_TRUE(progress.contains(1.0)) << "the bar reached the end";
    EXPECT_TRUE(sawPreparing) << "then the model was prepared";
    EXPECT_EQ(draw(row, QStringLiteral("local-model-ready")),
              std::make_pair(QStringLiteral("Ready for offline dictation"), QStringLiteral("Remove Model\u2026")));
    EXPECT_TRUE(row.destructive());

    // On a ready model act() removes nothing yet; it raises the confirmation, and cancelRemoval()
    // takes that back.
    row.act();
    EXPECT_TRUE(row.confirmRemoval());
    row.cancelRemoval();
    EXPECT_FALSE(row.confirmRemoval());
    EXPECT_TRUE(model.isReady()) << "Cancel leaves the model alone";

    // The confirmation was withdrawn above, so it has to be raised again before confirmRemove().
    row.act();
    row.confirmRemove();
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::none) << "removing shows only the status";
    // Removal finishes later through the event loop. Until then the row offers no action, which
    // the line above relies on.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::notInstalled; }, 30000));
    EXPECT_FALSE(QFileInfo::exists(LocalDictationModel::assetBase()));
    EXPECT_EQ(row.actionLabel(), QStringLiteral("Download about 500 MB"));
}

TEST_F(RowTest, AChecksumFailureShowsTheModelsMessageAndOffersTheDownloadAgain)
{
    QByteArray tampered = served;
    // Flipping one bit leaves the length equal to the size in the catalogue entry, so only the
    // digest tells the two apart. The copy detaches on this write, and served keeps its original
    // bytes.
    tampered[100] = char(tampered[100] ^ 0x01);
    service.on("GET", "/tiny.bin", FakeService::Reply::bytes(200, tampered, "application/octet-stream"));
    LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
    LocalWhisperModelRowModel row(model);
    row.act();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::failed; }, 60000));
    // The text is that of an incomplete download, yet the button offers a fresh download, not a
    // removal.
    EXPECT_EQ(draw(row, QStringLiteral("local-model-checksum-failed")),
              std::make_pair(QStringLiteral("The local model download is incomplete. Remove it and try setup again."),
                             QStringLiteral("Download about 500 MB")));
}

TEST_F(RowTest, EachStateOffersExactlyItsAction)
{
    LocalDictationModel::Setup setup;
    // Each box is empty until its step starts, so has_value() doubles as the sign that the model
    // has reached that step.
    std::optional<OnceBox<QString>> download;
    std::optional<OnceBox<void>> prepare;
    setup.download = [&](std::function<void(double)>, CancelToken token) -> QCoro::Task<QString> {
        download.emplace();
        download->failOnCancel(token);
        // The coroutine waits on its own copy, held in its frame, while the test fulfils the
        // member of the optional. This works because copies of a box share one result.
        const OnceBox<QString> box = *download;
        co_return co_await box;
    };
    // With both checks answering true, the made-up path "/models/x" passes as a finished download
    // and no file is needed.
    setup.isComplete = [](const QString &) { return true; };
    setup.hasTokenizer = [] { return true; };
    // Takes no cancel token, so cancelling the setup cannot end it. The late finish at the end of
    // the test depends on that.
    setup.prepare = [&](QString) -> QCoro::Task<void> {
        prepare.emplace();
        const OnceBox<void> box = *prepare;
        co_await box;
    };
    LocalDictationModel model(&defaults, setup);
    LocalWhisperModelRowModel row(model);
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::download);
    row.act();
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::cancelDownload);
    // Dereferences the optional without waiting, so the download step must already have started
    // inside act().
    download->fulfil(QStringLiteral("/models/x"));
    // Unlike the download, preparing starts only after the awaiting code has resumed, so the event
    // loop has to turn first.
    ASSERT_TRUE(OruTest::spinUntil([&] { return prepare.has_value(); }));
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::cancelSetup);
    EXPECT_TRUE(row.showsSpinner());
    EXPECT_EQ(draw(row, QStringLiteral("local-model-preparing")),
              std::make_pair(QStringLiteral("Preparing for this computer\u2026"), QStringLiteral("Cancel Setup")));
    // Cancelling takes effect for the model at once, although the prepare step is still suspended
    // on its box.
    row.act();
    EXPECT_EQ(model.state().kind, Kind::notInstalled);
    EXPECT_EQ(row.action(), LocalWhisperModelRowModel::Action::download);
    // The cancelled preparation ends late; nothing is left waiting, and its
    // end does not bring the model back.
    prepare->fulfil();
    // Gives the resumed coroutine the chance to run to its end; without it the last check could
    // pass before the late result had arrived.
    OruTest::drainEvents();
    EXPECT_EQ(model.state().kind, Kind::notInstalled);
}

} // namespace LocalWhisperModelRowTests
