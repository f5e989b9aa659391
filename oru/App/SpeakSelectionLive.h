#pragma once
// Speak Selection as the running program has it: the selection read over the
// accessibility bus and from the primary selection, the service's voice and
// this computer's, the keyboard watched for its shortcut, and its place in
// the menu-bar item.
#include "oru/App/StatusMenuSources.h"
#include "oru/Speech/Selection/SelectionCapture.h"
#include "oru/Speech/Selection/SpeakController.h"

#include <functional>
#include <memory>

class AtspiBus;
class UserDefaults;

// The focused element is asked over the accessibility bus on a worker (each
// message may take a second); the primary selection is read on the interface
// thread.
class SelectionSourceLive final : public SelectionCapture::Source
{
public:
    QCoro::Task<std::optional<SelectionCapture::FocusedSelection>> focusedSelection() override;
    std::optional<QString> primarySelection() override;

    // The answers of the bus in the order the capture needs them; blocking.
    static std::optional<SelectionCapture::FocusedSelection> askBus(const AtspiBus &bus);
};

namespace SpeakSelectionLive {

// The controller with its live parts; `monitor` none: the X11 one.
std::unique_ptr<SpeakController> make(UserDefaults &defaults, std::unique_ptr<ShortcutMonitor> monitor = {});

} // namespace SpeakSelectionLive

// What the menu-bar item reads of Speak Selection and hands to it. Dictation's
// fields read as nothing installed: system-wide dictation fills them in
// beside this.
class SpeakMenuSources : public StatusMenuSources
{
public:
    explicit SpeakMenuSources(SpeakController &speak);
    ~SpeakMenuSources() override;

    // Fills Speak Selection's part of a reading of the menu.
    static void fill(VoiceStatus &status, const SpeakController &speak);

    VoiceStatus voice() const override;
    void activateControllers() override;
    void shutDown() override;
    void refreshAccessibilityPermission() override;
    void toggleSpeakFromMenu() override;
    void requestSpeakAccessibility() override;
    void stopSpeaking() override;

private:
    SpeakController &m_speak;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_began;
};

// The menu-bar item's one source: dictation's readings and commands with
// Speak Selection's joined in, so both show and both are driven.
class VoiceMenuSources final : public StatusMenuSources
{
public:
    // `linkStatus` reads the device link's line for the menu; empty: the
    // dictation side's.
    VoiceMenuSources(std::shared_ptr<StatusMenuSources> dictation, std::shared_ptr<StatusMenuSources> speak,
                     std::function<QString()> linkStatus = {});

    VoiceStatus voice() const override;
    void activateControllers() override;
    void shutDown() override;
    QString linkStatus() const override { return m_linkStatus ? m_linkStatus() : m_dictation->linkStatus(); }
    void refreshAccessibilityPermission() override;
    void setDictationEnabled(bool enabled, bool fromMenu) override { m_dictation->setDictationEnabled(enabled, fromMenu); }
    void toggleDictationFromMenu() override { m_dictation->toggleDictationFromMenu(); }
    void copyLastDictation() override { m_dictation->copyLastDictation(); }
    void setTranscriptionRoute(TranscriptionRoute route) override { m_dictation->setTranscriptionRoute(route); }
    void requestDictationAccessibility() override { m_dictation->requestDictationAccessibility(); }
    void toggleSpeakFromMenu() override { m_speak->toggleSpeakFromMenu(); }
    void requestSpeakAccessibility() override { m_speak->requestSpeakAccessibility(); }
    void stopSpeaking() override { m_speak->stopSpeaking(); }
    void openMicrophoneSettings() override { m_dictation->openMicrophoneSettings(); }

private:
    std::shared_ptr<StatusMenuSources> m_dictation;
    std::shared_ptr<StatusMenuSources> m_speak;
    std::function<QString()> m_linkStatus;
};
