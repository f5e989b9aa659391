#pragma once
// The Qt Quick plugins the main window's QML imports, and the chat view's read
// right after it, loaded into the process on a thread of their own as the
// launch begins.
//
// The QML engine's loading thread reads the window's modules while this
// thread prepares the fonts, and the window waits for that thread: each
// module with a plugin makes it stop to map the plugin's library and its own
// libraries and bind their symbols, one after the other. Loaded here
// beforehand, on a core that is otherwise idle, the engine's own load finds
// each library in the process already and only counts it once more. The
// engine still makes each plugin's object and registers its types itself, on
// its own thread, as before: only the libraries' loading moves.
//
// Only plugins the launch loads anyway are named, so the process ends up
// holding the same libraries it held before; nothing is ever unloaded (the
// engine keeps its plugins loaded for the whole run too).
#include <QString>
#include <QStringList>

#include <thread>

namespace QmlPluginPreload {

// The plugin files, under `importsFolder` (Qt's QML imports folder), of the
// modules the main window's QML imports, in the order the engine reads them,
// then those the chat view's adds.
// The Controls style's own plugins (Fusion, and Basic, which Fusion builds
// on) are named only when `defaultStyle` says the default style is drawn.
QStringList mainWindowPlugins(const QString &importsFolder, bool defaultStyle);

// Whether the default Controls style (Fusion here) draws this process's
// windows: no other style is asked for through the environment, nor a
// settings file that could name one.
bool defaultStyleAsked();

// mainWindowPlugins for this process: Qt's own imports folder and the style
// asked for.
QStringList forThisProcess();

// Loads `files` one after the other on a thread of its own, which ends when
// they are loaded; a file that cannot be loaded is passed over (the engine
// says why when it asks for it itself). Destroying the returned thread waits
// for it to end.
std::jthread start(QStringList files);

} // namespace QmlPluginPreload
