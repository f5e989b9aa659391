#pragma once
// What the skills views' suites share: a notes store over a private folder,
// skills made in memory, and store operations the tests steer (a listing
// that can be held back, imports and deletions that succeed or refuse, a
// keyring that can fail), so the models run without touching disk or the
// real keyring.
#include "oru/Interface/Memory/MemorySkillsModel.h"
#include "oru/Interface/Memory/MemorySkillsSecrets.h"
#include "oru/Memory/Store/MemoryLock.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Skills/SkillSecrets.h"
#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace SkillsTesting {

// Holds a worker until the test lets it go.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_waiting = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open()
    {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool waiting()
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

inline Skill skill(const QString &slug, const QString &name, const QString &description = {},
                   std::optional<QString> tryAsk = std::nullopt, QStringList secrets = {})
{
    Skill made;
    made.slug = slug;
    made.name = name;
    made.description = description;
    made.version = QStringLiteral("1.0.0");
    made.body = QStringLiteral("# ") + name + QStringLiteral("\n\nSteps.\n");
    made.tryAsk = std::move(tryAsk);
    made.secrets = std::move(secrets);
    made.modified = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    return made;
}

inline SkillShelf shelf(QList<Skill> skills, const QString &folder = QStringLiteral("app"))
{
    SkillShelf made;
    made.folder = folder;
    made.skills = std::move(skills);
    return made;
}

// Store work the tests steer; every member is safe to call from a worker.
struct FakeStore
{
    std::mutex mutex;
    std::function<SkillShelf(int call)> list = [](int) { return SkillShelf{}; };
    std::atomic<int> lists{0};
    // The token each listing was handed, in call order (guarded by mutex).
    QList<CancelToken> listTokens;
    std::function<Skill(const QString &picked, const SkillImportStamp &stamp)> importSkill;
    QList<std::pair<QString, QString>> deleted; // slug, folder
    std::optional<std::exception_ptr> deleteFails;
    QSet<QString> missingSecrets;
    std::atomic<int> imports{0};
    SkillImportStamp stampNow{QStringLiteral("app"), 0};

    MemorySkillsModel::Operations operations()
    {
        MemorySkillsModel::Operations ops;
        ops.list = [this](CancelToken token) {
            {
                std::lock_guard lock(mutex);
                listTokens.append(token);
            }
            return list(++lists);
        };
        ops.importSkill = [this](const QString &picked, const SkillImportStamp &stamp) {
            ++imports;
            return importSkill(picked, stamp);
        };
        ops.deleteSkill = [this](const Skill &skill, const QString &folder) {
            const std::lock_guard lock(mutex);
            if (deleteFails)
                std::rethrow_exception(*deleteFails);
            deleted.append({skill.slug, folder});
        };
        ops.needsSetup = [this](const QList<Skill> &skills) {
            const std::lock_guard lock(mutex);
            QSet<QString> out;
            for (const Skill &skill : skills)
                if (missingSecrets.contains(skill.slug))
                    out.insert(skill.slug);
            return out;
        };
        ops.stamp = [this] { return stampNow; };
        return ops;
    }
};

// A keyring for the keys editor: names per slug, with failures on demand.
struct FakeKeyring
{
    std::mutex mutex;
    QHash<QString, QSet<QString>> stored; // slug -> names with a value
    bool listFails = false;
    bool saveFails = false;
    QStringList saved;                    // "name=value" in order of saving
    std::function<void(const QString &name)> beforeSave;

    SkillSecretsModel::Operations operations()
    {
        SkillSecretsModel::Operations ops;
        ops.names = [this](const QString &slug) {
            const std::lock_guard lock(mutex);
            if (listFails)
                throw SkillSecrets::Refusal(SkillSecrets::Refusal::Case::unreadable);
            QStringList names(stored.value(slug).begin(), stored.value(slug).end());
            names.sort();
            return names;
        };
        ops.save = [this](const QString &value, const QString &name, const QString &slug) {
            if (beforeSave)
                beforeSave(name);
            const std::lock_guard lock(mutex);
            if (saveFails)
                throw SkillSecrets::Refusal(SkillSecrets::Refusal::Case::notSaved);
            if (value.trimmed().isEmpty())
                throw SkillSecrets::Refusal(SkillSecrets::Refusal::Case::empty);
            stored[slug].insert(name);
            saved.append(name + u'=' + value);
        };
        ops.remove = [this](const QString &name, const QString &slug) {
            const std::lock_guard lock(mutex);
            stored[slug].remove(name);
        };
        ops.reserved = [](const QString &name) { return SkillSecrets::isReserved(name); };
        return ops;
    }
};

class PassingOwnerCheck final : public OwnerCheck
{
public:
    QCoro::Task<Readiness> readiness() override { co_return Readiness::Ready; }
    QCoro::Task<bool> confirmOwner(QString) override { co_return true; }
};

// A notes store over a private folder and its settings.
class StoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        lock.setAskOverride([](std::function<void(bool)> done) { done(true); });
        // Nothing of these suites reaches the person's keyring.
        SkillSecretVault::install(vault);
    }
    void TearDown() override
    {
        // A model freed by the test may leave a step on the shared workers
        // (the secrets check, a listing) that still calls into the fakes
        // below; they must outlive it.
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        SkillSecretVault::uninstall(vault);
    }
    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    std::unique_ptr<MemorySkillsModel> makeModel(QStringList featured = {})
    {
        return std::make_unique<MemorySkillsModel>(&store, &settings, std::move(featured), fake.operations());
    }
    void setDisabled(const QStringList &slugs)
    {
        DefaultsArray array;
        for (const QString &slug : slugs)
            array.append(slug);
        settings.set(MemorySkillsModel::kDisabledKey, array);
    }
    void unlockMemory()
    {
        lock.unlock();
        ASSERT_TRUE(OruTest::spinUntil([&] { return lock.unlockedThisLaunch(); }));
    }

    QTemporaryDir root;
    MemoryUserDefaults settings;
    MemoryLocation location{appRoot(), &settings};
    MemoryStore store{location};
    MemoryLock lock{std::make_shared<PassingOwnerCheck>()};
    FakeStore fake;
    std::shared_ptr<SkillSecretVault> vault = std::make_shared<SkillSecretsMemoryVault>();
};

} // namespace SkillsTesting
