// The cloud-AI consent sheet: its choices as the chat window presents it,
// the live answer it shows, the policy link, its keys, and pictures of it.
// The pictures are kept with the run's artifacts.
#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/CloudAIConsent.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/Appearance.h"
#include "oru/Platform/ServiceAddress.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QFile>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace CloudAIConsentTests {

namespace {

// The one stored setting behind these tests. They write its raw text through the base fixture's
// `defaults` to set a starting answer, and read it back to see what a sheet stored. Sheets on the
// same `defaults` share it, so an answer given in one shows in another.
const QString kKey = QString::fromLatin1(AIDataConsentStore::kDefaultsKey);

// Gives each test a chat view model on the base fixture's conversation, with a recording platform
// and a switchable appearance installed in place of the real ones. The installed objects are
// members, so they have to be uninstalled before the fixture is destroyed.
class CloudAIConsentTest : public ChatSessionTest::Fixture
{
protected:
    // The base goes first because the view model is built from its conversation and context. The
    // platform and appearance are installed before the view model exists. If the folder check
    // fails, googletest skips the test body but still runs TearDown, where resetting a null `view`
    // does no harm.
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        AnswerPlatform::install(&platform);
        Appearance::install(&appearance);
        registerChatWindowTypes();
        view = std::make_unique<ChatViewModel>(conversation, context());
    }
    // Undoes SetUp backwards: the view model goes while the platform, the appearance and the
    // base's conversation are still there, then the global pointers are cleared before the members
    // they point to die.
    void TearDown() override
    {
        view.reset();
        Appearance::install(nullptr);
        AnswerPlatform::install(nullptr);
        ChatSessionTest::Fixture::TearDown();
    }
    // Dereferences `view`, so it can be called only once SetUp has finished and before TearDown.
    CloudAIConsent &sheet() { return *view->aiConsent(); }

    // A file of this test's folder holding `body`, as a URL.
    QUrl qmlFile(const QString &name, const QString &body)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // A file that can't be opened gives an empty URL. A view loading that never becomes Ready,
        // so the caller's status check fails there.
        if (!file.open(QIODevice::WriteOnly))
            return {};
        // The file is flushed and closed when `file` goes out of scope, so the QML is complete on
        // disk before a caller loads the URL.
        file.write(body.toUtf8());
        return QUrl::fromLocalFile(path);
    }

    QTemporaryDir dir;
    RecordingAnswerPlatform platform;
    TestAppearance appearance;
    // Held by pointer so that TearDown can destroy it ahead of the members declared above it.
    std::unique_ptr<ChatViewModel> view;
};

TEST_F(CloudAIConsentTest, EitherChoiceIsStoredAndClosesTheChatWindowsSheet)
{
    // In each row the choice differs from the stored answer, so one press must give exactly one
    // decisionChanged.
    const struct
    {
        const char *before;
        void (CloudAIConsent::*press)();
        AIDataConsent after;
    } cases[] = {
        {"unknown", &CloudAIConsent::allow, AIDataConsent::allowed},
        {"unknown", &CloudAIConsent::notNow, AIDataConsent::declined},
        {"allowed", &CloudAIConsent::notNow, AIDataConsent::declined},
        {"declined", &CloudAIConsent::allow, AIDataConsent::allowed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        defaults.set(kKey, QString::fromLatin1(c.before));
        view->setShowAIConsent(true);
        // The spies are made after the starting answer is written, so that write isn't counted.
        // Going from the second row to the third, for example, the setting moves from declined to
        // allowed before anyone listens.
        QSignalSpy finished(&sheet(), &CloudAIConsent::finished);
        QSignalSpy decisionChanged(&sheet(), &CloudAIConsent::decisionChanged);
        (sheet().*c.press)();
        EXPECT_FALSE(view->showAIConsent());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(AIDataConsentStore::current(), c.after);
        EXPECT_EQ(sheet().decision(), AIDataConsentStore::toRaw(c.after));
        EXPECT_EQ(decisionChanged.count(), 1);
    }
}

TEST_F(CloudAIConsentTest, ASheetWithoutAPresenterStoresTheAnswerAndStaysUp)
{
    defaults.remove(kKey);
    // Built straight on the settings with nothing connected to its `finished`, so no presenter
    // closes it.
    CloudAIConsent lone(defaults);
    EXPECT_EQ(lone.decision(), QStringLiteral("unknown"));
    EXPECT_TRUE(lone.choose(QStringLiteral("allowed")));
    EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("allowed"));
    // The chat window's own sheet is not touched by another sheet's answer.
    view->setShowAIConsent(true);
    // The two sheets share the stored answer but not their closing: the window's sheet now reads
    // declined, yet stays up.
    EXPECT_TRUE(lone.choose(QStringLiteral("declined")));
    EXPECT_TRUE(view->showAIConsent());
    EXPECT_EQ(sheet().decision(), QStringLiteral("declined"));
}

TEST_F(CloudAIConsentTest, OnlyTheTwoChoicesAreWritten)
{
    defaults.set(kKey, QStringLiteral("allowed"));
    view->setShowAIConsent(true);
    // "unknown" can be read as a decision but not chosen, and "Declined" shows that the match is
    // case-sensitive. The stored answer starts as allowed, so a wrong write would show.
    for (const char *raw : {"unknown", "Declined", "", "no"}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(sheet().choose(QString::fromLatin1(raw)));
        EXPECT_EQ(defaults.stringValue(kKey), QStringLiteral("allowed"));
        EXPECT_TRUE(view->showAIConsent());
    }
}

TEST_F(CloudAIConsentTest, TheShownAnswerFollowsOtherWriters)
{
    // Both writes bypass the sheet. Setting the key gives one signal and removing it another,
    // hence two; a removed key reads as unknown.
    QSignalSpy changed(&sheet(), &CloudAIConsent::decisionChanged);
    defaults.set(kKey, QStringLiteral("declined"));
    EXPECT_EQ(sheet().decision(), QStringLiteral("declined"));
    defaults.remove(kKey);
    EXPECT_EQ(sheet().decision(), QStringLiteral("unknown"));
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(CloudAIConsentTest, PolicyLinkOpensThePrivacyPageAndLeavesTheSheetUp)
{
    view->setShowAIConsent(true);
    ASSERT_TRUE(sheet().openPrivacyPolicy());
    // Stops the test here if nothing was opened, since first() must not be called on an empty
    // list.
    ASSERT_EQ(platform.opened.size(), 1);
    EXPECT_EQ(platform.opened.first().host(), ServiceAddress::webBase().host());
    EXPECT_TRUE(platform.opened.first().path().endsWith(QStringLiteral("/privacy.html")));
    EXPECT_TRUE(view->showAIConsent());
}

// The sheet inside a scope that would close on Escape, as the chat window's
// sheet host does; `escaped` tells whether Escape got past the sheet.
TEST_F(CloudAIConsentTest, ReturnAllowsAndEscapeIsKeptFromThePresenter)
{
    // Qt Quick passes a key that the focused item doesn't accept up to its parent. The outer scope
    // therefore sees Escape only if the consent view lets it through. Both levels ask for focus so
    // that keys start at the inner view.
    const QUrl holder = qmlFile(
        QStringLiteral("ConsentKeys.qml"),
        QStringLiteral("import QtQuick\nimport Oru.Interface.ChatWindow\n"
                       "FocusScope {\n  id: scope\n  required property CloudAIConsent consent\n"
                       "  property bool escaped: false\n  width: 560; height: 620; focus: true\n"
                       "  Keys.onEscapePressed: scope.escaped = true\n"
                       "  AIConsentView { consent: scope.consent; focus: true }\n}\n"));
    const struct
    {
        Qt::Key key;
        bool closes;
    } cases[] = {{Qt::Key_Escape, false}, {Qt::Key_Space, false}, {Qt::Key_Return, true}, {Qt::Key_Enter, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(int(c.key));
        // Starting from declined tells the outcomes apart: a key that allows changes the text, and
        // any other key must leave it alone.
        defaults.set(kKey, QStringLiteral("declined"));
        view->setShowAIConsent(true);
        // Declared before the window, so it runs after the window's destructor, also when an
        // ASSERT leaves the test early.
        const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
        QQuickView window;
        registerKitEngine(*window.engine());
        // Initial properties apply only when the root object is created, so they have to be set
        // before the source; `consent` is a required property of the holder.
        window.setInitialProperties({{QStringLiteral("consent"), QVariant::fromValue<QObject *>(&sheet())}});
        window.setSource(holder);
        ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
        window.show();
        window.requestActivate();
        // Key events reach the focused item only in an active window, so the click waits for
        // activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, c.key);
        EXPECT_EQ(view->showAIConsent(), !c.closes);
        EXPECT_EQ(defaults.stringValue(kKey), c.closes ? QStringLiteral("allowed") : QStringLiteral("declined"));
        EXPECT_FALSE(window.rootObject()->property("escaped").toBool());
        // An empty source deletes the root item while the window is still shown, and the grab then
        // renders a frame without it before the window is hidden.
        window.setSource(QUrl());
        window.grabWindow();
        window.hide();
    }
}

TEST_F(CloudAIConsentTest, SheetRendersInBothAppearances)
{
    const QUrl holder = qmlFile(QStringLiteral("ConsentShot.qml"),
                                QStringLiteral("import QtQuick\nimport Oru.Interface.ChatWindow\n"
                                               "AIConsentView { }\n"));
    QList<QImage> shots;
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        appearance.setDark(dark);
        // The callback copies what it finds into these locals, so no pointer into the scene is
        // kept after the render. A missing scroll item leaves `scrolls` false and fails the check
        // below.
        bool scrolls = false;
        QStringList texts;
        const KitSnapshotResult shot = kitRenderQml(
            holder, {{QStringLiteral("consent"), QVariant::fromValue<QObject *>(&sheet())}}, QSize(560, 620),
            [&](QQuickItem &root) {
                auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("consentScroll"));
                scrolls = scroll && scroll->property("contentHeight").toReal() > scroll->height();
                texts = kitVisibleTexts(root);
            });
        // The sheet says what it asks and offers both choices.
        for (const QString &text : {CloudAIConsent::title(), CloudAIConsent::message(), CloudAIConsent::notNowLabel(), CloudAIConsent::allowLabel()})
            EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in: " << texts.join(u'|').toStdString();
        for (const QVariant &row : CloudAIConsent::rows()) {
            const QString title = row.toMap().value(QStringLiteral("title")).toString();
            EXPECT_TRUE(texts.contains(title)) << title.toStdString() << " not in: " << texts.join(u'|').toStdString();
        }
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // Leaving the test here also guarantees that both entries of `shots` exist when they are
        // joined below.
        ASSERT_FALSE(shot.image.isNull());
        EXPECT_EQ(shot.image.size(), QSize(560, 620));
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        EXPECT_TRUE(kitImageShowsColor(shot.image, paletteColor(PaletteRole::action, dark), 2)); // Allow AI processing
        EXPECT_TRUE(kitImageShowsColor(shot.image, paletteColor(PaletteRole::surface, dark), 2)); // the rows' cards
        // The long middle row does not fit: the content scrolls above the buttons.
        EXPECT_TRUE(scrolls);
        shots << shot.image;
    }
    // The joined picture is only for people to look at; every check is done by now.
    if (OruTest::artifactsFolder().isEmpty())
        return;
    // Two 560-pixel shots and a 4-pixel gap make 1124. Light fills columns 0 to 559, magenta shows
    // in 560 to 563, and dark starts at 564.
    QImage both(560 * 2 + 4, 620, QImage::Format_ARGB32);
    both.fill(Qt::magenta);
    QPainter painter(&both);
    painter.drawImage(0, 0, shots[0]);
    painter.drawImage(564, 0, shots[1]);
    // The painter must let go of the image before it is saved.
    painter.end();
    OruTest::saveRenderArtifact(both, QStringLiteral("ChatWindow"), QStringLiteral("ai-consent-sheet"));
}

// The end of the content: the last row and the footer above the buttons.
TEST_F(CloudAIConsentTest, ScrolledToTheEndTheFooterSitsAboveTheButtons)
{
    const QUrl holder = qmlFile(QStringLiteral("ConsentEnd.qml"),
                                QStringLiteral("import QtQuick\nimport Oru.Interface.ChatWindow\n"
                                               "AIConsentView { }\n"));
    const auto releaseScene = qScopeGuard([] { kitRunDeferredDeletes(); });
    QQuickView window;
    registerKitEngine(*window.engine());
    window.setInitialProperties({{QStringLiteral("consent"), QVariant::fromValue<QObject *>(&sheet())}});
    window.setSource(holder);
    ASSERT_EQ(window.status(), QQuickView::Ready) << window.errors().value(0).toString().toStdString();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto *scroll = window.rootObject()->findChild<QQuickItem *>(QStringLiteral("consentScroll"));
    ASSERT_NE(scroll, nullptr);
    // The largest contentY that still fills the area: content 700 high in an area of 500 would
    // give 200.
    const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
    // With nothing to scroll, the end would be the start and the checks below would prove little.
    ASSERT_GT(end, 0);
    scroll->setProperty("contentY", end);
    const QImage shot = window.grabWindow();
    // Read after the grab, so it also shows that rendering a frame didn't move the content back.
    EXPECT_EQ(scroll->property("contentY").toReal(), end);
    // The scroll area ends where the divider and the button bar begin.
    EXPECT_LE(scroll->y() + scroll->height(), window.rootObject()->height() - 32);
    EXPECT_TRUE(kitImageLooksDrawn(shot, 12));
    // Asks for the light colour, as this test never turns dark on.
    EXPECT_TRUE(kitImageShowsColor(shot, paletteColor(PaletteRole::surface, false), 2)); // the last row's card
    // The end shows the footer and both choices under it.
    const QStringList texts = kitVisibleTexts(*window.rootObject());
    for (const QString &text : {CloudAIConsent::footer(), CloudAIConsent::notNowLabel(), CloudAIConsent::allowLabel()})
        EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " not in: " << texts.join(u'|').toStdString();
    OruTest::saveRenderArtifact(shot, QStringLiteral("ChatWindow"), QStringLiteral("ai-consent-sheet-end"));
    window.setSource(QUrl());
    window.grabWindow();
    window.hide();
}

// In a window smaller than the sheet, the content scrolls in what is left
// and both choices stay inside the sheet.
TEST_F(CloudAIConsentTest, ASmallWindowShrinksTheScrollAreaNotTheChoices)
{
    const QUrl holder = qmlFile(QStringLiteral("ConsentSmall.qml"),
                                QStringLiteral("import QtQuick\nimport Oru.Interface.ChatWindow\n"
                                               "AIConsentView { }\n"));
    // One window exactly the sheet's size, one smaller and one larger.
    const struct
    {
        int width, height;
    } cases[] = {{560, 620}, {420, 360}, {900, 900}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Both boxes start empty, so an item that isn't found fails the size checks below.
        QRectF scrollBox, barBox;
        const KitSnapshotResult shot = kitRenderQml(
            holder,
            {{QStringLiteral("consent"), QVariant::fromValue<QObject *>(&sheet())},
             {QStringLiteral("availableWidth"), c.width},
             {QStringLiteral("availableHeight"), c.height}},
            QSize(560, 620), [&](QQuickItem &root) {
                // position() is relative to an item's parent. Comparing the two boxes with each
                // other and with the sheet's height needs both parents to share the sheet's
                // origin.
                auto *scroll = root.findChild<QQuickItem *>(QStringLiteral("consentScroll"));
                if (scroll)
                    scrollBox = QRectF(scroll->position(), scroll->size());
                auto *bar = root.findChild<QQuickItem *>(QStringLiteral("consentButtons"));
                if (bar)
                    barBox = QRectF(bar->position(), bar->size());
            });
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        // The sheet shrinks but never grows past 560 by 620: a 420x360 window gives 420x360, and a
        // 900x900 one gives 560x620.
        const QSize expected(std::min(560, c.width), std::min(620, c.height));
        EXPECT_EQ(shot.image.size(), expected);
        ASSERT_FALSE(barBox.isEmpty());
        EXPECT_LE(barBox.bottom(), expected.height());
        EXPECT_GT(barBox.height(), 32);
        EXPECT_LE(scrollBox.bottom(), barBox.top());
        EXPECT_GT(scrollBox.height(), 0);
        // The size is part of the name, as in ai-consent-sheet-420x360, so the cases don't
        // overwrite each other's pictures.
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"),
                                    QStringLiteral("ai-consent-sheet-%1x%2").arg(c.width).arg(c.height));
    }
}

} // namespace

}  // namespace CloudAIConsentTests
