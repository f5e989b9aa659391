/*
 * Builds the models behind the settings panes in one constructor, from the services it is given,
 * and makes the pane models children of this object. What several panes share comes first: the
 * defaults, the owner check and the row of the local speech model. Services that may be absent are
 * tested one by one, and a pane is then made without that part or with a fallback. Signal
 * connections made along the way keep the folder statuses, the privacy report and the spending up
 * to date.
 */
#include "oru/App/SettingsWindowModel.h"

#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Brain/BrainNotifications.h"
#include "oru/Client/HistorySections.h"
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Settings/AccountPane.h"
#include "oru/Interface/Settings/AppearancePane.h"
#include "oru/Interface/Settings/BrainAudioSection.h"
#include "oru/Interface/Settings/LocalWhisperModelRow.h"
#include "oru/Speech/Local/LocalDictationModel.h"
#include "oru/Interface/Settings/ErrandSettingsPane.h"
#include "oru/Interface/Settings/LinkedDevicesSection.h"
#include "oru/Interface/Settings/LinkedFoldersPane.h"
#include "oru/Interface/Settings/PrivacyReportPaneModel.h"
#include "oru/Schedules/ScheduledRunsService.h"
#include "oru/Interface/Settings/SettingsPanes.h"
#include "oru/Interface/Settings/VoiceMemoryPanes.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Privacy/PrivacyReport.h"
#include "oru/App/OpenMemoryHub.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Memory/Store/OwnerCheck.h"

namespace {

// Takes its arguments by value, so the check and the reason live in the coroutine's frame until
// the answer is in. Without a check the answer is false: an owner who can't be asked counts as not
// confirmed.
QCoro::Task<bool> askOwner(std::shared_ptr<OwnerCheck> check, QString reason)
{
    if (!check)
        co_return false;
    co_return co_await check->confirmOwner(std::move(reason));
}

} // namespace

SettingsWindowModel::SettingsWindowModel(SettingsServices services, Openers openers, QObject *parent)
    : QObject(parent)
{
    UserDefaults *defaults = services.defaults;
    const std::shared_ptr<OwnerCheck> check = services.ownerCheck;
    // Not a coroutine itself: it copies the pointer into askOwner's frame, so a running question
    // survives the destruction of this lambda. The memory, connections and account parts each get
    // a copy.
    auto confirmOwner = [check](QString reason) { return askOwner(check, std::move(reason)); };

    m_view = new SettingsViewModel(defaults, this);
    m_general = new GeneralTabModel(defaults, this);
    // One row for the shared local model, shown by the Voice pane and the
    // recordings section alike.
    auto *modelRow = new LocalWhisperModelRowModel(LocalDictationModel::shared(), this);
    // Stays null without a dictation service; the Voice pane is made either way.
    DictationPaneModel *dictation = nullptr;
    if (services.dictation)
        dictation = new DictationPaneModel({services.dictation, defaults, nullptr, {}, modelRow});
    m_voice = new VoicePaneModel(dictation, this);
    if (services.speak)
        m_voice->setSpeechSections(new SpeakSelectionSectionModel(services.speak, defaults, this),
                                   new VoicePickerSectionModel(defaults, services.voicePreview.data(), this));

    MemoryPaneModel::Parts memory;
    memory.defaults = defaults;
    memory.setMemoryOn = [](bool on) { MemorySwitch::set(on, MemorySwitch::Effects::standard()); };
    // Without a store the pane gets neither the skills nor the folder part. The folder part also
    // needs the lock, as both are dereferenced for it; missing defaults are replaced there by the
    // standard ones.
    if (services.memoryStore) {
        const MemorySkillsViews skills =
            MemorySkillsViews::make(this, services.memoryStore, services.memoryLock, defaults);
        memory.skillsSection = skills.section;
        memory.skillsHost = skills.host;
        if (services.memoryLock)
            memory.folder = new MemoryFolderSettingsModel(*services.memoryStore, *services.memoryLock,
                                                          defaults ? *defaults : UserDefaults::standard(),
                                                          MemoryFolderMoves::shared(), this);
    }
    memory.openMemory = [] { OpenMemoryHub::post(); };
    memory.confirmOwner = confirmOwner;
    m_memory = new MemoryPaneModel(std::move(memory), this);

    m_tasks = new TasksSettingsModel(services.screen, {openers.learnAboutErrands}, services.scheduledRuns.data(),
                                     defaults, this);

    m_connections = new ConnectionsTabModel(services.container, LinkedFoldersServices::live(confirmOwner), this);
    // The folders' statuses follow the index while the pane is open
    // (counts, recordings transcribed, done).
    connect(&BrainIndexNotifier::shared(), &BrainIndexNotifier::indexDidChange, m_connections,
            &ConnectionsTabModel::indexDidChange);

    BrainAudioSectionModel::Services audio;
    // Asks the shared model at each call, so a model that becomes ready after this window was
    // built is noticed.
    audio.modelReady = [] { return LocalDictationModel::shared().isReady(); };
    audio.modelRow = modelRow;
    audio.activateForLink = [](const QList<BrainConnection> &list) { BrainEntryPoints::activateConnectionsForLink(list); };
    m_audio = new BrainAudioSectionModel(services.container, std::move(audio), defaults, this);

    // With no link host given, an AbsentLinkHost owned by this object takes its place, so the
    // devices section gets a non-null host in both cases. The login item below follows the same
    // pattern.
    LinkDevicesHost *host = services.linkHost.data();
    if (!host) {
        m_ownHost = std::make_unique<AbsentLinkHost>();
        host = m_ownHost.get();
    }
    LinkLoginItem *login = services.loginItem.data();
    if (!login) {
        m_ownLogin = std::make_unique<AutostartLoginItem>();
        login = m_ownLogin.get();
    }
    LinkedDevicesSectionModel::Services devices;
    devices.host = host;
    devices.login = login;
    devices.registry = &OruLinkPeerRegistry::shared();
    // Both stores are keyed by the same peer ID and are cleared together, so that neither the root
    // key nor the account record of a forgotten device stays behind.
    devices.forgetKeys = [](const QString &peerID) {
        OruLinkKeychainRootKeyVault::shared().deleteKey(peerID);
        OruLinkHostAccountStore::shared().deleteRecord(peerID);
    };
    devices.ownerCheckName = [] { return biometricMethodName(); };
    m_devices = new LinkedDevicesSectionModel(services.container, std::move(devices), this);

    m_storage = new StorageTabModel(services.wash, this);
    // The report counts the notes of the running store, again whenever they change.
    const bool hasMemory = services.memoryStore && services.memoryLock;
    m_privacy = new PrivacyReportPaneModel(
        services.container,
        hasMemory ? PrivacyReportMemory::live(*services.memoryStore, *services.memoryLock) : PrivacyReportMemory{},
        defaults, this);
    // The same condition chose the report's memory part above, so the store is non-null here;
    // without store and lock the report was given an empty part and has nothing to follow.
    if (hasMemory)
        connect(services.memoryStore, &MemoryStore::revisionChanged, m_privacy->report(),
                &PrivacyReportView::memoryRevisionChanged);
    // Account services passed in win; otherwise live ones are made from the spending figure and
    // the owner check.
    m_account = new AccountTabModel(services.account ? *services.account
                                                     : AccountServices::live(services.spentMicro, confirmOwner),
                                    this);
    // The source is known here only as a QObject, so the connection is made by signature text. The
    // names are matched at run time: renaming the signal or the slot still compiles, and the
    // connection then fails with just a warning.
    if (QObject *source = services.spentSource.data())
        connect(source, SIGNAL(tasksChanged()), m_account, SLOT(spentMayHaveChanged()));
}

SettingsWindowModel::~SettingsWindowModel() = default;
