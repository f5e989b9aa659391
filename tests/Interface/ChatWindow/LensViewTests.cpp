// The lens view: what its model decides (selected mode, each line's kind and
// question state, following the session) and the view drawn offscreen, its
// pictures kept with the run's artifacts.
#include "oru/Client/ContinuityHub.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Lens/LensRegistration.h"
#include "oru/Interface/ChatWindow/Lens/LensViewModel.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Platform/Appearance.h"
#include "support/Interface/Kit/KitSnapshot.h"
#include "support/RenderArtifacts.h"

#include "tests/Interface/ChatWindow/LensFixture.h"
#include "tests/support/ModelTester.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>

namespace LensViewTests {

namespace {

using namespace LensTest;
using LensTest::kNow; // not another file's clock of the same name

// Follows stored lines on their way to the screen: add() writes them, makeLens() builds a session
// over them, LensViewModel turns the session into a mode list and a line list, and the last test
// renders the QML view from that model. The state rules and the mode list are also tested alone,
// without a session. Order matters when a session is made, because that step may send pending
// questions again or fail interrupted ones. Tests therefore seed lines and set the online state
// first. The appearance is installed for the whole process during each test and taken out
// afterwards.
class LensViewTest : public LensTest::Fixture
{
protected:
    void SetUp() override
    {
        LensTest::Fixture::SetUp();
        Appearance::install(&appearance);
        registerChatWindowTypes();
    }
    void TearDown() override
    {
        // The installed object is a member of this test, so it is uninstalled before the member is
        // destroyed; otherwise the process would keep a dangling pointer.
        Appearance::install(nullptr);
        LensTest::Fixture::TearDown();
    }

    // A lens conversation with one of every kind of line.
    void addEveryKindOfLine()
    {
        // The translate text sets the restored mode and the red picture becomes the shot, so this
        // one line decides what the model's header shows.
        add({.content = QStringLiteral("Translate all text visible in this image, then briefly explain it."),
             .secondsAgo = 5000, .turnId = QStringLiteral("t0"), .images = {red}});
        add({.role = QStringLiteral("assistant"), .content = QStringLiteral("It says “Open daily, 9 to 5”."),
             .secondsAgo = 4999, .turnId = QStringLiteral("t0")});
        // Queued, fifty minutes old and with a turn id, this one counts as waiting. The marker
        // says that it carries the lens's picture without storing one of its own.
        add({.content = QStringLiteral("Is it open on Sunday?"), .status = QStringLiteral("queued"),
             .secondsAgo = 3000, .turnId = QStringLiteral("t1"), .carried = LensSession::pictureMarker()});
        // Without a turn id and marker a failed question cannot be taken up again, so it reads as
        // not sent.
        add({.content = QStringLiteral("And on holidays?"), .status = QStringLiteral("error"), .secondsAgo = 2000});
        // A note is stored like a failed answer, and the text is the session's own constant, one
        // second after the question it belongs to.
        add({.role = QStringLiteral("assistant"), .content = QString::fromUtf16(LensSession::kInterruptedNote),
             .status = QStringLiteral("error"), .secondsAgo = 1999});
    }

    void save(const KitSnapshotResult &shot, const QString &name)
    {
        OruTest::saveRenderArtifact(shot.image, QStringLiteral("ChatWindow"), name);
    }

    TestAppearance appearance;
};

TEST_F(LensViewTest, QuestionStatesFollowTheLensRules)
{
    // The same two-day limit is used for the cutoff and for the "queued too long" case. That
    // question is created exactly at the cutoff and is already not sent, so only a strictly newer
    // one may wait.
    const QDateTime cutoff = kNow.addSecs(-kTwoDays);
    struct Case
    {
        const char *name;
        Line line;
        LensQuestionState state;
        const char *label;
    };
    // Status alone does not decide. An error with a turn id and the picture marker still waits,
    // while a bare error is not sent. A status the code does not know reads as sent, so no false
    // warning is shown.
    const Case cases[] = {
        {"queued with a turn id", {.status = QStringLiteral("queued"), .turnId = QStringLiteral("t")},
         LensQuestionState::waiting, "Waiting for the network"},
        {"lens follow-up that failed", {.status = QStringLiteral("error"), .turnId = QStringLiteral("t"),
                                        .carried = LensSession::pictureMarker()},
         LensQuestionState::waiting, "Waiting for the network"},
        {"queued too long", {.status = QStringLiteral("queued"), .secondsAgo = kTwoDays, .turnId = QStringLiteral("t")},
         LensQuestionState::notSent, "Not sent"},
        {"failed", {.status = QStringLiteral("error")}, LensQuestionState::notSent, "Not sent"},
        {"done", {.status = QStringLiteral("done"), .turnId = QStringLiteral("t")}, LensQuestionState::sent, "Sent"},
        {"unknown status", {.status = QStringLiteral("later")}, LensQuestionState::sent, "Sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Messages from earlier cases stay in the store. That does no harm, since the state is
        // worked out from the one message and the cutoff.
        const auto message = add(c.line);
        EXPECT_EQ(LensViewModel::questionState(*message, cutoff), c.state);
        EXPECT_EQ(LensViewModel::stateLabel(c.state), QString::fromUtf8(c.label));
    }
}

TEST_F(LensViewTest, ModelShowsTheSessionsModeAndLines)
{
    addEveryKindOfLine();
    auto lens = makeLens();
    // Chats are stopped before the model is built, so that a question sent again by makeLens()
    // does not go on changing the lines while they are checked.
    stopLensChats();
    LensViewModel model(lens.get());
    EXPECT_TRUE(model.hasShot());
    EXPECT_EQ(model.title(), QStringLiteral("Oru Lens"));
    EXPECT_EQ(model.modeTitle(), QStringLiteral("Translate"));
    EXPECT_EQ(model.prompt(), lensPrompt(LensMode::translate));

    LensModeList *modes = model.modes();
    ASSERT_EQ(modes->rowCount(), 5);
    // All selected rows are collected and compared as a list, so a second selected mode would fail
    // the test as surely as a missing one.
    QStringList selected;
    for (int i = 0; i < modes->rowCount(); ++i)
        if (modes->data(modes->index(i), LensModeList::SelectedRole).toBool())
            selected << modes->data(modes->index(i), LensModeList::RawRole).toString();
    EXPECT_EQ(selected, QStringList{QStringLiteral("translate")});

    const auto &lines = model.lines()->lines();
    QStringList kinds;
    for (int i = 0; i < model.lines()->rowCount(); ++i)
        kinds << model.lines()->data(model.lines()->index(i), LensLineList::KindRole).toString();
    // The pending follow-up was sent again when the session was made; the
    // question cut off while sending was failed with one note.
    EXPECT_EQ(kinds.first(), QStringLiteral("question"));
    EXPECT_TRUE(lines.first().hasPicture);
    EXPECT_EQ(lines[1].kind, LensLine::Kind::answer);
    // A second note would mean that making the session wrote another one beside the note already
    // stored.
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), QStringLiteral("note")), 1);
    for (const LensLine &line : lines) {
        if (line.kind == LensLine::Kind::note) {
            EXPECT_EQ(line.text, QString::fromUtf16(LensSession::kInterruptedNote));
        }
    }
    // The only queued question was sent again when the session was made, so it no longer counts as
    // waiting.
    EXPECT_EQ(model.waitingCount(), 0);
}

TEST_F(LensViewTest, ModelFollowsTheChatsChanges)
{
    auto lens = makeLens();
    LensViewModel model(lens.get());
    // The testers are attached while the lists are still in their starting state, ahead of the
    // changes below.
    OruTest::ModelTester checkedLines(model.lines());
    OruTest::ModelTester checkedModes(model.modes());
    EXPECT_FALSE(model.hasShot());
    EXPECT_EQ(model.lines()->rowCount(), 0);
    QSignalSpy changed(&model, &LensViewModel::changed);
    lens->appendNote(QString::fromUtf16(LensSession::kLostShotNote));
    // One note may lead to several announcements, so only the lower bound is fixed.
    EXPECT_GE(changed.count(), 1);
    ASSERT_EQ(model.lines()->rowCount(), 1);
    EXPECT_EQ(model.lines()->data(model.lines()->index(0), LensLineList::KindRole).toString(), QStringLiteral("note"));

    // A fresh chat after re-attaching is followed too.
    context().remove(lens->conversation());
    context().save();
    // The new conversation is empty, so the first note must vanish from the list. The second note
    // then arrives through the new chat; a model still connected to the old one would stay at zero
    // rows.
    ASSERT_TRUE(lens->ensureConversation());
    EXPECT_EQ(model.lines()->rowCount(), 0);
    lens->appendNote(QString::fromUtf16(LensSession::kStaleNote));
    EXPECT_EQ(model.lines()->rowCount(), 1);
}

// Choosing a mode marks that mode alone as selected, announcing the change
// for every row; choosing it again announces nothing.
TEST_F(LensViewTest, PickerMarksOnlyTheChosenMode)
{
    LensModeList modes;
    OruTest::ModelTester checked(&modes);
    // Reads the selection through the model's roles, as a view would, not through the list's own
    // setter state.
    const auto selectedRaws = [&] {
        QStringList out;
        for (int i = 0; i < modes.rowCount(); ++i)
            if (modes.data(modes.index(i), LensModeList::SelectedRole).toBool())
                out << modes.data(modes.index(i), LensModeList::RawRole).toString();
        return out;
    };
    EXPECT_EQ(selectedRaws(), QStringList{toRaw(kDefaultLensMode)});
    // Walking backwards selects the modes in another order than the rows have, so the selection
    // does not simply move down the list.
    QList<LensMode> order = allLensModes();
    std::reverse(order.begin(), order.end());
    LensMode previous = kDefaultLensMode;
    for (LensMode mode : order) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        // A new spy for each mode starts the count at zero.
        QSignalSpy changed(&modes, &QAbstractItemModel::dataChanged);
        modes.setSelected(mode);
        EXPECT_EQ(selectedRaws(), QStringList{toRaw(mode)});
        // Should the walk begin with the default mode, nothing changes and zero is expected.
        // Otherwise it is one signal, although two rows change their state: the old mode's and the
        // new one's.
        const int announced = mode == previous ? 0 : 1;
        EXPECT_EQ(changed.count(), announced);
        modes.setSelected(mode);
        EXPECT_EQ(changed.count(), announced);
        previous = mode;
    }
}

TEST_F(LensViewTest, ViewIsDrawnInLightAndDark)
{
    addEveryKindOfLine();
    // A failed lens follow-up with turn id and marker, so the drawing has to show a waiting label
    // for an error status too.
    add({.content = QStringLiteral("What does the small print say?"), .status = QStringLiteral("error"),
         .secondsAgo = 100, .turnId = QStringLiteral("t7"), .carried = LensSession::pictureMarker()});
    // This has to come before makeLens(), which would otherwise send the pending questions again.
    ContinuityHub::shared().setOnline(false); // nothing goes out: the waiting question stays waiting
    auto lens = makeLens();
    stopLensChats();
    LensViewModel model(lens.get());
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The same model is drawn twice; only the appearance changes, and it is set before the
        // view is built.
        appearance.setDark(dark);
        QStringList texts;
        // The texts are gathered in the callback, while the item tree is at hand; afterwards only
        // the finished picture and the errors are used.
        const KitSnapshotResult shot = kitRenderQml(lensComponentUrl(QStringLiteral("LensView")),
                                                    {{QStringLiteral("model"), QVariant::fromValue<QObject *>(&model)}},
                                                    QSize(640, 480),
                                                    [&](QQuickItem &root) { texts = kitVisibleTexts(root); });
        // Looks for a part of a text, because the answer has words and quotation marks around
        // "Open daily, 9 to 5".
        const auto showsPart = [&](const QString &part) {
            return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(part); });
        };
        const std::string list = texts.join(QStringLiteral(" | ")).toStdString();
        // The mode, the questions with their states, the answer and the note.
        EXPECT_TRUE(texts.contains(model.modeTitle())) << list;
        for (const char *part : {"Is it open on Sunday?", "And on holidays?", "What does the small print say?",
                                 "Open daily, 9 to 5"})
            EXPECT_TRUE(showsPart(QString::fromUtf8(part))) << part << " not in: " << list;
        EXPECT_TRUE(showsPart(QString::fromUtf16(LensSession::kInterruptedNote))) << list;
        EXPECT_TRUE(showsPart(LensViewModel::stateLabel(LensQuestionState::waiting))) << list;
        EXPECT_TRUE(showsPart(LensViewModel::stateLabel(LensQuestionState::notSent))) << list;
        EXPECT_TRUE(shot.errors.isEmpty()) << shot.errors.toStdString();
        ASSERT_FALSE(shot.image.isNull());
        // The picture is 440 wide although 640 by 480 is passed in, so the width does not come
        // from the size given here.
        EXPECT_EQ(shot.image.width(), 440);
        EXPECT_GT(shot.image.height(), 200);
        EXPECT_TRUE(kitImageLooksDrawn(shot.image, 12));
        // Samples a point near the bottom left corner, where only the background should be. The
        // mask drops the alpha bits, so just red, green and blue are compared with the palette of
        // the current appearance.
        EXPECT_EQ(shot.image.pixelColor(1, shot.image.height() - 2).rgb() & 0xFFFFFF,
                  paletteColor(PaletteRole::canvas, dark).rgb() & 0xFFFFFF);
        save(shot, dark ? QStringLiteral("lens-dark") : QStringLiteral("lens-light"));
    }
    // The hub is shared with other tests in the process, so it is put back online.
    ContinuityHub::shared().setOnline(true);
}

} // namespace

}  // namespace LensViewTests
