// Gathers the files the interface kit reads at run time (the brand faces it
// registers and the symbol icons its table names) from the npm packages
// folder into a folder laid out the same way, for the installed tree. The
// kit's own table and face names decide, so an icon added to the table is
// installed without anyone listing it twice; a file the kit needs that is
// missing from the packages stops the build instead of leaving a program
// that draws placeholders.
//
//   oru-kit-asset-files <node_modules folder> <out folder>
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Interface/Kit/KitTypography.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>

#include <cstdio>

namespace {

bool copyInto(const QString &from, const QString &packages, const QString &out)
{
    const QString relative = QDir(packages).relativeFilePath(from);
    const QString target = out + QLatin1Char('/') + relative;
    if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(from, target)) {
        std::fprintf(stderr, "oru-kit-asset-files: could not copy %s to %s\n", qPrintable(from), qPrintable(target));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Registering a face goes through the font database, which needs a
    // platform; the build machine may have no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: oru-kit-asset-files <node_modules folder> <out folder>\n");
        return 2;
    }
    const QString packages = QDir(args.at(1)).absolutePath();
    const QString out = QDir(args.at(2)).absolutePath();
    // Only what this run copies is left: a file the kit no longer reads goes.
    if (!QDir(out).removeRecursively() || !QDir().mkpath(out)) {
        std::fprintf(stderr, "oru-kit-asset-files: could not empty %s\n", qPrintable(out));
        return 1;
    }
    int missing = 0;

    // The faces: every file holding a face the kit asks for by name.
    KitFaces faces;
    for (const char *sub : {"/geist/dist/fonts/geist-sans", "/geist/dist/fonts/geist-mono"})
        faces.loadFolder(packages + QLatin1String(sub), kitAllFaceNames());
    QSet<QString> fontFiles;
    for (const QString &name : kitAllFaceNames()) {
        const std::optional<KitFaces::Face> face = faces.face(name);
        if (!face) {
            std::fprintf(stderr, "oru-kit-asset-files: no font file under %s holds the face %s\n",
                         qPrintable(packages), qPrintable(name));
            ++missing;
            continue;
        }
        fontFiles.insert(face->file);
    }

    // The icons: every file a mapped symbol is drawn from.
    const QString iconFolder = packages + QStringLiteral("/lucide-static/icons");
    QSet<QString> iconFiles;
    for (const QString &name : kitMappedSymbolNames()) {
        for (const QString &file : kitSymbolFiles(*kitSymbol(name))) {
            const QString path = iconFolder + QLatin1Char('/') + file + QStringLiteral(".svg");
            if (!QFileInfo(path).isFile()) {
                std::fprintf(stderr, "oru-kit-asset-files: the symbol %s needs %s, which is missing\n",
                             qPrintable(name), qPrintable(path));
                ++missing;
                continue;
            }
            iconFiles.insert(path);
        }
    }
    if (missing)
        return 1;

    for (const QSet<QString> &files : {fontFiles, iconFiles})
        for (const QString &file : files)
            if (!copyInto(file, packages, out))
                return 1;
    std::printf("%lld font files and %lld icon files the kit reads are in %s\n",
                static_cast<long long>(fontFiles.size()), static_cast<long long>(iconFiles.size()), qPrintable(out));
    return 0;
}
