// The Errands pane's schedules sheet: it starts closed, "Open…" shows the
// stored schedules with nothing being edited, "Done" closes it and cancels
// an editor left open (storing nothing), and opening again shows the list
// again with nothing being edited.
#include "oru/Interface/Settings/ErrandSettingsPane.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Schedules/ScheduleNotices.h"
#include "oru/Schedules/ScheduledRunsService.h"

#include "support/EventLoopHelpers.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace ErrandSettingsPaneTests {

namespace {

class SchedulesSheetTest : public ::testing::Test
{
protected:
    SchedulesSheetTest() : store(dir.filePath(QStringLiteral("schedules.json")))
    {
        ScheduledRunsService::Parts parts;
        parts.consent = [] { return true; };
        runs = std::make_unique<ScheduledRunsService>(store, &notices, parts);
    }
    ~SchedulesSheetTest() override { OruTest::drainEvents(); }

    void storeSchedule(const QString &label)
    {
        Schedule s;
        s.id = QUuid::createUuid();
        s.createdAt = runs->now();
        s.label = label;
        s.ask = QStringLiteral("Ask of ") + label;
        s.hour = 9;
        s.repeat = Schedule::Repeat::daily;
        ASSERT_EQ(runs->save(s), std::nullopt);
    }

    QTemporaryDir dir;
    ScheduleStore store;
    ScheduleFakeNotices notices;
    std::unique_ptr<ScheduledRunsService> runs;
    MemoryUserDefaults defaults;
};

} // namespace

TEST_F(SchedulesSheetTest, OpensOnTheListAndDoneClosesItWithNothingEdited)
{
    storeSchedule(QStringLiteral("Morning news"));
    TasksSettingsModel pane(ScreenSettingsHost{}, {}, runs.get(), &defaults);
    QSignalSpy shown(&pane, &TasksSettingsModel::showingSchedulesChanged);
    EXPECT_FALSE(pane.showingSchedules());
    EXPECT_EQ(pane.schedulesDone(), QStringLiteral("Done"));
    EXPECT_EQ(pane.schedulesMinimumWidth(), 520);
    EXPECT_EQ(pane.schedulesMinimumHeight(), 480);

    SchedulesListModel *list = pane.schedules();
    ASSERT_NE(list, nullptr);
    pane.openSchedules();
    EXPECT_TRUE(pane.showingSchedules());
    EXPECT_EQ(shown.count(), 1);
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->data(list->index(0), SchedulesListModel::LabelRole).toString(), QStringLiteral("Morning news"));
    EXPECT_EQ(list->editor(), nullptr);

    // "Open…" again while it shows changes nothing.
    pane.openSchedules();
    EXPECT_EQ(shown.count(), 1);

    // A new schedule half written when the sheet is closed is not stored,
    // and the sheet opens again on the list.
    list->add();
    ASSERT_NE(list->editor(), nullptr);
    list->editor()->setLabel(QStringLiteral("Never saved"));
    pane.closeSchedules();
    EXPECT_FALSE(pane.showingSchedules());
    EXPECT_EQ(shown.count(), 2);
    EXPECT_EQ(list->editor(), nullptr);
    EXPECT_EQ(store.schedules().size(), 1);

    pane.openSchedules();
    EXPECT_TRUE(pane.showingSchedules());
    EXPECT_EQ(list->editor(), nullptr);
    EXPECT_EQ(list->rowCount(), 1);
    pane.closeSchedules();
    pane.closeSchedules();
    EXPECT_EQ(shown.count(), 4);
}

// An editor opened on the list while the sheet was closed (the list lives
// with the pane) is not what the sheet opens on.
TEST_F(SchedulesSheetTest, OpeningNeverShowsAScheduleBeingEdited)
{
    storeSchedule(QStringLiteral("Weekly review"));
    TasksSettingsModel pane(ScreenSettingsHost{}, {}, runs.get(), &defaults);
    pane.schedules()->edit(0);
    ASSERT_NE(pane.schedules()->editor(), nullptr);
    pane.openSchedules();
    EXPECT_EQ(pane.schedules()->editor(), nullptr);
    EXPECT_EQ(store.schedules().size(), 1);
}

// Without the schedules service the sheet still opens and closes, on an
// empty list where nothing can be saved.
TEST_F(SchedulesSheetTest, WithoutTheServiceTheSheetShowsAnEmptyList)
{
    TasksSettingsModel pane(ScreenSettingsHost{}, {}, nullptr, &defaults);
    pane.openSchedules();
    EXPECT_TRUE(pane.showingSchedules());
    EXPECT_TRUE(pane.schedules()->isEmpty());
    pane.schedules()->add();
    ScheduleEditorModel *editor = pane.schedules()->editor();
    ASSERT_NE(editor, nullptr);
    editor->setLabel(QStringLiteral("Morning news"));
    editor->setAsk(QStringLiteral("What happened overnight?"));
    EXPECT_FALSE(editor->save());
    EXPECT_FALSE(editor->problem().isEmpty());
    pane.closeSchedules();
    EXPECT_FALSE(pane.showingSchedules());
}

} // namespace ErrandSettingsPaneTests
