// Run from the bin/ folder of an installed tree (the install test copies it
// there, beside the installed oru): the kit's own lookup, compiled as the
// program has it, must find the installed fonts and icons and nothing else,
// and those must be exactly the files the kit reads.
//
//   oru-installed-assets-check <prefix>
#include "oru/Interface/Kit/KitAssets.h"
#include "oru/Interface/Kit/KitSymbols.h"
#include "oru/Interface/Kit/KitTypography.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSet>
#include <QSvgRenderer>

#include <cstdio>

namespace {

int problems = 0;

void problem(const QString &text)
{
    std::fprintf(stderr, "installed assets: %s\n", qPrintable(text));
    ++problems;
}

QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

QSet<QString> filesUnder(const QString &folder)
{
    QSet<QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.insert(canonical(it.next()));
    return files;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: oru-installed-assets-check <prefix>\n");
        return 2;
    }
    if (qEnvironmentVariableIsSet(KitAssets::kAssetsVariable)) {
        std::fprintf(stderr, "installed assets: %s is set; the check is of the lookup without it\n",
                     KitAssets::kAssetsVariable);
        return 2;
    }
    const QString prefix = canonical(args.at(1));
    if (canonical(QCoreApplication::applicationDirPath()) != prefix + QStringLiteral("/bin"))
        problem(QStringLiteral("runs from %1, not from the installed bin/ folder %2/bin")
                    .arg(QCoreApplication::applicationDirPath(), prefix));

    const QString assets = prefix + QStringLiteral("/share/oru/assets");
    const QString found = KitAssets::packagesFolder();
    if (found.isEmpty() || canonical(found) != assets) {
        problem(QStringLiteral("the kit's lookup finds '%1', not %2").arg(found, assets));
        return 1;
    }
    const QString icons = KitAssets::iconFolder();
    if (canonical(icons) != assets + QStringLiteral("/lucide-static/icons"))
        problem(QStringLiteral("the icon folder is '%1'").arg(icons));
    const QStringList fonts = KitAssets::fontFolders();
    if (fonts.size() != 2)
        problem(QStringLiteral("font folders found: '%1'").arg(fonts.join(QStringLiteral("', '"))));

    // Every face the kit asks for loads from the installed files, and no
    // installed font file goes unused.
    const QStringList faces = kitAllFaceNames();
    const int loaded = KitAssets::loadBrandFonts();
    QSet<QString> usedFonts;
    for (const QString &name : faces) {
        const std::optional<KitFaces::Face> face = KitFaces::shared().face(name);
        if (!face)
            problem(QStringLiteral("the face %1 is in no installed font file").arg(name));
        else
            usedFonts.insert(canonical(face->file));
    }
    if (loaded != faces.size())
        problem(QStringLiteral("%1 of the kit's %2 faces loaded").arg(loaded).arg(faces.size()));
    QSet<QString> installedFonts;
    for (const QString &folder : fonts)
        installedFonts.unite(filesUnder(folder));
    for (const QString &file : installedFonts - usedFonts)
        problem(QStringLiteral("%1 is installed but holds no face the kit uses").arg(file));

    // Every file a mapped symbol is drawn from is there and is a drawing; no
    // other icon is installed.
    QSet<QString> neededIcons;
    for (const QString &name : kitMappedSymbolNames()) {
        for (const QString &file : kitSymbolFiles(*kitSymbol(name))) {
            const QString path = icons + QLatin1Char('/') + file + QStringLiteral(".svg");
            if (!QFileInfo(path).isFile()) {
                problem(QStringLiteral("the symbol %1 needs %2, which is not installed").arg(name, path));
                continue;
            }
            if (!QSvgRenderer(path).isValid())
                problem(QStringLiteral("%1 is no drawing the kit can read").arg(path));
            neededIcons.insert(canonical(path));
        }
    }
    for (const QString &file : filesUnder(icons) - neededIcons)
        problem(QStringLiteral("%1 is installed but no symbol is drawn from it").arg(file));

    if (problems)
        return 1;
    std::printf("installed assets: the kit finds %s with its %lld faces and %lld icon files\n", qPrintable(assets),
                static_cast<long long>(faces.size()), static_cast<long long>(neededIcons.size()));
    return 0;
}
