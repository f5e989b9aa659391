/*
 * Opens an application group's defaults as a new store on each call, with a replaceable opener for
 * tests in front. open() asks that opener first; without one it checks the id, makes the folders
 * and wraps the file. An invalid id or an AppPathsError ends in nullptr, so callers test the
 * result.
 */
#include "oru/Platform/SharedDefaults.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>

namespace SharedDefaults {

namespace {

QMutex &openerMutex()
{
    static QMutex mutex;
    return mutex;
}

Opener &testOpener()
{
    static Opener opener;
    return opener;
}

} // namespace

QString suiteFilePath(const QString &groupContainer, const QString &suiteName)
{
    return groupContainer + QStringLiteral("/Library/Preferences/") + suiteName + QStringLiteral(".json");
}

std::shared_ptr<UserDefaults> open(const QString &suiteName)
{
    {
        QMutexLocker lock(&openerMutex());
        if (testOpener()) {
            Opener opener = testOpener();
            // The opener runs as a copy outside the lock, so it may call open() or
            // setOpenerForTesting() itself without deadlocking on this non-recursive mutex.
            lock.unlock();
            return opener(suiteName);
        }
    }
    // The id becomes part of the file path below, so it is checked first.
    if (!AppPaths::isValidGroupId(suiteName))
        return nullptr;
    try {
        const QString container = AppPaths::groupContainer(suiteName);
        const QString path = suiteFilePath(container, suiteName);
        AppPaths::ensurePrivateFolder(container + QStringLiteral("/Library"));
        AppPaths::ensurePrivateFolder(container + QStringLiteral("/Library/Preferences"));
        return std::make_shared<FileUserDefaults>(path);
    } catch (const AppPathsError &error) {
        qCWarning(ORU_LOG_APP("shared-defaults")) << "suite does not open:" << error.what();
        return nullptr;
    }
}

void setOpenerForTesting(Opener opener)
{
    QMutexLocker lock(&openerMutex());
    testOpener() = std::move(opener);
}

Opener openerFor(UserDefaults *defaults)
{
    return [defaults](const QString &) -> std::shared_ptr<UserDefaults> {
        if (!defaults)
            return nullptr;
        // The empty deleter leaves ownership with the test: dropping the last reference frees
        // nothing.
        return std::shared_ptr<UserDefaults>(defaults, [](UserDefaults *) {});
    };
}

} // namespace SharedDefaults
