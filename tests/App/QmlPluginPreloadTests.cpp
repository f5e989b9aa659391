/*
 * Checks which QML plugin libraries a launch loads ahead of need, and the thread that loads them,
 * against the Qt installed on the test machine. The list is first tested as built from a given
 * folder and style flag, then the flag as read from the environment, then the process's own list
 * against what reading the first screens' QML really mapped. Mapped libraries and environment
 * variables belong to the whole process, so both outlast a single test.
 */
#include "oru/App/Launch/QmlPluginPreload.h"

#include "oru/App/AppShell.h"
#include "oru/App/LaunchOptions.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace QmlPluginPreloadTests {

namespace {

// The files this process has mapped, by their full path.
QStringList mappedFiles()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // In a maps line the address range, permissions, offset, device and inode come before the
        // path and hold no slash. So "7f10-7f20 r-xp 00000000 08:01 42 /usr/lib/libx.so" yields
        // "/usr/lib/libx.so", while "[heap]" and anonymous mappings are skipped. A library mapped
        // in several segments is listed several times, which does not matter to a contains()
        // check.
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0)
            files.append(QFileInfo(QString::fromLocal8Bit(line.mid(slash))).canonicalFilePath());
    }
    return files;
}

QString canonical(const QString &file)
{
    // Both sides of a comparison go through this, so a library reached by a symbolic link matches
    // the real path.
    return QFileInfo(file).canonicalFilePath();
}

} // namespace

TEST(QmlPluginPreload, NamesOnlyFilesUnderTheImportsFolderThatThisQtHas)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::QmlImportsPath);
    const QStringList files = QmlPluginPreload::mainWindowPlugins(folder, true);
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        // The added slash keeps a sibling such as "/qml-old" from counting as inside "/qml".
        EXPECT_TRUE(file.startsWith(folder + QLatin1Char('/'))) << file.toStdString();
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString() << " is not a file of this Qt";
    }
}

// The window's files import neither the controls' module nor a style, so
// none of their plugins is loaded ahead, whatever the style asked for; the
// controls' own types' plugin, which the window's files import, is.
TEST(QmlPluginPreload, NeitherTheControlsModuleNorAStyleIsLoadedAhead)
{
    // Nothing here creates this folder, so the list must come from the name alone, without a look
    // at the disk.
    const QString folder = QStringLiteral("/imports");
    for (const bool defaultStyle : {true, false}) {
        const QStringList files = QmlPluginPreload::mainWindowPlugins(folder, defaultStyle);
        for (const QString &file : files)
            EXPECT_FALSE(file.contains(QLatin1String("/QtQuick/Controls/"))) << file.toStdString();
        EXPECT_TRUE(files.contains(folder + QStringLiteral("/QtQuick/Templates/libqtquicktemplates2plugin.so")))
            << "default style " << defaultStyle;
    }
    // Without a folder there must be no names at all, not paths starting at the root.
    EXPECT_TRUE(QmlPluginPreload::mainWindowPlugins(QString(), true).isEmpty());
}

TEST(QmlPluginPreload, AStyleAskedForThroughTheEnvironmentIsNotTheDefault)
{
    struct Case
    {
        const char *style; // nullptr: unset
        const char *conf;  // nullptr: unset
        bool defaultStyle;
    };
    // qgetenv answers an empty array both for unset and for set but empty, so whether each
    // variable was set is kept separately.
    const QByteArray styleBefore = qgetenv("QT_QUICK_CONTROLS_STYLE");
    const bool styleWasSet = qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_STYLE");
    const QByteArray confBefore = qgetenv("QT_QUICK_CONTROLS_CONF");
    const bool confWasSet = qEnvironmentVariableIsSet("QT_QUICK_CONTROLS_CONF");
    // Fusion in either spelling and an empty name count as the default; Basic does not. The
    // settings file need not exist: naming one is enough.
    for (const Case &c : {Case{nullptr, nullptr, true}, Case{"Fusion", nullptr, true}, Case{"fusion", nullptr, true},
                          Case{"", nullptr, true}, Case{"Material", nullptr, false}, Case{"Basic", nullptr, false},
                          Case{nullptr, "/somewhere/qtquickcontrols2.conf", false}}) {
        if (c.style)
            qputenv("QT_QUICK_CONTROLS_STYLE", c.style);
        else
            qunsetenv("QT_QUICK_CONTROLS_STYLE");
        if (c.conf)
            qputenv("QT_QUICK_CONTROLS_CONF", c.conf);
        else
            qunsetenv("QT_QUICK_CONTROLS_CONF");
        // A failed EXPECT lets the loop go on, so the variables are still put back below.
        EXPECT_EQ(QmlPluginPreload::defaultStyleAsked(), c.defaultStyle)
            << "style " << (c.style ? c.style : "(unset)") << ", settings " << (c.conf ? c.conf : "(unset)");
    }
    if (styleWasSet)
        qputenv("QT_QUICK_CONTROLS_STYLE", styleBefore);
    else
        qunsetenv("QT_QUICK_CONTROLS_STYLE");
    if (confWasSet)
        qputenv("QT_QUICK_CONTROLS_CONF", confBefore);
    else
        qunsetenv("QT_QUICK_CONTROLS_CONF");
}

// The launch must not load a library its first screens would not: every
// plugin named is one the main window's QML, and the chat view's read right
// after it, have loaded once they are read.
TEST(QmlPluginPreload, EveryPluginNamedIsOneTheLaunchsFirstScreensLoad)
{
    // The shell registers the window's modules and the chat view's.
    AppShell shell(LaunchOptions{true});
    QQmlEngine engine;
    registerKitEngine(engine);
    // Building the component reads the file and its imports, which loads their plugins; no window
    // is created.
    QQmlComponent window(&engine, qmlModuleFileUrl(QStringLiteral("Oru.App"), QStringLiteral("MainWindow")));
    ASSERT_TRUE(window.isReady()) << window.errorString().toStdString();
    QQmlComponent chat(&engine, qmlModuleFileUrl(QStringLiteral("Oru.Interface.ChatWindow"), QStringLiteral("ChatView")));
    ASSERT_TRUE(chat.isReady()) << chat.errorString().toStdString();
    // Taken before the list is asked for, so nothing that call might load can count as loaded by
    // the screens.
    const QStringList mapped = mappedFiles();
    ASSERT_FALSE(mapped.isEmpty()) << "/proc/self/maps could not be read";
    const QStringList named = QmlPluginPreload::forThisProcess();
    ASSERT_FALSE(named.isEmpty());
    for (const QString &file : named)
        EXPECT_TRUE(mapped.contains(canonical(file))) << file.toStdString() << " is not loaded by the first screens";
}

TEST(QmlPluginPreload, StartLoadsTheFilesItCanAndPassesOverTheOthers)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("libnothing.so"));
    QFile notALibrary(folder.filePath(QStringLiteral("libbroken.so")));
    ASSERT_TRUE(notALibrary.open(QIODevice::WriteOnly));
    notALibrary.write("not a shared object");
    notALibrary.close();
    const QString plugin = QLibraryInfo::path(QLibraryInfo::QmlImportsPath)
                           + QStringLiteral("/QtQuick/Layouts/libqquicklayoutsplugin.so");
    ASSERT_TRUE(QFileInfo(plugin).isFile());
    {
        // The real plugin comes last, so it is reached only if neither failure before it ends the
        // work.
        std::jthread loading = QmlPluginPreload::start({missing, notALibrary.fileName(), plugin});
        // A thread stays joinable after its work is done, until it is joined, so this does not
        // depend on timing.
        EXPECT_TRUE(loading.joinable());
    } // waits for the thread
    EXPECT_TRUE(mappedFiles().contains(canonical(plugin)));
    EXPECT_FALSE(QmlPluginPreload::start({}).joinable()) << "a thread was started for nothing";
}

} // namespace QmlPluginPreloadTests
