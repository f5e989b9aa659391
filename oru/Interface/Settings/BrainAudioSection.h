#pragma once
// The recordings section of the External Brain pane: one switch, stored
// under "oru-brain-audio-transcription" (off by default), for transcribing
// the recordings in linked folders on this computer. Each change hands the
// enabled linked folders to the brain so it refreshes them at once (adding
// or taking back recordings); the list may be empty. While the switch is on
// and the local speech model is not ready, the section says so and the
// footer turns to the short explanation. Interface thread.
#include "oru/Chat/BrainConnection.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class ModelContainer;
class UserDefaults;
class LocalWhisperModelRowModel;
Q_MOC_INCLUDE("oru/Interface/Settings/LocalWhisperModelRow.h")

class BrainAudioSectionModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString header READ header CONSTANT)
    Q_PROPERTY(QString switchLabel READ switchLabel CONSTANT)
    Q_PROPERTY(bool transcribe READ transcribe NOTIFY changed)
    Q_PROPERTY(bool showsModelRow READ showsModelRow NOTIFY changed)
    Q_PROPERTY(QString modelRowText READ modelRowText CONSTANT)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)
    // The local model's own row (download, progress, removal) while
    // recordings are transcribed; null when none was given.
    Q_PROPERTY(LocalWhisperModelRowModel *modelRow READ modelRow CONSTANT)
    Q_PROPERTY(bool showsModelControls READ showsModelControls NOTIFY changed)

public:
    struct Services
    {
        // Whether the local speech model is installed and ready.
        std::function<bool()> modelReady;
        std::function<void(QList<BrainConnection>)> activateForLink;
        // The row of the shared local model; its changes refresh the section.
        LocalWhisperModelRowModel *modelRow = nullptr;
    };

    // `defaults` null: the standard settings.
    BrainAudioSectionModel(std::shared_ptr<ModelContainer> container, Services services,
                           UserDefaults *defaults = nullptr, QObject *parent = nullptr);

    QString header() const { return QStringLiteral("Recordings"); }
    QString switchLabel() const { return QStringLiteral("Transcribe audio in linked folders, on this computer"); }
    bool transcribe() const;
    bool modelReady() const { return m_services.modelReady && m_services.modelReady(); }
    bool showsModelRow() const { return transcribe() && !modelReady(); }
    QString modelRowText() const;
    LocalWhisperModelRowModel *modelRow() const { return m_services.modelRow; }
    bool showsModelControls() const { return transcribe() && m_services.modelRow; }
    QString footer() const;

    Q_INVOKABLE void setTranscribe(bool on);
    // The model's state changed (downloaded, removed).
    Q_INVOKABLE void modelMayHaveChanged() { emit changed(); }

signals:
    void changed();

private:
    std::shared_ptr<ModelContainer> m_container;
    Services m_services;
    UserDefaults &m_defaults;
};
