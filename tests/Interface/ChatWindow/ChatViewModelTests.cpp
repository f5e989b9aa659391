// The chat view's own state: what it derives from its session and how its
// fields announce changes.
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/ChatAttachments.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Speech/Meeting/LiveMeetingHub.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/Interface/Kit/QuickDialogs.h"
#include "support/EventLoopHelpers.h"
#include "support/RenderArtifacts.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <QDir>
#include <QScopeGuard>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

namespace ChatViewModelTests {

namespace {

using ChatViewModelTest = ChatViewTest::Fixture;

TEST_F(ChatViewModelTest, WithoutSessionNothingIsDerived)
{
    ChatViewModel view(conversation, context());
    EXPECT_EQ(view.session(), nullptr);
    EXPECT_FALSE(view.isAnswering());
    EXPECT_FALSE(view.lastQuestionID().has_value());
    EXPECT_FALSE(view.messageCount().has_value());
    EXPECT_FALSE(view.lastMessageStatus().has_value());
    // Before the session exists the (empty) transcript shows, not the empty state.
    EXPECT_FALSE(view.showsEmptyState());
    EXPECT_EQ(view.title(), QStringLiteral("Trip"));
}

TEST_F(ChatViewModelTest, UnknownStatusOfTheLastMessageReadsAsDone)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 20);
    addMessage(QStringLiteral("assistant"), QStringLiteral("thinking-about-it"), 10);
    ChatViewModel view(conversation, context());
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_EQ(view.lastMessageStatus(), MessageStatus::Done);
    EXPECT_FALSE(view.isAnswering());
    EXPECT_EQ(view.messageCount(), 2);
    EXPECT_FALSE(view.showsEmptyState());
}

TEST_F(ChatViewModelTest, LatestQuestionIsFoundFromTheEnd)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 40);
    const auto second = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    ChatViewModel view(conversation, context());
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_EQ(view.lastQuestionID(), second->id());
    EXPECT_FALSE(view.isAnswering());
    // An answer asked for and not yet started counts as answering.
    view.session()->setAwaitingStart(true);
    EXPECT_TRUE(view.isAnswering());
    view.session()->setAwaitingStart(false);
}

TEST_F(ChatViewModelTest, EmptyConversationShowsTheEmptyStateOnceTheSessionExists)
{
    ChatViewModel view(conversation, context());
    QSignalSpy derived(&view, &ChatViewModel::sessionStateChanged);
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_GE(derived.count(), 1);
}

TEST_F(ChatViewModelTest, EqualAttachmentErrorIsAnnouncedAgain)
{
    ChatViewModel view(conversation, context());
    QSignalSpy spy(&view, &ChatViewModel::workspaceErrorChanged);
    view.setWorkspaceError(QStringLiteral("Choose it again."));
    view.setWorkspaceError(QStringLiteral("Choose it again."));
    EXPECT_EQ(spy.count(), 2);
    view.clearWorkspaceError();
    EXPECT_FALSE(view.hasWorkspaceError());
}

TEST_F(ChatViewModelTest, ErrandStripShowsForAnErrandThatIsNeitherFinishedNorPaused)
{
    ChatViewModel view(conversation, context());
    QSignalSpy errandChanges(&view, &ChatViewModel::errandStateChanged);
    errands->task = errand(TaskStatus::running);
    ChatErrandsNotice::shared().announce();
    EXPECT_GE(errandChanges.count(), 1);
    // Without a session there is no errand runner to show.
    EXPECT_FALSE(view.showsErrandStrip());
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    struct Case
    {
        TaskStatus status;
        bool strip;
    };
    for (const Case c : {Case{TaskStatus::running, true}, Case{TaskStatus::waiting, true},
                         Case{TaskStatus::approving, true}, Case{TaskStatus::paused, false},
                         Case{TaskStatus::done, false}, Case{TaskStatus::stopped, false},
                         Case{TaskStatus::failed, false}}) {
        SCOPED_TRACE(toRaw(c.status).toStdString());
        errands->task->status = c.status;
        EXPECT_EQ(view.showsErrandStrip(), c.strip);
    }
    errands->task->status = TaskStatus::waiting;
    errands->task->steps = {TaskStep(), TaskStep()};
    errands->task->result = QStringLiteral("Booked.");
    EXPECT_EQ(view.errandProgress(), 4);
    EXPECT_EQ(view.errandTitle(), QStringLiteral("Book the train"));
}

TEST_F(ChatViewModelTest, StopErrandIsOfferedOnlyWhileTheErrandIsBusyOrWaits)
{
    ChatViewModel view(conversation, context());
    errands->task = errand(TaskStatus::waiting);
    EXPECT_FALSE(view.canStopErrand()); // no session yet
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    struct Case
    {
        TaskStatus status;
        bool busy;
        bool offered;
    };
    for (const Case c : {Case{TaskStatus::waiting, false, true}, Case{TaskStatus::running, true, true},
                         Case{TaskStatus::paused, true, true}, Case{TaskStatus::done, false, false},
                         Case{TaskStatus::running, false, false}}) {
        SCOPED_TRACE(toRaw(c.status).toStdString());
        errands->task->status = c.status;
        errands->routeBusy = c.busy;
        EXPECT_EQ(view.canStopErrand(), c.offered);
        const int before = errands->stops;
        view.stopErrand();
        EXPECT_EQ(errands->stops, before + (c.offered ? 1 : 0));
    }
    errands->task.reset();
    EXPECT_FALSE(view.canStopErrand());
}

// ---------------------------------------------------------------- pictures

class ChatViewRender : public ChatViewTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatViewTest::Fixture::SetUp();
        Appearance::install(&appearance);
        // Still animations, so two frames agree.
        appearance.setReduceMotion(true);
        registerChatWindowTypes();
    }
    void TearDown() override
    {
        Appearance::install(nullptr);
        ChatViewTest::Fixture::TearDown();
    }

    // A view whose open work has run (the view's own start in QML then does nothing).
    std::unique_ptr<ChatViewModel> openedView()
    {
        balanceReply(12'000'000);
        auto view = makeView();
        openView(*view);
        return view;
    }

    KitSnapshotResult render(ChatViewModel &view, const QString &name,
                             const std::function<void(QQuickItem &)> &inspect = {},
                             const std::function<bool(QQuickItem &)> &ready = {})
    {
        const KitSnapshotResult shot =
            kitRenderQml(chatWindowComponentUrl(QStringLiteral("ChatView")),
                         {{QStringLiteral("view"), QVariant::fromValue<QObject *>(&view)},
                          {QStringLiteral("width"), 720},
                          {QStringLiteral("height"), 560}},
                         QSize(720, 560), inspect, ready);
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"), name);
        return shot;
    }
    static void expectDrawn(const KitSnapshotResult &shot)
    {
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_EQ(shot.image.size(), QSize(720, 560));
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 6));
    }
    // The share of pixels in a band of rows that differ from the canvas.
    static double inkIn(const QImage &image, int top, int bottom)
    {
        const QRgb canvas = paletteColor(PaletteRole::canvas, false).rgb();
        int inked = 0;
        int all = 0;
        for (int y = top; y < bottom; y += 2)
            for (int x = 0; x < image.width(); x += 2, ++all)
                inked += image.pixel(x, y) != canvas ? 1 : 0;
        return all ? double(inked) / all : 0;
    }

    TestAppearance appearance;
};

// A microphone that counts its starts.
class CountedCapture final : public MeetingCapture
{
public:
    explicit CountedCapture(int *starts) : m_starts(starts) {}
    std::optional<QString> start(std::function<void(QByteArray)>) override
    {
        ++*m_starts;
        return std::nullopt;
    }
    void pause() override {}
    bool resume() override { return true; }
    void stop() override {}

private:
    int *m_starts;
};

// The chat view holds the meeting sheet hidden from the start; the
// microphone starts only when the person opens the sheet.
TEST_F(ChatViewRender, TheMeetingStartsOnlyWhenItsSheetIsShown)
{
    AIDataConsentStore::set(AIDataConsent::allowed);
    QTemporaryDir chunks;
    int starts = 0;
    LiveMeetingHub hub([](const DocumentText::Doc &, const QUuid &) {}, [&](QObject *parent) {
        MeetingTranscriber::Services services;
        services.capture = [&] { return std::make_unique<CountedCapture>(&starts); };
        services.transcribe = [](QString, CancelToken) -> QCoro::Task<QString> { co_return QString(); };
        services.consentGiven = [] { return true; };
        services.chunkFolder = [&] { return chunks.path(); };
        return new MeetingTranscriber(services, parent);
    });
    LiveMeetingHub::installShared(&hub);
    const auto uninstall = qScopeGuard([&] {
        hub.discard();
        LiveMeetingHub::installShared(nullptr);
    });
    auto view = openedView();
    ASSERT_FALSE(view->showMeeting());
    expectDrawn(render(*view, QStringLiteral("chat-view-meeting-closed")));
    EXPECT_EQ(hub.transcriber(), nullptr) << "a hidden sheet made a meeting";
    EXPECT_EQ(starts, 0) << "a hidden sheet started the microphone";

    view->setShowMeeting(true);
    expectDrawn(render(*view, QStringLiteral("chat-view-meeting-open")));
    ASSERT_NE(hub.transcriber(), nullptr);
    EXPECT_EQ(starts, 1);
}

TEST_F(ChatViewRender, EmptyChatGreets)
{
    ChatViewModel view(conversation, context());
    // The view's first showing runs the open work, which makes the session.
    balanceReply(12'000'000);
    QStringList texts;
    // The balance is read by the same first showing; the picture waits for
    // it so that it shows the window as a person sees it once settled.
    const auto shot = render(
        view, QStringLiteral("chat-empty"), [&](QQuickItem &root) { texts = kitVisibleTexts(root); },
        [&](QQuickItem &) { return view.toolbar() && view.toolbar()->showsCredit(); });
    ASSERT_NE(view.session(), nullptr);
    expectDrawn(shot);
    ASSERT_FALSE(view.greeting().isEmpty());
    EXPECT_TRUE(texts.contains(view.greeting())) << texts.join(u'|').toStdString();
    // The greeting sits at the top of the transcript region; below it the region is bare canvas.
    EXPECT_GT(inkIn(shot.image, 60, 140), 0.005);
    EXPECT_LT(inkIn(shot.image, 220, 380), 0.001);
}

TEST_F(ChatViewRender, ChatWithMessagesScrollsWhereTheWiringAsks)
{
    for (int i = 0; i < 12; ++i) {
        addMessage(QStringLiteral("user"), QStringLiteral("done"), 200 - 2 * i, QStringLiteral("Question %1").arg(i));
        auto answer = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 199 - 2 * i);
        answer->setTaskId(QStringLiteral("errand-%1").arg(i));
    }
    context().save();
    auto opened = openedView();
    ChatViewModel &view = *opened;
    view.session()->setAwaitingStart(true);
    double endOffset = -1;
    double contentY = -1;
    const auto shot = render(view, QStringLiteral("chat-messages"), [&](QQuickItem &root) {
        // Pinned: growth brings the end marker to the bottom edge, in the
        // frame that draws it (an answer is awaited: the growth's end is
        // placed once that frame has laid the rows out).
        EXPECT_EQ(view.follower()->mode(), FollowState::Mode::pinned);
        view.follower()->stopReveal();
        view.transcript()->followDisplayGrowth();
        if (root.window())
            root.window()->grabWindow();
        if (auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("transcriptScroll"))) {
            contentY = scroll->property("contentY").toDouble();
            // The furthest the list scrolls: its content, the space below the
            // last row (wave, padding, end marker), less what is visible.
            endOffset = scroll->property("originY").toDouble() + scroll->property("contentHeight").toDouble()
                        + scroll->property("bottomMargin").toDouble() - scroll->height();
        }
    });
    view.session()->setAwaitingStart(false);
    expectDrawn(shot);
    EXPECT_GT(endOffset, 0);
    EXPECT_DOUBLE_EQ(contentY, endOffset);
    EXPECT_GT(view.follower()->geometry().viewport, 0);
}

// The list only estimates where its rows above the visible ones start, and
// revises the estimate as rows are dropped or made (here: the rows kept made
// around the visible ones change). A revision is not the reader scrolling:
// the edge the follower judges stays where it was, and the follower stays
// at the end.
TEST_F(ChatViewRender, ARevisedEstimateOfTheRowsAboveIsNotReadAsScrollingAway)
{
    for (int i = 0; i < 12; ++i) {
        addMessage(QStringLiteral("user"), QStringLiteral("done"), 200 - 2 * i, QStringLiteral("Question %1").arg(i));
        // Answers of very different heights, so the estimate of the rows
        // above depends on which rows are made.
        QStringList lines;
        for (int line = 0; line < (i % 3 == 0 ? 40 : 1); ++line)
            lines << QStringLiteral("Paragraph %1 of answer %2.").arg(line).arg(i);
        addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 199 - 2 * i, lines.join(QStringLiteral("\n\n")));
    }
    context().save();
    auto opened = openedView();
    ChatViewModel &view = *opened;
    std::optional<double> topBefore, topAfter;
    double originBefore = 0, originAfter = 0, contentYBefore = 0, contentYAfter = 0;
    FollowState::Mode modeBefore{}, modeAfter{};
    const auto shot = render(view, QStringLiteral("chat-revised-estimate"), [&](QQuickItem &root) {
        auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("transcriptScroll"));
        ASSERT_NE(scroll, nullptr);
        // At the end of the conversation, as a person reading the answer.
        view.follower()->stopReveal();
        view.transcript()->followDisplayGrowth();
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::processEvents();
        topBefore = view.follower()->geometry().top;
        modeBefore = view.follower()->mode();
        originBefore = scroll->property("originY").toDouble();
        contentYBefore = scroll->property("contentY").toDouble();
        // Rows beyond the visible ones are let go, then made again.
        for (const int buffer : {0, 4000}) {
            scroll->setProperty("cacheBuffer", buffer);
            QMetaObject::invokeMethod(scroll, "forceLayout");
            for (int turn = 0; turn < 3; ++turn)
                QCoreApplication::processEvents();
            if (scroll->property("originY").toDouble() != originBefore)
                originAfter = scroll->property("originY").toDouble();
        }
        contentYAfter = scroll->property("contentY").toDouble();
        topAfter = view.follower()->geometry().top;
        modeAfter = view.follower()->mode();
    });
    expectDrawn(shot);
    ASSERT_NE(originAfter, 0) << "the list never revised where its rows start; the case shows nothing";
    ASSERT_NE(originAfter, originBefore);
    ASSERT_TRUE(topBefore && topAfter);
    // The reader did not scroll, so the judged edge did not move.
    EXPECT_DOUBLE_EQ(contentYAfter, contentYBefore);
    EXPECT_DOUBLE_EQ(*topAfter, *topBefore);
    EXPECT_EQ(modeAfter, modeBefore);
}

// The transcript makes rows beyond the visible ones once it is drawn. In a
// chat opened while its answer streams they wait until the answer ends or
// the reader moves the list; once made ahead, rows stay made ahead, also
// through a later answer, and none is made twice.
TEST_F(ChatViewRender, RowsAheadOfTheVisibleOnesWaitWhileAnAnswerStreamsIntoAChatJustOpened)
{
    enum class Then { answerEnds, readerFlicks, newAnswerStreams };
    struct Case
    {
        const char *name;
        bool openedStreaming;
        Then then;
    };
    const Case cases[] = {
        {"opened streaming, the answer ends", true, Then::answerEnds},
        {"opened streaming, the reader flicks", true, Then::readerFlicks},
        {"opened idle, a new answer streams", false, Then::newAnswerStreams},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        conversation = Conversation::create(QStringLiteral("Long"), QUuid::createUuid());
        context().insert(conversation);
        for (int i = 0; i < 12; ++i) {
            addMessage(QStringLiteral("user"), QStringLiteral("done"), 200 - 2 * i, QStringLiteral("Question %1").arg(i));
            QStringList lines;
            for (int line = 0; line < 6; ++line)
                lines << QStringLiteral("Paragraph %1 of answer %2.").arg(line).arg(i);
            addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 199 - 2 * i, lines.join(QStringLiteral("\n\n")));
        }
        auto opened = openedView();
        ChatViewModel &view = *opened;
        // An answer asked for counts as answering from the moment it is asked.
        const auto answered = qScopeGuard([&] { view.session()->setAwaitingStart(false); });
        if (c.openedStreaming) {
            addMessage(QStringLiteral("user"), QStringLiteral("done"), 2, QStringLiteral("And then?"));
            view.session()->setAwaitingStart(true);
        }
        int bufferOnceDrawn = -1, bufferAfter = -1;
        bool answeringOnceDrawn = false, answeringAfter = false;
        int rowsOnceDrawn = 0, rowsAfter = 0;
        bool rowsKept = true;
        const auto shot = render(view, QStringLiteral("chat-rows-ahead"), [&](QQuickItem &root) {
            auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("transcriptScroll"));
            ASSERT_NE(scroll, nullptr);
            QQuickItem *transcript = scroll->parentItem();
            auto *content = scroll->property("contentItem").value<QQuickItem *>();
            ASSERT_NE(content, nullptr);
            ASSERT_TRUE(OruTest::spinUntil([&] { return transcript->property("drawn").toBool(); }, 5000));
            OruTest::spinFor(100);
            bufferOnceDrawn = scroll->property("cacheBuffer").toInt();
            answeringOnceDrawn = view.isAnswering();
            const QList<QQuickItem *> before = content->childItems();
            rowsOnceDrawn = int(before.size());
            switch (c.then) {
            case Then::answerEnds:
                view.session()->setAwaitingStart(false);
                break;
            case Then::readerFlicks:
                // Towards whichever end has room.
                QMetaObject::invokeMethod(scroll, "flick", Q_ARG(qreal, 0),
                                          Q_ARG(qreal, scroll->property("atYEnd").toBool() ? 1500 : -1500));
                EXPECT_TRUE(scroll->property("flicking").toBool()) << "the flick did not move the list";
                break;
            case Then::newAnswerStreams:
                addMessage(QStringLiteral("user"), QStringLiteral("done"), 0, QStringLiteral("One more?"));
                view.session()->setAwaitingStart(true);
                break;
            }
            OruTest::spinFor(300);
            answeringAfter = view.isAnswering();
            bufferAfter = scroll->property("cacheBuffer").toInt();
            const QList<QQuickItem *> after = content->childItems();
            rowsAfter = int(after.size());
            // Rows made before are still the same items (none let go and made again),
            // unless the reader's flick carried them out of reach.
            if (c.then != Then::readerFlicks) {
                for (QQuickItem *row : before)
                    rowsKept = rowsKept && after.contains(row);
            }
        });
        expectDrawn(shot);
        EXPECT_EQ(answeringOnceDrawn, c.openedStreaming);
        EXPECT_EQ(bufferOnceDrawn, c.openedStreaming ? 0 : 1200);
        EXPECT_EQ(answeringAfter, c.then != Then::answerEnds);
        EXPECT_EQ(bufferAfter, 1200);
        if (c.openedStreaming) {
            EXPECT_GT(rowsAfter, rowsOnceDrawn) << "no row was made ahead once allowed";
        }
        EXPECT_TRUE(rowsKept) << "rows were let go and made again";
    }
}

TEST_F(ChatViewRender, AlertsAskOverADimmedWindow)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("Holiday photos")));
    const QUrl folder = QUrl::fromLocalFile(root.filePath(QStringLiteral("Holiday photos")));
    struct Case
    {
        const char *picture;
        std::function<void(ChatViewModel &)> raise;
        const char *alert; // the attachments' properties for the alert: <alert>Title, <alert>Message, ...
        const char *says;  // a part of what the alert must say
    };
    const Case cases[] = {
        {"chat-trust-alert", [&](ChatViewModel &view) { view.attachments()->addItems({folder}); }, "trust",
         "Holiday photos"},
        {"chat-attachment-alert",
         [](ChatViewModel &view) {
             view.setWorkspaceError(QStringLiteral("“notes.txt” is already attached to this chat."));
         },
         "alert", "“notes.txt” is already attached to this chat."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.picture);
        auto view = openedView();
        c.raise(*view);
        QStringList texts;
        const auto shot = render(*view, QString::fromLatin1(c.picture),
                                 [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        expectDrawn(shot);
        // The alert that was raised shows its title, message and button, and
        // what it is about.
        const QObject &attachments = *view->attachments();
        const std::string list = texts.join(u'|').toStdString();
        for (const char *part : {"Title", "Message", "Button"}) {
            const QString text = attachments.property((QByteArray(c.alert) + part).constData()).toString();
            EXPECT_FALSE(text.isEmpty()) << c.alert << part;
            EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in: " << list;
        }
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const QString &t) { return t.contains(QString::fromUtf8(c.says)); }))
            << c.says << " not in: " << list;
        // The dimmed backdrop covers the window.
        EXPECT_NE(shot.image.pixel(4, 300), paletteColor(PaletteRole::canvas, false).rgb());
    }
}

TEST_F(ChatViewRender, DropOverlayOutlinesTheWindow)
{
    auto opened = openedView();
    ChatViewModel &view = *opened;
    view.setDropTargeted(true);
    const auto shot = render(view, QStringLiteral("chat-drop-overlay"));
    expectDrawn(shot);
    // The 2-point accent outline lies 10 points inside the column under the 44-point toolbar row.
    const QColor edge = shot.image.pixelColor(360, 44 + 11);
    const QColor accent = paletteColor(PaletteRole::accent, false);
    EXPECT_LT(std::abs(edge.red() - accent.red()) + std::abs(edge.green() - accent.green())
                  + std::abs(edge.blue() - accent.blue()),
              40);
}

// The file and folder pickers (and the save dialog beside them) are made the
// first time one is asked for, and the one asked for opens; a second ask
// opens the other on the same dialogs.
TEST_F(ChatViewRender, ThePickersAreMadeWhenFirstAskedForAndOpen)
{
    auto opened = openedView();
    ChatViewModel &view = *opened;
    qsizetype dialogsAtFirst = -1;
    QStringList openAfterFiles;
    QStringList openAfterFolder;
    qsizetype dialogsAtEnd = -1;
    render(view, QStringLiteral("chat-pickers"), [&](QQuickItem &root) {
        dialogsAtFirst = OruTestSupport::quickDialogsUnder(root).size();
        view.setPickingFiles(true);
        openAfterFiles = OruTestSupport::openQuickDialogs(root);
        view.setPickingFolder(true);
        openAfterFolder = OruTestSupport::openQuickDialogs(root);
        dialogsAtEnd = OruTestSupport::quickDialogsUnder(root).size();
    });
    EXPECT_EQ(dialogsAtFirst, 0) << "no dialog before one is asked for";
    ASSERT_EQ(openAfterFiles.size(), 1) << openAfterFiles.join(u' ').toStdString();
    EXPECT_TRUE(openAfterFiles.first().contains(QStringLiteral("FileDialog")));
    ASSERT_EQ(openAfterFolder.size(), 2) << openAfterFolder.join(u' ').toStdString();
    EXPECT_TRUE(openAfterFolder.last().contains(QStringLiteral("FolderDialog")) ||
                openAfterFolder.first().contains(QStringLiteral("FolderDialog")));
    EXPECT_EQ(dialogsAtEnd, 3) << "the two pickers and the save dialog";
}

} // namespace

}  // namespace ChatViewModelTests
