#include "oru/Interface/Kit/KitAssets.h"

#include "oru/Interface/Kit/KitTypography.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FontFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <mutex>

namespace KitAssets {

namespace {
QString findUpwards(QString start)
{
    QDir dir(start);
    for (int depth = 0; depth < 8; ++depth) {
        const QString candidate = dir.filePath(QStringLiteral("third_party_assets/node_modules"));
        if (QFileInfo(candidate).isDir())
            return QDir::cleanPath(candidate);
        if (!dir.cdUp())
            break;
    }
    return {};
}
} // namespace

QString packagesFolderFor(const QString &assetsVariable, const QString &executableFolder,
                          const QString &currentFolder)
{
    if (!assetsVariable.isEmpty() && QFileInfo(assetsVariable).isDir())
        return QDir::cleanPath(assetsVariable);
    if (!executableFolder.isEmpty()) {
        const QString local = executableFolder + QStringLiteral("/assets");
        if (QFileInfo(local).isDir())
            return QDir::cleanPath(local);
        // An installed program's data sits under the same prefix as its
        // bin/ folder; the prefix is not compiled in, so a tree installed
        // anywhere (or unpacked from a package elsewhere) finds its own files.
        const QString installed = executableFolder + QStringLiteral("/../share/oru/assets");
        if (QFileInfo(installed).isDir())
            return QDir::cleanPath(installed);
        const QString up = findUpwards(executableFolder);
        if (!up.isEmpty())
            return up;
    }
    return currentFolder.isEmpty() ? QString() : findUpwards(currentFolder);
}

QString packagesFolder()
{
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return packagesFolderFor(qEnvironmentVariable(kAssetsVariable), appDir, QDir::currentPath());
}

QString iconFolder()
{
    const QString root = packagesFolder();
    if (root.isEmpty())
        return {};
    const QString icons = root + QStringLiteral("/lucide-static/icons");
    return QFileInfo(icons).isDir() ? icons : QString();
}

QStringList fontFolders()
{
    QStringList out;
    const QString root = packagesFolder();
    if (root.isEmpty())
        return out;
    for (const char *sub : {"/geist/dist/fonts/geist-sans", "/geist/dist/fonts/geist-mono"}) {
        const QString folder = root + QLatin1String(sub);
        if (QFileInfo(folder).isDir())
            out << folder;
    }
    return out;
}

namespace {
std::atomic<bool> later{false};
} // namespace

void loadBrandFontsLater()
{
    later.store(true);
}

bool brandFontsLater()
{
    return later.load();
}

namespace {
// The font database keeps what it registered for the whole process, so the
// record of those faces lives as long: a set installed later (the services'
// own, made anew) would otherwise never learn of them, and every text would
// fall back to the system font.
KitFaces &brandFaces()
{
    static KitFaces loaded;
    return loaded;
}
} // namespace

const KitFaces &loadedBrandFaces()
{
    return brandFaces();
}

namespace {
// The brand files, handed over as the font folder in the program's cache;
// none when there is no cache folder (each file is then registered by itself).
QHash<QString, QString> offerAsFontFolder(const QStringList &files)
{
    QString root;
    try {
        root = AppPaths::caches() + QStringLiteral("/fonts");
    } catch (const std::exception &) {
        return {};
    }
    QHash<QString, QString> out;
    if (const std::optional<FontFolder::Offer> offered = FontFolder::offer(root, files)) {
        for (auto it = offered->cbegin(); it != offered->cend(); ++it)
            out.insert(it.key(), it->family);
    }
    return out;
}

// The brand faces found (and handed over) on a worker ahead of their
// registration; none unless prepareBrandFonts() ran.
std::mutex aheadMutex;
std::optional<std::future<KitFaces::Found>> ahead; // guarded by aheadMutex

KitFaces::Found findBrandFaces(bool throughFontFolder)
{
    const KitFaces::FileOffer offer = throughFontFolder ? KitFaces::FileOffer(&offerAsFontFolder) : KitFaces::FileOffer();
    return brandFaces().findFaces(fontFolders(), kitAllFaceNames(), offer);
}
} // namespace

void prepareBrandFonts()
{
    std::lock_guard lock(aheadMutex);
    if (ahead)
        return;
    // On one of the pool's threads, which the launch has running anyway: a
    // thread of its own would hold what the font matching keeps for the
    // whole run (its configuration, the faces' records) in a heap of its own.
    auto promise = std::make_shared<std::promise<KitFaces::Found>>();
    ahead = promise->get_future();
    QThreadPool::globalInstance()->start([promise] {
        // The font matching's configuration is loaded by its first use in
        // the process; here, off the thread that waits for the window.
        FontFolder::loadConfiguration();
        // A failure is handed to the thread that waits, which then finds the
        // faces itself: left on a pool thread it would end the program, and
        // the wait would never end.
        try {
            promise->set_value(findBrandFaces(true));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
}

int loadBrandFonts(const std::function<void()> &betweenFaces, bool throughFontFolder)
{
    later.store(false);
    static std::once_flag once;
    static int count = 0;
    std::call_once(once, [&betweenFaces, throughFontFolder] {
        std::optional<std::future<KitFaces::Found>> prepared;
        {
            std::lock_guard lock(aheadMutex);
            prepared.swap(ahead);
        }
        KitFaces::Found found;
        if (prepared) {
            // The caller's other work is served while the worker finishes.
            while (betweenFaces && prepared->wait_for(std::chrono::microseconds(500)) != std::future_status::ready)
                betweenFaces();
            try {
                found = prepared->get();
            } catch (...) {
                found = findBrandFaces(false);
            }
        } else {
            found = findBrandFaces(throughFontFolder);
        }
        count = brandFaces().registerFound(std::move(found), betweenFaces);
    });
    KitFaces::shared().addFacesOf(loadedBrandFaces());
    return count;
}

} // namespace KitAssets
