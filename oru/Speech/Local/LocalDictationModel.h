#pragma once
// The installed local speech model: fetching its file from the catalogue's
// address with progress, checking it (size and SHA-256, before it is moved
// into place; nothing unchecked is ever loaded), a first load on this
// computer ("preparing"), remembering where it lives across launches
// ("oru-local-dictation-model-folder"), removing it, and the one status line
// the settings show.
//
// One object on the interface thread (shared(), made on first use; tests
// make their own with a Setup of their own). Its state notifies observers
// only when it changes. Every run carries the generation it started under
// and writes nothing once a cancel, a newer run or a removal overtook it.
#include "oru/Chat/BrainConnection.h"
#include "oru/Platform/Async.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <exception>
#include <functional>
#include <optional>

class UserDefaults;

// The download failed for want of a network connection.
class LocalModelOffline : public std::exception
{
public:
    const char *what() const noexcept override { return "no connection for the model download"; }
};

class LocalDictationModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one shared model")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(QString modelName READ modelName CONSTANT)
    Q_PROPERTY(QString sizeText READ sizeText CONSTANT)

public:
    struct State
    {
        enum class Kind { downloading, failed, notInstalled, preparing, ready, removing };
        Kind kind = Kind::notInstalled;
        double fraction = 0; // downloading
        QString message;     // failed
        bool operator==(const State &) const = default;

        static State downloading(double fraction) { return {Kind::downloading, fraction, {}}; }
        static State failed(QString message) { return {Kind::failed, 0, std::move(message)}; }
        static State of(Kind kind) { return {kind, 0, {}}; }
    };

    // What the model does with the world; the live one fetches from the
    // catalogue and drives LocalDictationRuntime::shared().
    struct Setup
    {
        // Fetches and checks the model; returns the model folder. Reports the
        // fraction done (any thread is fine). Stops with Cancelled on the token.
        std::function<QCoro::Task<QString>(std::function<void(double)> progress, CancelToken token)> download;
        std::function<bool(const QString &folder)> isComplete;
        std::function<bool()> hasTokenizer;
        std::function<QCoro::Task<void>(QString folder)> prepare;
        std::function<QCoro::Task<void>(double seconds, CancelToken token)> sleep;
        std::function<QCoro::Task<void>()> resetRuntime;
        std::function<QCoro::Task<void>()> removeAssets;

        static Setup live();
    };

    // What becoming ready does for the external brain: when recordings are
    // to be transcribed, the active linked folders are registered again so
    // their waiting recordings are transcribed. Installed at start; without
    // it nothing is handed over.
    struct BrainLink
    {
        std::function<QList<BrainConnection>()> activeConnections;
        std::function<void(QList<BrainConnection>)> activateForLink;
    };

    static constexpr const char *kFolderKey = "oru-local-dictation-model-folder";
    static constexpr const char *kBrainAudioKey = "oru-brain-audio-transcription";
    static constexpr double kPrepareRetrySeconds = 15.0;
    static constexpr int kPrepareAttempts = 12;

    // `defaults` null: the installed settings store, read at each use.
    LocalDictationModel(UserDefaults *defaults, Setup setup, QObject *parent = nullptr);
    ~LocalDictationModel() override;

    static LocalDictationModel &shared();
    static void installBrainLink(BrainLink link);

    // "O.ru/LocalDictation" in the application's data folder: everything
    // downloaded lives below it.
    static QString assetBase();
    // The folder the catalogue's model lands in.
    static QString standardModelFolder();
    // Something is at folder/relative and its size reads above zero.
    static bool hasNonEmptyFile(const QString &relative, const QString &folder);

    const State &state() const { return m_state; }
    const std::optional<QString> &preparingNote() const { return m_preparingNote; }
    const std::optional<QString> &modelFolder() const { return m_modelFolder; }
    bool isReady() const { return m_state.kind == State::Kind::ready && m_modelFolder.has_value(); }
    bool runActive() const { return m_running; }

    QString statusText() const;
    QString modelName() const;
    QString sizeText() const;

    // False when no run was started (one runs, a model is ready, or a
    // removal runs).
    Q_INVOKABLE bool startDownload();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void remove();

    static QString failureMessage(std::exception_ptr error);

signals:
    void changed();

private:
    void restoreInstalledModel();
    void setState(State state);
    void setPreparingNote(std::optional<QString> note);
    void setModelFolder(std::optional<QString> folder);
    QCoro::Task<void> runDownload(qint64 generation, CancelToken token);
    QCoro::Task<void> prepareWithRetry(QString folder, qint64 generation, CancelToken token);
    QCoro::Task<void> runRemoval(qint64 generation);
    void checkCurrent(qint64 generation, const CancelToken &token) const;

    UserDefaults &defaults() const;

    UserDefaults *m_defaults = nullptr;
    Setup m_setup;
    State m_state;
    std::optional<QString> m_preparingNote;
    std::optional<QString> m_modelFolder;
    qint64 m_generation = 0;
    bool m_running = false;
    std::optional<CancelSource> m_runCancel;
    // Fulfilled when the current run ends, so a removal can wait for it.
    std::optional<OnceBox<void>> m_runEnded;
    bool m_removing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
