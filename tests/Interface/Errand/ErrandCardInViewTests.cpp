// The approval card in a live chat window: a question sent in the chat
// becomes an errand (through the chat's errand side, the service client and
// the fake service on loopback) whose first step waits for the person. The
// card must then stand whole inside the transcript's visible area, its
// buttons included, with nothing drawn over it, at the window's default size
// and at its least size, in a short conversation and at the end of a long
// one whose new question the transcript lifts to the top. Once the reader
// scrolls away themselves, the card leaves them where they are.
// The pictures go under ORU_TEST_ARTIFACTS, as every render test's do.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/RepaintWhole.h"
#include "oru/Interface/Answer/TranscriptFollower.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"
#include "oru/Interface/ChatWindow/ChatErrands.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Errand/ErrandChatViewsInstall.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include "ErrandStepRender.h"
#include "ErrandChatServicesRelease.h"
#include "LatestErrand.h"
#include "tests/Errands/ErrandChatFixture.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QTest>
#include <QWheelEvent>

#include <functional>
#include <mutex>

namespace ErrandCardInViewTests {

namespace {

using namespace ErrandChatTest;

// The chat column of the main window: the window's default 960 x 680 and its
// least content of 760 x 480, less the 320-point sidebar; the default height
// also loses the menu bar (29 points), which the least size has on top.
const QSize kDefaultChat(640, 651);
const QSize kLeastChat(440, 480);

QQuickItem *visibleNamed(QQuickItem *root, const QString &name)
{
    const auto found = ErrandStepRender::visibleNamed(*root, name);
    return found.isEmpty() ? nullptr : found.first();
}

QRectF sceneRect(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

bool within(const QRectF &inner, const QRectF &outer)
{
    const qreal slack = 0.5;
    return inner.left() >= outer.left() - slack && inner.top() >= outer.top() - slack
           && inner.right() <= outer.right() + slack && inner.bottom() <= outer.bottom() + slack;
}

bool related(const QQuickItem *a, const QQuickItem *b)
{
    for (const QQuickItem *p = a; p; p = p->parentItem())
        if (p == b)
            return true;
    for (const QQuickItem *p = b; p; p = p->parentItem())
        if (p == a)
            return true;
    return false;
}

// Every drawn item (one that paints something) outside the card and its
// holders whose rectangle meets `area`, named for the failure message.
QStringList drawnOver(QQuickItem *root, const QQuickItem *card, const QRectF &area)
{
    QStringList found;
    std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
        if (!item->isVisible() || item->opacity() <= 0)
            return;
        // The transcript's repaint cover has contents only to steer what the
        // software renderer draws again; it paints nothing itself.
        if (item != card && !related(item, card) && item->flags().testFlag(QQuickItem::ItemHasContents)
            && !qobject_cast<const RepaintWhole *>(item)
            && item->width() > 0 && item->height() > 0) {
            const QRectF meet = sceneRect(item).intersected(area);
            if (meet.width() > 0.5 && meet.height() > 0.5)
                found.append(QStringLiteral("%1 \"%2\" at %3,%4 %5x%6")
                                 .arg(QString::fromLatin1(item->metaObject()->className()), item->objectName())
                                 .arg(sceneRect(item).x())
                                 .arg(sceneRect(item).y())
                                 .arg(item->width())
                                 .arg(item->height()));
        }
        for (QQuickItem *child : item->childItems())
            walk(child);
    };
    walk(root);
    return found;
}

struct Case
{
    const char *name;
    QSize size;
    // Finished question-and-answer pairs above the errand's question.
    int earlierTurns;
};

class ErrandCardWindow : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        static std::once_flag software;
        std::call_once(software, [] { QQuickWindow::setGraphicsApi(QSGRendererInterface::Software); });
        Appearance::install(&appearance);
        TrayDelivery::install(&tray);
        TranscriptionHub::install(&hub);
        registerErrandTypes();
        ErrandChatViewsServices services;
        services.runners = registry.get();
        services.deliveries.store = store.get();
        installErrandChatViews(services);
        ChatErrands::install(std::make_shared<LatestErrand>(chat));
        // As the program does: the chat view reads the errand again (and
        // shows the running errand's strip under the transcript) whenever a
        // record changes.
        QObject::connect(store.get(), &TaskStore::tasksChanged, store.get(),
                         [] { ChatErrandsNotice::shared().announce(); });
    }
    void TearDown() override
    {
        if (window) {
            kitReleaseWindowItems(*window);
            window.reset();
        }
        if (chatView && chatView->session())
            chatView->session()->stopAnswering();
        waitForTurnsToEnd();
        chatView.reset();
        releaseErrandChatServices();
        Fixture::TearDown();
    }

    // Finished turns stored before the window opens, each answer a few lines long.
    void storeEarlierTurns(int count)
    {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
        for (int i = 0; i < count; ++i) {
            const QDateTime at = start.addSecs(60 * i);
            auto question = Message::create(QStringLiteral("user"),
                                            QStringLiteral("What should I cook on day %1?").arg(i + 1),
                                            MessageStatus::Done);
            question->setCreatedAt(at);
            auto answer = Message::create(
                QStringLiteral("assistant"),
                QStringLiteral("On day %1 a soup would do: leeks, potatoes and a little cream, simmered for "
                               "half an hour and blended smooth. Bread on the side, and a salad of whatever "
                               "greens are fresh that week.")
                    .arg(i + 1),
                MessageStatus::Done);
            answer->setCreatedAt(at.addSecs(1));
            for (const auto &message : {question, answer}) {
                context().insert(message);
                message->setConversation(conversation);
            }
        }
        context().save();
    }

    // The chat window's conversation view, `size` large, on screen; its
    // session sends plain questions down the errand route.
    void openWindow(QSize size)
    {
        chatView = std::make_unique<ChatViewModel>(conversation, context());
        chatView->setSession(std::make_unique<ChatSession>(conversation, context()));
        chatView->session()->prefersRoutedTurns = [] { return false; };
        window = std::make_unique<QQuickView>();
        registerKitEngine(*window->engine());
        window->setResizeMode(QQuickView::SizeRootObjectToView);
        window->setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject *>(chatView.get())}});
        window->setSource(chatWindowComponentUrl(QStringLiteral("ChatView")));
        ASSERT_EQ(window->status(), QQuickView::Ready) << window->errors().value(0).toString().toStdString();
        window->resize(size);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Asks for an errand whose first step (a file write) waits for the
    // person; after it, the errand asks a question when `thenAsks`.
    void askForAnErrand(bool thenAsks = false)
    {
        QList<FakeService::Reply> steps{
            callStep("w1", kWrite, {{"path", "menu.txt"}, {"text", "Soup"}},
                     "First I will write the week's menu into a file, so that you can keep it."),
        };
        if (thenAsks)
            steps.append(callStep("q1", kAskUser, {{"question", "Which day is the dinner party, so I can plan it?"}},
                                  "The menu is written. One more thing before I plan the shopping."));
        steps.append(textStep("The menu is written."));
        fake.on("POST", kCompletions, steps);
        chatView->session()->send(QStringLiteral(
            "Please write this week's dinner menu into a file for me: soup on Monday, pasta on "
            "Tuesday, fish on Wednesday, a curry on Thursday and something from the market on Friday."));
        ASSERT_TRUE(spinUntil([&] {
            const auto task = chat->latestTask(conversation->id());
            const auto runner = task ? runnerOf(task->id) : nullptr;
            return runner && runner->approver().hasPending();
        }));
        ASSERT_TRUE(spinUntil([&] { return chatView->showsErrandStrip(); }));
    }

    QQuickItem *root() const { return window->contentItem(); }
    QQuickItem *card() const { return visibleNamed(root(), QStringLiteral("turnApproval")); }
    QQuickItem *scroll() const { return visibleNamed(root(), QStringLiteral("transcriptScroll")); }

    // The transcript's visible area, in the window's frame.
    QRectF viewport() const { return sceneRect(scroll()); }

    // The jump button has finished fading in or out, or was never made (it
    // is made the first time it shows).
    bool jumpButtonAtRest() const
    {
        QQuickItem *jump = nullptr;
        std::function<void(QQuickItem *)> find = [&](QQuickItem *item) {
            if (item->objectName() == QStringLiteral("jump-to-latest"))
                jump = item;
            for (QQuickItem *child : item->childItems())
                find(child);
        };
        find(root());
        return !jump || jump->opacity() == 0 || jump->opacity() == 1;
    }

    // Waits for the card to stand still: drawn, with the transcript's own
    // follow done and the jump button at rest, across three frames in a row.
    void settle() { settleOn([this] { return card(); }); }
    void settleOn(const std::function<QQuickItem *()> &cardShown)
    {
        QRectF last;
        int still = 0;
        QString why;
        const bool settled = spinUntil([&] {
            // The transcript's reveal waits on the continuous clock, which the
            // chat fixture installs and moves by hand: without time passing, a
            // reveal that no later event cancels would steer for ever.
            if (chatView->follower()->steering())
                clock.advance(std::chrono::milliseconds(kRevealLookWaitMs));
            window->grabWindow();
            QQuickItem *shown = cardShown();
            why = !shown                                ? QStringLiteral("no card shown")
                  : chatView->follower()->steering()    ? QStringLiteral("the transcript still steering")
                  : !jumpButtonAtRest()                 ? QStringLiteral("the jump button still fading")
                                                        : QString();
            if (!why.isEmpty()) {
                still = 0;
                return false;
            }
            const QRectF now = sceneRect(shown);
            still = now == last ? still + 1 : 0;
            why = QStringLiteral("the card moving, last at %1").arg(now.y());
            last = now;
            return still >= 3;
        });
        ASSERT_TRUE(settled) << "the card never stood still: " << why.toStdString();
    }

    TestAppearance appearance;
    TrayDelivery tray;
    TranscriptionHub hub;
    std::unique_ptr<ChatViewModel> chatView;
    std::unique_ptr<QQuickView> window;
};

class ErrandCardInView : public ErrandCardWindow, public ::testing::WithParamInterface<Case>
{
};

TEST_P(ErrandCardInView, TheWaitingCardStandsWholeInTheTranscriptWithNothingOverIt)
{
    const Case c = GetParam();
    storeEarlierTurns(c.earlierTurns);
    openWindow(c.size);
    askForAnErrand();
    settle();

    QQuickItem *shown = card();
    ASSERT_NE(shown, nullptr);
    const QRectF view = viewport();
    const QRectF cardRect = sceneRect(shown);
    ErrandStepRender::keep(window->grabWindow(), QStringLiteral("chat-approval-%1").arg(QLatin1String(c.name)));

    EXPECT_TRUE(within(cardRect, view)) << "card " << cardRect.y() << ".." << cardRect.bottom() << ", transcript "
                                        << view.y() << ".." << view.bottom();
    for (const QString &name : {QStringLiteral("approvalSkip"), QStringLiteral("approvalAllow")}) {
        SCOPED_TRACE(name.toStdString());
        QQuickItem *button = visibleNamed(shown, name);
        ASSERT_NE(button, nullptr);
        const QRectF buttonRect = sceneRect(button);
        EXPECT_TRUE(within(buttonRect, view));
        EXPECT_TRUE(within(buttonRect, cardRect));
    }
    const QStringList over = drawnOver(root(), shown, cardRect.intersected(view));
    EXPECT_TRUE(over.isEmpty()) << over.join(QStringLiteral("; ")).toStdString();

    // The person can answer it: Allow, clicked where it is drawn, lets the errand go on.
    QQuickItem *allow = visibleNamed(shown, QStringLiteral("approvalAllow"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(allow).center().toPoint());
    EXPECT_TRUE(spinUntil([&] { return written == QStringList{QStringLiteral("menu.txt")}; }));
}

// After Allow the errand goes on and asks a question: the card it waits on
// comes into the transcript's view as the approval card did, without the
// person looking for it.
TEST_P(ErrandCardInView, AfterAllowTheQuestionTheErrandAsksComesIntoView)
{
    const Case c = GetParam();
    storeEarlierTurns(c.earlierTurns);
    openWindow(c.size);
    askForAnErrand(/*thenAsks=*/true);
    settle();
    QQuickItem *allow = visibleNamed(card(), QStringLiteral("approvalAllow"));
    ASSERT_NE(allow, nullptr);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, sceneRect(allow).center().toPoint());
    ASSERT_TRUE(spinUntil([&] {
        const auto task = chat->latestTask(conversation->id());
        return task && task->status == TaskStatus::waiting;
    }));
    const QString questionName =
        QStringLiteral("question-") + chat->latestTask(conversation->id())->id.toString(QUuid::WithoutBraces).toUpper();
    const auto question = [&] { return visibleNamed(root(), questionName); };
    settleOn(question);
    ErrandStepRender::keep(window->grabWindow(), QStringLiteral("chat-question-%1").arg(QLatin1String(c.name)));
    const QRectF questionRect = sceneRect(question());
    const QRectF view = viewport();
    EXPECT_TRUE(within(questionRect, view)) << "question card " << questionRect.y() << ".." << questionRect.bottom()
                                            << ", transcript " << view.y() << ".." << view.bottom();
}

INSTANTIATE_TEST_SUITE_P(Sizes, ErrandCardInView,
                         ::testing::Values(Case{"default", kDefaultChat, 0}, Case{"least", kLeastChat, 0},
                                           Case{"long-default", kDefaultChat, 8},
                                           Case{"long-least", kLeastChat, 8}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return QString::fromLatin1(info.param.name).remove(QLatin1Char('-')).toStdString();
                         });

using ErrandCardReader = ErrandCardWindow;

// The card is brought into view once; a reader who then scrolls up to read
// is left there, and the follow hands them the jump button instead.
TEST_F(ErrandCardReader, AReaderWhoScrollsAwayIsLeftThere)
{
    storeEarlierTurns(8);
    openWindow(kDefaultChat);
    askForAnErrand();
    settle();
    ASSERT_TRUE(within(sceneRect(card()), viewport()));

    QQuickItem *list = scroll();
    const double before = list->property("contentY").toDouble();
    const QPointF at = viewport().center();
    QWheelEvent wheel(at, window->mapToGlobal(at), QPoint(), QPoint(0, 360), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window.get(), &wheel);
    // The wheel's flick runs out, the view stops and the follow has judged it.
    ASSERT_TRUE(spinUntil([&] {
        window->grabWindow();
        return !list->property("moving").toBool() && chatView->follower()->stateName() == QStringLiteral("away");
    }));
    const double readerAt = list->property("contentY").toDouble();
    EXPECT_LT(readerAt, before - 20);
    // Frames later the view is still where the reader left it. Rows above it
    // that are measured afresh may settle it by a fraction of a pixel (a stop
    // at 0.02 became 0 as a row above shrank); a follow would move it by the
    // card's whole distance.
    for (int frame = 0; frame < 5; ++frame) {
        window->grabWindow();
        OruTest::drainEvents();
    }
    EXPECT_NEAR(list->property("contentY").toDouble(), readerAt, 0.5);
    EXPECT_FALSE(within(sceneRect(card()), viewport()));
}

} // namespace

}  // namespace ErrandCardInViewTests
