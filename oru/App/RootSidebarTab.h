#pragma once
// The two tabs of the main window's sidebar and the setting that keeps the
// one last shown across launches.
#include "oru/Memory/MemorySidebar.h"

#include <QString>
#include <QStringList>

class UserDefaults;

namespace RootSidebar {

inline constexpr const char *kTabDefaultsKey = MemorySidebar::kTabDefaultsKey;

QString toRaw(SidebarTab tab);
// Anything but a known raw value reads as the History tab.
SidebarTab tabFromRaw(const QString &raw);
// The tab's label in the sidebar's picker.
QString title(SidebarTab tab);
// Raw values in picker order.
QStringList allRaw();
// The search field's prompt on that tab.
QString searchPrompt(SidebarTab tab);

SidebarTab storedTab(const UserDefaults &defaults);
void storeTab(SidebarTab tab, UserDefaults &defaults);

} // namespace RootSidebar
