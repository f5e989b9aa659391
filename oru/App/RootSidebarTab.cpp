/*
 * Turns the sidebar's tabs into raw text and back, names them for the interface, and keeps the
 * last one shown in the user defaults under one key, which storedTab and storeTab share.
 */
#include "oru/App/RootSidebarTab.h"

#include "oru/Platform/UserDefaults.h"

namespace RootSidebar {

QString toRaw(SidebarTab tab)
{
    return MemorySidebar::rawValue(tab);
}

SidebarTab tabFromRaw(const QString &raw)
{
    return MemorySidebar::tabFromRawValue(raw).value_or(SidebarTab::chats);
}

QString title(SidebarTab tab)
{
    // Each tab other than memory gets the History label, so a newly added tab would show it too.
    return tab == SidebarTab::memory ? QStringLiteral("Memory") : QStringLiteral("History");
}

QStringList allRaw()
{
    QStringList raw;
    for (const SidebarTab tab : MemorySidebar::allTabs())
        raw << toRaw(tab);
    return raw;
}

QString searchPrompt(SidebarTab tab)
{
    return tab == SidebarTab::memory ? QStringLiteral("Search Memory") : QStringLiteral("Search history");
}

SidebarTab storedTab(const UserDefaults &defaults)
{
    // A value of another type, or an unknown text, is the History tab.
    return tabFromRaw(defaults.stringOr(QString::fromLatin1(kTabDefaultsKey)));
}

void storeTab(SidebarTab tab, UserDefaults &defaults)
{
    defaults.set(QString::fromLatin1(kTabDefaultsKey), DefaultsValue(toRaw(tab)));
}

} // namespace RootSidebar
