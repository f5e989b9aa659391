#include "oru/Interface/Kit/KitAssets.h"

#include "oru/Interface/Kit/KitTypography.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <atomic>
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

int loadBrandFonts(const std::function<void()> &betweenFaces)
{
    later.store(false);
    static std::once_flag once;
    static int count = 0;
    std::call_once(once, [&betweenFaces] {
        const QStringList wanted = kitAllFaceNames();
        for (const QString &folder : fontFolders())
            count += brandFaces().loadFolder(folder, wanted, betweenFaces);
    });
    KitFaces::shared().addFacesOf(loadedBrandFaces());
    return count;
}

} // namespace KitAssets
