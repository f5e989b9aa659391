// The package folder the kit reads its fonts and icons from: the order of the
// places it looks in, with an installed tree (bin/ beside share/oru/assets)
// found from the executable's folder wherever that tree was installed.
#include "oru/Interface/Kit/KitAssets.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace KitAssetsTests {

namespace {

struct LookupCase
{
    const char *what;
    QStringList folders;  // made inside a fresh temporary folder
    QStringList files;    // plain files made there (a path that is no folder)
    QString variable;     // $ORU_ASSETS_DIR, relative to the temporary folder ("" = unset)
    QString executable;   // executable folder, relative ("" = no application)
    QString current;      // current folder, relative
    QString expected;     // the package folder, relative
};

QString under(const QTemporaryDir &dir, const QString &relative)
{
    return relative.isEmpty() ? QString() : dir.filePath(relative);
}

TEST(KitAssets, PackageFolderLookupOrder)
{
    const QString nodeModules = QStringLiteral("third_party_assets/node_modules");
    const LookupCase cases[] = {
        {"the variable comes first",
         {"vendored", "prefix/bin/assets", "prefix/share/oru/assets", nodeModules},
         {},
         "vendored", "prefix/bin", "prefix", "vendored"},
        {"a variable naming no folder is passed over",
         {"prefix/bin/assets", "prefix/share/oru/assets"},
         {},
         "missing", "prefix/bin", "prefix", "prefix/bin/assets"},
        {"assets beside the executable come before an installed tree",
         {"prefix/bin/assets", "prefix/share/oru/assets", nodeModules},
         {},
         "", "prefix/bin", "", "prefix/bin/assets"},
        {"an installed tree comes before a work tree above it",
         {"prefix/bin", "prefix/share/oru/assets", nodeModules, "prefix/third_party_assets/node_modules"},
         {},
         "", "prefix/bin", "", "prefix/share/oru/assets"},
        {"an installed tree comes before the current folder's work tree",
         {"usr/bin", "usr/share/oru/assets", "work/" + nodeModules, "work/build"},
         {},
         "", "usr/bin", "work/build", "usr/share/oru/assets"},
        {"share/oru/assets must be a folder",
         {"prefix/bin", "prefix/share/oru", nodeModules},
         {"prefix/share/oru/assets"},
         "", "prefix/bin", "", nodeModules},
        {"without an installed tree the nearest work tree above the executable",
         {"work/build/bin", "work/" + nodeModules, "work/build/" + nodeModules},
         {},
         "", "work/build/bin", "", "work/build/" + nodeModules},
        {"with nothing near the executable, the current folder's work tree",
         {"lonely/bin", "work/" + nodeModules, "work/build"},
         {},
         "", "lonely/bin", "work/build", "work/" + nodeModules},
        {"without an application, the current folder's work tree",
         {"work/" + nodeModules, "work/build/sub"},
         {},
         "", "", "work/build/sub", "work/" + nodeModules},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        for (const QString &folder : c.folders)
            ASSERT_TRUE(QDir(dir.path()).mkpath(folder)) << folder.toStdString();
        for (const QString &name : c.files) {
            QFile file(dir.filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        }
        const QString found = KitAssets::packagesFolderFor(under(dir, c.variable), under(dir, c.executable),
                                                           under(dir, c.current));
        EXPECT_EQ(found.toStdString(), QDir::cleanPath(dir.filePath(c.expected)).toStdString());
        // A clean path: what the kit logs and compares never carries "bin/..".
        EXPECT_FALSE(found.contains(QLatin1String(".."))) << found.toStdString();
    }
}

} // namespace

}  // namespace KitAssetsTests
