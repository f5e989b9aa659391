// Offscreen pictures of the toolbar's views: the dictation and voice buttons
// in each state, both notices, the toolbar items, the top-up and meeting
// sheets and the voice strip, in the light and the dark appearance. The
// pictures are kept with the run's artifacts.
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruBalance.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Composer/ChatToolbar.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceControls.h"
#include "oru/Interface/ChatWindow/Composer/NoticeBoard.h"
#include "oru/Interface/ChatWindow/Composer/VoiceStripModel.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Speech/Meeting/LiveMeetingHub.h"
#include "support/EventLoopHelpers.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/Interface/Kit/ManualDictation.h"
#include "support/RenderArtifacts.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <gtest/gtest.h>

namespace ToolbarRenderTests {

namespace {

using State = KitDictationEngine::State;

// A microphone the test speaks into.
class SpokenCapture final : public MeetingCapture
{
public:
    explicit SpokenCapture(std::function<void(QByteArray)> *sink) : m_sink(sink) {}
    std::optional<QString> start(std::function<void(QByteArray)> samples) override
    {
        *m_sink = std::move(samples);
        return std::nullopt;
    }
    void pause() override {}
    bool resume() override { return true; }
    void stop() override { *m_sink = nullptr; }

private:
    std::function<void(QByteArray)> *m_sink;
};

class ToolbarRender : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        Appearance::install(&appearance);
        registerChatWindowTypes();
        KitDictationEngine::setFactory([this] {
            auto engine = std::make_unique<ManualDictation>();
            dictation = engine.get();
            return engine;
        });
        view = std::make_unique<ChatViewModel>(conversation, context());
        view->setSession(std::make_unique<ChatSession>(conversation, context()));
    }
    void TearDown() override
    {
        view.reset();
        KitDictationEngine::setFactory({});
        Appearance::install(nullptr);
        ChatSessionTest::Fixture::TearDown();
    }

    // `component` of the chat window on the canvas with 12 points around it,
    // at `width` when given (else its own width); the kit's clocks stand still.
    // The texts it drew are left in `shown`.
    KitSnapshotResult render(const QString &component, int width = 0)
    {
        shown.clear();
        const QString path = dir.filePath(component + QStringLiteral("Holder.qml"));
        QFile file(path);
        if (!file.exists()) {
            const QString body = QStringLiteral(
                "import QtQuick\nimport Oru.Interface.Kit\nimport Oru.Interface.ChatWindow\n"
                "Rectangle {\n  id: holder\n  required property ChatViewModel view\n  property int fixedWidth: 0\n"
                "  color: KitPalette.canvas\n"
                "  width: fixedWidth > 0 ? fixedWidth : shown.width + 24\n  height: shown.height + 24\n"
                "  Component.onCompleted: KitMotion.frozenTime = 7.25e8\n"
                "  %1 { id: shown; x: 12; y: 12; view: holder.view%2 }\n}\n")
                                     .arg(component, width > 0 ? QStringLiteral("; width: holder.width - 24") : QString());
            if (!file.open(QIODevice::WriteOnly))
                return {};
            file.write(body.toUtf8());
            file.close();
        }
        return kitRenderQml(QUrl::fromLocalFile(path),
                            {{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())},
                             {QStringLiteral("fixedWidth"), width}},
                            QSize(640, 480), [this](QQuickItem &root) { shown = kitVisibleTexts(root); });
    }

    // Whether the last picture drew `text`; `text` is read from the model, so
    // an empty one (a missing property) fails too.
    bool shows(const QVariant &text) const { return !text.toString().isEmpty() && shown.contains(text.toString()); }
    std::string shownList() const { return shown.join(QStringLiteral(" | ")).toStdString(); }

    // Several pictures stacked into one sheet, kept with the run's artifacts.
    void keep(const QList<QImage> &shots, const QString &name)
    {
        if (OruTest::artifactsFolder().isEmpty() || shots.isEmpty())
            return;
        int width = 0, height = 0;
        for (const QImage &shot : shots) {
            width = std::max(width, shot.width());
            height += shot.height() + 4;
        }
        QImage sheet(width, height, QImage::Format_ARGB32);
        sheet.fill(Qt::magenta); // the gaps between pictures
        QPainter painter(&sheet);
        int y = 0;
        for (const QImage &shot : shots) {
            painter.drawImage(0, y, shot);
            y += shot.height() + 4;
        }
        painter.end();
        OruTest::saveRenderArtifact(sheet, QStringLiteral("ChatWindow"), QStringLiteral("toolbar-") + name);
    }

    static void expectClean(const KitSnapshotResult &shot)
    {
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
    }

    QTemporaryDir dir;
    TestAppearance appearance;
    ManualDictation *dictation = nullptr;
    std::unique_ptr<ChatViewModel> view;
    QStringList shown;
};

TEST_F(ToolbarRender, ControlButtonsInEveryState)
{
    QList<QImage> shots;
    for (bool dark : {false, true}) {
        appearance.setDark(dark);
        const struct
        {
            const char *what;
            State state;
            bool voice;
        } cases[] = {
            {"idle", State::idle, false},
            {"recording", State::recording, false},
            {"transcribing", State::transcribing, false},
            {"voice running", State::idle, true},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (dark ? " dark" : " light"));
            dictation->set(c.state);
            if (c.voice)
                view->voice()->startVoice();
            ASSERT_EQ(view->voiceRunning(), c.voice);
            const KitSnapshotResult dictationShot = render(QStringLiteral("DictationButton"));
            const KitSnapshotResult voiceShot = render(QStringLiteral("VoiceButton"));
            expectClean(dictationShot);
            expectClean(voiceShot);
            // The glyph is drawn in the tint its state asks for.
            if (c.state == State::recording) {
                EXPECT_TRUE(kitImageShowsColor(dictationShot.image, paletteColor(PaletteRole::alert, dark), 6));
            }
            if (c.state == State::idle && !c.voice) {
                EXPECT_TRUE(kitImageShowsColor(dictationShot.image, paletteColor(PaletteRole::inkMuted, dark), 6));
            }
            // The spinner that stands for the glyph while words are
            // transcribed is drawn in the muted ink, seen on either background.
            if (c.state == State::transcribing) {
                EXPECT_TRUE(kitImageShowsColor(dictationShot.image, paletteColor(PaletteRole::inkMuted, dark), 6));
            }
            EXPECT_TRUE(kitImageShowsColor(voiceShot.image, paletteColor(c.voice ? PaletteRole::alert : PaletteRole::accent, dark), 6));
            EXPECT_TRUE(kitImageLooksDrawn(dictationShot.image, 4));
            shots << dictationShot.image << voiceShot.image;
            view->voice()->stopVoice();
        }
    }
    keep(shots, QStringLiteral("voice-controls"));
}

TEST_F(ToolbarRender, NoticesShowOnlyWhileTheirConditionHolds)
{
    // Nothing carried, balance fine: both notices take no space.
    QObject &notices = *view->toolbar()->notices();
    const KitSnapshotResult hiddenPicture = render(QStringLiteral("PictureNotice"));
    EXPECT_FALSE(shows(notices.property("pictureText"))) << shownList();
    const KitSnapshotResult hiddenBalance = render(QStringLiteral("LowBalanceNotice"));
    EXPECT_FALSE(shows(notices.property("lowBalanceText"))) << shownList();
    expectClean(hiddenPicture);
    expectClean(hiddenBalance);
    EXPECT_EQ(hiddenPicture.image.height(), 24);
    EXPECT_EQ(hiddenBalance.image.height(), 24);

    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(QColor(0xE0, 0x60, 0x20));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    const auto id = view->session()->pictureState().storePicture(data);
    ASSERT_TRUE(id.has_value());
    view->session()->setCarriedPicture(id);
    OruBalance::shared().apply(true, QDateTime::currentDateTimeUtc());

    QList<QImage> shots;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const KitSnapshotResult pictureShot = render(QStringLiteral("PictureNotice"));
        EXPECT_TRUE(shows(notices.property("pictureText"))) << shownList();
        const KitSnapshotResult balanceShot = render(QStringLiteral("LowBalanceNotice"));
        EXPECT_TRUE(shows(notices.property("lowBalanceText"))) << shownList();
        EXPECT_TRUE(shows(notices.property("topUpLabel"))) << shownList();
        expectClean(pictureShot);
        expectClean(balanceShot);
        EXPECT_GT(pictureShot.image.height(), 30);
        EXPECT_TRUE(kitImageShowsColor(pictureShot.image, paletteColor(PaletteRole::surface, dark), 2));
        EXPECT_TRUE(kitImageShowsColor(pictureShot.image, QColor(0xE0, 0x60, 0x20), 12)); // the picture itself
        EXPECT_TRUE(kitImageShowsColor(balanceShot.image, paletteColor(PaletteRole::action, dark), 2)); // the Top up capsule
        shots << pictureShot.image << balanceShot.image;
    }
    keep(shots, QStringLiteral("notices"));
}

TEST_F(ToolbarRender, ToolbarItemsWithAndWithoutCredit)
{
    QList<QImage> shots;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        view->setBalanceMicro(std::nullopt);
        const KitSnapshotResult bare = render(QStringLiteral("ChatToolbarItems"));
        const QStringList bareTexts = shown;
        expectClean(bare);
        EXPECT_FALSE(kitImageShowsColor(bare.image, paletteColor(PaletteRole::chip, dark), 1));

        view->setBalanceMicro(12500000);
        view->toolbar()->toggleSaved();
        DocumentText::Doc transcript;
        transcript.name = QStringLiteral("Standup");
        view->toolbar()->completeTranscriptSave(transcript, QUrl()); // cancelled: offered again
        const KitSnapshotResult full = render(QStringLiteral("ChatToolbarItems"));
        expectClean(full);
        // With a balance the credit capsule says it; without one it is not drawn.
        const QVariant credit = view->toolbar()->property("creditText");
        EXPECT_TRUE(shows(credit)) << shownList();
        EXPECT_FALSE(bareTexts.contains(credit.toString())) << bareTexts.join(u'|').toStdString();
        EXPECT_GT(full.image.width(), bare.image.width());
        EXPECT_TRUE(kitImageShowsColor(full.image, paletteColor(PaletteRole::chip, dark), 1)); // the credit capsule
        view->toolbar()->toggleSaved();
        view->toolbar()->offerUnsavedTranscript();
        shots << bare.image << full.image;
    }
    keep(shots, QStringLiteral("toolbar-items"));
}

TEST_F(ToolbarRender, SheetsAndStrip)
{
    QList<QImage> topUp, meeting, strip;
    AIDataConsentStore::set(AIDataConsent::allowed);
    // A meeting two minutes in: the first minute transcribed, the clock running.
    std::function<void(QByteArray)> microphone;
    LiveMeetingHub hub([](const DocumentText::Doc &, const QUuid &) {}, [&](QObject *parent) {
        MeetingTranscriber::Services services;
        services.capture = [&] { return std::make_unique<SpokenCapture>(&microphone); };
        services.transcribe = [](QString, CancelToken) -> QCoro::Task<QString> {
            co_return QStringLiteral("We agreed to ship the release on Thursday and to write the notes tomorrow.");
        };
        services.consentGiven = [] { return true; };
        services.chunkFolder = [this] { return dir.path(); };
        return new MeetingTranscriber(services, parent);
    });
    LiveMeetingHub::installShared(&hub);
    const auto uninstallHub = qScopeGuard([] { LiveMeetingHub::installShared(nullptr); });
    MeetingTranscriber *live = hub.transcriberForConversation(view->conversationId());
    live->start();
    ASSERT_TRUE(microphone);
    for (int i = 0; i < 125; ++i)
        live->tick();
    microphone(QByteArray(16000 * 2 * 60, '\x10'));
    ASSERT_TRUE(OruTest::spinUntil([&] { return !live->transcript().isEmpty(); }));
    view->voice()->startVoice();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const QObject &topUpModel = *view->toolbar()->property("topUp").value<QObject *>();
        const QObject &meetingModel = *view->toolbar()->property("meeting").value<QObject *>();
        const KitSnapshotResult topUpShot = render(QStringLiteral("TopUpSheet"));
        for (const char *text : {"title", "message", "doneLabel"})
            EXPECT_TRUE(shows(topUpModel.property(text))) << text << " not in: " << shownList();
        const KitSnapshotResult meetingShot = render(QStringLiteral("MeetingSheet"));
        for (const char *text : {"title", "clock", "status", "transcript", "discardLabel", "pauseLabel", "finishLabel"})
            EXPECT_TRUE(shows(meetingModel.property(text))) << text << " not in: " << shownList();
        // 125 seconds were ticked; the live clock goes on ticking while the
        // sheets are drawn, so a few more may have passed.
        const QString clock = meetingModel.property("clock").toString();
        EXPECT_TRUE(clock >= QStringLiteral("02:05") && clock <= QStringLiteral("02:35")) << clock.toStdString();
        EXPECT_EQ(meetingModel.property("status").toString(), QStringLiteral("Transcribing live"));
        const KitSnapshotResult stripShot = render(QStringLiteral("VoiceStrip"), 560);
        EXPECT_TRUE(shows(QStringLiteral("TAP TO TALK"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("just talk · tap here to interrupt"))) << shownList();
        for (const auto *shot : {&topUpShot, &meetingShot, &stripShot}) {
            expectClean(*shot);
            EXPECT_TRUE(kitImageLooksDrawn(shot->image, 12));
        }
        EXPECT_EQ(topUpShot.image.width(), 360 + 24);
        EXPECT_TRUE(kitImageShowsColor(topUpShot.image, paletteColor(PaletteRole::action, dark), 2)); // Done
        EXPECT_GE(meetingShot.image.height(), 540 + 24);
        EXPECT_TRUE(kitImageShowsColor(meetingShot.image, paletteColor(PaletteRole::alert, dark), 2)); // the recording dot
        EXPECT_EQ(stripShot.image.width(), 560);
        EXPECT_TRUE(kitImageShowsColor(stripShot.image, paletteColor(PaletteRole::inkFaint, dark), 8)); // the idle dot and word
        topUp << topUpShot.image;
        meeting << meetingShot.image;
        strip << stripShot.image;
    }
    view->voice()->stopVoice();
    keep(topUp, QStringLiteral("top-up-sheet"));
    keep(meeting, QStringLiteral("meeting-sheet"));
    keep(strip, QStringLiteral("voice-strip"));
}

// An engine that reads as the test sets it, for the faces of the strip.
class ShownVoiceEngine final : public ChatVoiceEngine
{
public:
    QString shownState = QStringLiteral("speaking");
    QString shownSpoken = QStringLiteral("The forecast says light rain after four, so take a coat.");
    QString shownError = QStringLiteral("Oru’s voice is unavailable; using this computer’s voice.");
    QString state() const override { return shownState; }
    float level() const override { return 0.6f; }
    QString transcript() const override { return QStringLiteral("Will it rain this afternoon?"); }
    QString spokenText() const override { return shownSpoken; }
    QString errorMessage() const override { return shownError; }
};

namespace {

// The item a holder in the chat view made from its own file: the item of the
// one Loader among the holder's children (or among the view's own, for the
// holders that are the view's delegates), null while none is made.
QQuickItem *madeIn(QQuickItem &holder, const QString &loaderName = QString())
{
    for (QQuickItem *child : holder.childItems()) {
        if (!child->inherits("QQuickLoader") || (!loaderName.isEmpty() && child->objectName() != loaderName))
            continue;
        return child->property("item").value<QQuickItem *>();
    }
    return nullptr;
}

// Shows the whole chat view of `shown` in `window`, 640 by 651 points.
void showChatView(QQuickView &window, ChatViewModel &shown)
{
    window.setResizeMode(QQuickView::SizeRootObjectToView);
    registerKitEngine(*window.engine());
    window.setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject *>(&shown)}});
    window.setSource(chatWindowComponentUrl(QStringLiteral("ChatView")));
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.resize(640, 651);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// The visible item of that name in `root`'s tree of items, or null.
QQuickItem *itemNamed(QQuickItem &root, const QString &name)
{
    for (QQuickItem *child : root.childItems()) {
        if (child->objectName() == name)
            return child;
        if (QQuickItem *found = itemNamed(*child, name))
            return found;
    }
    return nullptr;
}

} // namespace

// The project's capsule and the button that offers an unsaved transcript
// again are read from their own files the first time the toolbar shows
// them: a chat in no project, with every transcript saved, makes neither,
// and both take no room in the row until then.
TEST_F(ToolbarRender, TheToolbarMakesItsRareItemsOnlyOnceTheyShow)
{
    QQuickView window;
    ASSERT_NO_FATAL_FAILURE(showChatView(window, *view));
    QQuickItem &root = *window.rootObject();
    const auto holder = [&](const char *name) { return root.findChild<QQuickItem *>(QString::fromLatin1(name)); };
    for (const char *name : {"chatProjectHolder", "unsavedTranscriptHolder"}) {
        SCOPED_TRACE(name);
        ASSERT_NE(holder(name), nullptr);
        EXPECT_EQ(holder(name)->property("item").value<QQuickItem *>(), nullptr) << "made before it shows";
        EXPECT_FALSE(holder(name)->isVisible());
    }
    EXPECT_EQ(itemNamed(root, QStringLiteral("chatProject")), nullptr);
    ASSERT_EQ(view->toolbar()->projectName(), QString());

    DocumentText::Doc transcript;
    transcript.name = QStringLiteral("Standup");
    view->toolbar()->completeTranscriptSave(transcript, QUrl()); // cancelled: offered again
    ASSERT_TRUE(view->toolbar()->hasUnsavedTranscripts());
    QQuickItem *unsaved = holder("unsavedTranscriptHolder");
    QQuickItem *button = unsaved->property("item").value<QQuickItem *>();
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(unsaved->width(), button->width());
    EXPECT_GT(button->width(), 0);
    EXPECT_EQ(button->property("label").toString(), view->toolbar()->unsavedTranscriptLabel());
    // The project's capsule is still not made: only what shows is.
    EXPECT_EQ(holder("chatProjectHolder")->property("item").value<QQuickItem *>(), nullptr);
}

// The greeting of an empty chat is read from its own file once the chat
// shows it; a chat with messages (a reopened conversation) never makes it.
TEST_F(ToolbarRender, TheChatViewMakesTheGreetingOnlyForAnEmptyChat)
{
    AIDataConsentStore::set(AIDataConsent::allowed);
    struct Case
    {
        const char *what;
        bool withMessages;
    };
    for (const Case &c : {Case{"empty chat", false}, Case{"chat with messages", true}}) {
        SCOPED_TRACE(c.what);
        if (c.withMessages) {
            auto question = Message::create(QStringLiteral("user"), QStringLiteral("Where is the lighthouse?"),
                                            MessageStatus::Done);
            context().insert(question);
            question->setConversation(conversation);
            context().save();
        }
        ChatViewModel shownView(conversation, context());
        shownView.setSession(std::make_unique<ChatSession>(conversation, context()));
        ASSERT_EQ(shownView.showsEmptyState(), !c.withMessages);
        QQuickView window;
        ASSERT_NO_FATAL_FAILURE(showChatView(window, shownView));
        QQuickItem &root = *window.rootObject();
        QQuickItem *holder = root.findChild<QQuickItem *>(QStringLiteral("emptyStateHolder"));
        ASSERT_NE(holder, nullptr);
        QQuickItem *greeting = holder->property("item").value<QQuickItem *>();
        if (c.withMessages) {
            EXPECT_EQ(greeting, nullptr) << "a chat with messages made the greeting";
            EXPECT_FALSE(holder->isVisible());
            continue;
        }
        ASSERT_NE(greeting, nullptr);
        EXPECT_TRUE(greeting->isVisible());
        EXPECT_EQ(greeting->size(), holder->size());
        EXPECT_TRUE(kitVisibleTexts(root).contains(shownView.greeting()));
        OruTest::saveRenderArtifact(window.grabWindow(), QStringLiteral("ChatWindow"), QStringLiteral("chat-view-greeting"));
    }
}

// The chat view's sheets, strips, alerts and drop overlay are each read from
// their own file the first time they are due (a chat that shows none loads
// none of them), and then show as they did when the view held them itself.
TEST_F(ToolbarRender, TheChatViewMakesItsSheetsStripsAndAlertsWhenDue)
{
    AIDataConsentStore::set(AIDataConsent::allowed);
    QQuickView window;
    ASSERT_NO_FATAL_FAILURE(showChatView(window, *view));
    QQuickItem &root = *window.rootObject();
    const auto host = [&](const char *name) { return root.findChild<QQuickItem *>(QString::fromLatin1(name)); };
    for (const char *name : {"topUpHost", "meetingHost", "consentHost"}) {
        ASSERT_NE(host(name), nullptr) << name;
        EXPECT_EQ(madeIn(*host(name)), nullptr) << name << " is made before it is due";
    }
    EXPECT_EQ(madeIn(root, QStringLiteral("dropOverlay")), nullptr);

    struct Due
    {
        const char *name;
        const char *property;
        const char *holder;
    };
    const Due sheets[] = {
        {"top-up", "outOfCredit", "topUpHost"},
        {"meeting", "showMeeting", "meetingHost"},
        {"consent", "showAIConsent", "consentHost"},
    };
    QList<QImage> shots;
    for (const Due &due : sheets) {
        SCOPED_TRACE(due.name);
        ASSERT_TRUE(view->setProperty(due.property, true));
        QQuickItem *made = madeIn(*host(due.holder));
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(host(due.holder)->isVisible());
        EXPECT_TRUE(made->isVisible());
        EXPECT_GT(made->width(), 100);
        EXPECT_GT(made->height(), 100);
        if (QByteArray(due.name) == "consent") {
            // Its room follows the view's.
            EXPECT_EQ(made->property("availableWidth").toDouble(), 640 - 24);
            window.resize(600, 500);
            QCoreApplication::processEvents();
            EXPECT_EQ(made->property("availableHeight").toDouble(), 500 - 24);
            window.resize(640, 651);
            QCoreApplication::processEvents();
        }
        shots << window.grabWindow();
        ASSERT_TRUE(view->setProperty(due.property, false));
        EXPECT_FALSE(host(due.holder)->isVisible());
        EXPECT_EQ(madeIn(*host(due.holder)), made) << "a sheet once made is kept";
    }

    // The voice strip while a voice conversation shows it, the width of the view.
    QQuickItem *stripHolder = root.findChild<QQuickItem *>(QStringLiteral("voiceStripHolder"));
    ASSERT_NE(stripHolder, nullptr);
    EXPECT_EQ(madeIn(*stripHolder), nullptr);
    view->voice()->startVoice();
    ASSERT_TRUE(view->property("showsVoiceStrip").toBool());
    QQuickItem *strip = madeIn(*stripHolder);
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->width(), 640);
    EXPECT_GT(strip->height(), 20);
    EXPECT_EQ(stripHolder->height(), strip->height());
    shots << window.grabWindow();

    // The overlay while files are dragged over the chat, below its toolbar row.
    ASSERT_TRUE(view->setProperty("dropTargeted", true));
    QQuickItem *overlay = madeIn(root, QStringLiteral("dropOverlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->size(), QSizeF(640, 651 - 44));
    shots << window.grabWindow();
    ASSERT_TRUE(view->setProperty("dropTargeted", false));
    EXPECT_EQ(madeIn(root, QStringLiteral("dropOverlay")), nullptr) << "made only while files are dragged";

    // An attachment alert, over the whole view, until it is dismissed.
    QObject *attachments = view->property("attachments").value<QObject *>();
    ASSERT_NE(attachments, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(attachments, "importFailed", Q_ARG(int, 5),
                                          Q_ARG(QString, QStringLiteral("the disk is full"))));
    ASSERT_TRUE(attachments->property("showsAlert").toBool());
    QQuickItem *alert = itemNamed(root, QStringLiteral("attachmentAlert"));
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->size(), QSizeF(640, 651));
    shots << window.grabWindow();
    QMetaObject::invokeMethod(attachments, "dismissAlert");
    EXPECT_EQ(itemNamed(root, QStringLiteral("attachmentAlert")), nullptr);
    keep(shots, QStringLiteral("made-when-due"));
}

TEST_F(ToolbarRender, VoiceStripShowsWhatTheConversationDoes)
{
    ChatVoiceEngine::setFactory([](ChatSession &) { return std::make_unique<ShownVoiceEngine>(); });
    const auto restore = qScopeGuard([] { ChatVoiceEngine::setFactory({}); });
    AIDataConsentStore::set(AIDataConsent::allowed);
    view->voice()->startVoice();
    auto *engine = static_cast<ShownVoiceEngine *>(view->voiceEngine());
    ASSERT_NE(engine, nullptr);
    QList<QImage> strips;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        const KitSnapshotResult speaking = render(QStringLiteral("VoiceStrip"), 560);
        expectClean(speaking);
        EXPECT_TRUE(shows(QStringLiteral("SPEAKING"))) << shownList();
        EXPECT_TRUE(shows(engine->shownError)) << shownList();
        EXPECT_TRUE(kitImageShowsColor(speaking.image, paletteColor(PaletteRole::alert, dark), 8));
        strips << speaking.image;

        // Listening with nothing said yet: the heard line falls back to the transcript.
        engine->shownState = QStringLiteral("listening");
        engine->shownSpoken.clear();
        engine->shownError.clear();
        emit engine->changed();
        const KitSnapshotResult listening = render(QStringLiteral("VoiceStrip"), 560);
        expectClean(listening);
        EXPECT_TRUE(shows(QStringLiteral("LISTENING"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("Will it rain this afternoon?"))) << shownList();
        EXPECT_FALSE(shows(QStringLiteral("Oru’s voice is unavailable; using this computer’s voice."))) << "no trouble line";
        EXPECT_TRUE(kitImageShowsColor(listening.image, paletteColor(PaletteRole::accent, dark), 8)); // the listening dot
        strips << listening.image;

        // Thinking with interpreter mode on: the wave and the heard words in
        // quotes, and the pair in the accent-tinted capsule.
        engine->shownState = QStringLiteral("thinking");
        emit engine->changed();
        ASSERT_NE(view->voiceStrip(), nullptr);
        view->voiceStrip()->setInterpreter(true);
        const KitSnapshotResult thinking = render(QStringLiteral("VoiceStrip"), 560);
        expectClean(thinking);
        EXPECT_TRUE(shows(QStringLiteral("THINKING"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("\u201CWill it rain this afternoon?\u201D"))) << shownList();
        EXPECT_TRUE(shows(QStringLiteral("EN \u21C4 ES"))) << shownList();
        EXPECT_TRUE(kitImageShowsColor(thinking.image, paletteColor(PaletteRole::accent, dark), 8)); // the pair's label
        strips << thinking.image;
        view->voiceStrip()->setInterpreter(false);
        engine->shownState = QStringLiteral("speaking");
        engine->shownSpoken = QStringLiteral("The forecast says light rain after four, so take a coat.");
        engine->shownError = QStringLiteral("Oru’s voice is unavailable; using this computer’s voice.");
    }
    view->voice()->stopVoice();
    keep(strips, QStringLiteral("voice-strip-conversation"));
}

TEST(VoiceStripLines, EachStateHasItsLine)
{
    const std::pair<const char *, const char *> cases[] = {
        {"listening", "Listening…"},
        {"thinking", "Thinking…"},
        {"speaking", "Speaking — talk or tap to interrupt"},
        {"idle", "Tap to start listening"},
        {"", "Tap to start listening"},
    };
    for (const auto &[state, line] : cases)
        EXPECT_EQ(ChatVoiceEngine::statusLineFor(QString::fromUtf8(state)), QString::fromUtf8(line)) << state;
}

TEST_F(ToolbarRender, SheetsCloseFromTheKeyboard)
{
    const struct
    {
        const char *component;
        Qt::Key key;
        bool closes;
    } cases[] = {
        {"TopUpSheet", Qt::Key_Escape, true}, // no Cancel is seen, yet Escape closes
        {"TopUpSheet", Qt::Key_Return, true}, // Done is the default button
        {"TopUpSheet", Qt::Key_Space, false},
        {"MeetingSheet", Qt::Key_Escape, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.component) + " key " + std::to_string(int(c.key)));
        const bool meeting = QLatin1String(c.component) == QLatin1String("MeetingSheet");
        view->setOutOfCredit(!meeting);
        view->setShowMeeting(meeting);
        // The window's scene graph is let go after each case, not at exit.
        const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
        QQuickView window;
        registerKitEngine(*window.engine());
        window.setInitialProperties({{QStringLiteral("view"), QVariant::fromValue<QObject *>(view.get())}});
        window.setSource(chatWindowComponentUrl(QString::fromLatin1(c.component)));
        ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
        window.show();
        window.requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, c.key);
        const bool stillShown = meeting ? view->showMeeting() : view->outOfCredit();
        EXPECT_EQ(stillShown, !c.closes);
        // Items go before their window, and one more frame lets the scene
        // graph free what they drew; otherwise it keeps it to the end.
        window.setSource(QUrl());
        window.grabWindow();
        window.hide();
    }
}

} // namespace

}  // namespace ToolbarRenderTests
