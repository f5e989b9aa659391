#include "oru/Interface/Memory/Notes/MemoryUnavailableModel.h"

#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QLoggingCategory>

#include <atomic>

namespace {
Q_LOGGING_CATEGORY(unavailableLog, "oru.memory.unavailable")

std::atomic<bool> g_moveRunning{false};

struct UnlinkStep
{
    MemoryStore *store;
    qint64 generation;
    MemoryStore::Unlinked operator()() const { return store->unlinkFolder(generation); }
};
} // namespace

MemoryUnavailableModel::MemoryUnavailableModel(MemoryStore &store, MemoryLock &lock, UserDefaults &defaults,
                                               QObject *parent)
    : QObject(parent), m_store(store), m_lock(lock), m_defaults(defaults)
{
}

bool MemoryUnavailableModel::moveRunning()
{
    return g_moveRunning.load();
}

QString MemoryUnavailableModel::failureText() const
{
    return m_failure ? m_failure->shown(memoryIsLocked(m_lock, m_defaults)) : QString();
}

void MemoryUnavailableModel::useAppStorage()
{
    if (!memoryIsLocked(m_lock, m_defaults)) {
        start();
        return;
    }
    const QPointer<MemoryUnavailableModel> self(this);
    m_lock.unlock([self] {
        if (self)
            self->start();
    });
}

void MemoryUnavailableModel::start()
{
    bool expected = false;
    if (!g_moveRunning.compare_exchange_strong(expected, true)) {
        m_failure = MemoryNotice{kStillMovingText, std::nullopt};
        emit changed();
        emit settled();
        return;
    }
    m_working = kWorkingText;
    emit changed();
    run(QPointer<MemoryUnavailableModel>(this), &m_store, m_store.washGeneration());
}

QCoro::Task<void> MemoryUnavailableModel::run(QPointer<MemoryUnavailableModel> self, MemoryStore *store,
                                              qint64 generation)
{
    std::optional<MemoryNotice> failure;
    try {
        const UnlinkStep step{store, generation};
        const MemoryStore::Unlinked done = co_await store->runAfterRecovery(step);
        if (done == MemoryStore::Unlinked::nothingCopied)
            failure = MemoryNotice{QString::fromUtf8(MemoryStore::kNothingCopiedBack), std::nullopt};
    } catch (...) {
        qCWarning(unavailableLog) << "the notes did not go back to this app:" << failureForLog(std::current_exception());
        failure = MemoryNotice::fromFailure(std::current_exception(), QStringLiteral("Your notes could not be copied back."));
    }
    g_moveRunning.store(false);
    if (!self)
        co_return;
    self->m_working.clear();
    self->m_failure = std::move(failure);
    emit self->changed();
    emit self->settled();
}
