// The composition root gives every errand the live tool families.
#include "oru/App/ErrandToolFamiliesLive.h"
#include "oru/App/ScreenControlLive.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskTools.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Shell/ShellSandbox.h"
#include "support/EventLoopHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ErrandToolFamiliesLiveTests {

TEST(ErrandToolFamiliesLive, EveryErrandTableHoldsTheLiveFamilies)
{
    QTemporaryDir root;
    MemoryUserDefaults settings;
    auto memory = std::make_shared<MemoryStore>(
        MemoryLocation(root.path() + QStringLiteral("/Memory"), &settings, MemoryLocation::Bookmarks::platform()));
    ShellSandbox sandbox(root.path() + QStringLiteral("/sandbox/workspace"));

    TaskToolFamilies families;
    ErrandToolFamiliesLive::install(families, {memory, &settings, &sandbox});
    TaskErrandToolSources sources;
    sources.errandId = QUuid::createUuid();
    sources.workspace = TaskWorkspace{root.path() + QStringLiteral("/errand/workspace")};
    sources.deliveries = root.path() + QStringLiteral("/errand/deliveries");
    const TaskTools table = families.make(sources);

    for (const char *name : {"web_search", "read_page", "memory_search", "memory_read", "memory_write", "skill_read",
                             "clipboard_read", "clipboard_write", "file_list", "file_read", "file_write",
                             "deliver_file", "run_shell", "calendar_events", "calendar_create", "location_current",
                             "contacts_search", "photos_search", "bluetooth_scan", "device_status", "speak",
                             "schedule_create", "schedule_list", "schedule_delete"})
        EXPECT_TRUE(table.tools.contains(QString::fromUtf8(name))) << name;

    // The phone's tools and the maps (no map service here) are not offered.
    for (const char *name : {"health_read", "home_list", "home_set", "alarm_create", "maps_search", "maps_route"})
        EXPECT_FALSE(table.tools.contains(QString::fromUtf8(name))) << name;

    // Without a sandbox there is no run_shell, and nothing else is lost.
    TaskToolFamilies noShell;
    ErrandToolFamiliesLive::install(noShell, {memory, &settings, nullptr});
    const TaskTools without = noShell.make(sources);
    EXPECT_FALSE(without.tools.contains(QStringLiteral("run_shell")));
    EXPECT_TRUE(without.tools.contains(QStringLiteral("web_search")));
}

// Screen control looks its bus up after start. Before that no screen tool is
// built; after it the five are in every table (their gate refuses a call
// while the Screen switch is off), and without a trusted bus (none in a
// test) they are never offered to the model.
TEST(ScreenControlLive, OffersNoScreenToolWithoutATrustedBus)
{
    QTemporaryDir root;
    MemoryUserDefaults settings;
    TaskStore store(root.path() + QStringLiteral("/Tasks"));
    ScreenControlLive screen(settings, &store);
    TaskToolFamilies families;
    screen.install(families);
    const auto offered = screen.offered();
    TaskErrandToolSources sources;
    sources.errandId = QUuid::createUuid();
    EXPECT_FALSE(offered());
    EXPECT_TRUE(families.screen(sources).isEmpty());
    ASSERT_TRUE(OruTest::spinUntil([&screen] { return screen.system() != nullptr; }, 20000))
        << "the screen system never came";
    EXPECT_FALSE(offered());
    const TaskTools table = families.make(sources);
    for (const char *name : {"screen_read", "screen_tap", "screen_type", "screen_scroll", "screen_wait"})
        EXPECT_TRUE(table.tools.contains(QString::fromUtf8(name))) << name;
}

}  // namespace ErrandToolFamiliesLiveTests
