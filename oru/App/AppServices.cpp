#include "oru/App/AppServices.h"

#include "oru/App/HistoryErrandsLive.h"
#include "oru/App/ProjectIndexBrain.h"
#include "oru/Interface/ChatWindow/Pictures/PictureDesk.h"
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/ChatWindow/Rows/HoverHandCursor.h"
#include "oru/Interface/ChatWindow/Rows/SourceChips.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/OwnerCheck.h"

#include "oru/App/Launch/LaunchServices.h"
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainInotifyWatching.h"
#include "oru/Brain/BrainRemoval.h"
#include "oru/History/ChatIndexBackfill.h"
#include "oru/History/ChatIndexService.h"
#include "oru/App/Launch/StoreLegacyMemory.h"

#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/LiveSessions.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/OruBalance.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/App/ErrandChatInstall.h"
#include "oru/App/ErrandPaneServicesLive.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/App/ErrandToolFamiliesLive.h"
#include "oru/App/ScreenControlLive.h"
#include "oru/Interface/Errand/ScreenFingerprint.h"
#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"
#include "oru/Schedules/ScheduleConversationsLive.h"
#include "oru/Schedules/ScheduleNotices.h"
#include "oru/Schedules/ScheduleStore.h"
#include "oru/Schedules/ScheduleTimer.h"
#include "oru/Schedules/ScheduledRunsService.h"
#include "oru/Screen/Tools/ScreenNotice.h"
#include "oru/Shell/ShellSandbox.h"
#include "oru/Errands/Runtime/TaskSecrets.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/AnswerServicesLive.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Brain/BrainRegistry.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Speech/Meeting/LiveMeetingHub.h"
#include "oru/Interface/Answer/TryOneList.h"
#include "oru/App/ErrandMenuPresenceOver.h"
#include "oru/Errands/Presence/ErrandPresence.h"
#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Interface/ChatWindow/Lens/LensHub.h"
#include "oru/Interface/ErrandFeed/TaskExampleCatalog.h"
#include "oru/Interface/Kit/KitCommandPopup.h"
#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Interface/Memory/MemoryCardActions.h"
#include "oru/Interface/Memory/MemoryRowViews.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Link/LinkAuditStore.h"
#include "oru/Link/LinkHostService.h"
#include "oru/Link/LinkWorklet.h"
#include "oru/Privacy/Wash.h"
#include "oru/Screen/Live/ScreenLiveSystem.h"
#include "oru/Screen/ScreenSettings.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkWash.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryApplySupport.h"
#include "oru/App/QuestionContextPreparer.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Memory/Suggestions/SuggestionKeeper.h"
#include "oru/Memory/Turns/MemoryApplyAnswer.h"
#include "oru/Memory/Turns/MemoryTurnsService.h"
#include "oru/Memory/Turns/SuggestionDismissals.h"
#include "oru/Memory/Turns/SuggestionRevision.h"
#include "oru/Speech/Voice/SpokenVoice.h"
#include "oru/App/VoiceConversation.h"
#include "oru/App/DictationLive.h"
#include "oru/App/SpeakSelectionLive.h"
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/VoicePreview.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/BundledSkills.h"
#include "oru/Skills/MemoryStoreSkills.h"
#include "oru/Skills/SkillSecrets.h"
#include "oru/Skills/SkillSecretsKeychain.h"
#include "oru/Skills/SkillsForMemory.h"

#include <QCoreApplication>
#include <QPointer>

namespace {

const QLoggingCategory &lcRoot()
{
    return ORU_LOG_APP("app");
}

// The live settings: the person's file, written out when the program quits.
std::unique_ptr<UserDefaults> liveDefaults()
{
    auto defaults = std::make_unique<FileUserDefaults>(FileUserDefaults::standardPath());
    if (QCoreApplication *app = QCoreApplication::instance()) {
        FileUserDefaults *raw = defaults.get();
        QObject::connect(app, &QCoreApplication::aboutToQuit, raw, [raw] { raw->synchronize(); });
    }
    return defaults;
}

// Lists the person's skills for a composer's slash popup: after the notes'
// launch recovery, off the interface thread, under the notes location's lock
// and inside the notes folder's access, offering the application's skills
// first as every listing does. Any failure reaches the popup as the future's
// exception, which it shows as an empty list.
QCoro::Task<void> listComposerSkills(std::shared_ptr<MemoryStore> store, std::optional<QString> bundled,
                                     KitCancelFlag cancelled, std::shared_ptr<QPromise<QList<KitSkill>>> promise)
{
    auto step = [store, bundled, cancelled] {
        QList<KitSkill> skills;
        if (cancelled && cancelled->load())
            return skills;
        const std::lock_guard guard(*store->location().lock);
        const QString identity = store->location().storeIdentity();
        const SkillShelf shelf = store->location().withNotesFolder([&](const QString &folder) {
            return MemoryStoreSkills::listSkills(folder, *store, bundled, identity);
        });
        skills.reserve(shelf.skills.size());
        for (const Skill &skill : shelf.skills)
            skills.append(KitSkill{skill.slug, skill.name, skill.description, skill.version});
        return skills;
    };
    try {
        promise->addResult(co_await store->runAfterRecovery(std::move(step)));
    } catch (const std::exception &) {
        qCWarning(lcRoot()) << "the skills for the slash popup could not be listed:"
                            << failureForLog(std::current_exception()) << "- the popup lists none";
        promise->setException(std::current_exception());
    }
    promise->finish();
}

// What the composers' slash popup needs of the notes store: its skills;
// flipping Memory there wakes the work that waits on Memory like the
// settings pane does, and raises the suggestion counter under the one lock
// every writer of it takes.
class MemoryComposerServices final : public KitComposerServices
{
public:
    explicit MemoryComposerServices(const std::shared_ptr<MemoryStore> &store) : m_store(store) {}

    QFuture<QList<KitSkill>> listSkills(KitCancelFlag cancelled) override
    {
        auto promise = std::make_shared<QPromise<QList<KitSkill>>>();
        promise->start();
        QFuture<QList<KitSkill>> future = promise->future();
        if (const std::shared_ptr<MemoryStore> store = m_store.lock()) {
            listComposerSkills(store, BundledSkills::resourceFolder(), std::move(cancelled), promise);
        } else {
            qCInfo(lcRoot()) << "the notes store is gone - the slash popup lists no skills";
            promise->finish();
        }
        return future;
    }
    void bumpNotesRevision() override
    {
        if (const std::shared_ptr<MemoryStore> store = m_store.lock())
            store->bumpRevision();
    }
    void bumpSuggestionRevision() override { SuggestionRevision::bump(); }
    std::recursive_mutex &suggestionDismissalsLock() override { return SuggestionDismissals::lock(); }

private:
    std::weak_ptr<MemoryStore> m_store;
};

template <class T, class Live>
std::unique_ptr<T> orLive(std::unique_ptr<T> given, Live live)
{
    return given ? std::move(given) : live();
}

} // namespace

AppServices::AppServices(Parts parts, QObject *parent) : QObject(parent), m_storeOptions(parts.store)
{
    const auto step = [&parts] {
        if (parts.betweenSteps)
            parts.betweenSteps();
    };
    buildPlatform(parts);
    step();
    buildClient();
    buildViews(parts);
    step();
    buildMemory(parts);
    step();
    buildChat();
    step();
    buildErrands(parts);
    step();
    buildSchedules(parts);
    step();
    buildProjects();
}

AppServices::~AppServices()
{
    // The store's worker and the launch's own finish before anything they
    // report to goes away; the link's helper process ends with the host.
    m_opening.reset();
    m_launch.reset();
    m_linkDevices.reset();
    m_linkHost.reset();
    uninstallAll();
}

void AppServices::buildPlatform(Parts &parts)
{
    m_defaults = orLive(std::move(parts.defaults), liveDefaults);
    if (auto *file = qobject_cast<FileUserDefaults *>(m_defaults.get()); file && file->isUnreadable()) {
        m_settingsNotice = QStringLiteral("Your settings in %1 could not be read because %2. O.ru uses its default "
                                          "settings for now and leaves that file as it is.")
                               .arg(file->filePath(), file->unreadableReason());
    }
    m_keychain = orLive(std::move(parts.keychain), [] { return std::make_unique<SecretServiceKeychain>(); });
    m_clock = orLive(std::move(parts.clock), [] { return std::make_unique<SystemContinuousClock>(); });
    m_network = orLive(std::move(parts.network), [] { return std::make_unique<SystemNetworkPath>(); });
    m_activity = orLive(std::move(parts.activity), [] { return std::make_unique<SystemProcessActivity>(); });
    m_sleepWake = orLive(std::move(parts.sleepWake), [] { return std::make_unique<SystemSleepWake>(); });
    m_appearance = orLive(std::move(parts.appearance), [] { return std::make_unique<DesktopAppearance>(); });
    m_urlSession = std::make_unique<UrlSession>();
    m_linkLauncher = parts.linkLauncher ? std::move(parts.linkLauncher) : OruLinkWorklet::liveLauncher();
    m_linkRegistry = parts.linkRegistry;

    UserDefaults::install(m_defaults.get());
    Keychain::install(m_keychain.get());
    ContinuousClock::install(m_clock.get());
    NetworkPath::install(m_network.get());
    ProcessActivity::install(m_activity.get());
    SleepWake::install(m_sleepWake.get());
    Appearance::install(m_appearance.get());
    UrlSession::install(m_urlSession.get());
}

QString AppServices::notice() const
{
    QStringList lines;
    for (const QString &line : {m_settingsNotice, m_storeNotice})
        if (!line.isEmpty())
            lines << line;
    return lines.join(QLatin1Char('\n'));
}

void AppServices::buildClient()
{
    m_turnContinuity = std::make_unique<TurnContinuity>();
    m_continuityHub = ContinuityHub::makeProgramHub();
    m_balance = std::make_unique<OruBalance>();
    TurnContinuity::install(m_turnContinuity.get());
    ContinuityHub::install(m_continuityHub.get());
    OruBalance::install(m_balance.get());
}

void AppServices::buildViews(Parts &parts)
{
    m_faces = std::make_unique<KitFaces>();
    // The brand fonts may have been loaded before the services (the launch
    // loads them while it reads the main window's QML), or for services
    // made earlier in this process.
    m_faces->addFacesOf(KitFaces::shared());
    m_faces->addFacesOf(KitAssets::loadedBrandFaces());
    m_reports = std::make_unique<ReportsInFlight>();
    m_transcriptions = std::make_unique<TranscriptionHub>();
    m_trayDelivery = std::make_unique<TrayDelivery>();
    m_answerPlatform = orLive(std::move(parts.answerPlatform), [] { return std::make_unique<DesktopAnswerPlatform>(); });
    KitFaces::install(m_faces.get());
    ReportsInFlight::install(m_reports.get());
    TranscriptionHub::install(m_transcriptions.get());
    TrayDelivery::install(m_trayDelivery.get());
    AnswerPlatform::install(m_answerPlatform.get());
    // A source chip opens its file or page through the desktop, and a hovered
    // link shows the pointing hand through the application's cursor stack.
    m_sourceDesktop = std::make_unique<LiveSourceDesktop>();
    m_cursorStack = std::make_unique<ApplicationCursorStack>();
    SourceDesktop::install(m_sourceDesktop.get());
    CursorStack::install(m_cursorStack.get());
    // The viewer's copy and show-in-folder go to this desktop's clipboard and
    // file manager.
    PictureDesk::install(std::make_shared<PictureDesk>());
    // The chat reaches the views' report, transcription and delivery
    // bookkeeping only through the interface it owns.
    installLiveAnswerServices();
    installTaskExampleCatalog();
}

void AppServices::buildMemory(const Parts &parts)
{
    const QString folder = parts.memoryFolder.isEmpty()
        ? AppPaths::applicationSupport() + QStringLiteral("/Memory")
        : parts.memoryFolder;
    m_memoryStore = std::make_shared<MemoryStore>(MemoryLocation(folder, m_defaults.get()));
    MemoryStore::install(m_memoryStore.get());
    // A note editor's unsaved typing is kept in the settings, so a crash
    // does not lose it; the wash empties it.
    MemoryEditorDrafts::keepIn(m_defaults.get());
    // Skill secrets live in the keyring; the store's wash reaches them, and
    // its export the skills folder's files (named with this machine's skills
    // device id in the settings), through the skills' part.
    m_skillSecretVault = parts.skillSecretVault ? parts.skillSecretVault
                                                : std::make_shared<SkillSecretsKeychain>(
                                                      QString::fromLatin1(SkillSecrets::kService));
    SkillSecretVault::install(m_skillSecretVault);
    m_memoryStore->setSkills(std::make_shared<SkillsForMemory>(SkillSecrets(m_skillSecretVault), m_defaults.get()));
    // What the answers' memory work keeps in memory goes with every wash.
    MemoryApply::installWashSteps(*m_memoryStore);
    SuggestionDismissals::installWashStep(*m_memoryStore);
    KitComposerServices::install(std::make_shared<MemoryComposerServices>(m_memoryStore));
    // Memory opens once the person proved they own the account; the lock
    // asks through the given check or the system's authentication agent.
    std::shared_ptr<OwnerCheck> ownerCheck = parts.memoryOwnerCheck;
    if (!ownerCheck)
        ownerCheck = std::make_shared<PolkitOwnerCheck>();
    m_ownerCheck = ownerCheck;
    m_memoryLock = std::make_unique<MemoryLock>(std::move(ownerCheck));
    // Until the link's host is made at start, Settings shows the link as
    // unavailable. The login item is the desktop's autostart entry.
    m_linkDevices = std::make_unique<AbsentLinkHost>();
    m_linkLogin = std::make_unique<AutostartLoginItem>();
    MemoryLock::install(m_memoryLock.get());
    // The suggestion cards' counter, and the dismissals kept in this
    // program's settings on the system's clocks.
    m_suggestionRevision = std::make_unique<SuggestionRevision>();
    SuggestionRevision::install(m_suggestionRevision.get());
    m_dismissals = std::make_unique<const SuggestionDismissals::Environment>(
        SuggestionDismissals::Environment{m_defaults.get(), {}});
    SuggestionDismissals::install(m_dismissals.get());
    // Suggested notes are kept (on the card or on their own) and written
    // through the answers' own memory work.
    m_suggestionKeeper = std::make_shared<SuggestionKeeper>();
    SuggestionKeeping::install(m_suggestionKeeper);
    // Questions wait for the recovery from the start, even before the launch
    // work has begun it; it is finished when the recovery has run.
    m_memoryRecovered = std::make_shared<QPromise<void>>();
    m_memoryRecovered->start();
    m_memoryStore->setLaunchRecovery(m_memoryRecovered->future());
}

namespace {

// The launch's errand clean-up, once the errand store has read its folder:
// errands of conversations that are gone go, then interrupted errands pick up.
QCoro::Task<void> cleanUpAndResumeErrands(QPointer<TaskRunners> runners, QPointer<TaskStore> store, QDateTime now,
                                          QSet<QUuid> conversationIds)
{
    if (!store)
        co_return;
    co_await store->whenLoaded();
    if (!runners)
        co_return;
    runners->purge(now, conversationIds);
    runners->setOwnerReady(true);
    runners->resumeAll();
}

// The errands' part of the wash. A registry already taken down (the program
// is quitting) has nothing left to wash.
QCoro::Task<WashOutcome> washErrands(QPointer<TaskRunners> runners)
{
    // The schedule deletions kept for replays name the person's schedules.
    TaskScheduleRemovals::shared().forgetAll();
    if (!runners)
        co_return WashOutcome::complete;
    co_return co_await runners->wash();
}

} // namespace

void AppServices::buildErrands(const Parts &parts)
{
    m_taskStore = std::make_unique<TaskStore>(parts.taskRoot.isEmpty() ? TaskStore::defaultRoot() : parts.taskRoot);
    TaskRunnersServices services;
    services.store = m_taskStore.get();
    m_screenControl = std::make_unique<ScreenControlLive>(*m_defaults, m_taskStore.get());
    TaskRunner::Parts runnerParts;
    runnerParts.screenToolsOffered = m_screenControl->offered();
    // The repeat guard reads the newest screen state of a transcript
    // incrementally instead of walking it whole on every screen call.
    runnerParts.makeScreenFingerprint = ScreenFingerprint::maker();
    services.makeRunner = TaskRunner::maker(std::move(runnerParts));
    const std::shared_ptr<MemoryStore> memory = m_memoryStore;
    UserDefaults *settings = m_defaults.get();
    services.prompt = [memory, settings] { return TaskPromptContext::make(*memory, *settings, *settings); };
    // Each errand's skill secrets come from the skills' vault, passed on only
    // while Memory is on and the skill is enabled.
    services.families.makeSecrets = [memory, settings, vault = m_skillSecretVault] {
        return std::make_shared<TaskSecrets>(SkillSecrets(vault), TaskSecrets::eligibleFrom(*memory, *settings));
    };
    m_shellSandbox = std::make_unique<ShellSandbox>();
    services.washSandbox = m_shellSandbox->washHook();
    ErrandToolFamiliesLive::install(services.families, {memory, settings, m_shellSandbox.get()});
    m_screenControl->install(services.families);
    m_taskRunners = std::make_unique<TaskRunners>(std::move(services));
    // A conversation's questions reach its errands through the chat's errand side.
    ErrandChatServices chat;
    chat.runners = m_taskRunners.get();
    chat.store = m_taskStore.get();
    chat.prompt = [memory, settings] { return TaskPromptContext::make(*memory, *settings, *settings); };
    chat.screenToolsOffered = m_screenControl->offered();
    ErrandChatInstall::install(std::move(chat));

    // The chat store's launch clean-up hands over the ids of every stored
    // conversation (and does not call at all when it could not read them).
    const QPointer<TaskRunners> runners(m_taskRunners.get());
    const QPointer<TaskStore> store(m_taskStore.get());
    StoreContainer::hooks().pruneErrands = [runners, store](const QDateTime &now, const QSet<QUuid> &ids) {
        [[maybe_unused]] auto cleaning = cleanUpAndResumeErrands(runners, store, now, ids);
    };
    // A network that comes back picks interrupted errands up, once the launch
    // has done so first and while the launch work is not parked.
    m_continuityHub->setErrandRunnerResume(
        [this, runners] { return runners && runners->ownerReady() && !(m_launch && m_launch->isParked()); },
        [runners] {
            if (runners)
                runners->resumeAll();
        });
    // The menu-bar item shows the errand the presence picks over the registry.
    m_errandPresence = ErrandPresence::over(*m_taskRunners);
    ErrandMenuPresenceOver::installOver(*m_errandPresence);
    // The history lists the errands of no conversation from the registry.
    m_historyErrands = std::make_shared<HistoryErrandsLive>(
        *m_taskRunners, [this](const QString &sentence) { emit errandChangeNotSaved(sentence); });
    HistoryErrands::install(m_historyErrands);
}

void AppServices::buildSchedules(const Parts &parts)
{
    m_scheduleStore = std::make_unique<ScheduleStore>(parts.scheduleFile.isEmpty() ? ScheduleStore::defaultFile()
                                                                                   : parts.scheduleFile);
    // Run notices go to the desktop's notification service; a click counts
    // only from the bus name that showed the notice.
    m_scheduleNotificationService = std::make_unique<ScreenDBusNotifications>();
    m_scheduleNotices = std::make_unique<ScheduleDesktopNotices>(m_scheduleNotificationService.get());
    m_scheduledRuns = std::make_shared<ScheduledRunsService>(*m_scheduleStore, m_scheduleNotices.get());
    // The errand tools list, add and delete schedules through the runs.
    TaskScheduleSeams::setScheduledRuns(m_scheduledRuns);
    const QPointer<ScheduledRunsService> runs(m_scheduledRuns.get());
    m_scheduleNoticeDelegate = std::make_unique<ScheduleNoticeDelegate>(m_scheduleNotices.get(), [runs] {
        if (runs)
            runs->checkDue();
    });
    m_zoneWatch = std::make_unique<SystemZoneWatch>();
    m_scheduleTimer = std::make_unique<ScheduleTimer>(*m_scheduledRuns, *m_clock, *m_sleepWake, m_zoneWatch.get());
}

void AppServices::buildProjects()
{
    // Project folders are indexed, watched and removed by the brain, and its
    // notices bring each project row's status up to date.
    ProjectIndex::install(std::make_shared<ProjectIndexBrain>());
    m_projectNotices = std::make_unique<ProjectIndexRelay>();
}

void AppServices::buildChat()
{
    m_offlineQueue = std::make_unique<OfflineQueue>();
    OfflineQueue::install(m_offlineQueue.get());
    // The queue hands the picture lens's waiting questions to the lens.
    m_lensHub = std::make_unique<LensHub>();
    LensHub::install(m_lensHub.get());
    LensHub::connectOfflineQueue();
    // The chat reads an answer's memory blocks through the notes store.
    ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>(m_memoryStore.get()));
    // Which notes ride with a question and what an answer's memory blocks do
    // to them; the chat reaches both through its own interface.
    MemoryTurnServices::install(std::make_shared<MemoryTurnsService>(m_memoryStore, m_defaults.get()));
    // Spoken answers: sentence ends, speakable text and the spoken memory
    // confirmations; the chat reaches them through its voice interface.
    VoiceServices::install(std::make_shared<SpokenVoice>());
    // The voice conversation: the microphone, the service's speech and the
    // system voice behind the chat window's voice button.
    VoiceConversation::install();
    // Dictation: the ask fields' microphone button, the status menu's
    // dictation into other programs and its global shortcut.
    m_dictation = std::make_unique<DictationLive>(*m_defaults);
    m_dictation->install();
    // Speak Selection: reading the selection aloud from the menu-bar item
    // and its shortcut.
    m_speak = SpeakSelectionLive::make(*m_defaults);
    // The menu's link line is the link host's own status once the host runs.
    StatusMenuSources::install(std::make_shared<VoiceMenuSources>(
        StatusMenuSources::shared(), std::make_shared<SpeakMenuSources>(*m_speak), [this] {
            return m_linkHost ? m_linkHost->menuStatus() : QString::fromUtf16(OruLinkHostService::kRunningStatus);
        }));
    SpeakController *speak = m_speak.get();
    m_voicePreview = std::make_unique<VoicePreview>(VoicePreview::liveParts([speak] {
        return speak->state() != SpeakController::State::idle || VoiceSession::live()
            || StatusMenuSources::shared()->voice().engineState != DictationEngineState::idle;
    }));
    MessageRowMemoryViews::install(std::make_shared<MemoryRowViews>());
    MemoryCardActions::install(MemoryCardActions::live(m_memoryStore, m_defaults.get()));
    // Each question carries its attachments and linked-folder excerpts.
    ChatQuestionContext::install(std::make_shared<QuestionContextPreparer>());
    installSpeechModelAndMeetings();
}

void AppServices::installSpeechModelAndMeetings()
{
    // The one live meeting: its transcript goes to its conversation's tray,
    // held until that chat shows it; deleting the conversation discards it.
    TrayDelivery *tray = m_trayDelivery.get();
    m_meetingHub = std::make_shared<LiveMeetingHub>([tray](const DocumentText::Doc &document, const QUuid &conversation) {
        tray->deliverDocument(document, conversation, true);
    });
    LiveMeetingHub::installShared(m_meetingHub.get());
    MeetingHub::install(m_meetingHub);
    // Once the local speech model is ready, linked folders with recordings
    // waiting are registered again so the recordings are transcribed.
    LocalDictationModel::BrainLink link;
    link.activeConnections = [] {
        QList<BrainConnection> active;
        const QHash<QString, BrainConnection> known = BrainRegistry::shared().connections();
        for (const QString &key : BrainRegistry::shared().activeKeys()) {
            if (known.contains(key))
                active << known.value(key);
        }
        return active;
    };
    link.activateForLink = [](QList<BrainConnection> connections) {
        BrainEntryPoints::activateConnectionsForLink(connections);
    };
    LocalDictationModel::installBrainLink(std::move(link));
}

LaunchHooks AppServices::launchHooks()
{
    // Only what this build has: errands, schedules, the notes store, the chat
    // index, the external brain and the device link add their steps here as
    // they arrive.
    LaunchHooks hooks;
    MemoryStore *store = m_memoryStore.get();
    std::shared_ptr<QPromise<void>> recovered = m_memoryRecovered;
    hooks.recoverMemory = [store, recovered] {
        // Whatever happens, the questions waiting for the recovery go on.
        struct Finish
        {
            std::shared_ptr<QPromise<void>> promise;
            ~Finish() { promise->finish(); }
        } finish{recovered};
        // Exports the person saved or shared last time are of no further use.
        MemoryStore::cleanExportLeftovers();
        store->runLaunchRecovery();
    };
    hooks.legacyMemory = std::make_shared<StoreLegacyMemory>(*store);
    // Linked folders follow the person's edits through the kernel's change
    // notices rather than the quiet watcher the brain starts with.
    BrainInotifyWatching::install();
    hooks.activateBrainConnections = &BrainEntryPoints::activateConnections;
    hooks.observeMemoryRevision = [store](std::function<void()> changed) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(store, &MemoryStore::revisionChanged, store, [connection, changed] {
            QObject::disconnect(*connection);
            changed();
        });
    };
    // Every change of the notes gives the answers whose memory work is still
    // open another chance (a retry that came due, a folder that came back).
    const std::weak_ptr<MemoryStore> weakStore = m_memoryStore;
    UserDefaults *settings = m_defaults.get();
    hooks.finishPendingMemory = [weakStore, settings](std::shared_ptr<ModelContainer> container) {
        if (const auto held = weakStore.lock())
            MemoryApply::requestFinishPending(container->mainContext(), held, settings);
    };
    hooks.pruneExpiredConversations = [](std::shared_ptr<ModelContainer> container) {
        StoreContainer::pruneExpiredConversations(container->mainContext(), container);
    };
    // The schedules start checking once the chat store is there to hold
    // their conversations.
    hooks.startScheduleClock = [this](std::shared_ptr<ModelContainer> container) {
        if (m_scheduleTimer)
            m_scheduleTimer->start(std::make_shared<ScheduleConversationsLive>(std::move(container), m_taskRunners.get()));
    };
    hooks.startOfflineQueue = [this](std::shared_ptr<ModelContainer> container) {
        m_offlineQueue->start(container, *m_network);
    };
    hooks.bindChatIndex = [this](std::shared_ptr<ModelContainer> container) {
        if (m_chatIndex)
            ChatIndexBackfill::bind(*m_chatIndex, std::move(container));
    };
    // The link's host decides by itself whether to listen: only while a
    // paired phone is there to serve; with none, no helper process starts.
    OruLinkHostService *linkHost = m_linkHost.get();
    hooks.startLinkHost = [linkHost](std::shared_ptr<ModelContainer> container) {
        return linkHost->start(std::move(container));
    };
    return hooks;
}

void AppServices::start(LaunchOptions options)
{
    if (m_started)
        return;
    m_started = true;
    m_continuityHub->start(*m_network);
    m_continuityHub->observeWakeAndActivation(*m_sleepWake);

    // The chat index exists before the launch can park on it; a
    // link-background launch makes it inert, so it touches no file until a
    // window is asked for.
    m_chatIndex = std::make_shared<ChatIndexService>(ChatIndexDatabase::defaultPath(), options.linkBackground,
                                                     &ChatIndexStore::open);
    ChatIndex::install(m_chatIndex);

    OruLinkHostService::Parts link;
    link.launcher = m_linkLauncher.get();
    link.registry = m_linkRegistry.get();
    link.keychain = m_keychain.get();
    link.defaults = m_defaults.get();
    link.clock = m_clock.get();
    link.sleepWake = m_sleepWake.get();
    link.activity = m_activity.get();
    m_linkHost = std::make_unique<OruLinkHostService>(std::move(link));
    // Paired phones that change anywhere (a revoke in Settings, the wash)
    // decide listening anew: with none left the helper stops.
    connect(&LinkPeersNotice::shared(), &LinkPeersNotice::changed, m_linkHost.get(),
            [host = m_linkHost.get()] { host->peersChanged(); });
    // A pairing that completed changed the grants as well.
    connect(m_linkHost.get(), &OruLinkHostService::grantsChanged, &LinkPeersNotice::shared(),
            [] { LinkPeersNotice::shared().post(); });
    connect(m_linkHost.get(), &OruLinkHostService::menuStatusChanged, &StatusMenuSourcesNotice::shared(),
            &StatusMenuSourcesNotice::announce);
    // Settings' linked phones and pairing sheet drive the real host.
    m_linkDevices = std::make_unique<LinkHostDevices>(*m_linkHost);

    m_launch = std::make_unique<LaunchServices>(options, launchHooks());
    m_launch->begin(*m_defaults, *m_keychain);

    m_opening = std::make_unique<StoreContainer::StoreOpening>(StoreContainer::applicationModelTypes(),
                                                                m_storeOptions);
    connect(m_opening.get(), &StoreContainer::StoreOpening::ready, this, &AppServices::storeOpened);
}

bool AppServices::storeOpening() const
{
    return !m_container && m_opening && m_opening->state() == StoreContainer::StoreOpening::State::Opening;
}

void AppServices::storeOpened()
{
    using State = StoreContainer::StoreOpening::State;
    if (m_opening->state() != State::Ready) {
        // Nothing was moved or deleted; the person is told what is wrong and
        // where, and the chats stay unavailable for this run.
        m_storeNotice = m_opening->errorMessage();
        qCWarning(lcRoot()) << "the chat store did not open:" << Log::masked(m_storeNotice);
        emit storeChanged();
        return;
    }
    const StoreContainer::OpenedStore &opened = m_opening->result();
    m_container = opened.container;
    m_storeNotice = opened.notice;
    // The chat's hooks serve every user of the store, parked launch work or
    // not; the clean-up of expired conversations asks them for side data.
    LiveSessions::installStoreContainerHooks();
    m_launch->storeReady(m_container);
    emit storeChanged();
}

ErrandPaneServices AppServices::errandPaneServices(std::function<void(const QString &sentence)> tell) const
{
    return ErrandPaneServicesLive::make(m_memoryStore, std::move(tell));
}

WashSteps AppServices::washSteps() const
{
    WashSteps steps;
    if (m_memoryStore)
        steps.useMemory(*m_memoryStore);
    if (const std::shared_ptr<ChatIndexService> index = m_chatIndex) {
        // The wash leaves the index alone in a launch that has not come to the
        // front yet; the index itself ignores it then.
        steps.emptyChatIndex = [index] { index->wash(); };
    }
    steps.removeBrainIndexes = &BrainRemoval::removeAll;
    if (const std::shared_ptr<LiveMeetingHub> hub = m_meetingHub)
        steps.discardLiveMeeting = [hub] { hub->discard(); };
    if (const QPointer<ScheduledRunsService> runs = m_scheduledRuns.get()) {
        steps.setSchedulesWashing = [runs](bool washing) {
            if (runs)
                runs->setWashing(washing);
        };
        steps.washSchedules = [runs] { return !runs || runs->erase(); };
    }
    if (const QPointer<TaskRunners> runners = m_taskRunners.get()) {
        steps.cancelErrandRunners = [runners] {
            if (runners)
                runners->stopAll();
        };
        steps.washErrands = [runners] { return washErrands(runners); };
    }
    // The link's stores, each on a worker: the keyring may wait on the
    // secret store and the files on the disk.
    steps.deleteLinkRootKeys = [] { return onWorker([] { return OruLinkWash::deleteRootKeys(OruLinkKeychainRootKeyVault::shared()); }); };
    steps.deleteLinkHostAccounts = [] { return onWorker([] { return OruLinkWash::deleteHostAccounts(OruLinkHostAccountStore::shared()); }); };
    steps.clearLinkPeers = [] { return onWorker([] { return OruLinkWash::clearPeers(OruLinkPeerRegistry::shared()); }); };
    steps.clearLinkAudit = [] { return onWorker([] { return OruLinkWash::clearAudit(OruLinkAuditStore::shared()); }); };
    steps.linkPeersChanged = [] { LinkPeersNotice::shared().post(); };
    return steps;
}

namespace {

QCoro::Task<void> washEverything(std::shared_ptr<ModelContainer> container, WashSteps steps)
{
    auto job = std::make_shared<WashJob>();
    job->steps = std::move(steps);
    co_await PrivacyWipe::run(std::move(container), std::move(job));
}

} // namespace

SettingsServices AppServices::settingsServices() const
{
    SettingsServices services;
    services.container = m_container;
    services.ownerCheck = m_ownerCheck;
    services.memoryStore = m_memoryStore.get();
    services.memoryLock = m_memoryLock.get();
    services.screen = ScreenSettingsHost::live(m_screenControl ? m_screenControl->system() : nullptr);
    const std::shared_ptr<ModelContainer> container = m_container;
    const WashSteps steps = washSteps();
    services.wash = [container, steps] { return washEverything(container, steps); };
    if (TaskStore *store = m_taskStore.get()) {
        const QPointer<TaskStore> tasks(store);
        services.spentMicro = [tasks] {
            qint64 sum = 0;
            if (tasks)
                for (const OruTask &task : tasks->tasks())
                    sum += task.spentMicro;
            return sum;
        };
        services.spentSource = store;
    }
    services.linkHost = m_linkDevices.get();
    services.loginItem = m_linkLogin.get();
    services.defaults = m_defaults.get();
    services.dictation = m_dictation ? m_dictation->controller() : nullptr;
    services.speak = m_speak.get();
    services.voicePreview = m_voicePreview.get();
    return services;
}

void AppServices::uninstallAll()
{
    // Reverse order of building: nothing is left reachable after its owner
    // frees it.
    if (m_meetingHub) {
        MeetingHub::install(nullptr);
        LiveMeetingHub::installShared(nullptr);
        LocalDictationModel::installBrainLink({});
        m_meetingHub.reset();
    }
    m_projectNotices.reset();
    ProjectIndex::install(nullptr);
    // The schedules' hooks into the chat and the errands go with their runs.
    m_scheduleTimer.reset();
    m_zoneWatch.reset();
    m_scheduleNoticeDelegate.reset();
    TaskScheduleSeams::setScheduledRuns(nullptr);
    m_scheduledRuns.reset();
    m_scheduleNotices.reset();
    m_scheduleNotificationService.reset();
    m_scheduleStore.reset();
    if (m_historyErrands) {
        HistoryErrands::install(nullptr);
        m_historyErrands.reset();
    }
    ErrandChatInstall::uninstall();
    StoreContainer::resetHooks();
    if (m_continuityHub)
        m_continuityHub->setErrandRunnerResume({}, {});
    ErrandMenuPresence::install(nullptr);
    TaskRunnerHooks::setPauseHook({});
    m_errandPresence.reset();
    m_taskRunners.reset();
    m_taskStore.reset();
    if (m_chatIndex) {
        ChatIndex::install(nullptr);
        m_chatIndex.reset();
    }
    ChatQuestionContext::install(nullptr);
    StatusMenuSources::install(nullptr);
    m_voicePreview.reset();
    m_speak.reset();
    MemoryCardActions::install(nullptr);
    MessageRowMemoryViews::install(nullptr);
    MemoryTurnServices::install(nullptr);
    ChatMemoryStore::install(nullptr);
    VoiceServices::install(nullptr);
    m_dictation.reset();
    VoiceConversation::uninstall();
    KitComposerServices::install(nullptr);
    PictureDesk::install(nullptr);
    SuggestionKeeping::install(nullptr);
    m_suggestionKeeper.reset();
    ServiceSlot<const SuggestionDismissals::Environment>::uninstall(m_dismissals.get());
    m_dismissals.reset();
    m_suggestionRevision.reset();
    m_memoryLock.reset();
    if (m_memoryRecovered && !m_memoryRecovered->future().isFinished())
        m_memoryRecovered->finish();
    MemoryEditorDrafts::keepIn(nullptr);
    MemoryStore::install(nullptr);
    m_memoryStore.reset();
    SkillSecretVault::uninstall(m_skillSecretVault);
    ServiceSlot<OfflineQueue>::uninstall(m_offlineQueue.get());
    m_offlineQueue.reset();
    // The lens's session reads the store: it goes before the container does.
    LensHub::connectOfflineQueue(false);
    if (m_lensHub)
        m_lensHub->reset();
    ServiceSlot<LensHub>::uninstall(m_lensHub.get());
    m_lensHub.reset();

    AnswerServices::install(nullptr);
    TryOneListModel::installExamples(nullptr);
    m_cursorStack.reset();
    m_sourceDesktop.reset();
    ServiceSlot<AnswerPlatform>::uninstall(m_answerPlatform.get());
    ServiceSlot<TrayDelivery>::uninstall(m_trayDelivery.get());
    ServiceSlot<TranscriptionHub>::uninstall(m_transcriptions.get());
    ServiceSlot<ReportsInFlight>::uninstall(m_reports.get());
    ServiceSlot<KitFaces>::uninstall(m_faces.get());

    ServiceSlot<OruBalance>::uninstall(m_balance.get());
    ServiceSlot<ContinuityHub>::uninstall(m_continuityHub.get());
    ServiceSlot<TurnContinuity>::uninstall(m_turnContinuity.get());

    ServiceSlot<UrlSession>::uninstall(m_urlSession.get());
    ServiceSlot<Appearance>::uninstall(m_appearance.get());
    ServiceSlot<SleepWake>::uninstall(m_sleepWake.get());
    ServiceSlot<ProcessActivity>::uninstall(m_activity.get());
    ServiceSlot<NetworkPath>::uninstall(m_network.get());
    ServiceSlot<ContinuousClock>::uninstall(m_clock.get());
    ServiceSlot<Keychain>::uninstall(m_keychain.get());
    ServiceSlot<UserDefaults>::uninstall(m_defaults.get());
}
