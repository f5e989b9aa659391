#pragma once
// Doubles for the status menu's sources and the errand presence: they hold
// the values a test sets and record the commands the menu hands them.
#include "oru/App/ErrandMenuSectionPresence.h"
#include "oru/App/StatusMenu.h"
#include "oru/App/StatusMenuSources.h"
#include "support/RenderArtifacts.h"

#include <QDir>
#include <QMenu>
#include <QStringList>

#include <memory>

struct FakeStatusSources : StatusMenuSources {
    VoiceStatus status;
    QString link = QStringLiteral("O.ru is running");
    mutable QStringList calls;

    VoiceStatus voice() const override { return status; }
    QString linkStatus() const override { return link; }
    void refreshAccessibilityPermission() override { calls << QStringLiteral("refreshAccessibility"); }
    void setDictationEnabled(bool enabled, bool fromMenu) override
    {
        calls << QStringLiteral("setEnabled:%1:%2").arg(enabled).arg(fromMenu);
    }
    void toggleDictationFromMenu() override { calls << QStringLiteral("toggleDictation"); }
    void copyLastDictation() override { calls << QStringLiteral("copy"); }
    void setTranscriptionRoute(TranscriptionRoute route) override
    {
        calls << (route == TranscriptionRoute::cloud ? QStringLiteral("route:cloud") : QStringLiteral("route:local"));
    }
    void requestDictationAccessibility() override { calls << QStringLiteral("dictationAccessibility"); }
    void toggleSpeakFromMenu() override { calls << QStringLiteral("toggleSpeak"); }
    void requestSpeakAccessibility() override { calls << QStringLiteral("speakAccessibility"); }
    // Stopping really ends the speaking, as the controller does.
    void stopSpeaking() override
    {
        calls << QStringLiteral("stopSpeaking");
        status.speakState = SpeakState::idle;
    }
    void openMicrophoneSettings() override { calls << QStringLiteral("microphoneSettings"); }
};

struct FakePresence : ErrandMenuPresence {
    std::optional<ErrandSighting> sighting;
    int refreshes = 0;
    QList<ErrandActivityState> stopped;
    std::optional<ErrandSighting> current() const override { return sighting; }
    void refresh() override { ++refreshes; }
    void stopTask(const ErrandActivityState &state) override { stopped << state; }
};

inline ErrandSighting makeSighting(ErrandCapsule::Mark mark, bool stop = true, int more = 0,
                                   std::optional<QUuid> conversation = QUuid::createUuid())
{
    ErrandSighting s;
    s.state.taskId = QUuid::createUuid();
    s.state.conversationId = conversation;
    s.state.more = more;
    s.state.shown = {QStringLiteral("Book the dentist"), QStringLiteral("Reading the calendar"), mark, stop};
    return s;
}

// Keeps a rendered picture with the run's artifacts, for a person to look at.
inline void keepAppPicture(const QImage &image, const QString &name)
{
    OruTest::saveRenderArtifact(image, QStringLiteral("App"), name);
}

// The widget menu the status menu shows (the tests run a widget
// application, so the program's widgets make it).
inline QMenu *shownMenu(const StatusMenu &menu)
{
    auto *shown = qobject_cast<QMenu *>(menu.menu());
    EXPECT_NE(shown, nullptr) << "the status menu made no widget menu";
    return shown;
}
