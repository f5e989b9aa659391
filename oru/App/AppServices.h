#pragma once
// The program's composition root.
//
// Builds every service the program shares exactly once, lowest layer first
// (platform, service client, chat, views), installs each where the code below
// reaches it (its class's install()), wires the launch work between them, and
// takes them down in reverse order when it goes away. A test builds the same
// root with its own doubles in `Parts`; they are installed through the very
// same calls.
//
// The chat store opens on a worker (StoreOpening), so the window shows before
// the store is ready; storeReady/storeNotice tell the views how it went.
// Interface thread only.
#include "oru/App/LaunchOptions.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Link/LinkTransport.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ProcessActivity.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/WashSteps.h"

#include <QObject>
#include <QPromise>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

struct ErrandPaneServices;
class ChatIndexService;
class LiveMeetingHub;
class ProjectIndexRelay;
class CursorStack;
class HistoryErrands;
class MemoryLock;
class OwnerCheck;
class SourceDesktop;
class SuggestionRevision;
class SuggestionKeeper;
namespace SuggestionDismissals {
struct Environment;
}
class ContinuityHub;
class ErrandPresence;
struct SettingsServices;
class SpeakController;
class VoicePreview;
class LinkDevicesHost;
class DictationLive;
class LinkLoginItem;
class KitFaces;
class LaunchServices;
struct LaunchHooks;
class OruLinkHostService;
class OruLinkPeerRegistry;
class ModelContainer;
class LensHub;
class MemoryStore;
class SkillSecretVault;
class TaskRunners;
class TaskStore;
class OfflineQueue;
class OruBalance;
class ReportsInFlight;
class TranscriptionHub;
class TrayDelivery;
class TurnContinuity;
class UrlSession;

class ScreenControlLive;
class ScheduleDesktopNotices;
class ScheduleNoticeDelegate;
class ScheduleStore;
class ScheduleTimer;
class ScheduledRunsService;
class ScreenDBusNotifications;
class SystemZoneWatch;
class ShellSandbox;

class AppServices : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made once by the program at start")
    Q_PROPERTY(bool storeReady READ storeReady NOTIFY storeChanged)
    Q_PROPERTY(QString storeNotice READ storeNotice NOTIFY storeChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY storeChanged)

public:
    // What the root builds from the operating system. Anything left empty is
    // the live implementation; tests hand in their doubles.
    struct Parts
    {
        std::unique_ptr<UserDefaults> defaults;
        std::unique_ptr<Keychain> keychain;
        std::unique_ptr<ContinuousClock> clock;
        std::unique_ptr<NetworkPath> network;
        std::unique_ptr<ProcessActivity> activity;
        std::unique_ptr<SleepWake> sleepWake;
        std::unique_ptr<Appearance> appearance;
        std::unique_ptr<AnswerPlatform> answerPlatform;
        StoreContainer::OpenOptions store;
        // The app's own notes folder; empty: "Memory" in the app's data folder.
        QString memoryFolder;
        // Where skill secrets are kept; empty: the desktop keyring.
        std::shared_ptr<SkillSecretVault> skillSecretVault;
        // The errands' folder; empty: "Tasks" in the app's data folder.
        QString taskRoot;
        // The schedules file; empty: "Schedules/schedules.json" in the app's
        // data folder.
        QString scheduleFile;
        // How the Memory lock asks the person; empty: the system's
        // authentication agent over the system bus.
        std::shared_ptr<OwnerCheck> memoryOwnerCheck;
        // Starts the device link's network helper; empty: Node.js with the
        // helper's script beside the program.
        std::unique_ptr<OruLinkWorkletLauncher> linkLauncher;
        // The paired phones; empty: the program's own list in its data folder.
        std::shared_ptr<OruLinkPeerRegistry> linkRegistry;
        // Called between the building steps, on this thread: the launch
        // answers the QML engine's loading thread there, which otherwise
        // waits for the interface thread until the services are built.
        std::function<void()> betweenSteps;
    };

    explicit AppServices(Parts parts = {}, QObject *parent = nullptr);
    ~AppServices() override;

    // Starts the launch work: following the network, sleep and activation,
    // the launch's own work (settings of older versions, the notes' recovery,
    // the health probe; see LaunchServices), and opening the chat store in
    // the background. A link-background launch parks the launch services
    // until a window is asked for. Once.
    void start(LaunchOptions options = {});
    // The launch work (null before start()).
    LaunchServices *launch() const { return m_launch.get(); }

    bool storeReady() const { return m_container != nullptr; }
    // The store is being opened in the background: started and neither open
    // nor failed yet (storeChanged() says when that ends).
    bool storeOpening() const;
    // What the person must be told about their chats ("" when all is well):
    // a store that could not be opened, was moved aside, or cannot be saved.
    QString storeNotice() const { return m_storeNotice; }
    // A settings file that could not be read (a link, not a plain file, too
    // large, damaged): the program runs on default settings and leaves the
    // file alone; "" when the settings were read.
    QString settingsNotice() const { return m_settingsNotice; }
    // Everything the window must tell the person, one sentence a line.
    QString notice() const;
    std::shared_ptr<ModelContainer> container() const { return m_container; }
    // The steps of the local-data wash over the services built here: the chat
    // index and the notes store. The wash fills in the rest from its owners.
    WashSteps washSteps() const;
    // The owner of every errand's runner (and, through it, of the errand store).
    TaskRunners *taskRunners() const { return m_taskRunners.get(); }
    ScheduledRunsService *scheduledRuns() const { return m_scheduledRuns.get(); }
    // The device link's host: listens for paired phones once the launch
    // started it (null before start()).
    OruLinkHostService *linkHost() const { return m_linkHost.get(); }
    // What an errand pane reaches of the program; `tell` says what failed
    // in the window that shows it.
    ErrandPaneServices errandPaneServices(std::function<void(const QString &sentence)> tell) const;
    // What the Settings window's panes reach: the chat store, the owner
    // check, screen control, the wash, the errands' spending and the link.
    SettingsServices settingsServices() const;
    // Dictation into other programs and into the ask fields (null before the views are built).
    DictationLive *dictation() const { return m_dictation.get(); }

signals:
    void storeChanged();
    // A change to an errand from the history could not be stored; the
    // sentence says so (a window showing the history tells it itself).
    void errandChangeNotSaved(const QString &sentence);

private:
    void buildPlatform(Parts &parts);
    void buildClient();
    void buildViews(Parts &parts);
    void buildChat();
    void installSpeechModelAndMeetings();
    void buildErrands(const Parts &parts);
    void buildMemory(const Parts &parts);
    void buildProjects();
    void buildSchedules(const Parts &parts);
    void storeOpened();
    void uninstallAll();
    LaunchHooks launchHooks();

    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<Keychain> m_keychain;
    std::unique_ptr<ContinuousClock> m_clock;
    std::unique_ptr<NetworkPath> m_network;
    std::unique_ptr<ProcessActivity> m_activity;
    std::unique_ptr<SleepWake> m_sleepWake;
    std::unique_ptr<Appearance> m_appearance;
    std::unique_ptr<UrlSession> m_urlSession;

    std::unique_ptr<TurnContinuity> m_turnContinuity;
    std::unique_ptr<ContinuityHub> m_continuityHub;
    std::unique_ptr<OruBalance> m_balance;

    std::unique_ptr<KitFaces> m_faces;
    std::unique_ptr<ReportsInFlight> m_reports;
    std::unique_ptr<TranscriptionHub> m_transcriptions;
    std::unique_ptr<TrayDelivery> m_trayDelivery;
    // The one live meeting (also the chat's meeting interface).
    std::shared_ptr<LiveMeetingHub> m_meetingHub;
    std::unique_ptr<AnswerPlatform> m_answerPlatform;
    std::unique_ptr<SourceDesktop> m_sourceDesktop;
    std::unique_ptr<CursorStack> m_cursorStack;

    // Shared: the answers' memory work holds it across awaits.
    std::shared_ptr<MemoryStore> m_memoryStore;
    std::shared_ptr<SkillSecretVault> m_skillSecretVault;
    std::unique_ptr<MemoryLock> m_memoryLock;
    // The device owner check Memory's lock asks, and Settings too.
    std::shared_ptr<OwnerCheck> m_ownerCheck;
    // The device link as Settings sees it, and the login item that keeps it available.
    std::unique_ptr<LinkDevicesHost> m_linkDevices;
    std::unique_ptr<LinkLoginItem> m_linkLogin;
    std::unique_ptr<SuggestionRevision> m_suggestionRevision;
    std::shared_ptr<SuggestionKeeper> m_suggestionKeeper;
    std::unique_ptr<const SuggestionDismissals::Environment> m_dismissals;
    // Finished once the notes' launch recovery has run; what a question
    // waits for before its notes are read.
    std::shared_ptr<QPromise<void>> m_memoryRecovered;
    std::unique_ptr<OfflineQueue> m_offlineQueue;
    // The errand store and the registry over it; the registry goes first.
    std::unique_ptr<TaskStore> m_taskStore;
    // Commands of errands run here; it outlives the runners, whose wash uses it.
    std::unique_ptr<ShellSandbox> m_shellSandbox;
    // The screen tools' live system and notice; it outlives the runners too.
    std::unique_ptr<ScreenControlLive> m_screenControl;
    std::unique_ptr<DictationLive> m_dictation;
    std::unique_ptr<TaskRunners> m_taskRunners;
    // What the menu-bar item shows of the errands; goes before the registry.
    std::unique_ptr<ErrandPresence> m_errandPresence;
    // The history's errands over the registry; goes before the registry.
    std::shared_ptr<HistoryErrands> m_historyErrands;
    // The schedules: their file, notices, runs and the timer that checks
    // them; the timer goes first, the store last.
    std::unique_ptr<ScheduleStore> m_scheduleStore;
    std::unique_ptr<ScreenDBusNotifications> m_scheduleNotificationService;
    std::unique_ptr<ScheduleDesktopNotices> m_scheduleNotices;
    std::shared_ptr<ScheduledRunsService> m_scheduledRuns;
    std::unique_ptr<ScheduleNoticeDelegate> m_scheduleNoticeDelegate;
    std::unique_ptr<SystemZoneWatch> m_zoneWatch;
    std::unique_ptr<ScheduleTimer> m_scheduleTimer;
    // Carries the brain's index notices to the projects section.
    std::unique_ptr<ProjectIndexRelay> m_projectNotices;
    std::unique_ptr<LensHub> m_lensHub;
    StoreContainer::OpenOptions m_storeOptions;
    std::unique_ptr<StoreContainer::StoreOpening> m_opening;
    std::unique_ptr<LaunchServices> m_launch;
    // The device link's helper launcher and the host that owns the helper;
    // the host goes first (it stops the helper), before the launch work.
    std::unique_ptr<OruLinkWorkletLauncher> m_linkLauncher;
    std::shared_ptr<OruLinkPeerRegistry> m_linkRegistry;
    std::unique_ptr<OruLinkHostService> m_linkHost;
    // Speak Selection: made with the chat, installed in the menu-bar item.
    std::unique_ptr<SpeakController> m_speak;
    // The one player of voice samples, for the voice picker in Settings.
    std::unique_ptr<VoicePreview> m_voicePreview;
    // The chat (recall) index; made at start, inert in a link-background launch.
    std::shared_ptr<ChatIndexService> m_chatIndex;
    std::shared_ptr<ModelContainer> m_container;
    QString m_storeNotice;
    QString m_settingsNotice;
    bool m_started = false;
};
