#include "oru/App/Launch/LaunchServices.h"

#include "oru/App/Launch/LaunchMigrations.h"
#include "oru/App/Launch/LegacyMemoryImport.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Client/OruAPI.h"
#include "oru/Memory/MemoryMigration.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QLoggingCategory &launchLog()
{
    return ORU_LOG_APP("launch");
}

// The probe's answer is never read; a small cap keeps a misbehaving endpoint
// from making the program take in a large body for nothing.
constexpr qsizetype kProbeBodyLimit = 64 * 1024;

} // namespace

namespace LaunchProbe {

QUrl healthURL()
{
    QUrl url = OruAPI::baseURL();
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/healthz"), QUrl::TolerantMode);
    return url;
}

} // namespace LaunchProbe

LaunchServices::LaunchServices(LaunchOptions options, LaunchHooks hooks, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_hooks(std::move(hooks))
{
}

LaunchServices::~LaunchServices()
{
    m_probe.cancel();
    waitForMemoryImport();
    // Parked work must not run after this object is gone.
    if (isParked())
        ChatIndex::shared()->setPromoter({});
}

void LaunchServices::waitForMemoryImport()
{
    if (m_memoryImport.isValid())
        m_memoryImport.waitForFinished();
}

void LaunchServices::begin(UserDefaults &defaults, Keychain &keychain)
{
    if (m_begun)
        return;
    m_begun = true;

    if (m_options.linkBackground) {
        park();
    } else {
        m_released = true;
        auto probe = probeServiceHealth(m_probe.token());
        Q_UNUSED(probe);
    }

    LaunchMigrations::migrateAppearance(defaults);
    MemorySettings::migrateEnabledKey(defaults);
    startMemoryRecoveryAndImport(defaults, keychain);
    LaunchMigrations::removeObsoleteKeys(defaults);
}

void LaunchServices::park()
{
    // The index is inert before any window can exist; the first request for
    // a window promotes it, which runs the promoter below exactly once.
    const std::shared_ptr<ChatIndex> index = ChatIndex::shared();
    index->beginInert();
    QPointer<LaunchServices> self(this);
    index->setPromoter([self] {
        if (self)
            self->release();
    });
}

void LaunchServices::release()
{
    if (m_released)
        return;
    m_released = true;
    qCInfo(launchLog()) << "a window was asked for; the launch work parked at login runs now";
    runLaunchServicesIfDue();
}

void LaunchServices::storeReady(std::shared_ptr<ModelContainer> container)
{
    if (!container)
        return;
    const bool first = !m_container;
    m_container = std::move(container);
    runLaunchServicesIfDue();
    if (first) {
        auto start = startLinkAndBrain(m_container);
        Q_UNUSED(start);
    }
}

void LaunchServices::runLaunchServicesIfDue()
{
    if (m_servicesRan || !m_released || !m_container)
        return;
    m_servicesRan = true;
    const std::shared_ptr<ModelContainer> container = m_container;
    if (m_hooks.pruneExpiredConversations)
        m_hooks.pruneExpiredConversations(container);
    if (m_hooks.resumeErrands)
        m_hooks.resumeErrands();
    if (m_hooks.startScheduleClock)
        m_hooks.startScheduleClock(container);
    armMemoryObservation();
    if (m_hooks.startOfflineQueue)
        m_hooks.startOfflineQueue(container);
    if (m_hooks.bindChatIndex)
        m_hooks.bindChatIndex(container);
    emit servicesRan();
}

void LaunchServices::armMemoryObservation()
{
    if (!m_hooks.observeMemoryRevision)
        return;
    // Arming runs nothing; each change re-arms and follows the pending memory work.
    QPointer<LaunchServices> self(this);
    m_hooks.observeMemoryRevision([self] {
        if (!self)
            return;
        self->armMemoryObservation();
        if (self->m_hooks.finishPendingMemory && self->m_container)
            self->m_hooks.finishPendingMemory(self->m_container);
    });
}

void LaunchServices::startMemoryRecoveryAndImport(UserDefaults &defaults, Keychain &keychain)
{
    std::function<void()> recover = m_hooks.recoverMemory;
    std::shared_ptr<LegacyMemoryTarget> target = m_hooks.legacyMemory;
    QPointer<LaunchServices> self(this);
    m_memoryImport = QtConcurrent::run([recover, target, self, &defaults, &keychain] {
        if (recover) {
            try {
                recover();
            } catch (const std::exception &e) {
                qCWarning(launchLog()) << "the notes' launch recovery failed:" << Log::masked(QString::fromUtf8(e.what()))
                                       << "- the notes are used as they are";
            }
        }
        bool done = false;
        if (target) {
            done = LegacyMemoryImport::migrate(*target, defaults, keychain, std::nullopt, true);
        } else {
            // Without a notes store nothing may be read out of the keychain
            // or deleted: the old note waits for a build that can keep it.
            qCInfo(launchLog()) << "no notes store in this build; the old Memory note is left for later";
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done] {
                if (self)
                    emit self->memoryImportFinished(done);
            },
            Qt::QueuedConnection);
    });
}

QCoro::Task<void> LaunchServices::startLinkAndBrain(std::shared_ptr<ModelContainer> container)
{
    QPointer<LaunchServices> self(this);
    QList<BrainConnection> connections;
    // Read through the interface thread's own context, whose connection is
    // open already: a context made for these few rows opened a connection of
    // its own to the store while the window waited for its first frame.
    for (const auto &record : LinkedConnection::enabledConnections(container->mainContext()))
        connections << record->brainConnection();
    if (m_hooks.activateBrainConnections)
        m_hooks.activateBrainConnections(connections);
    if (m_hooks.startLinkHost) {
        try {
            co_await m_hooks.startLinkHost(container);
        } catch (const std::exception &e) {
            qCWarning(launchLog()) << "the device link could not start listening:" << Log::masked(QString::fromUtf8(e.what()))
                                   << "- paired phones cannot reach this computer until the next start";
        }
    }
    if (self) {
        self->m_linkStarted = true;
        emit self->linkAndBrainStarted();
    }
}

QCoro::Task<void> LaunchServices::probeServiceHealth(CancelToken token)
{
    UrlRequest request;
    request.url = LaunchProbe::healthURL();
    request.method = "GET";
    request.maxBodyBytes = kProbeBodyLimit;
    // Whatever the answer, it only warmed the connection; nothing is kept.
    // Offline it fails at every launch, so the failure is taken as a value.
    try {
        co_await UrlSession::shared().attempt(request, token);
    } catch (...) {
    }
}
