// The answer's action buttons: which show for which answer, what each asks
// of the window, and that nothing runs that the row does not offer.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace AnswerActionsTests {

namespace {

class AnswerActions : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }

    // The callback keeps the fixture's address and writes to its list, so a row must not outlive
    // the test that made it. Actions the row handles by itself leave no trace in the list.
    std::unique_ptr<MessageRowModel> row(const std::shared_ptr<Message> &m)
    {
        MessageRowCallbacks callbacks;
        callbacks.onAction = [this](MessageAction action) { actions.append(action); };
        return std::make_unique<MessageRowModel>(m, callbacks);
    }
    // Sets the status a second time as raw text. That lets a test use a status for which the enum
    // has no value, such as "archived-v9".
    static std::shared_ptr<Message> answer(const QString &statusRaw, const QString &content = QStringLiteral("An answer."))
    {
        auto m = Message::create(QStringLiteral("assistant"), content, MessageStatus::Done);
        m->setStatusRaw(statusRaw);
        return m;
    }
    // Keeps the order of the entries, so comparing the result checks order as well as presence. An
    // entry without an id comes out as an empty string and makes the comparison fail instead of
    // vanishing.
    static QStringList ids(const QVariantList &entries)
    {
        QStringList out;
        for (const QVariant &entry : entries)
            out << entry.toMap().value(QStringLiteral("id")).toString();
        return out;
    }

    RecordingAnswerPlatform platform;
    // In the order the row sent them; tests that loop over cases have to clear it themselves.
    QList<MessageAction> actions;
};

TEST_F(AnswerActions, ButtonsByWhatTheAnswerHas)
{
    struct Case
    {
        const char *name;
        std::function<void(Message &)> setUp;
        QStringList buttons;
    };
    // The three buttons that every finished answer here has. Cases add to the end, because the
    // comparison depends on order: a server id gives 3 + 3 = 6 buttons, an errand turn with a
    // client turn id gives 3 + 1 = 4.
    const QStringList base{QStringLiteral("copyAnswer"), QStringLiteral("selectText"), QStringLiteral("regenerate")};
    // Rating depends on the server id, while reporting also works for an errand turn that has a
    // client turn id. The last case shows that the client turn id alone adds nothing.
    const Case cases[] = {
        {"no server id", [](Message &) {}, base},
        {"server id", [](Message &m) { m.setServerId(QStringLiteral("s1")); },
         base + QStringList{QStringLiteral("rateUp"), QStringLiteral("rateDown"), QStringLiteral("report")}},
        {"errand turn with a client turn id",
         [](Message &m) {
             m.setAgentTurn(true);
             m.setClientTurnId(QStringLiteral("turn-1"));
         },
         base + QStringList{QStringLiteral("report")}},
        {"client turn id without an errand", [](Message &m) { m.setClientTurnId(QStringLiteral("turn-1")); }, base},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = answer(QStringLiteral("done"));
        c.setUp(*m);
        EXPECT_EQ(ids(row(m)->actionButtons()), c.buttons);
    }
}

// A first answer's row is made before the service names the answer and
// before it finishes: once both came, the row offers the thumbs like any
// other finished answer with a server id, without being made again.
TEST_F(AnswerActions, AFirstAnswerGainsItsThumbsWhenItFinishes)
{
    // The row is made while the message is still empty and streaming, and the same row is asked
    // again at the end, so the new buttons can only come from its following the message.
    auto m = answer(QStringLiteral("streaming"), QString());
    auto shown = row(m);
    QSignalSpy changed(shown.get(), &MessageRowModel::actionsChanged);
    EXPECT_TRUE(ids(shown->actionButtons()).isEmpty());
    m->setServerId(QStringLiteral("s1"));
    m->setContent(QStringLiteral("It is Paris."));
    m->setStatusRaw(QStringLiteral("done"));
    // At least one signal is asked for, not an exact number, since three separate changes were
    // made and each may announce itself.
    EXPECT_GE(changed.size(), 1);
    EXPECT_EQ(ids(shown->actionButtons()),
              (QStringList{QStringLiteral("copyAnswer"), QStringLiteral("selectText"), QStringLiteral("regenerate"),
                           QStringLiteral("rateUp"), QStringLiteral("rateDown"), QStringLiteral("report")}));
}

TEST_F(AnswerActions, ButtonsUseTheirGlyphsAndHelpTexts)
{
    auto m = answer(QStringLiteral("done"));
    m->setServerId(QStringLiteral("s1"));
    const QVariantList buttons = row(m)->actionButtons();
    // Matched by position with the titles below and with the button order: copy, select,
    // regenerate, the two ratings, report. A new button needs an entry in both lists at the same
    // place.
    const QStringList symbols{QStringLiteral("doc.on.doc"),   QStringLiteral("text.cursor"),
                              QStringLiteral("arrow.clockwise"), QStringLiteral("hand.thumbsup"),
                              QStringLiteral("hand.thumbsdown"), QStringLiteral("flag")};
    const QStringList helps{QStringLiteral("Copy answer"), QStringLiteral("Select text"),
                            QStringLiteral("Regenerate"),  QStringLiteral("Good answer"),
                            QStringLiteral("Bad answer"),  QStringLiteral("Report this answer")};
    // Stops the test on a different count, because the loop would otherwise index past the end of
    // the lists.
    ASSERT_EQ(buttons.size(), symbols.size());
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        EXPECT_EQ(buttons[i].toMap().value(QStringLiteral("symbol")).toString(), symbols[i]);
        EXPECT_EQ(buttons[i].toMap().value(QStringLiteral("title")).toString(), helps[i]);
        EXPECT_EQ(buttons[i].toMap().value(QStringLiteral("ink")).toString(), QStringLiteral("inkMuted"));
    }
}

TEST_F(AnswerActions, EachActionAsksTheWindowOnce)
{
    auto r = row(answer(QStringLiteral("done")));
    ASSERT_TRUE(r->trigger(QStringLiteral("regenerate")));
    ASSERT_TRUE(r->trigger(QStringLiteral("thinkHarder")));
    ASSERT_TRUE(r->trigger(QStringLiteral("continueAnswer")));
    // Compares the whole list, so a doubled, missing or reordered request fails here.
    EXPECT_EQ(actions, (QList<MessageAction>{MessageAction::regenerate, MessageAction::thinkHarder,
                                                MessageAction::continueAnswer}));
    // Selecting text is a state of the row itself, which is why it is read back from the row and
    // not from the list of actions.
    ASSERT_TRUE(r->trigger(QStringLiteral("selectText")));
    EXPECT_TRUE(r->selecting());
    r->setSelecting(false);
    EXPECT_FALSE(r->selecting());
}

TEST_F(AnswerActions, NothingRunsThatTheRowDoesNotOffer)
{
    // Regenerate, think harder and keep going only under a finished answer;
    // "Try Again" only under a failed one.
    struct Case
    {
        // Raw status text, passed on to answer(). The refused ids are tried before the allowed
        // ones.
        const char *status;
        QStringList refused;
        QStringList allowed;
    };
    const Case cases[] = {
        {"streaming",
         {QStringLiteral("regenerate"), QStringLiteral("thinkHarder"), QStringLiteral("continueAnswer"),
          QStringLiteral("tryAgain"), QStringLiteral("selectText"), QStringLiteral("rateUp"), QStringLiteral("report")},
         {QStringLiteral("copyAnswer")}},
        {"queued",
         {QStringLiteral("regenerate"), QStringLiteral("continueAnswer"), QStringLiteral("tryAgain")},
         {QStringLiteral("copyAnswer")}},
        {"error",
         {QStringLiteral("thinkHarder"), QStringLiteral("continueAnswer"), QStringLiteral("selectText"),
          QStringLiteral("editQuestion")},
         {QStringLiteral("tryAgain")}},
        {"done", {QStringLiteral("tryAgain"), QStringLiteral("editQuestion"), QStringLiteral("lostPicture"),
                  QStringLiteral("nonsense")},
         {QStringLiteral("regenerate")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        // All cases share one fixture, so requests left by the case before would break the check
        // for an empty list.
        actions.clear();
        auto m = answer(QString::fromLatin1(c.status));
        // With a server id present, a refused rating or report under a streaming answer is due to
        // its status and not to a missing id.
        m->setServerId(QStringLiteral("s1"));
        auto r = row(m);
        for (const QString &id : c.refused)
            EXPECT_FALSE(r->trigger(id)) << id.toStdString();
        // Has to come before the allowed ids, which may add requests of their own. It proves that
        // a refusal returns false and also sends nothing to the window.
        EXPECT_TRUE(actions.isEmpty());
        for (const QString &id : c.allowed)
            EXPECT_TRUE(r->trigger(id)) << id.toStdString();
    }
}

// A failed answer keeps its error message in the content, and the row hands that out as the error
// text. "tryAgain" has no separate action on the window's side: it arrives as regenerate.
TEST_F(AnswerActions, TryAgainUnderAFailedAnswerRegenerates)
{
    auto r = row(answer(QStringLiteral("error"), QStringLiteral("O.ru could not reach the service.")));
    EXPECT_EQ(r->mainContent(), QStringLiteral("error"));
    EXPECT_EQ(r->errorText(), QStringLiteral("O.ru could not reach the service."));
    ASSERT_TRUE(r->trigger(QStringLiteral("tryAgain")));
    EXPECT_EQ(actions, QList<MessageAction>{MessageAction::regenerate});
}

TEST_F(AnswerActions, UnknownStatusCountsAsFinished)
{
    // A status the code does not know is treated as done, so such an answer keeps its buttons and
    // its full set of actions.
    auto r = row(answer(QStringLiteral("archived-v9"), QStringLiteral("Text")));
    EXPECT_TRUE(r->showsActionGroup());
    EXPECT_TRUE(r->trigger(QStringLiteral("selectText")));
    EXPECT_TRUE(r->trigger(QStringLiteral("continueAnswer")));
    // One entry after two triggers: selectText stayed within the row and only continueAnswer
    // reached the window.
    EXPECT_EQ(actions, QList<MessageAction>{MessageAction::continueAnswer});
}

} // namespace

}  // namespace AnswerActionsTests
