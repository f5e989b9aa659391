#pragma once
// What the program makes of widgets: the application object of a program
// with a tray, the tray item and its menu, and the notice of a start that is
// refused. They are built as the program's module "oru-widgets"
// (Module/AppWidgetsModule.cpp), loaded only by a program that has a tray or
// refuses to start, so a desktop without a tray (and offscreen) runs on a
// plain Qt Gui application with the widget toolkit never loaded. Every other
// prompt of the program is Qt Quick (DesktopPrompts.h).
//
// Only Qt and the standard library here: the module includes this and
// nothing else of the program. Main thread.
#include <QAction>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QGuiApplication;

// One item of a menu: an action (a separator, an item, or the title of a
// submenu when `submenu` is not empty).
struct AppMenuEntry
{
    QAction *action = nullptr;
    QList<QAction *> submenu;
};

// The tray item: a picture with a tool tip and the menu it opens.
class AppTrayItem
{
public:
    virtual ~AppTrayItem() = default;
    virtual void setIcon(const QImage &picture) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

// The refused start's notice, in its own words (the reasons follow them).
namespace AppRefusalNotice {
inline constexpr const char *kTitle = "O.ru";
inline constexpr const char *kHeadline = "O.ru cannot start.";
inline constexpr const char *kObjectName = "startupRefusal";
// Its least width, in pixels.
inline constexpr int kWidth = 460;
} // namespace AppRefusalNotice

namespace AppWidgets {

// A widget application (for a program with a tray); nullptr, with a
// warning, when the module cannot be loaded.
std::unique_ptr<QGuiApplication> makeApplication(int &argc, char **argv);
// The application object this desktop needs: a widget one where it has a
// tray (asked before the object exists, as TrayPresence tells), else a
// plain Qt Gui one, so the widget toolkit is never loaded without a tray.
// Call before any application object exists.
std::unique_ptr<QGuiApplication> makeApplicationForThisDesktop(int &argc, char **argv);
// Whether the application object is a widget application.
bool widgetsApplication();
// The widget toolkit's own check for a tray (false without a widget
// application or the module).
bool trayAvailable();
// A menu (a QMenu, owned by the caller) of `entries`; `opens` runs just
// before it shows. nullptr when the module cannot be loaded.
std::unique_ptr<QObject> makeMenu(const QList<AppMenuEntry> &entries, std::function<void()> opens);
// A tray item that opens `menu` (one makeMenu made) and runs `clicked` on a
// click on the item itself; not shown yet. nullptr without the module.
std::unique_ptr<AppTrayItem> makeTrayItem(QObject *menu, std::function<void()> clicked);
// The refused start's notice (a QMessageBox, owned by the caller), not
// shown; needs a widget application. nullptr without the module.
std::unique_ptr<QObject> makeRefusalNotice(const QStringList &problems);
// Makes a widget application and shows the notice until the person closes
// it; true when it was shown. Call before any application object exists.
bool showRefusal(int &argc, char **argv, const QStringList &problems);

} // namespace AppWidgets

namespace AppWidgetsModule {

inline constexpr const char *kName = "oru-widgets";
inline constexpr const char *kMakeApplication = "oru_widgets_application";
using MakeApplication = QGuiApplication *(*)(int &argc, char **argv);
inline constexpr const char *kTrayAvailable = "oru_widgets_tray_available";
using TrayAvailable = bool (*)();
inline constexpr const char *kMakeMenu = "oru_widgets_menu";
using MakeMenu = QObject *(*)(const QList<AppMenuEntry> &entries, const std::function<void()> &opens);
inline constexpr const char *kMakeTrayItem = "oru_widgets_tray_item";
using MakeTrayItem = AppTrayItem *(*)(QObject *menu, const std::function<void()> &clicked);
inline constexpr const char *kMakeRefusalNotice = "oru_widgets_refusal_notice";
using MakeRefusalNotice = QObject *(*)(const QStringList &problems);
inline constexpr const char *kShowRefusal = "oru_widgets_show_refusal";
using ShowRefusal = bool (*)(int &argc, char **argv, const QStringList &problems);

} // namespace AppWidgetsModule
