#pragma once
// The Settings window: its tabs (Account, Appearance, Agent, Storage,
// Privacy) and the model of every pane they hold, made once with the window
// from the services the program shares. A pane whose service is missing (no
// chat store yet, no link host) still opens and says what it can.
// Interface thread.
#include "oru/Interface/Settings/AppearancePane.h"
#include "oru/Interface/Settings/BrainAudioSection.h"
#include "oru/Interface/Settings/ErrandSettingsPane.h"
#include "oru/Interface/Settings/LinkedDevicesSection.h"
#include "oru/Interface/Settings/LinkedFoldersPane.h"
#include "oru/Interface/Settings/PrivacyReportPaneModel.h"
#include "oru/Interface/Settings/SettingsPanes.h"
#include "oru/Interface/Settings/VoiceMemoryPanes.h"
#include "oru/Interface/Settings/AccountPane.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Interface/Settings/StoragePane.h"
#include "oru/Screen/ScreenSettings.h"

#include <QObject>
#include "oru/Speech/Playback/VoicePreview.h"

#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class MemoryLock;
class MemoryStore;
class ModelContainer;
class OwnerCheck;
class ScheduledRunsService;
class SpeakController;

class UserDefaults;

// What the panes reach of the program; every member may be missing.
struct SettingsServices
{
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<OwnerCheck> ownerCheck;
    // The notes store and its lock, for the skills of the Memory pane (none:
    // the pane shows Memory's switches only).
    MemoryStore *memoryStore = nullptr;
    MemoryLock *memoryLock = nullptr;
    ScreenSettingsHost screen;
    StorageTabModel::Washer wash;
    // What every errand here has spent, and the object whose `changed`
    // signal says it may have changed.
    std::function<qint64()> spentMicro;
    QPointer<QObject> spentSource;
    QPointer<LinkDevicesHost> linkHost;
    QPointer<LinkLoginItem> loginItem;
    // Null: the standard settings.
    UserDefaults *defaults = nullptr;
    // The account's service and keyring calls; none: the live ones.
    std::optional<AccountServices> account;
    // Dictation into other programs; none: the Voice pane only explains it.
    QPointer<DictationController> dictation;
    // Speak Selection's controller, for its section of the Voice pane.
    SpeakController *speak = nullptr;
    // The voice samples of Oru's voice picker; none: no samples play.
    QPointer<VoicePreview> voicePreview;
    // The schedules the Errands pane's sheet lists; none: an empty list.
    QPointer<ScheduledRunsService> scheduledRuns;
};

class SettingsWindowModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's scene")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(SettingsViewModel *view READ view CONSTANT)
    Q_PROPERTY(GeneralTabModel *general READ general CONSTANT)
    Q_PROPERTY(VoicePaneModel *voice READ voice CONSTANT)
    Q_PROPERTY(MemoryPaneModel *memory READ memory CONSTANT)
    Q_PROPERTY(TasksSettingsModel *tasks READ tasks CONSTANT)
    Q_PROPERTY(ConnectionsTabModel *connections READ connections CONSTANT)
    Q_PROPERTY(BrainAudioSectionModel *audio READ audio CONSTANT)
    Q_PROPERTY(LinkedDevicesSectionModel *devices READ devices CONSTANT)
    Q_PROPERTY(StorageTabModel *storage READ storage CONSTANT)
    Q_PROPERTY(PrivacyReportPaneModel *privacy READ privacy CONSTANT)
    Q_PROPERTY(AccountTabModel *account READ account CONSTANT)

public:
    struct Openers
    {
        std::function<void()> learnAboutErrands;
    };

    explicit SettingsWindowModel(SettingsServices services = {}, Openers openers = {}, QObject *parent = nullptr);
    ~SettingsWindowModel() override;

    static QString windowTitle() { return QStringLiteral("Settings"); }
    QString title() const { return windowTitle(); }

    SettingsViewModel *view() const { return m_view; }
    GeneralTabModel *general() const { return m_general; }
    VoicePaneModel *voice() const { return m_voice; }
    MemoryPaneModel *memory() const { return m_memory; }
    TasksSettingsModel *tasks() const { return m_tasks; }
    ConnectionsTabModel *connections() const { return m_connections; }
    BrainAudioSectionModel *audio() const { return m_audio; }
    LinkedDevicesSectionModel *devices() const { return m_devices; }
    StorageTabModel *storage() const { return m_storage; }
    PrivacyReportPaneModel *privacy() const { return m_privacy; }
    AccountTabModel *account() const { return m_account; }

private:
    std::unique_ptr<LinkDevicesHost> m_ownHost;
    std::unique_ptr<LinkLoginItem> m_ownLogin;
    SettingsViewModel *m_view = nullptr;
    GeneralTabModel *m_general = nullptr;
    VoicePaneModel *m_voice = nullptr;
    MemoryPaneModel *m_memory = nullptr;
    TasksSettingsModel *m_tasks = nullptr;
    ConnectionsTabModel *m_connections = nullptr;
    BrainAudioSectionModel *m_audio = nullptr;
    LinkedDevicesSectionModel *m_devices = nullptr;
    StorageTabModel *m_storage = nullptr;
    PrivacyReportPaneModel *m_privacy = nullptr;
    AccountTabModel *m_account = nullptr;
};
