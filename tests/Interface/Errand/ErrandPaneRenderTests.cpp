// The errand pane drawn offscreen in light and dark, one picture per state
// the person meets: a running errand with its live step, an approval
// waiting, a finished errand with its result and delivered files, the
// actions menu, the rename field and the top-up sheet. Set ORU_ERRAND_SNAPSHOT_DIR to keep
// the pictures.
#include "OruMac/Interface/Errand/ErrandPane.h"
#include "OruMac/Interface/Errand/ErrandRegistration.h"
#include "OruMac/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <QDir>

#include <gtest/gtest.h>

using ErrandPaneTest::record;
using ErrandPaneTest::Registry;

namespace {

class ErrandPaneRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerErrandTypes();
        Appearance::install(&appearance);
    }
    void TearDown() override { Appearance::install(nullptr); }

    void render(const QString &name, MacTaskDetail &detail, bool menuOpen = false)
    {
        for (const bool dark : {false, true}) {
            appearance.setDark(dark);
            const QString shotName = name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            KitSnapshotResult shot =
                kitRenderQml(errandComponentUrl(QStringLiteral("ErrandPane")),
                             {{QStringLiteral("detail"), QVariant::fromValue<QObject *>(&detail)},
                              {QStringLiteral("menuOpen"), menuOpen}},
                             QSize(760, 560));
            EXPECT_TRUE(shot.errors.isEmpty()) << shotName.toStdString() << ": " << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << shotName.toStdString();
            const QString out = qEnvironmentVariable("ORU_ERRAND_SNAPSHOT_DIR");
            if (!out.isEmpty() && !shot.image.isNull()) {
                QDir().mkpath(out);
                shot.image.save(out + QStringLiteral("/errand-") + shotName + QStringLiteral(".png"));
            }
        }
    }

    Registry r;
    TestAppearance appearance;
};

TEST_F(ErrandPaneRender, ARunningErrandWithItsLiveStep)
{
    const OruTask task = r.stored(record(TaskStatus::running, 2));
    MacTaskDetail detail(*r.runners, task.id, {});
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    runner->setActivity(QStringLiteral("Listing the folder"));
    runner->setRunningCall(TaskRunningCall{QStringLiteral("run_shell"), QStringLiteral("ls -la ~/Downloads"),
                                           RunnerTest::kStart, QStringLiteral("total 12")});
    render(QStringLiteral("running"), detail);
}

TEST_F(ErrandPaneRender, AnApprovalWaiting)
{
    const OruTask task = r.stored(record(TaskStatus::approving, 1));
    MacTaskDetail detail(*r.runners, task.id, {});
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    TaskApproval approval;
    approval.toolName = QStringLiteral("run_shell");
    approval.heading = QStringLiteral("Oru wants to delete old files");
    approval.detail = QStringLiteral("It removes the installers older than a month.");
    approval.snapshot = QStringLiteral("rm ~/Downloads/*.dmg");
    QCoro::Task<TaskApprovalAnswer> asked = runner->approver().answer(approval);
    OruTest::drainEvents();
    ASSERT_TRUE(detail.screen()->body()->approvalShown());
    render(QStringLiteral("approval"), detail);
    runner->approver().resolve(TaskApprovalAnswer::skip);
    EXPECT_EQ(OruTest::run(std::move(asked)), TaskApprovalAnswer::skip);
}

OruTask finished()
{
    OruTask task = record(TaskStatus::done, 3);
    task.result = QStringLiteral("Your downloads are tidy: 42 installers went to the bin and the PDFs are in "
                                 "Documents/Papers.");
    TaskDelivery report;
    report.name = QStringLiteral("tidy-report.md");
    report.bytes = 2048;
    report.type = QStringLiteral("text/markdown");
    report.path = QStringLiteral("deliveries/tidy-report.md");
    report.deliveredAt = RunnerTest::kStart;
    task.deliveries = QList<TaskDelivery>{report};
    return task;
}

TEST_F(ErrandPaneRender, AFinishedErrandWithItsResult)
{
    const OruTask task = r.stored(finished());
    MacTaskDetail detail(*r.runners, task.id, {});
    render(QStringLiteral("finished"), detail);
}

TEST_F(ErrandPaneRender, TheActionsMenu)
{
    const OruTask task = r.stored(finished());
    ErrandPaneServices services;
    services.actions.share = [](const QString &, const QString &) {};
    services.actions.copy = [](const QString &) {};
    MacTaskDetail detail(*r.runners, task.id, services);
    render(QStringLiteral("menu"), detail, true);
}

TEST_F(ErrandPaneRender, TheRenameField)
{
    const OruTask task = r.stored(finished());
    MacTaskDetail detail(*r.runners, task.id, {});
    ASSERT_TRUE(detail.screen()->actions()->trigger(QStringLiteral("rename")));
    render(QStringLiteral("rename"), detail);
}

TEST_F(ErrandPaneRender, TheTopUpSheetOverThePane)
{
    OruTask task = record(TaskStatus::failed, 1);
    task.result = QStringLiteral("Oru ran out of credits.");
    task = r.stored(task);
    MacTaskDetail detail(*r.runners, task.id, {});
    detail.screen()->addCredits();
    ASSERT_TRUE(detail.screen()->showTopUp());
    render(QStringLiteral("topup"), detail);
}

TEST_F(ErrandPaneRender, NoErrandChosen)
{
    MacTaskDetail detail(*r.runners, std::nullopt, {});
    render(QStringLiteral("empty"), detail);
}

} // namespace
