// The composition root: it builds each shared service once, installs what a
// test hands it through the same calls the program uses, opens the chat store
// in the background, says what is wrong with a store in the main window, and
// leaves nothing installed behind when it goes away.
#include "oru/App/AppServices.h"
#include "oru/App/QuestionContextPreparer.h"
#include "oru/App/AppShell.h"
#include "oru/App/LaunchOptions.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/Interface/Settings/PrivacyReportPaneModel.h"
#include "oru/Privacy/PrivacyReport.h"
#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/OruBalance.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Interface/Answer/AnswerServicesLive.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/App/Launch/LaunchServices.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/UrlSession.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

namespace AppServicesTests {

using namespace AppTest;

namespace {

// Where the store of the test's home lives (the TempHome must be alive).
QString storePath()
{
    return StoreContainer::defaultStorePath();
}

// A notes folder of the test's own home for the program's notes store;
// empty when it could not be made.
QString notesFolderIn(const TempHome &home, AppServices::Parts &parts)
{
    const QString folder = QDir(home.root()).filePath(QStringLiteral("Notes"));
    parts.memoryFolder = folder;
    return QDir().mkpath(folder) ? folder : QString();
}

} // namespace

TEST(AppServices, InstallsWhatItIsGivenThroughTheSameCallsAndTakesItAllAway)
{
    TempHome home;
    Doubles d;
    {
        AppServices services(testParts(d));
        EXPECT_EQ(&UserDefaults::standard(), d.defaults);
        EXPECT_EQ(&Keychain::standard(), d.keychain);
        EXPECT_EQ(&ContinuousClock::standard(), d.clock);
        EXPECT_EQ(&NetworkPath::standard(), d.network);
        EXPECT_EQ(&ProcessActivity::standard(), d.activity);
        EXPECT_EQ(&SleepWake::standard(), d.sleepWake);
        EXPECT_EQ(&Appearance::standard(), d.appearance);

        // The services the root builds itself are installed, one of each.
        EXPECT_NE(ServiceSlot<UrlSession>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<TurnContinuity>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<ContinuityHub>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<OruBalance>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<OfflineQueue>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<KitFaces>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<ReportsInFlight>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<TranscriptionHub>::installed(), nullptr);
        EXPECT_NE(ServiceSlot<TrayDelivery>::installed(), nullptr);
        EXPECT_EQ(&OfflineQueue::shared(), ServiceSlot<OfflineQueue>::installed());

        // The chat reaches the views' bookkeeping through its own interface,
        // and the live forwarder is what the root put there.
        EXPECT_NE(dynamic_cast<LiveAnswerServices *>(AnswerServices::shared().get()), nullptr);
        // The chat reads memory blocks through the notes store the root installed.
        EXPECT_NE(dynamic_cast<MemoryStoreBlocks *>(ChatMemoryStore::shared().get()), nullptr);
        EXPECT_NE(ServiceSlot<MemoryStore>::installed(), nullptr);
        // Questions carry their attachments and linked-folder excerpts.
        EXPECT_NE(dynamic_cast<QuestionContextPreparer *>(ChatQuestionContext::shared().get()), nullptr);
    }
    // Nothing the root owned is reachable after it went away.
    EXPECT_EQ(ServiceSlot<UserDefaults>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<Keychain>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<ContinuousClock>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<NetworkPath>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<UrlSession>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<ContinuityHub>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<OfflineQueue>::installed(), nullptr);
    EXPECT_EQ(ServiceSlot<TrayDelivery>::installed(), nullptr);
    EXPECT_EQ(dynamic_cast<LiveAnswerServices *>(AnswerServices::shared().get()), nullptr);
    EXPECT_EQ(dynamic_cast<MemoryStoreBlocks *>(ChatMemoryStore::shared().get()), nullptr);
    EXPECT_EQ(ServiceSlot<MemoryStore>::installed(), nullptr);
    EXPECT_EQ(dynamic_cast<QuestionContextPreparer *>(ChatQuestionContext::shared().get()), nullptr);
}

// The composers' slash popup flips Memory with the same effects as the
// settings pane: the notes store wakes what waits on Memory, and switching
// off retires suggestions under way.
// The launch loads the brand fonts while it reads the main window's QML,
// before the services exist: the set of faces the services install keeps
// them, so the views' texts use the brand faces rather than the system's.
// The launch answers the QML engine's thread between the building steps: the
// hook is called more than once while the services are built, each time
// after the settings it may need are in place, and never after.
TEST(AppServices, CallsTheHookBetweenItsBuildingSteps)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    int calls = 0;
    int withoutSettings = 0;
    UserDefaults *given = d.defaults;
    parts.betweenSteps = [&] {
        ++calls;
        if (&UserDefaults::standard() != given)
            ++withoutSettings;
    };
    {
        AppServices services(std::move(parts));
        EXPECT_GT(calls, 1);
        EXPECT_EQ(withoutSettings, 0);
        const int built = calls;
        services.start();
        EXPECT_EQ(calls, built) << "called after the services were built";
    }
}

TEST(AppServices, BrandFacesLoadedBeforeTheServicesStayInUse)
{
    TempHome home;
    Doubles d;
    ASSERT_EQ(ServiceSlot<KitFaces>::installed(), nullptr);
    for (const QString &folder : KitAssets::fontFolders())
        KitFaces::shared().loadFolder(folder, kitAllFaceNames());
    QStringList loaded;
    for (const QString &name : kitAllFaceNames())
        if (KitFaces::shared().face(name))
            loaded << name;
    ASSERT_FALSE(loaded.isEmpty()) << "no brand font files were found";
    {
        AppServices services(testParts(d));
        ASSERT_NE(ServiceSlot<KitFaces>::installed(), nullptr);
        for (const QString &name : loaded) {
            const std::optional<KitFaces::Face> face = KitFaces::shared().face(name);
            ASSERT_TRUE(face.has_value()) << name.toStdString();
            EXPECT_FALSE(face->family.isEmpty()) << name.toStdString();
            EXPECT_TRUE(kitFaceAvailable(name)) << name.toStdString();
        }
        const KitFontSpec body = kitFont(KitTextStyle::body, false, KitWeight::regular);
        EXPECT_TRUE(body.brandFace);
        EXPECT_EQ(body.toFont(1.0).families(), QStringList{KitFaces::shared().face(body.faceName)->family});
    }
}

// The font database keeps the brand faces for the whole process: services
// made after others, in the same process, draw with them too, although the
// load they came from ran for the services before.
TEST(AppServices, BrandFacesLoadedForEarlierServicesStayInUseForTheNext)
{
    TempHome home;
    Doubles d;
    {
        AppServices first(testParts(d));
        KitAssets::loadBrandFonts();
        ASSERT_TRUE(kitFaceAvailable(QStringLiteral("Geist-Regular"))) << "no brand font files were found";
    }
    AppServices next(testParts(d));
    for (const QString &name : {QStringLiteral("Geist-Regular"), QStringLiteral("GeistMono-Regular")}) {
        const std::optional<KitFaces::Face> face = KitFaces::shared().face(name);
        ASSERT_TRUE(face.has_value()) << name.toStdString();
        EXPECT_TRUE(kitFaceAvailable(name)) << name.toStdString();
    }
    const KitFontSpec body = kitFont(KitTextStyle::body, false, KitWeight::regular);
    EXPECT_TRUE(body.brandFace);
    EXPECT_EQ(body.toFont(1.0).families(), QStringList{KitFaces::shared().face(body.faceName)->family});
}

TEST(AppServices, FlippingMemoryInTheSlashPopupReachesTheNotesStore)
{
    TempHome home;
    Doubles d;
    AppServices services(testParts(d));
    MemoryStore &store = MemoryStore::shared();
    const QString generation = QString::fromLatin1(SuggestionDismissals::kGenerationKey);
    EXPECT_EQ(&KitComposerSources::shared().services->suggestionDismissalsLock(), &SuggestionDismissals::lock())
        << "one lock for every writer of the suggestion counter";

    KitCommandPopupModel popup;
    struct Step
    {
        bool on;
        qint64 generation;
    };
    for (const Step &step : {Step{false, 1}, Step{true, 1}, Step{false, 2}}) {
        const qint64 revision = store.revision();
        popup.toggleMemory();
        EXPECT_EQ(MemorySettings{d.defaults}.memoryOn(), step.on);
        EXPECT_EQ(store.revision(), revision + 1);
        EXPECT_EQ(d.defaults->int64Or(generation, 0), step.generation);
    }
}

// At launch the notes store settles what an interrupted write left behind,
// the old single Memory note becomes a note, and questions waiting for the
// recovery go on once it has run.
TEST(AppServices, TheLaunchRecoversTheNotesAndImportsTheOldNote)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    const QString folder = notesFolderIn(home, parts);
    ASSERT_FALSE(folder.isEmpty());
    // A rename that stopped halfway: the note is only under its hop name.
    const MemoryJournal journal(d.defaults, QStringLiteral("app"));
    const MemoryJournal::Entry hop =
        journal.makeEntry(MemoryJournal::Entry::Kind::RenameHop,
                          QStringLiteral(".oru-rename-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                          QStringLiteral("Plans.md"));
    ASSERT_TRUE(journal.append(hop));
    {
        QFile file(QDir(folder).filePath(hop.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("pack the tent");
    }
    d.keychain->write(QStringLiteral("ai.quoril.oru"), QStringLiteral("memory-note"), "I take the train");

    AppServices services(std::move(parts));
    services.start();
    QSignalSpy imported(services.launch(), &LaunchServices::memoryImportFinished);
    ASSERT_TRUE(imported.count() == 1 || imported.wait(10000));
    EXPECT_TRUE(imported.at(0).at(0).toBool());

    MemoryStore &store = MemoryStore::shared();
    EXPECT_EQ(store.withNotes(QStringLiteral("Plans"))->text, QStringLiteral("pack the tent"));
    EXPECT_EQ(store.withNotes(QStringLiteral("About me"))->text, QStringLiteral("I take the train"));
    EXPECT_TRUE(MemoryJournal::load(d.defaults).isEmpty());
    ASSERT_TRUE(store.launchRecovery().has_value());
    EXPECT_TRUE(store.launchRecovery()->isFinished());
    // Already finished: the wait returns at once.
    QCoro::waitFor(ChatMemoryStore::shared()->awaitLaunchRecovery());
}

// The Settings window's privacy report counts the notes of the running
// store, not "notes folder unavailable", and counts again when they change.
TEST(AppServices, SettingsPrivacyReportCountsTheRunningStoresNotes)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    const QString folder = notesFolderIn(home, parts);
    ASSERT_FALSE(folder.isEmpty());
    const auto write = [&](const QString &name) {
        QFile file(QDir(folder).filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write("a line") > 0;
    };
    ASSERT_TRUE(write(QStringLiteral("Plans.md")) && write(QStringLiteral("Trips.md")));
    AppServices services(std::move(parts));
    services.start();
    ASSERT_TRUE(waitForStore(services));

    SettingsWindowModel settings(services.settingsServices());
    PrivacyReportView *report = settings.privacy()->report();
    report->appear();
    EXPECT_TRUE(OruTest::spinUntil([&] { return report->noteCount() == 2; })) << report->memoryDetail().toStdString();
    EXPECT_TRUE(report->memoryDetail().startsWith(QStringLiteral("2 notes, "))) << report->memoryDetail().toStdString();

    ASSERT_TRUE(write(QStringLiteral("Books.md")));
    MemoryStore::shared().bumpRevision();
    EXPECT_TRUE(OruTest::spinUntil([&] { return report->noteCount() == 3; })) << report->memoryDetail().toStdString();
}

TEST(AppServices, OpensTheStoreInTheBackgroundAndStartsTheQueueOnIt)
{
    TempHome home;
    Doubles d;
    AppServices services(testParts(d));
    EXPECT_FALSE(services.storeReady());
    services.start();
    // start() returns before the store is open: the window can show at once.
    ASSERT_TRUE(waitForStore(services));
    EXPECT_TRUE(services.storeReady());
    EXPECT_EQ(services.storeNotice(), QString());
    EXPECT_TRUE(OfflineQueue::shared().hasContainer());
    EXPECT_TRUE(QFile::exists(storePath()));
    EXPECT_TRUE(ContinuityHub::shared().isMonitoring());
}

TEST(AppServices, ADamagedStoreIsToldInTheMainWindow)
{
    TempHome home;
    QDir().mkpath(QFileInfo(storePath()).absolutePath());
    {
        QFile garbage(storePath());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    Doubles d;
    AppServices services(testParts(d));
    services.start();
    ASSERT_TRUE(waitForStore(services));
    // The damaged file was moved aside and a fresh store opened; the person is told.
    EXPECT_TRUE(services.storeReady());
    EXPECT_TRUE(services.storeNotice().startsWith(QLatin1String(StoreContainer::kMovedAsideNotice)))
        << services.storeNotice().toStdString();

    AppShell shell(LaunchOptions{}, &services);
    shell.start();
    QQuickWindow *window = shell.mainWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *bar = window->findChild<QQuickItem *>(QStringLiteral("storeNotice"));
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    const QImage frame = window->grabWindow();
    // The bar says what happened to the store, in the words the services gave.
    const QStringList said = kitVisibleTexts(*bar);
    EXPECT_TRUE(std::any_of(said.begin(), said.end(),
                            [&](const QString &t) { return t.contains(services.storeNotice()); }))
        << said.join(u'|').toStdString();
    ASSERT_FALSE(frame.isNull());
    OruTest::saveRenderArtifact(frame, QStringLiteral("App"), QStringLiteral("main-window-store-notice"));
    settleChatOpening(shell.chatHost());
    closeMainWindowChat(shell);
}

TEST(AppServices, SettingsThatCannotBeReadAreToldAndLeftAlone)
{
    TempHome home;
    const QString target = home.root() + QStringLiteral("/elsewhere.json");
    const QString link = home.root() + QStringLiteral("/defaults.json");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"kept": true})");
    }
    ASSERT_TRUE(QFile::link(target, link));

    Doubles d;
    AppServices::Parts parts = testParts(d);
    parts.defaults = std::make_unique<FileUserDefaults>(link);
    AppServices services(std::move(parts));
    EXPECT_TRUE(services.settingsNotice().contains(link)) << services.settingsNotice().toStdString();
    EXPECT_TRUE(services.settingsNotice().contains(QLatin1String("symbolic link")))
        << services.settingsNotice().toStdString();
    EXPECT_TRUE(services.notice().contains(services.settingsNotice()));
    // The link is still a link, its target untouched.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"kept": true})"));
}

TEST(AppServices, TheWashStepsReachTheChatIndexAndTheNotes)
{
    TempHome home;
    Doubles d;
    AppServices services(testParts(d));
    services.start();
    ASSERT_TRUE(waitForStore(services));
    const WashSteps steps = services.washSteps();
    ASSERT_TRUE(steps.emptyChatIndex);
    ASSERT_TRUE(steps.washMemory);
    ASSERT_TRUE(ChatIndex::shared());
    const qint64 before = ChatIndex::shared()->recallEpoch();
    steps.emptyChatIndex();
    // Whatever recall planned before the wash no longer counts.
    EXPECT_GT(ChatIndex::shared()->recallEpoch(), before);
}

}  // namespace AppServicesTests
