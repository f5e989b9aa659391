// The errand pane drawn offscreen in light and dark, one picture per state
// the person meets: a running errand with its live step, an approval
// waiting, a finished errand with its result and delivered files, the
// actions menu, the rename field and the top-up sheet. Each picture is
// checked for what its state must show (read from the drawn items) and kept
// with the run's artifacts.
#include "oru/Interface/Errand/ErrandPane.h"
#include "oru/Interface/Errand/ErrandRegistration.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include "tests/Interface/Errand/ErrandPaneTestsFixture.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace ErrandPaneRenderTests {

using ErrandPaneTest::record;
using ErrandPaneTest::Registry;

namespace {

// Draws the errand pane offscreen in each state a person can meet and checks the drawn items. A
// test stores a record in the registry, builds a TaskDetail on the registry's runners, and brings
// the runner or the screen model into the wanted state. It then calls render, which loads the
// pane's QML in light and in dark, collects the visible texts and named items into a Shown, and
// passes that to the test's own check. The state must be complete before render is called and must
// last through both drawings, since nothing is reset between them.
class ErrandPaneRender : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The pane is loaded by URL in render, so the types its QML uses have to be registered
        // before then.
        registerErrandTypes();
        Appearance::install(&appearance);
    }
    // The installed pointer refers to a fixture member, so it is cleared here, before that member
    // is destroyed.
    void TearDown() override { Appearance::install(nullptr); }

    // What one drawn pane showed: every visible text in its window (popups
    // included) and which of the named items were on screen.
    struct Shown
    {
        // Copied out while the window exists, so the checks can read them after the drawing is
        // over.
        QStringList texts;
        QSet<QString> items;
        // Matches one whole text item. A caption drawn as part of a longer text is not found this
        // way and needs hasPart.
        bool has(const QString &text) const { return texts.contains(text); }
        bool hasPart(const QString &part) const
        {
            // Is false when no text was drawn, so a blank pane fails a hasPart check instead of
            // passing it.
            return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(part); });
        }
        std::string list() const { return texts.join(QStringLiteral(" | ")).toStdString(); }
    };

    // Draws the pane in light and in dark, calls `check` with what each
    // showed, and keeps both pictures.
    void render(const QString &name, TaskDetail &detail, bool menuOpen, const std::function<void(const Shown &)> &check)
    {
        // Only these names and the two popups below can enter `items`. A new item checked with
        // contains must be added here first; otherwise an EXPECT_TRUE on it fails, and an
        // EXPECT_FALSE passes without having looked for anything.
        static const QStringList kNamed{"paneMessage", "paneTitle",     "paneSubtitle",   "stopButton",
                                        "paneTopUp",   "approvalCard",  "approvalAllow",  "approvalSkip",
                                        "stepStrip",   "stripTitle",    "transcriptResult", "renameText",
                                        "saveButton"};
        // The check runs once for each picture, on the same detail, so it must not change the
        // state it reads.
        for (const bool dark : {false, true}) {
            // Set before the QML is loaded, so the pane is built in the wanted colours from the
            // start.
            appearance.setDark(dark);
            // Keeps the two pictures apart: "running" is saved as "errand-running-light" and
            // "errand-running-dark".
            const QString shotName = name + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            Shown shown;
            // The detail is passed as a plain QObject pointer, so the caller's object has to
            // outlive the drawing. The callback fills `shown` by reference, and it is read further
            // down, once the call has returned.
            KitSnapshotResult shot = kitRenderQml(
                errandComponentUrl(QStringLiteral("ErrandPane")),
                {{QStringLiteral("detail"), QVariant::fromValue<QObject *>(&detail)}, {QStringLiteral("menuOpen"), menuOpen}},
                QSize(760, 560), [&](QQuickItem &root) {
                    // Popups (the menu, the rename field) live in the window's overlay.
                    QQuickItem &all = *root.window()->contentItem();
                    // Starts from the window's content item rather than the pane's root, which
                    // would leave out what is drawn in the overlay.
                    shown.texts = kitVisibleTexts(all);
                    for (const QString &n : kNamed) {
                        if (kitItemShown(kitFindItem(all, n)))
                            shown.items.insert(n);
                    }
                    for (const char *popup : {"actionsMenu", "renameField"}) {
                        // These two are looked up as objects and judged by their `visible`
                        // property, because a Qt Quick Controls popup is a QObject and not an
                        // item. One that is not found counts as not shown.
                        const QObject *found = kitFindObject(all, QLatin1String(popup));
                        if (found && found->property("visible").toBool())
                            shown.items.insert(QLatin1String(popup));
                    }
                });
            // This and the image check are expectations, not assertions, so a failure here still
            // lets the picture be saved and the state be checked.
            EXPECT_TRUE(shot.errors.isEmpty()) << shotName.toStdString() << ": " << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12)) << shotName.toStdString();
            // Saved before the check runs, so a state that fails still leaves its picture to look
            // at.
            OruTest::saveRenderArtifact(shot.image, QStringLiteral("Errand"), QStringLiteral("errand-") + shotName);
            // Both pictures go through the same check lines; the trace tells which of the two a
            // failure belongs to.
            SCOPED_TRACE(shotName.toStdString());
            check(shown);
        }
    }

    // The header every errand's pane shows: its title, and no centred message.
    static void expectHeader(const Shown &shown, TaskDetail &detail)
    {
        // An assertion, because the lines below dereference the screen. It is null when no errand
        // is shown.
        ASSERT_NE(detail.screen(), nullptr);
        EXPECT_TRUE(shown.items.contains(QStringLiteral("paneTitle")));
        // Title and subtitle are compared with the model's own values, so the helper fits a record
        // in any status. The exact wording is checked by the individual tests.
        EXPECT_TRUE(shown.has(detail.screen()->title())) << shown.list();
        EXPECT_TRUE(shown.has(detail.screen()->subtitle())) << shown.list();
        EXPECT_FALSE(shown.items.contains(QStringLiteral("paneMessage")));
    }

    // Holds the store and the runners for the whole test. Each TaskDetail is a local of the test
    // body, so it is gone before the runners it was built on.
    Registry r;
    TestAppearance appearance;
};

TEST_F(ErrandPaneRender, ARunningErrandWithItsLiveStep)
{
    // The record brings two finished tool steps; what is live is set on the runner below and is
    // not part of the stored record.
    const OruTask task = r.stored(record(TaskStatus::running, 2));
    TaskDetail detail(*r.runners, task.id, {});
    // Taken from the same registry the detail was built on, so what is set on this runner can
    // reach the pane.
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    runner->setActivity(QStringLiteral("Listing the folder"));
    runner->setRunningCall(TaskRunningCall{QStringLiteral("run_shell"), QStringLiteral("ls -la ~/Downloads"),
                                           RunnerTest::kStart, QStringLiteral("total 12")});
    render(QStringLiteral("running"), detail, false, [&](const Shown &shown) {
        expectHeader(shown, detail);
        EXPECT_EQ(detail.screen()->subtitle(), TaskScreen::statusWord(TaskStatus::running));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("stopButton")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("stepStrip")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("stripTitle")));
        // The live step is the running call: its command and what it printed so far.
        EXPECT_TRUE(shown.has(QStringLiteral("ls -la ~/Downloads"))) << shown.list();
        EXPECT_TRUE(shown.hasPart(QStringLiteral("total 12"))) << shown.list();
        // No approval was put to the runner, so the card must be absent although the errand is
        // live.
        EXPECT_FALSE(shown.items.contains(QStringLiteral("approvalCard")));
    });
}

TEST_F(ErrandPaneRender, AnApprovalWaiting)
{
    const OruTask task = r.stored(record(TaskStatus::approving, 1));
    TaskDetail detail(*r.runners, task.id, {});
    std::shared_ptr<TaskRunner> runner = r.runner(task.id);
    TaskApproval approval;
    approval.toolName = QStringLiteral("run_shell");
    approval.heading = QStringLiteral("Oru wants to delete old files");
    approval.detail = QStringLiteral("It removes the installers older than a month.");
    approval.snapshot = QStringLiteral("rm ~/Downloads/*.dmg");
    // The request stays unanswered in `asked` while both pictures are drawn. The task has to be
    // kept until it is awaited at the end.
    QCoro::Task<TaskApprovalAnswer> asked = runner->approver().answer(approval);
    // Lets queued events run, so the screen has taken up the request before the card is asserted.
    OruTest::drainEvents();
    ASSERT_TRUE(detail.screen()->body()->approvalShown());
    render(QStringLiteral("approval"), detail, false, [&](const Shown &shown) {
        expectHeader(shown, detail);
        EXPECT_TRUE(shown.items.contains(QStringLiteral("approvalCard")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("approvalAllow")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("approvalSkip")));
        EXPECT_TRUE(shown.has(approval.heading)) << shown.list();
        EXPECT_TRUE(shown.hasPart(approval.detail)) << shown.list();
    });
    // Answered only after both drawings, because the answer takes the card away. Awaiting `asked`
    // then shows that the caller receives the same answer, and leaves no request open at the end
    // of the test.
    runner->approver().resolve(TaskApprovalAnswer::skip);
    EXPECT_EQ(OruTest::run(std::move(asked)), TaskApprovalAnswer::skip);
}

// A done errand with three tool steps, a result and one delivery, shared by the tests that need a
// finished record. Only the delivery's entry is made: no file is written at its path here.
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
    TaskDetail detail(*r.runners, task.id, {});
    render(QStringLiteral("finished"), detail, false, [&](const Shown &shown) {
        expectHeader(shown, detail);
        EXPECT_EQ(detail.screen()->subtitle(), TaskScreen::statusWord(TaskStatus::done));
        EXPECT_FALSE(shown.items.contains(QStringLiteral("stopButton"))) << "a finished errand cannot be stopped";
        EXPECT_TRUE(shown.items.contains(QStringLiteral("transcriptResult")));
        // Looks for the opening words only, so the check does not depend on how the rest of the
        // result is laid out.
        EXPECT_TRUE(shown.hasPart(QStringLiteral("Your downloads are tidy"))) << shown.list();
        EXPECT_TRUE(shown.hasPart(QStringLiteral("tidy-report.md"))) << shown.list();
    });
}

TEST_F(ErrandPaneRender, TheActionsMenu)
{
    const OruTask task = r.stored(finished());
    ErrandPaneServices services;
    // Empty callbacks are enough, since the test reads the menu's entries and triggers none of
    // them.
    services.actions.share = [](const QString &, const QString &) {};
    services.actions.copy = [](const QString &) {};
    TaskDetail detail(*r.runners, task.id, services);
    QStringList titles;
    // The expected titles come from the model, and each is then sought in the picture, so an entry
    // added to the menu is covered without a change here. Dividers are left out, as they have no
    // title to look for.
    for (const QVariant &entry : detail.screen()->actions()->items()) {
        const QVariantMap item = entry.toMap();
        if (item.value(QStringLiteral("key")).toString() != QLatin1String("divider"))
            titles << item.value(QStringLiteral("title")).toString();
    }
    // A finished errand with a result offers sharing and copying, and no Stop.
    EXPECT_TRUE(titles.contains(QStringLiteral("Share")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Copy result")));
    EXPECT_FALSE(titles.contains(QStringLiteral("Stop errand")));
    render(QStringLiteral("menu"), detail, true, [&](const Shown &shown) {
        expectHeader(shown, detail);
        EXPECT_TRUE(shown.items.contains(QStringLiteral("actionsMenu")));
        for (const QString &title : titles)
            EXPECT_TRUE(shown.has(title)) << title.toStdString() << " not in: " << shown.list();
        EXPECT_FALSE(shown.has(QStringLiteral("Stop errand"))) << shown.list();
    });
}

TEST_F(ErrandPaneRender, TheRenameField)
{
    const OruTask task = r.stored(finished());
    TaskDetail detail(*r.runners, task.id, {});
    // Opens the field through the menu's action on the model. The pane itself is drawn with the
    // menu closed, so the field shows because of the model's state alone.
    ASSERT_TRUE(detail.screen()->actions()->trigger(QStringLiteral("rename")));
    TaskRenameAlert *rename = detail.screen()->actions()->renameAlert();
    ASSERT_TRUE(rename->isOpen());
    render(QStringLiteral("rename"), detail, false, [&](const Shown &shown) {
        EXPECT_TRUE(shown.items.contains(QStringLiteral("renameField")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("renameText")));
        EXPECT_TRUE(shown.items.contains(QStringLiteral("saveButton")));
        EXPECT_TRUE(shown.has(rename->heading())) << shown.list();
        // The field starts with the errand's title, ready to be changed.
        EXPECT_FALSE(rename->text().isEmpty());
        EXPECT_TRUE(shown.has(rename->text())) << shown.list();
        EXPECT_TRUE(shown.has(QStringLiteral("Save"))) << shown.list();
        EXPECT_TRUE(shown.has(QStringLiteral("Cancel"))) << shown.list();
        // Triggering an action on the model must not bring the menu up as well.
        EXPECT_FALSE(shown.items.contains(QStringLiteral("actionsMenu")));
    });
}

TEST_F(ErrandPaneRender, TheTopUpSheetOverThePane)
{
    OruTask task = record(TaskStatus::failed, 1);
    task.result = QStringLiteral("Oru ran out of credits.");
    task = r.stored(task);
    TaskDetail detail(*r.runners, task.id, {});
    // Opens the sheet on the model; render has no argument for it and finds it open through the
    // detail.
    detail.screen()->addCredits();
    ASSERT_TRUE(detail.screen()->showTopUp());
    // Bound after the assertion above, because topUp() is dereferenced here. The expected texts
    // are read from this model.
    const TopUpSheetModel &sheet = *detail.screen()->topUp();
    render(QStringLiteral("topup"), detail, false, [&](const Shown &shown) {
        EXPECT_TRUE(shown.items.contains(QStringLiteral("paneTopUp")));
        EXPECT_TRUE(shown.has(sheet.title())) << shown.list();
        EXPECT_TRUE(shown.has(sheet.message())) << shown.list();
        EXPECT_TRUE(shown.has(sheet.doneLabel())) << shown.list();
        expectHeader(shown, detail); // the pane stays under the sheet
    });
}

TEST_F(ErrandPaneRender, NoErrandChosen)
{
    // With no id there is no screen, so expectHeader does not apply; the checks below are its
    // reverse, a message and no title.
    TaskDetail detail(*r.runners, std::nullopt, {});
    render(QStringLiteral("empty"), detail, false, [&](const Shown &shown) {
        EXPECT_TRUE(shown.items.contains(QStringLiteral("paneMessage")));
        EXPECT_TRUE(shown.has(QString::fromLatin1(TaskDetail::kChooseErrand))) << shown.list();
        EXPECT_FALSE(shown.items.contains(QStringLiteral("paneTitle")));
        EXPECT_FALSE(shown.items.contains(QStringLiteral("stopButton")));
    });
}

} // namespace

}  // namespace ErrandPaneRenderTests
