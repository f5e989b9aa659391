#pragma once
// Two smaller panes.
//
// Voice (the Appearance tab's second pane): what dictation and Speak
// Selection need from the desktop, each with the link that opens the
// desktop's own settings for it (or the words that say what to turn on).
//
// Memory (the Agent tab's first pane): the Memory switch and whether Oru
// keeps notes on its own, "Open Memory" and the Memory lock, the notes folder
// with its moves, left-out lines and transfers, then the skills kept in
// Memory. Flipping the Memory switch goes through MemorySwitch, so it does
// what a flip does everywhere else.
// Interface thread.
#include "oru/Interface/Memory/MemorySkillsHost.h"
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSection.h"
#include "oru/Interface/Memory/Notes/MemoryFolderSettingsModel.h"
#include "oru/Interface/Settings/DictationPane.h"
#include "oru/Privacy/PrivacySettingsLink.h"
#include "oru/Interface/Settings/SpeakSelectionSection.h"
#include "oru/Interface/Settings/VoicePickerSection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>

class SpeakSelectionSectionModel;
class UserDefaults;
class VoicePickerSectionModel;

class VoicePaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString dictationTitle READ dictationTitle CONSTANT)
    Q_PROPERTY(QString dictationText READ dictationText CONSTANT)
    Q_PROPERTY(QString speakTitle READ speakTitle CONSTANT)
    Q_PROPERTY(QString speakText READ speakText CONSTANT)
    Q_PROPERTY(PrivacySettingsLink *microphone READ microphone CONSTANT)
    Q_PROPERTY(PrivacySettingsLink *accessibility READ accessibility CONSTANT)
    // Dictation into other programs; null where the program has no dictation controller.
    Q_PROPERTY(DictationPaneModel *dictation READ dictation CONSTANT)
    // Speak Selection's settings and Oru's voice; null where the program has
    // no Speak Selection (set once, before the pane is shown).
    Q_PROPERTY(SpeakSelectionSectionModel *speakSection READ speakSection CONSTANT)
    Q_PROPERTY(VoicePickerSectionModel *voicePicker READ voicePicker CONSTANT)

public:
    // Null links: the live ones.
    explicit VoicePaneModel(PrivacySettingsLink *microphone = nullptr, PrivacySettingsLink *accessibility = nullptr,
                            QObject *parent = nullptr);
    // With the dictation part (owned by the pane).
    VoicePaneModel(DictationPaneModel *dictation, QObject *parent);

    QString dictationTitle() const { return QStringLiteral("Dictation"); }
    QString dictationText() const;
    QString speakTitle() const { return QStringLiteral("Speak Selection"); }
    QString speakText() const;
    PrivacySettingsLink *microphone() const { return m_microphone; }
    PrivacySettingsLink *accessibility() const { return m_accessibility; }
    DictationPaneModel *dictation() const { return m_dictation; }
    SpeakSelectionSectionModel *speakSection() const { return m_speakSection; }
    VoicePickerSectionModel *voicePicker() const { return m_voicePicker; }
    void setSpeechSections(SpeakSelectionSectionModel *speak, VoicePickerSectionModel *voices)
    {
        m_speakSection = speak;
        m_voicePicker = voices;
    }

private:
    PrivacySettingsLink *m_microphone;
    PrivacySettingsLink *m_accessibility;
    DictationPaneModel *m_dictation = nullptr;
    SpeakSelectionSectionModel *m_speakSection = nullptr;
    VoicePickerSectionModel *m_voicePicker = nullptr;
};

class MemoryPaneModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString memoryLabel READ memoryLabel CONSTANT)
    Q_PROPERTY(QString memoryText READ memoryText CONSTANT)
    Q_PROPERTY(bool memoryOn READ memoryOn NOTIFY changed)
    Q_PROPERTY(QString keepsLabel READ keepsLabel CONSTANT)
    Q_PROPERTY(bool keeps READ keeps NOTIFY changed)
    Q_PROPERTY(QString lockLabel READ lockLabel CONSTANT)
    Q_PROPERTY(bool lock READ lock NOTIFY changed)
    Q_PROPERTY(MemorySkillsSectionModel *skillsSection READ skillsSection CONSTANT)
    Q_PROPERTY(MemorySkillsHostModel *skillsHost READ skillsHost CONSTANT)
    // The switch shows on only while Memory is on too.
    Q_PROPERTY(bool keepsShown READ keepsShown NOTIFY changed)
    Q_PROPERTY(QString openMemoryLabel READ openMemoryLabel CONSTANT)
    Q_PROPERTY(QString lockText READ lockText CONSTANT)
    // The notes folder section; null where the program has no notes store.
    Q_PROPERTY(MemoryFolderSettingsModel *folder READ folder CONSTANT)

public:
    struct Parts
    {
        UserDefaults *defaults = nullptr; // null: the standard settings
        // Flips the Memory switch with everything a flip does.
        std::function<void(bool)> setMemoryOn;
        MemorySkillsSectionModel *skillsSection = nullptr;
        MemorySkillsHostModel *skillsHost = nullptr;
        // The device owner check; turning the lock off needs it.
        std::function<QCoro::Task<bool>(QString reason)> confirmOwner;
        // The notes folder section (made by the window over its store).
        MemoryFolderSettingsModel *folder = nullptr;
        // "Open Memory": the main window shows its Memory tab.
        std::function<void()> openMemory;
    };

    explicit MemoryPaneModel(Parts parts, QObject *parent = nullptr);

    QString memoryLabel() const { return QStringLiteral("Memory"); }
    QString memoryText() const;
    bool memoryOn() const;
    QString keepsLabel() const { return QStringLiteral("Oru keeps notes on its own"); }
    bool keeps() const;
    bool keepsShown() const { return memoryOn() && keeps(); }
    // The desktop asks for the account password, not a fingerprint.
    QString lockLabel() const { return QStringLiteral("Lock Memory with your password"); }
    QString lockText() const;
    QString openMemoryLabel() const { return QStringLiteral("Open Memory"); }
    MemoryFolderSettingsModel *folder() const { return m_parts.folder; }
    Q_INVOKABLE void openMemory();
    bool lock() const;
    MemorySkillsSectionModel *skillsSection() const { return m_parts.skillsSection; }
    MemorySkillsHostModel *skillsHost() const { return m_parts.skillsHost; }

    Q_INVOKABLE void setMemoryOn(bool on);
    Q_INVOKABLE void setKeeps(bool on);
    // Turning the lock off asks the owner first; a refused check changes nothing.
    Q_INVOKABLE void setLock(bool on);
    QCoro::Task<void> changeLock(bool on);

signals:
    void changed();

private:
    UserDefaults &defaults() const;

    Parts m_parts;
};
