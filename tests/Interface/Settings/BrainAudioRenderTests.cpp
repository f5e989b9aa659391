// The External Brain pane as the person sees it while recordings in a linked
// folder are transcribed: the folder's status line counting the recordings,
// the recordings switch, the note that the local model is missing and the
// model's row offering the download, or only the row's status while the
// model is removed; drawn light and dark and kept with the run's artifacts.
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Settings/BrainAudioSection.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Interface/Settings/LinkedDevicesSection.h"
#include "oru/Interface/Settings/LinkedFoldersPane.h"
#include "oru/Interface/Settings/LocalWhisperModelRow.h"
#include "oru/Interface/Settings/SettingsRegistration.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationModel.h"

#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "support/TempHome.h"

#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace BrainAudioRenderTests {

namespace {

// Being a plain coroutine with a by-value parameter, this keeps the hash in its own frame. A
// capturing lambda written as a coroutine would leave its captures in the closure, which can be
// gone by the time the task resumes.
QCoro::Task<QHash<QString, BrainIndexStatus>> statusOf(QHash<QString, BrainIndexStatus> statuses)
{
    co_return statuses;
}

class BrainAudioRender : public ::testing::Test
{
protected:
    // A failed ASSERT here leaves SetUp at once, and gtest then skips the test body, so draw can
    // count on a valid container and folder.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(autostart.isValid());
        Appearance::install(&appearance);
        registerSettingsTypes();
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        // The folder goes into the same container that draw hands to its models, and its
        // connection key is what ties the faked status to it.
        folder = LinkedConnection::create(QStringLiteral("Field recordings"), ConnectionKind::folder,
                                          QByteArray("field-recordings-bookmark"),
                                          [] { return QDateTime::currentDateTimeUtc(); });
        container->mainContext().insert(folder);
        container->mainContext().save();
    }
    // Deferred deletions run while the test appearance is still installed, so leftover view
    // objects do not outlive it. The installed pointer refers to a fixture member and has to be
    // cleared before that member is destroyed.
    void TearDown() override
    {
        kitRunDeferredDeletes();
        Appearance::install(nullptr);
    }

    // The pane with the folder transcribing its recordings and the switch
    // on, light then dark; the texts shown in each.
    QList<QStringList> draw(LocalDictationModel &model, const QString &name, QList<QImage> &images)
    {
        const QString key = folder->brainConnection().key;
        auto status = BrainIndexStatus::empty(key, BrainIndexStatus::Phase::indexing);
        // The audio counts differ from the document counts, so a line reading 3 of 10 can come
        // from the audio pair alone; a mix-up with the documents would read 40 of 100.
        status.audioCompleted = 3;
        status.audioTotal = 10;
        status.completedDocuments = 40;
        status.totalDocuments = 100;
        LinkedFoldersServices services;
        // Whatever connections are asked about, the answer is this one folder's status. Key and
        // status are captured by copy, so the callback does not depend on draw's locals.
        services.status = [key, status](QList<BrainConnection>) {
            return statusOf({{key, status}});
        };
        ConnectionsTabModel pane(container, services);
        LocalWhisperModelRowModel row(model);
        // Readiness is asked of the model on every call rather than fixed here. The section holds
        // a pointer to the row, so the row is declared first and destroyed later.
        BrainAudioSectionModel audio(container, {[&] { return model.isReady(); }, [](const QList<BrainConnection> &) {}, &row},
                                     &defaults);
        audio.setTranscribe(true);
        AbsentLinkHost host;
        AutostartLoginItem login(autostart.path(), QStringLiteral("/usr/bin/true"));
        // The section is given the addresses of host and login, which therefore stand before it.
        // The login item works on the fixture's temporary folder.
        LinkedDevicesSectionModel devices(container, {&host, &login, nullptr, {}, {}, [] { return QStringLiteral("your password"); }});

        QList<QStringList> shown;
        // Light comes first, so index 0 of both lists is the light picture and index 1 the dark
        // one.
        for (const bool dark : {false, true}) {
            appearance.setDark(dark);
            QStringList texts;
            // Both colours start invalid in each pass. If an item or its label is not found, the
            // colour stays invalid and the comparison below fails instead of dereferencing null.
            QColor switchInk, buttonInk;
            // The first callback copies texts and colours out of the live items, and the second
            // holds once the folder's audio line is visible. The status comes from a task, so the
            // line need not be there on the first frame.
            const KitSnapshotResult shot = kitRenderQml(
                settingsComponentUrl(QStringLiteral("LinkedFoldersPane")),
                {{QStringLiteral("pane"), QVariant::fromValue<QObject *>(&pane)},
                 {QStringLiteral("audio"), QVariant::fromValue<QObject *>(&audio)},
                 {QStringLiteral("devices"), QVariant::fromValue<QObject *>(&devices)}},
                QSize(620, 900),
                [&](QQuickItem &root) {
                    texts = kitVisibleTexts(root);
                    if (QQuickItem *toggle = kitFindItem(root, QStringLiteral("transcribeSwitch")))
                        if (auto *label = toggle->property("contentItem").value<QQuickItem *>())
                            switchInk = label->property("color").value<QColor>();
                    QQuickItem *button = kitFindItem(root, QStringLiteral("modelAction"));
                    // A button that exists but is hidden is passed over, leaving buttonInk
                    // invalid.
                    if (button && kitItemShown(button))
                        if (auto *label = button->property("contentItem").value<QQuickItem *>())
                            buttonInk = label->property("color").value<QColor>();
                },
                [&](QQuickItem &root) { return kitVisibleTexts(root).contains(QStringLiteral("Transcribing audio: 3 of 10 files")); });
            EXPECT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // The switch's label in the appearance's own ink and the model
            // button in the chip's colours: both readable in the dark too.
            EXPECT_EQ(switchInk, paletteColor(PaletteRole::ink, dark));
            // While the model is being removed the row offers no action, so there is no label
            // colour to compare.
            if (model.state().kind != LocalDictationModel::State::Kind::removing) {
                EXPECT_EQ(buttonInk, paletteColor(PaletteRole::chipInk, dark)) << "the model button's label";
            }
            images << shot.image;
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Settings"),
                                        name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light")));
            shown << texts;
        }
        appearance.setDark(false);
        return shown;
    }

    // Members are destroyed in reverse order: the folder and the container go first, while the
    // defaults, the temporary folders and the appearance still exist.
    TestAppearance appearance;
    TempHome home;
    QTemporaryDir autostart;
    MemoryUserDefaults defaults;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<LinkedConnection> folder;
};

} // namespace

TEST_F(BrainAudioRender, ThePaneShowsTheRecordingsCountTheSwitchAndTheModelRowInBothAppearances)
{
    LocalDictationModel::Setup absent;
    // With no complete model and no tokenizer the model cannot count as ready, which is the state
    // that offers the download.
    absent.isComplete = [](const QString &) { return false; };
    absent.hasTokenizer = [] { return false; };
    LocalDictationModel model(&defaults, absent);
    ASSERT_FALSE(model.isReady());
    QList<QImage> images;
    const QList<QStringList> shown = draw(model, QStringLiteral("brain-audio-model-absent"), images);
    // Checked before the loop, which would pass without testing anything on an empty list, and
    // before images are read by index.
    ASSERT_EQ(shown.size(), 2);
    // A second section supplies the expected wording, so the test follows changes to the texts.
    // Its readiness callback answers false, matching the absent model in the drawn pane.
    BrainAudioSectionModel probe(container, {[] { return false; }, {}, nullptr}, &defaults);
    for (const QStringList &texts : shown) {
        const std::string all = texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(texts.contains(QStringLiteral("Transcribing audio: 3 of 10 files"))) << all;
        EXPECT_TRUE(texts.contains(probe.switchLabel())) << all;
        EXPECT_TRUE(texts.contains(probe.modelRowText())) << all;
        EXPECT_TRUE(texts.contains(QStringLiteral("Download about 500 MB"))) << all;
    }
    // Dark is drawn dark: its picture differs from the light one.
    EXPECT_NE(images[0], images[1]);
}

TEST_F(BrainAudioRender, WhileTheModelIsRemovedTheRowShowsOnlyItsStatus)
{
    LocalDictationModel::Setup setup;
    // Finishes at once with a path, so the model can become ready without any transfer.
    setup.download = [](std::function<void(double)>, CancelToken) -> QCoro::Task<QString> {
        co_return QStringLiteral("/models/small");
    };
    setup.isComplete = [](const QString &) { return true; };
    setup.hasTokenizer = [] { return true; };
    setup.prepare = [](QString) -> QCoro::Task<void> { co_return; };
    setup.resetRuntime = []() -> QCoro::Task<void> { co_return; };
    // Holds the removal open: the model stays in the removing state until the box is fulfilled at
    // the end, which gives draw time for both pictures.
    OnceBox<void> removal;
    // The lambda has its own copy of the box, yet fulfilling the test's copy releases it, so
    // copies share one state. The capture lives in the closure, which must outlast the suspended
    // task.
    setup.removeAssets = [removal]() -> QCoro::Task<void> { co_await removal; };
    LocalDictationModel model(&defaults, setup);
    ASSERT_TRUE(model.startDownload());
    // The model has to be installed before it can be removed, and setup completes through the
    // event loop, hence the spin.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.isReady(); }));
    model.remove();
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.state().kind == LocalDictationModel::State::Kind::removing; }));

    QList<QImage> images;
    const QList<QStringList> shown = draw(model, QStringLiteral("brain-audio-model-removing"), images);
    for (const QStringList &texts : shown) {
        const std::string all = texts.join(QStringLiteral(" | ")).toStdString();
        // The expected text is read while the removal is still pending, so it is the same status
        // the row was drawn with.
        EXPECT_TRUE(texts.contains(model.statusText())) << all;
        for (const char *action : {"Download about 500 MB", "Remove Model\u2026", "Cancel Download", "Cancel Setup"})
            EXPECT_FALSE(texts.contains(QString::fromUtf8(action))) << action << " in " << all;
    }
    // Letting the removal finish before the test ends leaves no task waiting on the box when the
    // model is destroyed, and shows that the state moves on to notInstalled.
    removal.fulfil();
    EXPECT_TRUE(OruTest::spinUntil([&] { return model.state().kind == LocalDictationModel::State::Kind::notInstalled; }));
}

} // namespace BrainAudioRenderTests
