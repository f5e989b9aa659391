/*
 * Finds the folder of third-party packages on disk and, inside it, the icons and the brand fonts.
 * The icon and font lookups both start from packagesFolder, and each gives an empty result when
 * its folder is missing.
 */
#include "OruMac/Interface/Kit/KitAssets.h"

#include "OruMac/Interface/Kit/KitTypography.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <mutex>

namespace KitAssets {

namespace {
// Looks in the start folder and at most seven parents: from /a/b it tries /a/b, /a and /, then
// stops because there is no parent left.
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

// The first hit wins: the environment variable, "assets" beside the program, the program's
// parents, then the working folder's parents. A variable that names no folder is passed over.
QString packagesFolder()
{
    const QString env = qEnvironmentVariable(kAssetsVariable);
    if (!env.isEmpty() && QFileInfo(env).isDir())
        return QDir::cleanPath(env);
    // The program's folder is known only once the application object exists; before that, these
    // two places are skipped.
    const QString appDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    if (!appDir.isEmpty()) {
        const QString local = appDir + QStringLiteral("/assets");
        if (QFileInfo(local).isDir())
            return local;
        const QString up = findUpwards(appDir);
        if (!up.isEmpty())
            return up;
    }
    return findUpwards(QDir::currentPath());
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

int loadBrandFonts()
{
    static std::once_flag once;
    static int count = 0;
    // Loads once per process. Callers arriving meanwhile wait here, and later calls return the
    // same count, even if it is 0.
    std::call_once(once, [] {
        const QStringList wanted = kitAllFaceNames();
        for (const QString &folder : fontFolders())
            count += KitFaces::shared().loadFolder(folder, wanted);
    });
    return count;
}

} // namespace KitAssets
