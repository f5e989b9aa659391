// The errand cards drawn as a person sees them, light and dark: the approval
// card with its warning and a detail that scrolls, the question card, and the
// result card after Remember worked and after it failed. Also the window's
// keys answering the approval card.
#include "oru/Interface/Errand/TaskApprovalCard.h"
#include "oru/Interface/Errand/TaskQuestionCard.h"
#include "oru/Interface/Errand/TaskResultCard.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include "ErrandSeamsTestsScene.h"
#include "support/EventLoopHelpers.h"

#include <QQuickView>
#include <QScopeGuard>
#include <QTest>

#include <functional>

namespace TaskCardRenderTests {

namespace {

using TaskCardRenderTest = ErrandSceneTest;

// Every text drawn under `item`, visible or not.
QStringList textsUnder(QQuickItem *item)
{
    // Goes depth first through the visual children, an item's own text ahead of its children's. A
    // null item gives an empty list.
    QStringList out;
    if (!item)
        return out;
    // An object without such a property returns an invalid variant, so any kind of item can be
    // asked; an empty text is still valid and is added.
    const QVariant text = item->property("text");
    if (text.isValid())
        out.append(text.toString());
    for (QQuickItem *child : item->childItems())
        out.append(textsUnder(child));
    return out;
}

// Depth first, with the parent checked before its children, and null when nothing matches. Hidden
// items are found too, so a caller that cares about visibility has to check it.
QQuickItem *firstNamed(QQuickItem *item, const QString &name)
{
    if (!item)
        return nullptr;
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *found = firstNamed(child, name))
            return found;
    return nullptr;
}

// One scene for all three cards: %1 becomes the view type and %2 the model type. The root takes
// the model as a plain QtObject and casts it for the card; a cast to the wrong type would give
// null. The added 40 is the 20 margin above and below the column.
const char *kCardScene = R"(
import QtQuick
import Oru.Interface.Kit
import Oru.Interface.Errand
Rectangle {
    id: root
    required property QtObject model
    width: 480
    height: column.implicitHeight + 40
    color: KitPalette.kitWindowBackground
    Column {
        id: column
        x: 20; y: 20
        width: root.width - 40
        %1 { width: column.width; card: root.model as %2 }
    }
})";

QByteArray cardScene(const char *view, const char *model)
{
    // Both markers are filled in one call, so the inserted names are not searched for markers
    // themselves. Any other percent sign followed by a digit in the scene text would be taken for
    // a marker too.
    return QString::fromLatin1(kCardScene).arg(QLatin1String(view), QLatin1String(model)).toUtf8();
}

// The snapshot starts with a word that neither the heading nor the details and warnings passed in
// contain, so finding it among the drawn texts can only mean that the snapshot leaked.
TaskApproval waitingApproval(const QString &detail, std::optional<QString> warning, bool offers)
{
    TaskApproval made;
    made.toolName = QStringLiteral("run_shell");
    made.heading = QStringLiteral("Run a command in the workspace?");
    made.detail = detail;
    made.snapshot = QStringLiteral("SNAPSHOT rm -rf ~/Downloads/old");
    made.offersForErrand = offers;
    made.warning = std::move(warning);
    return made;
}

TEST_F(TaskCardRenderTest, ApprovalCardScrollsOnlyATallDetailAndNeverShowsTheSnapshot)
{
    const QUrl url = scene(QStringLiteral("Approval.qml"), cardScene("TaskApprovalCard", "TaskApprovalCardModel"));
    // Forty lines are meant to outgrow the detail limit and bring up the scrolling item; the
    // one-line detail of the other case must use the plain item.
    QStringList longLines;
    for (int i = 1; i <= 40; ++i)
        longLines << QStringLiteral("Line %1 of what the command changes in the workspace.").arg(i);
    const struct
    {
        const char *name;
        TaskApproval approval;
        const char *detailItem;
        int warnings;
        int buttons;
    } cases[] = {
        {"approval-long", waitingApproval(longLines.join(u'\n'),
                                          QStringLiteral("This command changes files outside the workspace."), true),
         "approvalDetailScroll", 1, 3},
        {"approval-short", waitingApproval(QStringLiteral("It lists the files in the workspace."), std::nullopt, false),
         "approvalDetailPlain", 0, 2},
    };
    for (const auto &c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            appearance.setDark(dark);
            // A "for this errand" action is passed in both cases, so the approval's own offer
            // alone decides between three buttons and two.
            TaskApprovalCard card([](bool) {}, [] {});
            card.setApproval(c.approval);
            // Declared inside the loop because the button count is added up by name and has to
            // start from zero for each drawing.
            int detailItems = 0, warnings = 0, buttons = 0;
            double detailHeight = 0;
            QStringList texts;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&card)}}, QSize(480, 400),
                [&](QQuickItem &root) {
                    detailItems = visibleItemsNamed(&root, QString::fromLatin1(c.detailItem));
                    // This lookup also finds hidden items; that exactly one is visible comes from
                    // the count taken just above.
                    if (QQuickItem *detail = firstNamed(&root, QString::fromLatin1(c.detailItem)))
                        detailHeight = detail->height();
                    warnings = visibleItemsNamed(&root, QStringLiteral("approvalWarning"));
                    for (const char *name : {"approvalAllow", "approvalSkip", "approvalForErrand"})
                        buttons += visibleItemsNamed(&root, QString::fromLatin1(name));
                    texts = textsUnder(&root);
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            // This also backs up the height check below it: if the item were missing, the height
            // would stay 0 and pass the limit.
            EXPECT_EQ(detailItems, 1);
            EXPECT_LE(detailHeight, TaskApprovalCard::kDetailLimit);
            EXPECT_EQ(warnings, c.warnings);
            EXPECT_EQ(buttons, c.buttons);
            // Hidden texts are searched as well, so a snapshot that is loaded into the scene but
            // not visible would still fail.
            for (const QString &text : texts)
                EXPECT_FALSE(text.contains(QStringLiteral("SNAPSHOT"))) << text.toStdString();
            keep(shot.image, QString::fromLatin1(c.name), dark);
        }
    }
}

// Escape skips and Return allows while the card is on screen; while the
// person types in a text field, Return is theirs and approves nothing.
TEST_F(TaskCardRenderTest, TheWindowsKeysAnswerTheApproval)
{
    // The text field takes the focus only when "typing" is set, so the same scene serves the cases
    // with and without someone writing.
    const QUrl url = scene(QStringLiteral("Keys.qml"), R"(
import QtQuick
import Oru.Interface.Errand
Column {
    id: root
    required property TaskApprovalCardModel model
    required property bool typing
    width: 480
    TextInput { objectName: "followUp"; width: 200; height: 30; focus: root.typing }
    TaskApprovalCard { width: root.width; card: root.model }
})");
    // Typing changes only what Return does: it answers true without typing and gives no answer
    // with it. Escape answers false in both.
    const struct
    {
        Qt::Key key;
        bool typing;
        QList<bool> answers;
    } cases[] = {
        {Qt::Key_Escape, false, {false}},
        {Qt::Key_Return, false, {true}},
        {Qt::Key_Return, true, {}},
        {Qt::Key_Escape, true, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "key " << int(c.key) << ", typing " << c.typing);
        // Keeps every answer in order, so comparing the whole list also catches a key that answers
        // twice.
        QList<bool> answers;
        TaskApprovalCard card([&](bool allow) { answers.append(allow); }, {});
        card.setApproval(waitingApproval(QStringLiteral("It lists files."), std::nullopt, false));
        // Declared before the window so that it runs after the window is destroyed; the card,
        // declared earlier still, outlives both.
        const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
        QQuickView window;
        registerKitEngine(*window.engine());
        // Required properties need their values when the root is created, so they are set before
        // the source is loaded.
        window.setInitialProperties({{QStringLiteral("model"), QVariant::fromValue<QObject *>(&card)},
                                     {QStringLiteral("typing"), c.typing}});
        window.setSource(url);
        ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
        window.show();
        // An item gets active focus only in an active window, so the test waits for activation
        // before it checks the field or sends the key.
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        if (c.typing) {
            // The active focus item can be null while focus settles. Sending Return before the
            // field has it would test the card without anyone typing.
            const auto typingThere = [&] {
                return window.activeFocusItem() && window.activeFocusItem()->objectName() == QStringLiteral("followUp");
            };
            ASSERT_TRUE(QTest::qWaitFor(typingThere));
        }
        QTest::keyClick(&window, c.key);
        EXPECT_EQ(answers, c.answers);
    }
}

TEST_F(TaskCardRenderTest, QuestionCardShowsTheQuestionLiterally)
{
    const QUrl url = scene(QStringLiteral("Question.qml"), cardScene("TaskQuestionCard", "TaskQuestionCardModel"));
    // Carries Markdown and HTML marks on purpose: the item's text must equal this string with
    // every asterisk and tag in place, and the kept image shows how it was drawn.
    const QString question = QStringLiteral(
        "Which of these flights should I book? **Option A** leaves at 07:10 and lands at 09:45; "
        "*Option B* leaves at 12:30 and costs $40 less. <b>Reply</b> with A or B.");
    for (const bool dark : {false, true}) {
        appearance.setDark(dark);
        TaskQuestionCard card(question);
        // Stays empty when the item is not found, so the comparison then fails.
        QString shown;
        const KitSnapshotResult shot = kitRenderQml(url, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&card)}},
                                                    QSize(480, 300), [&](QQuickItem &root) {
                                                        if (QQuickItem *text = firstNamed(&root, QStringLiteral("questionText")))
                                                            shown = text->property("text").toString();
                                                    });
        ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
        EXPECT_TRUE(kitImageLooksDrawn(shot.image));
        EXPECT_EQ(shown, question);
        keep(shot.image, QStringLiteral("question"), dark);
    }
}

// The outcome is taken by value, so the coroutine keeps its own copy in its frame and does not
// depend on the caller's variable.
QCoro::Task<RememberedErrandResult> rememberedAs(RememberedErrandResult outcome)
{
    co_return outcome;
}

TEST_F(TaskCardRenderTest, ResultCardAfterRememberWorkedAndFailed)
{
    const QUrl url = scene(QStringLiteral("Result.qml"), cardScene("TaskResultCard", "TaskResultCardModel"));
    // An outcome holds either the saved title or an error text. With a title the line is the
    // sentence quoting it, without one it is the error as given. The saved title ends in "2",
    // unlike the errand's own, which shows that the line uses the title that came back.
    const struct
    {
        const char *name;
        RememberedErrandResult outcome;
        QString line;
    } cases[] = {
        {"result-remembered", {QStringLiteral("Lisbon weekend 2"), QString()},
         QStringLiteral("Oru saved this to Memory as \"Lisbon weekend 2\".")},
        {"result-failed", {std::nullopt, QStringLiteral("Another note already has this title.")},
         QStringLiteral("Another note already has this title.")},
    };
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = QStringLiteral("Lisbon weekend");
    task.lastStepKey = QStringLiteral("step-9");
    TaskDelivery plan;
    plan.name = QStringLiteral("lisbon-weekend.pdf");
    plan.bytes = 182'400;
    plan.type = QStringLiteral("application/pdf");
    plan.caption = QStringLiteral("The two days with the tram times.");
    plan.path = QStringLiteral("deliveries/lisbon-weekend.pdf");
    task.deliveries = QList<TaskDelivery>{plan};
    const QString result = QStringLiteral("## Lisbon weekend\n\n- **Saturday:** Alfama walk, tram 28, dinner in Bairro Alto.\n"
                                          "- **Sunday:** Belém in the morning, the riverside in the afternoon.\n");
    for (const auto &c : cases) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            appearance.setDark(dark);
            TaskResultCardServices services;
            const RememberedErrandResult outcome = c.outcome;
            // A plain lambda that calls the coroutine above: captures live in the lambda object
            // and not in a coroutine's frame, so a capturing lambda that was itself a coroutine
            // would depend on that object staying alive. The report lambda captures nothing and
            // can be one.
            services.remember = [outcome](OruTask, QString) { return rememberedAs(outcome); };
            services.share = [](const QString &, const QString &) {};
            services.report = [](OruAPI::ReportRequest) -> QCoro::Task<bool> { co_return false; };
            TaskResultCard card(task, result, services);
            ASSERT_TRUE(card.trigger(QStringLiteral("remember")));
            // Remember finishes through the event loop, so the card is drawn only once it is no
            // longer busy and the status line holds the outcome.
            ASSERT_TRUE(OruTest::spinUntil([&] { return !card.remembering(); }));
            QString line;
            int actions = 0;
            int deliveries = 0;
            const KitSnapshotResult shot = kitRenderQml(
                url, {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&card)}}, QSize(480, 400),
                [&](QQuickItem &root) {
                    if (QQuickItem *status = firstNamed(&root, QStringLiteral("resultStatus")))
                        line = status->isVisible() ? status->property("text").toString() : QString();
                    for (const char *name : {"resultAction-share", "resultAction-remember", "resultAction-report"})
                        actions += visibleItemsNamed(&root, QString::fromLatin1(name));
                    deliveries = visibleItemsNamed(&root, QStringLiteral("resultDeliveries"));
                });
            ASSERT_TRUE(shot.ok()) << shot.errors.toStdString();
            EXPECT_TRUE(kitImageLooksDrawn(shot.image));
            EXPECT_EQ(deliveries, 1);
            EXPECT_EQ(line, c.line);
            // Share, Remember and Report all stay visible after a success as well as after a
            // failure.
            EXPECT_EQ(actions, 3);
            keep(shot.image, QString::fromLatin1(c.name), dark);
        }
    }
}

} // namespace

}  // namespace TaskCardRenderTests
