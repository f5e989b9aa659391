#pragma once
// Where the kit's font and icon files are found at run time.
//
// The files come from npm packages (scripts/npm-assets.txt: "geist" for the
// brand faces, "lucide-static" for the symbols), installed by
// scripts/install-deps into third_party_assets/node_modules. The first of
// these folders that exists is used as the package folder:
//   1. $ORU_ASSETS_DIR (a folder laid out like node_modules),
//   2. <executable folder>/assets,
//   3. <executable folder>/../share/oru/assets (an installed program: bin/
//      and share/ side by side under one prefix such as /usr, where
//      `cmake --install` and the Debian package put the files the kit reads),
//   4. the nearest third_party_assets/node_modules above the executable's
//      folder, then above the current folder (a build tree inside the work tree).
// A deployment copies the needed files into <executable folder>/assets
// (KitAssets.cmake's oru_kit_copy_assets does that for a target).
#include <QString>
#include <QStringList>

#include <functional>

class KitFaces;

namespace KitAssets {

inline constexpr const char *kAssetsVariable = "ORU_ASSETS_DIR";

// The package folder, or empty when none was found.
QString packagesFolder();
// The rule packagesFolder() applies, given the value of $ORU_ASSETS_DIR, the
// executable's folder and the current folder (any may be empty).
QString packagesFolderFor(const QString &assetsVariable, const QString &executableFolder,
                          const QString &currentFolder);
// Folder of the symbol SVG files ("lucide-static/icons"), empty when missing.
QString iconFolder();
// Folders of the brand font files (Geist sans and mono), those that exist.
QStringList fontFolders();

// Loads the brand faces the kit uses from fontFolders() into the font
// database (once per process; later calls return the first count) and
// gives them to the face set installed now, every call.
// `betweenFaces`, when given, runs after each face the call loads, for a
// caller whose thread has other work waiting. With `throughFontFolder` the
// faces are handed to the font database as one folder of the program's
// cache that the desktop's font matching keeps cached (oru/Platform/
// FontFolder.h), which makes later launches cheaper; it pays only before the
// font database is first filled (a launch, before its first window), and
// any face it cannot hand over that way is registered by itself.
// When prepareBrandFonts() ran, the faces it found are waited for (with
// `betweenFaces` run meanwhile) and registered.
int loadBrandFonts(const std::function<void()> &betweenFaces = {}, bool throughFontFolder = false);
// Starts finding the brand faces on a worker and handing them over as the
// font folder (with the font matching's configuration loaded first), for
// the next loadBrandFonts() to register: for a launch, which has other work
// for its own thread meanwhile. It must be called before anything fills the
// font database (a face the database then lacks is registered by itself).
void prepareBrandFonts();
// The faces loadBrandFonts() registered, for a face set made after it ran.
const KitFaces &loadedBrandFaces();
// Until loadBrandFonts() is next called, registerKitTypes() leaves the
// fonts to it. For a launch that first starts reading its window's QML on
// the engine's own thread and then loads the fonts while that goes on; it
// must call loadBrandFonts() before it makes any window.
void loadBrandFontsLater();
// Whether loadBrandFontsLater() holds (loadBrandFonts() not called since).
bool brandFontsLater();

} // namespace KitAssets
