/*
 * Takes the local speech model from download through checking and a first load to ready, and
 * removes it again. startDownload() launches runDownload(), which calls the Setup functions in
 * turn and leaves the busy retries to prepareWithRetry(); remove() cancels such a run, waits for
 * it to end and then hands over to runRemoval(). The coroutines share m_generation, which tells a
 * run that it was overtaken, and m_alive, which tells it that the object is gone. After a
 * suspension m_alive has to be tested before any member is touched.
 */
#include "oru/Speech/Local/LocalDictationModel.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Local/ModelDownload.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

const QLoggingCategory &modelLog()
{
    return ORU_LOG_APP("speech");
}

LocalDictationModel::BrainLink &brainLink()
{
    // One link for all model objects, made on first use. Its functions are empty until
    // installBrainLink() fills them, so runDownload() tests both before calling.
    static LocalDictationModel::BrainLink link;
    return link;
}

constexpr const char *kBusyNote = "The model is busy; O.ru finishes setting it up shortly.";

} // namespace

LocalDictationModel::Setup LocalDictationModel::Setup::live()
{
    Setup setup;
    setup.download = [](std::function<void(double)> progress, CancelToken token) -> QCoro::Task<QString> {
        const QString folder = standardModelFolder();
        co_await ModelDownload::fetch(LocalModelCatalogue::standard(), folder, std::move(progress), token);
        co_return folder;
    };
    setup.isComplete = [](const QString &folder) {
        const LocalModelEntry &entry = LocalModelCatalogue::standard();
        // The exact catalogue size is required, so a file that was cut short does not pass as
        // complete.
        return hasNonEmptyFile(entry.fileName, folder)
            && QFileInfo(QDir(folder).filePath(entry.fileName)).size() == entry.size;
    };
    setup.hasTokenizer = [] {
        // The vocabulary travels inside the model file.
        return ModelDownload::hasVocabulary(standardModelFolder());
    };
    setup.prepare = [](QString folder) -> QCoro::Task<void> {
        auto work = [folder] { LocalDictationRuntime::shared().prepare(folder); };
        co_await onWorker(work);
    };
    setup.sleep = [](double seconds, CancelToken token) -> QCoro::Task<void> {
        co_await ContinuousClock::standard().sleep(std::chrono::nanoseconds(qint64(seconds * 1e9)), token);
    };
    setup.resetRuntime = []() -> QCoro::Task<void> {
        auto work = [] { LocalDictationRuntime::shared().tearDown(); };
        co_await onWorker(work);
    };
    setup.removeAssets = []() -> QCoro::Task<void> {
        auto work = [] {
            const QString base = assetBase();
            const FileOps::Result removed = FileOps::removeRecursively(base);
            // Thrown so that a failed deletion reaches the catch in runRemoval() and shows as a
            // failed state.
            if (!removed)
                throw std::runtime_error(removed.message.toStdString());
        };
        co_await onWorker(work);
    };
    return setup;
}

LocalDictationModel::LocalDictationModel(UserDefaults *defaults, Setup setup, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_setup(std::move(setup))
{
    // Sets the state directly, without changed(), as nobody can be connected to the signal during
    // construction.
    restoreInstalledModel();
}

LocalDictationModel::~LocalDictationModel()
{
    *m_alive = false;
    // Asks a running download to stop. Its coroutine may resume later and finds its own copy of
    // m_alive false.
    if (m_runCancel)
        m_runCancel->cancel();
}

LocalDictationModel &LocalDictationModel::shared()
{
    // Never deleted, so its destructor does not run at exit.
    static LocalDictationModel *model = new LocalDictationModel(nullptr, Setup::live());
    return *model;
}

UserDefaults &LocalDictationModel::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

void LocalDictationModel::installBrainLink(BrainLink link)
{
    brainLink() = std::move(link);
}

QString LocalDictationModel::assetBase()
{
    return QDir(AppPaths::applicationSupport()).filePath(QStringLiteral("LocalDictation"));
}

QString LocalDictationModel::standardModelFolder()
{
    QString name = LocalModelCatalogue::standard().fileName;
    // Cuts the name at its last dot: "a.b.bin" gives "a.b". A name whose only dot comes first,
    // such as ".bin", stays whole.
    name = name.left(name.lastIndexOf(QLatin1Char('.')) > 0 ? name.lastIndexOf(QLatin1Char('.')) : name.size());
    return QDir(assetBase()).filePath(QStringLiteral("models/") + name);
}

bool LocalDictationModel::hasNonEmptyFile(const QString &relative, const QString &folder)
{
    const QFileInfo info(QDir(folder).filePath(relative));
    return info.exists() && info.size() > 0;
}

void LocalDictationModel::restoreInstalledModel()
{
    const std::optional<QString> stored = defaults().stringValue(QString::fromLatin1(kFolderKey));
    if (!stored)
        return;
    const LocalModelEntry &entry = LocalModelCatalogue::standard();
    const QString file = QDir(*stored).filePath(entry.fileName);
    if (hasNonEmptyFile(entry.fileName, *stored) && QFileInfo(file).size() == entry.size) {
        m_modelFolder = *stored;
        m_state = State::of(State::Kind::ready);
        return;
    }
    // The remembered folder no longer holds a file of the right size, so it is forgotten and the
    // state stays notInstalled.
    defaults().remove(QString::fromLatin1(kFolderKey));
}

QString LocalDictationModel::statusText() const
{
    switch (m_state.kind) {
    case State::Kind::downloading:
        // Rounded down, so 0.999 shows 99% and 100% appears only when the fraction reaches 1.
        return QStringLiteral("Downloading %1%").arg(int(std::floor(m_state.fraction * 100)));
    case State::Kind::failed:
        return m_state.message;
    case State::Kind::notInstalled:
        return QStringLiteral("Not downloaded");
    case State::Kind::preparing:
        return m_preparingNote.value_or(QStringLiteral("Preparing for this computer\u2026"));
    case State::Kind::ready:
        return QStringLiteral("Ready for offline dictation");
    case State::Kind::removing:
        return QStringLiteral("Removing\u2026");
    }
    return {};
}

QString LocalDictationModel::modelName() const
{
    return LocalModelCatalogue::standard().name;
}

QString LocalDictationModel::sizeText() const
{
    return LocalModelCatalogue::standard().sizeText;
}

void LocalDictationModel::setState(State state)
{
    if (m_state == state)
        return;
    m_state = std::move(state);
    emit changed();
}

void LocalDictationModel::setPreparingNote(std::optional<QString> note)
{
    if (m_preparingNote == note)
        return;
    m_preparingNote = std::move(note);
    emit changed();
}

void LocalDictationModel::setModelFolder(std::optional<QString> folder)
{
    if (m_modelFolder == folder)
        return;
    m_modelFolder = std::move(folder);
    emit changed();
}

bool LocalDictationModel::startDownload()
{
    if (m_running || isReady() || m_state.kind == State::Kind::removing)
        return false;
    // Raised before anything else, so late progress from an earlier run no longer matches and is
    // dropped.
    const qint64 generation = ++m_generation;
    setState(State::downloading(0.0));
    m_running = true;
    m_runCancel.emplace();
    // The flag, the cancel source and the box must be in place before runDownload() is called: it
    // reads the box at its start, and progress is ignored while m_running is false.
    m_runEnded.emplace();
    runDownload(generation, m_runCancel->token());
    return true;
}

void LocalDictationModel::checkCurrent(qint64 generation, const CancelToken &token) const
{
    // The token reports a cancel; the generation also catches a newer run or a removal. Throwing
    // takes the caller straight to its failure handling.
    if (token.isCancelled() || m_generation != generation)
        throw Cancelled();
}

QCoro::Task<void> LocalDictationModel::runDownload(qint64 generation, CancelToken token)
{
    // Both are held in the coroutine's own frame: m_alive must be readable after the object is
    // gone, and the next startDownload() replaces m_runEnded.
    const std::shared_ptr<bool> alive = m_alive;
    const OnceBox<void> ended = *m_runEnded;
    std::exception_ptr failure;
    try {
        setPreparingNote(std::nullopt);
        QPointer<LocalDictationModel> self(this);
        auto progress = [self, generation](double fraction) {
            // Progress may arrive on any thread, so it is posted to the main one. The object, the
            // run and the generation are tested there, since all may have changed in between.
            postToMain([self, generation, fraction] {
                if (!self || !self->m_running || self->m_generation != generation)
                    return;
                // std::clamp would let NaN through, so NaN is taken as 1. Otherwise -0.2 becomes 0
                // and 1.7 becomes 1.
                const double clamped = std::isnan(fraction) ? 1.0 : std::clamp(fraction, 0.0, 1.0);
                self->setState(State::downloading(clamped));
            });
        };
        const QString folder = co_await m_setup.download(progress, token);
        // The object may have been destroyed during the wait. This test precedes checkCurrent(),
        // which reads a member.
        if (!*alive)
            co_return;
        checkCurrent(generation, token);
        if (!m_setup.isComplete(folder))
            throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
        setState(State::of(State::Kind::preparing));
        co_await prepareWithRetry(folder, generation, token);
        if (!*alive)
            co_return;
        checkCurrent(generation, token);
        if (!m_setup.hasTokenizer())
            throw LocalDictationError(LocalDictationError::Kind::incompleteDownload);
        // The folder comes before the ready state because isReady() needs both. It is stored only
        // after every check, so a run that stopped early is not restored at the next launch.
        setModelFolder(folder);
        defaults().set(QString::fromLatin1(kFolderKey), DefaultsValue(folder));
        setState(State::of(State::Kind::ready));
        qCInfo(modelLog()) << "the local speech model is ready";
        const BrainLink &link = brainLink();
        if (defaults().boolOr(QString::fromLatin1(kBrainAudioKey), false) && link.activeConnections
            && link.activateForLink) {
            const QList<BrainConnection> active = link.activeConnections();
            if (!active.isEmpty())
                link.activateForLink(active);
        }
    } catch (...) {
        // Kept for later, so that the m_alive test below runs before any member is written.
        failure = std::current_exception();
    }
    if (!*alive) {
        ended.fulfil();
        co_return;
    }
    // An overtaken run leaves the state alone: whoever raised the generation has already set it.
    if (failure && m_generation == generation) {
        setPreparingNote(std::nullopt);
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (const std::exception &error) {
            qCWarning(modelLog()) << "setting up the local speech model failed:" << error.what();
        } catch (...) {
        }
        setState(cancelled ? State::of(State::Kind::notInstalled) : State::failed(failureMessage(failure)));
    }
    // With a newer generation, m_running and m_runCancel may belong to another run and must not be
    // cleared here.
    if (m_generation == generation) {
        m_running = false;
        m_runCancel.reset();
    }
    // Comes after the last state write, so a removal waiting on this box starts once the run is
    // done with the object.
    ended.fulfil();
}

QCoro::Task<void> LocalDictationModel::prepareWithRetry(QString folder, qint64 generation, CancelToken token)
{
    const std::shared_ptr<bool> alive = m_alive;
    for (int attempt = 0;; ++attempt) {
        // C++ forbids co_await inside a catch handler, so the handler only notes that the model
        // was busy and the pause follows below it.
        bool busy = false;
        try {
            co_await m_setup.prepare(folder);
            if (*alive)
                setPreparingNote(std::nullopt);
            co_return;
        } catch (const LocalDictationError &error) {
            // Only a busy model is worth another try; other errors go straight to runDownload().
            if (error.kind() != LocalDictationError::Kind::modelBusy)
                throw;
            busy = true;
        }
        Q_ASSERT(busy);
        if (!*alive)
            throw Cancelled();
        checkCurrent(generation, token);
        setPreparingNote(QString::fromUtf8(kBusyNote));
        setState(State::of(State::Kind::preparing));
        // Tested before the pause, so 12 attempts have 11 pauses of 15 seconds between them, 165
        // seconds in all. The twelfth busy answer ends the run as transcriptionFailed.
        if (attempt == kPrepareAttempts - 1) {
            setPreparingNote(std::nullopt);
            throw LocalDictationError(LocalDictationError::Kind::transcriptionFailed);
        }
        co_await m_setup.sleep(kPrepareRetrySeconds, token);
        if (!*alive)
            throw Cancelled();
        checkCurrent(generation, token);
    }
}

void LocalDictationModel::cancelDownload()
{
    // Makes the old run stale at once. It will then skip its own clean-up, which is why the flag,
    // note and state are reset here without waiting for it.
    ++m_generation;
    if (m_runCancel)
        m_runCancel->cancel();
    m_runCancel.reset();
    m_running = false;
    setPreparingNote(std::nullopt);
    // With a model already installed the cancel must not report it as missing.
    if (isReady())
        return;
    setState(State::of(State::Kind::notInstalled));
}

void LocalDictationModel::remove()
{
    if (m_state.kind == State::Kind::removing)
        return;
    // Read before cancelDownload(), which clears m_running; afterwards there would be no sign that
    // a run has to be waited for.
    const bool hadRun = m_running;
    std::optional<OnceBox<void>> previous;
    if (hadRun)
        previous = m_runEnded;
    cancelDownload();
    const qint64 generation = ++m_generation;
    // Set before any waiting starts, so that a second remove() or a startDownload() is refused
    // meanwhile.
    setState(State::of(State::Kind::removing));
    m_removing = true;
    // The lambda captures nothing and takes parameters instead: parameters are kept in the
    // coroutine's frame, while captures would vanish with the lambda object at the end of this
    // statement.
    [](LocalDictationModel *self, std::optional<OnceBox<void>> previous, qint64 generation) -> QCoro::Task<void> {
        if (previous)
            co_await *previous;
        co_await self->runRemoval(generation);
    }(this, previous, generation);
}

QCoro::Task<void> LocalDictationModel::runRemoval(qint64 generation)
{
    const std::shared_ptr<bool> alive = m_alive;
    if (!*alive || m_generation != generation)
        co_return;
    // The runtime lets go of the model before its files are deleted.
    co_await m_setup.resetRuntime();
    if (!*alive || m_generation != generation)
        co_return;
    try {
        co_await m_setup.removeAssets();
        if (!*alive)
            co_return;
        // Reached only when the deletion succeeded. After a failure the stored folder stays, and
        // the next launch decides by the file's size whether the model is still usable.
        defaults().remove(QString::fromLatin1(kFolderKey));
        setModelFolder(std::nullopt);
        setPreparingNote(std::nullopt);
        setState(State::of(State::Kind::notInstalled));
    } catch (const std::exception &error) {
        if (!*alive)
            co_return;
        qCWarning(modelLog()) << "removing the local speech model failed:" << error.what();
        setState(State::failed(QStringLiteral("Could not remove the local model.")));
    }
    if (m_generation == generation)
        m_removing = false;
}

QString LocalDictationModel::failureMessage(std::exception_ptr error)
{
    // An exception_ptr can be examined only by rethrowing it. Types without a clause of their own
    // end at the general message at the bottom.
    try {
        std::rethrow_exception(error);
    } catch (const LocalDictationError &failure) {
        switch (failure.kind()) {
        case LocalDictationError::Kind::modelNotInstalled:
            return QStringLiteral("Download the local model in Dictation Settings before using On this Computer.");
        case LocalDictationError::Kind::incompleteDownload:
            return QStringLiteral("The local model download is incomplete. Remove it and try setup again.");
        case LocalDictationError::Kind::transcriptionFailed:
            return QStringLiteral(
                "On-device transcription failed. Try again or switch to Cloud in Dictation Settings.");
        case LocalDictationError::Kind::modelBusy:
            return QStringLiteral("The local model is busy. Try again in a moment.");
        }
    } catch (const LocalModelOffline &) {
        return QStringLiteral("Connect to the internet to download the local model.");
    } catch (...) {
    }
    return QStringLiteral("Local model setup failed. Check your connection and try again.");
}
