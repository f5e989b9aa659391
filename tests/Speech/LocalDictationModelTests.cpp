// Installing the local speech model: the states a person sees, the generation
// rule that drops overtaken work, preparation retries, removal, and the live
// download from a loopback stand-in (progress, checksum refusal, removal).
#include "oru/Chat/BrainConnection.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"
#include "support/TinyWhisperModel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace LocalDictationModelTests {

using Kind = LocalDictationModel::State::Kind;

namespace {

// A Setup whose steps the test finishes by hand.
struct Steps
{
    // Each box stays empty until the model enters the matching step, so has_value() also tells a
    // test that the step was reached. The tests settle download straight after startDownload()
    // returns, which relies on that step having been entered by then.
    std::optional<OnceBox<QString>> download;
    // Holds the callback the model handed to the download step, so a test can report any fraction
    // it likes, including ones out of range.
    std::function<void(double)> progress;
    std::optional<OnceBox<void>> prepare;
    std::optional<OnceBox<void>> removal;
    int prepares = 0;
    int sleeps = 0;
    int resets = 0;
    bool complete = true;
    bool tokenizer = true;
    // When set, each prepare attempt throws modelBusy before a box is made, so prepare stays empty
    // and there is nothing for the test to settle.
    bool busyEveryTime = false;

    // The lambdas capture this, so a Steps object has to outlive the model built from it. The
    // tests declare steps before the model for that reason: locals are destroyed in reverse order.
    LocalDictationModel::Setup setup()
    {
        LocalDictationModel::Setup s;
        s.download = [this](std::function<void(double)> report, CancelToken token) -> QCoro::Task<QString> {
            progress = std::move(report);
            download.emplace();
            // Ties the box to the run's token: a cancelled run settles its own download as a
            // failure, with no help from the test.
            download->failOnCancel(token);
            // The coroutine awaits its own copy, so a later run that emplaces a new box does not
            // destroy the one this run is waiting on. Settling the member still wakes the copy.
            const OnceBox<QString> box = *download;
            co_return co_await box;
        };
        s.isComplete = [this](const QString &) { return complete; };
        s.hasTokenizer = [this] { return tokenizer; };
        s.prepare = [this](QString) -> QCoro::Task<void> {
            // Counted before the busy check, so refused attempts are included in the total.
            ++prepares;
            if (busyEveryTime)
                throw LocalDictationError(LocalDictationError::Kind::modelBusy);
            prepare.emplace();
            const OnceBox<void> box = *prepare;
            co_await box;
        };
        // Returns at once, so the retry test does not really wait; eleven waits of 15 seconds
        // would take 165. The length is checked here instead, on each call.
        s.sleep = [this](double seconds, CancelToken) -> QCoro::Task<void> {
            EXPECT_EQ(seconds, 15.0);
            ++sleeps;
            co_return;
        };
        // Only counts. The removal test reads the count once the removal box exists, which is how
        // it proves the order of the two steps.
        s.resetRuntime = [this]() -> QCoro::Task<void> {
            ++resets;
            co_return;
        };
        // Takes no token, so a removal that has begun ends only when the test fulfils or fails its
        // box.
        s.removeAssets = [this]() -> QCoro::Task<void> {
            removal.emplace();
            const OnceBox<void> box = *removal;
            co_await box;
        };
        return s;
    }
};

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace

// Drives one run by hand through each state, settling a box only after the state before it was
// seen. The model does nothing between two of these steps that the test did not ask for.
TEST(LocalDictationModel, ARunGoesFromDownloadThroughPreparingToReady)
{
    MemoryUserDefaults defaults;
    Steps steps;
    LocalDictationModel model(&defaults, steps.setup());
    EXPECT_EQ(model.statusText(), QStringLiteral("Not downloaded"));
    ASSERT_TRUE(model.startDownload());
    EXPECT_FALSE(model.startDownload()) << "one run at a time";
    EXPECT_EQ(model.statusText(), QStringLiteral("Downloading 0%"));

    // The rows run in order on one model. 0.425 is 42.5 percent and shows as 42, not 43; 1.2 is
    // held to 100 and -0.5 to 0; a fraction that is not a number shows as 100. Going from 100 back
    // to 0 also shows that the text follows the latest report, not the highest one.
    const struct
    {
        double reported;
        const char *shown;
    } fractions[] = {{0.425, "Downloading 42%"}, {1.2, "Downloading 100%"}, {-0.5, "Downloading 0%"},
                     {std::nan(""), "Downloading 100%"}};
    for (const auto &f : fractions) {
        steps.progress(f.reported);
        // Lets a report that travels through the event loop reach the state before the text is
        // read.
        OruTest::drainEvents();
        EXPECT_EQ(model.statusText(), QString::fromLatin1(f.shown)) << f.reported;
    }
    // The path given here is the one the model later stores in the defaults, as checked once it is
    // ready.
    steps.download->fulfil(QStringLiteral("/models/x"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::preparing; }));
    EXPECT_EQ(model.statusText(), QStringLiteral("Preparing for this computer\u2026"));
    steps.prepare->fulfil();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady(); }));
    EXPECT_EQ(model.statusText(), QStringLiteral("Ready for offline dictation"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("oru-local-dictation-model-folder")), QStringLiteral("/models/x"));
    EXPECT_FALSE(model.startDownload()) << "a ready model is not fetched again";
    model.cancelDownload();
    EXPECT_TRUE(model.isReady()) << "cancel never uninstalls";
}

// Each row ends in the failed state by a different way. The first two let the download succeed and
// answer no to isComplete or hasTokenizer; the other three fail the download itself, and the kind
// of exception picks the status line.
TEST(LocalDictationModel, FailuresEndInTheirStatusLine)
{
    const struct
    {
        const char *name;
        bool complete;
        bool tokenizer;
        // Null means the download succeeds, so the failure has to come from complete or tokenizer.
        std::exception_ptr downloadError;
        const char *status;
    } cases[] = {
        {"a missing file", false, true, nullptr,
         "The local model download is incomplete. Remove it and try setup again."},
        {"no vocabulary", true, false, nullptr,
         "The local model download is incomplete. Remove it and try setup again."},
        {"offline", true, true, std::make_exception_ptr(LocalModelOffline()),
         "Connect to the internet to download the local model."},
        {"a checksum", true, true,
         std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::incompleteDownload)),
         "The local model download is incomplete. Remove it and try setup again."},
        {"anything else", true, true, std::make_exception_ptr(std::runtime_error("HTTP 500")),
         "Local model setup failed. Check your connection and try again."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryUserDefaults defaults;
        Steps steps;
        steps.complete = c.complete;
        steps.tokenizer = c.tokenizer;
        LocalDictationModel model(&defaults, steps.setup());
        ASSERT_TRUE(model.startDownload());
        if (c.downloadError)
            steps.download->fail(c.downloadError);
        else
            steps.download->fulfil(QStringLiteral("/models/x"));
        // Either state will do here, because a row may or may not get as far as preparing. If it
        // did, the box must be fulfilled or the run would wait on it for good; the assertion after
        // that is the one that demands failure.
        OruTest::spinUntil([&] { return model.state().kind == Kind::preparing || model.state().kind == Kind::failed; });
        if (steps.prepare)
            steps.prepare->fulfil();
        ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::failed; }));
        EXPECT_EQ(model.statusText(), QString::fromUtf8(c.status));
        // A failed run must leave no folder behind, or the next start of the program would find a
        // model that was never accepted.
        EXPECT_FALSE(defaults.contains(QStringLiteral("oru-local-dictation-model-folder")));
        EXPECT_TRUE(model.startDownload()) << "the person starts again from the row";
        // Cancelling settles the new run's download through its token, so no run is left waiting
        // when this row's objects go away.
        model.cancelDownload();
    }
}

// Twelve attempts have a wait between each two of them, which makes 12 - 1 = 11 waits: the last
// refusal fails the run without another wait.
TEST(LocalDictationModel, ABusyModelIsTriedTwelveTimesThenFails)
{
    MemoryUserDefaults defaults;
    Steps steps;
    steps.busyEveryTime = true;
    LocalDictationModel model(&defaults, steps.setup());
    QStringList seen;
    // The busy text is replaced as the attempts go on, so it is recorded from inside the signal,
    // where polling from outside could miss it. A change that leaves the text as it was adds no
    // entry.
    QObject::connect(&model, &LocalDictationModel::changed, [&] {
        if (seen.isEmpty() || seen.last() != model.statusText())
            seen << model.statusText();
    });
    ASSERT_TRUE(model.startDownload());
    steps.download->fulfil(QStringLiteral("/models/x"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::failed; }));
    EXPECT_EQ(steps.prepares, 12);
    EXPECT_EQ(steps.sleeps, 11);
    EXPECT_TRUE(seen.contains(QStringLiteral("The model is busy; O.ru finishes setting it up shortly.")));
    EXPECT_EQ(model.statusText(),
              QStringLiteral("On-device transcription failed. Try again or switch to Cloud in Dictation Settings."));
}

// The prepare step takes no token, so cancelling cannot end it and its box is still open
// afterwards. The state goes back to notInstalled at once, and the success that arrives later
// belongs to an overtaken run and must be dropped.
TEST(LocalDictationModel, ACancelledPreparationsLateOutcomeChangesNothing)
{
    MemoryUserDefaults defaults;
    Steps steps;
    LocalDictationModel model(&defaults, steps.setup());
    ASSERT_TRUE(model.startDownload());
    steps.download->fulfil(QStringLiteral("/models/x"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::preparing; }));
    model.cancelDownload();
    EXPECT_EQ(model.state().kind, Kind::notInstalled);
    steps.prepare->fulfil();
    // Gives the late outcome its chance to arrive; without this the checks below could pass simply
    // because nothing had been delivered yet.
    OruTest::drainEvents();
    EXPECT_EQ(model.state().kind, Kind::notInstalled);
    EXPECT_FALSE(model.modelFolder());
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-local-dictation-model-folder")));
}

// Two removals on one model: the first overtakes a download and succeeds, the second starts from a
// ready model and fails.
TEST(LocalDictationModel, RemovingDuringADownloadWaitsForItThenDeletes)
{
    MemoryUserDefaults defaults;
    Steps steps;
    LocalDictationModel model(&defaults, steps.setup());
    ASSERT_TRUE(model.startDownload());
    // The test never settles this download. Its box fails through the cancel token, which lets the
    // removal go on to its own steps.
    model.remove();
    EXPECT_EQ(model.state().kind, Kind::removing);
    EXPECT_EQ(model.statusText(), QStringLiteral("Removing\u2026"));
    EXPECT_FALSE(model.startDownload()) << "nothing starts while removing";
    ASSERT_TRUE(OruTest::spinUntil([&] { return steps.removal.has_value(); }));
    // Read at the moment the removal box exists, so a count of 1 means the runtime was reset
    // before the assets were touched.
    EXPECT_EQ(steps.resets, 1) << "the runtime let go of the model first";
    steps.removal->fulfil();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::notInstalled; }));

    // A failed removal says so and keeps the folder it knew.
    defaults.set(QStringLiteral("oru-local-dictation-model-folder"), DefaultsValue(QStringLiteral("/gone")));
    // A model that was removed can be installed again, and this second run gives the failing
    // removal below a known folder to keep.
    ASSERT_TRUE(model.startDownload());
    steps.download->fulfil(QStringLiteral("/models/y"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::preparing; }));
    steps.prepare->fulfil();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady(); }));
    model.remove();
    // The box of the first removal is still there, already settled, so has_value() alone would be
    // true at once. Asking for an unsettled box waits for the one made by this second removal.
    ASSERT_TRUE(OruTest::spinUntil([&] { return steps.removal && !steps.removal->isSettled(); }));
    steps.removal->fail(std::runtime_error("busy disk"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::failed; }));
    EXPECT_EQ(model.statusText(), QStringLiteral("Could not remove the local model."));
    EXPECT_EQ(model.modelFolder(), QStringLiteral("/models/y"));
}

// Runs the same install twice, with the transcription setting off and then on. The list is handed
// over exactly once when it is on and not at all when it is off.
TEST(LocalDictationModel, BecomingReadyHandsTheActiveFoldersToTheBrainOnlyWhenRecordingsAreTranscribed)
{
    for (const bool audioOn : {false, true}) {
        SCOPED_TRACE(audioOn ? "audio on" : "audio off");
        MemoryUserDefaults defaults;
        defaults.set(QStringLiteral("oru-brain-audio-transcription"), DefaultsValue(audioOn));
        QList<QList<BrainConnection>> handed;
        BrainConnection folder;
        folder.key = QStringLiteral("k1");
        folder.name = QStringLiteral("Talks");
        // The first function supplies the active folders and the second receives the list. Both
        // capture locals of this loop pass by reference.
        LocalDictationModel::installBrainLink(
            {[&] { return QList<BrainConnection>{folder}; }, [&](QList<BrainConnection> list) { handed << list; }});
        Steps steps;
        LocalDictationModel model(&defaults, steps.setup());
        ASSERT_TRUE(model.startDownload());
        steps.download->fulfil(QStringLiteral("/models/x"));
        ASSERT_TRUE(OruTest::spinUntil([&] { return steps.prepare.has_value(); }));
        steps.prepare->fulfil();
        ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady(); }));
        EXPECT_EQ(handed.size(), audioOn ? 1 : 0);
        // The link is static and outlives the model, so it is cleared before folder and handed go
        // out of scope; otherwise its functions would keep dangling references.
        LocalDictationModel::installBrainLink({});
    }
}

// The state of a new model is decided in its constructor, from the stored folder and the
// catalogued file inside it. The same folder is tried without the file and then with it, and no
// download is started.
TEST(LocalDictationModel, AStoredFolderWhoseFileWentIsForgottenAtCreation)
{
    TempHome home;
    const QByteArray bytes = TinyWhisperModel::bytes();
    LocalModelCatalogue::install(QList<LocalModelEntry>{
        {QStringLiteral("Tiny"), QStringLiteral("tiny.bin"), QUrl(QStringLiteral("http://127.0.0.1/tiny.bin")),
         bytes.size(), sha(bytes), QStringLiteral("8 MB")}});
    MemoryUserDefaults defaults;
    QTemporaryDir folder;
    defaults.set(QStringLiteral("oru-local-dictation-model-folder"), DefaultsValue(folder.path()));
    {
        // The block ends the first model before a second one is created on the same defaults.
        LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
        EXPECT_EQ(model.state().kind, Kind::notInstalled);
        EXPECT_FALSE(defaults.contains(QStringLiteral("oru-local-dictation-model-folder")));
    }
    QFile file(QDir(folder.path()).filePath(QStringLiteral("tiny.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out what QFile still buffers, so the model created below finds the file at
    // its full size.
    file.close();
    // Has to be stored again, because the first model removed the key when it found no file.
    defaults.set(QStringLiteral("oru-local-dictation-model-folder"), DefaultsValue(folder.path()));
    LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
    EXPECT_TRUE(model.isReady());
    LocalModelCatalogue::install(std::nullopt);
}

// The live download against a stand-in serving a generated model.
class LiveModelDownload : public ::testing::Test
{
protected:
    // The service must be running before its address is asked for. The catalogue entry takes size
    // and checksum from the same bytes the service will send, so an unchanged reply is accepted
    // and a changed one is not.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(service.start());
        served = TinyWhisperModel::bytes();
        LocalModelCatalogue::install(QList<LocalModelEntry>{
            {QStringLiteral("Tiny"), QStringLiteral("tiny.bin"), service.url(QStringLiteral("/models/tiny.bin")),
             served.size(), sha(served), QStringLiteral("8 MB")}});
    }
    // The runtime and the catalogue are shared by the whole process. Without this, a loaded model
    // or the test entry would carry over into the next test.
    void TearDown() override
    {
        LocalDictationRuntime::shared().tearDown();
        LocalModelCatalogue::install(std::nullopt);
    }

    TempHome home;
    FakeService service;
    QByteArray served;
    MemoryUserDefaults defaults;
};

TEST_F(LiveModelDownload, TheModelArrivesWithProgressIsPreparedAndRemoved)
{
    service.on("GET", "/models/tiny.bin", FakeService::Reply::bytes(200, served, "application/octet-stream"));
    LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
    QList<double> fractions;
    QObject::connect(&model, &LocalDictationModel::changed, [&] {
        // Other states also emit changed; only the fractions of the downloading state are kept.
        if (model.state().kind == Kind::downloading)
            fractions << model.state().fraction;
    });
    ASSERT_TRUE(model.startDownload());
    // Waits for failure as well as success, so a failed run ends the wait early and the next
    // assertion prints its status text.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady() || model.state().kind == Kind::failed; }, 60000));
    ASSERT_TRUE(model.isReady()) << model.statusText().toStdString();
    // Two or more values show progress during the transfer and not just a single report; the last
    // must be exactly the full size.
    ASSERT_GE(fractions.size(), 2);
    EXPECT_DOUBLE_EQ(fractions.last(), 1.0);
    const QString file = QDir(*model.modelFolder()).filePath(QStringLiteral("tiny.bin"));
    EXPECT_EQ(QFileInfo(file).size(), served.size());
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".part")));
    // Neither the group nor others may read the installed file; the owner's own bits are not
    // looked at.
    EXPECT_EQ(QFileInfo(file).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
    EXPECT_TRUE(LocalDictationRuntime::shared().hasModel()) << "prepared: loaded once";

    model.remove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::notInstalled; }, 30000));
    EXPECT_FALSE(QFile::exists(file));
    // The whole base folder has to go, not just the model file in it.
    EXPECT_FALSE(QFileInfo::exists(LocalDictationModel::assetBase()));
    EXPECT_FALSE(defaults.contains(QStringLiteral("oru-local-dictation-model-folder")));
    EXPECT_FALSE(LocalDictationRuntime::shared().hasModel());
}

TEST_F(LiveModelDownload, AFileThatIsNotTheCataloguedOneIsDeletedAndNeverInstalled)
{
    QByteArray tampered = served;
    // Flips two bits of one byte in the middle. The length stays the same, so the size cannot give
    // it away and only the checksum can.
    tampered[tampered.size() / 2] = char(tampered[tampered.size() / 2] ^ 0x11);
    const struct
    {
        const char *name;
        // The second row stops after a third of the model. The third starts with the complete,
        // correct model and adds 4096 bytes, so it is refused although its beginning matches.
        QByteArray body;
    } cases[] = {{"changed bytes", tampered}, {"cut short", served.left(served.size() / 3)},
                 {"too long", served + QByteArray(4096, 'x')}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous row's route, so this pass is served its own body.
        service.clearRoutes();
        service.on("GET", "/models/tiny.bin", FakeService::Reply::bytes(200, c.body, "application/octet-stream"));
        LocalDictationModel model(&defaults, LocalDictationModel::Setup::live());
        ASSERT_TRUE(model.startDownload());
        ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == Kind::failed; }, 60000));
        EXPECT_EQ(model.statusText(),
                  QStringLiteral("The local model download is incomplete. Remove it and try setup again."));
        // Built from the static standard folder, so the check does not depend on the failed model
        // reporting a folder.
        const QString file = QDir(LocalDictationModel::standardModelFolder()).filePath(QStringLiteral("tiny.bin"));
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_FALSE(QFile::exists(file + QStringLiteral(".part")));
        EXPECT_FALSE(LocalDictationRuntime::shared().hasModel()) << "nothing unchecked was loaded";
    }
}

} // namespace LocalDictationModelTests
