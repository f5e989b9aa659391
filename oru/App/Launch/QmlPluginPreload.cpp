#include "oru/App/Launch/QmlPluginPreload.h"

#include <QFile>
#include <QLibraryInfo>

#include <dlfcn.h>

namespace QmlPluginPreload {

namespace {

struct Plugin
{
    const char *file; // under the QML imports folder
    bool styleOwn;    // belongs to the Controls style drawn by default
};

// The window imports QtQuick (whose types its library holds) and
// QtQuick.Templates, and QtQml its worker script module. The chat view, read
// right after the window's files, imports no module of its own beyond these
// (nor QtQuick.Layouts: loading it here would map a library the launch no
// longer needs). No file read at launch imports
// QtQuick.Controls, so neither it, a style, nor the Window module the
// controls import is loaded ahead: a menu opened later loads them, and a
// launch that opens none keeps them out of memory.
constexpr Plugin kPlugins[] = {
    {"QtQml/WorkerScript/libworkerscriptplugin.so", false},
    {"QtQuick/Templates/libqtquicktemplates2plugin.so", false},
};

} // namespace

QStringList mainWindowPlugins(const QString &importsFolder, bool defaultStyle)
{
    QStringList files;
    if (importsFolder.isEmpty())
        return files;
    for (const Plugin &plugin : kPlugins)
        if (defaultStyle || !plugin.styleOwn)
            files.append(importsFolder + QLatin1Char('/') + QLatin1String(plugin.file));
    return files;
}

bool defaultStyleAsked()
{
    const QString style = qEnvironmentVariable("QT_QUICK_CONTROLS_STYLE").trimmed();
    return (style.isEmpty() || style.compare(QLatin1String("Fusion"), Qt::CaseInsensitive) == 0)
           && !qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_CONF");
}

QStringList forThisProcess()
{
    return mainWindowPlugins(QLibraryInfo::path(QLibraryInfo::QmlImportsPath), defaultStyleAsked());
}

std::jthread start(QStringList files)
{
    if (files.isEmpty())
        return {};
    return std::jthread([files = std::move(files)] {
        for (const QString &file : files) {
            // Lazy binding and local symbols, as Qt loads a plugin; the
            // handle stays open: the library stays for the whole run.
            void *library = dlopen(QFile::encodeName(file).constData(), RTLD_LAZY | RTLD_LOCAL);
            Q_UNUSED(library);
        }
    });
}

} // namespace QmlPluginPreload
