/*
 * Tests the report reasons, the set of reports in flight, the clipping of notes and the model
 * behind the report sheet. The sheet's model gets a send function that waits for a signal, so a
 * test can choose a reason, call send(), look at the state while the send is running, and then
 * answer it with success or failure. Sending also depends on a set shared by the whole process, so
 * the test that puts an id there takes it out again.
 */
#include "oru/Interface/Answer/ReportSheet.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ReportSheetTests {

namespace {

// A send operation the test answers by hand.
class ManualSend : public QObject
{
    Q_OBJECT
public:
    // The call is recorded before the first wait, and a QCoro task starts running at once, so
    // `calls` is already filled when the model's send() returns. The note is taken by value and so
    // lives on in the coroutine while it waits.
    QCoro::Task<bool> run(ReportReason reason, QString note)
    {
        calls.append({reason, note});
        // Waits until the signal is emitted and gives its single argument.
        const bool accepted = co_await qCoro(this, &ManualSend::answered);
        co_return accepted;
    }
    // Answers the running send; the awaiting coroutine resumes on the event loop.
    void answer(bool accepted)
    {
        // Several rounds of the event loop let the waiting coroutine, and what its end sets off,
        // finish before the test looks at the model.
        emit answered(accepted);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }
    // One entry for each send started, so its size shows whether a press got through.
    QList<std::pair<ReportReason, QString>> calls;
signals:
    void answered(bool accepted);
};

TEST(ReportReason, RawValuesLabelsAndOrder)
{
    const QList<ReportReason> all = allReportReasons();
    // The order is part of what is tested, since the loop compares by position; the size must be
    // right before it indexes.
    ASSERT_EQ(all.size(), 5);
    const char *raw[] = {"sexual", "minors", "hateful", "dangerous", "other"};
    const char *labels[] = {"Sexual content", "Involves minors", "Hateful or harassing", "Dangerous or illegal",
                            "Something else"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(toRaw(all[i]), QString::fromLatin1(raw[i]));
        EXPECT_EQ(reportReasonLabel(all[i]), QString::fromLatin1(labels[i]));
        EXPECT_EQ(reportReasonFromRaw(QString::fromLatin1(raw[i])), all[i]);
    }
    // Raw values are matched with their case, and an unknown or empty one gives no reason.
    EXPECT_EQ(reportReasonFromRaw(QStringLiteral("Sexual")), std::nullopt);
    EXPECT_EQ(reportReasonFromRaw(QString()), std::nullopt);
}

TEST(ReportsInFlight, BeginEndAndSet)
{
    ReportsInFlight flight;
    QSignalSpy spy(&flight, &ReportsInFlight::idsChanged);
    const QUuid id = QUuid::createUuid();
    flight.begin(id);
    flight.begin(id);
    EXPECT_EQ(spy.count(), 2); // notified also when already there
    flight.end(id);
    EXPECT_FALSE(flight.contains(id)); // one end removes however many begins
    // Ending an id that is no longer there notifies as well: two begins and two ends make four
    // signals.
    flight.end(id);
    EXPECT_EQ(spy.count(), 4);
    // The set is already empty here, so this changes nothing.
    flight.setIds({});
    EXPECT_EQ(spy.count(), 4); // equal set: stored silently
    flight.setIds({id});
    EXPECT_EQ(spy.count(), 5);
}

TEST(NoteClipping, WholeCharactersWithinTheLimit)
{
    EXPECT_EQ(clipUtf16Characters(QString(700, QLatin1Char('a')), 500).size(), 500);
    // The emoji takes two UTF-16 units, the 500th and the 501st. Cutting at 500 would leave half
    // of it, so the whole emoji goes and 499 units remain.
    const QString straddling = QString(499, QLatin1Char('a')) + QStringLiteral("😀") + QStringLiteral("b");
    EXPECT_EQ(clipUtf16Characters(straddling, 500), QString(499, QLatin1Char('a')));
    // The e and its two accents are one character of three units, 501 in all with the 498 before
    // it. It is dropped whole, although the e with one accent would have fitted.
    const QString combining = QString(498, QLatin1Char('a')) + QStringLiteral("e\u0301\u0301");
    EXPECT_EQ(clipUtf16Characters(combining, 500).size(), 498);
    EXPECT_EQ(clipUtf16Characters(QStringLiteral("short"), 500), QStringLiteral("short"));
}

class Sheet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A new id for each test keeps the shared set of one test from touching another.
        id = QUuid::createUuid();
        model = std::make_unique<ReportSheetModel>(
            id, [this](ReportReason r, QString n) { return sender.run(r, std::move(n)); });
    }
    QUuid id;
    // Declared before the model, whose send function uses it, so the model is destroyed first.
    ManualSend sender;
    std::unique_ptr<ReportSheetModel> model;
};

TEST_F(Sheet, StartsChoosing)
{
    EXPECT_FALSE(model->reason());
    EXPECT_TRUE(model->note().isEmpty());
    EXPECT_FALSE(model->canSend());
    EXPECT_FALSE(model->showsProgress());
    EXPECT_EQ(model->sendInk(), QStringLiteral("inkFaint"));
    EXPECT_EQ(model->sendFill(), QStringLiteral("surface"));
    const QVariantList rows = model->rows();
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].toMap().value("symbol").toString(), QStringLiteral("circle"));
    EXPECT_EQ(model->title(), QStringLiteral("Report this answer"));
}

TEST_F(Sheet, ChoosingSelectsTheRow)
{
    model->choose(QStringLiteral("hateful"));
    EXPECT_TRUE(model->canSend());
    EXPECT_EQ(model->sendInk(), QStringLiteral("onAction"));
    EXPECT_EQ(model->sendFill(), QStringLiteral("action"));
    const QVariantMap row = model->rows()[2].toMap();
    EXPECT_TRUE(row.value("selected").toBool());
    EXPECT_EQ(row.value("symbol").toString(), QStringLiteral("largecircle.fill.circle"));
    EXPECT_EQ(row.value("fill").toString(), QStringLiteral("tag"));
    EXPECT_EQ(row.value("stroke").toString(), QStringLiteral("accent"));
    // An unknown raw value leaves the earlier choice in place.
    model->choose(QStringLiteral("bogus"));
    EXPECT_EQ(model->reasonRaw(), QStringLiteral("hateful"));
}

TEST_F(Sheet, NoteIsClippedAsTyped)
{
    model->setNote(QString(700, QLatin1Char('x')));
    EXPECT_EQ(model->note().size(), 500);
    // The note is limited in length but not trimmed, even when it is only spaces.
    model->setNote(QStringLiteral("   "));
    EXPECT_EQ(model->note(), QStringLiteral("   "));
}

TEST_F(Sheet, SendsOnceAndClosesOnSuccess)
{
    QSignalSpy dismissed(model.get(), &ReportSheetModel::dismissRequested);
    model->choose(ReportReason::dangerous);
    model->setNote(QStringLiteral("  spaces kept  "));
    model->send();
    model->send(); // a second press while sending does nothing
    // Stops the test when nothing was sent, as the next lines read the first call.
    ASSERT_EQ(sender.calls.size(), 1);
    EXPECT_EQ(sender.calls[0].first, ReportReason::dangerous);
    EXPECT_EQ(sender.calls[0].second, QStringLiteral("  spaces kept  "));
    EXPECT_TRUE(model->sending());
    EXPECT_TRUE(model->showsProgress());
    EXPECT_FALSE(model->canSend());
    EXPECT_EQ(model->sendFill(), QStringLiteral("action")); // colours follow the reason only
    sender.answer(true);
    EXPECT_FALSE(model->sending());
    EXPECT_EQ(dismissed.count(), 1);
}

TEST_F(Sheet, FailureKeepsReasonAndNote)
{
    QSignalSpy dismissed(model.get(), &ReportSheetModel::dismissRequested);
    model->choose(ReportReason::other);
    model->setNote(QStringLiteral("why"));
    model->send();
    sender.answer(false);
    EXPECT_EQ(dismissed.count(), 0);
    EXPECT_EQ(model->failure(), QStringLiteral("Couldn’t send the report. Try again."));
    EXPECT_EQ(model->reasonRaw(), QStringLiteral("other"));
    EXPECT_EQ(model->note(), QStringLiteral("why"));
    // After a failure the same report can be sent again without choosing anew.
    EXPECT_TRUE(model->canSend());
    // Choosing a reason clears the failure message.
    model->choose(ReportReason::minors);
    EXPECT_FALSE(model->hasFailure());
}

TEST_F(Sheet, IdInFlightElsewhereBlocksSending)
{
    ReportsInFlight::shared().begin(id);
    model->choose(ReportReason::sexual);
    EXPECT_TRUE(model->inFlight());
    EXPECT_TRUE(model->showsProgress());
    EXPECT_FALSE(model->canSend());
    // send() checks this itself and does not count on the button being disabled.
    model->send();
    EXPECT_TRUE(sender.calls.isEmpty());
    // Made only now, so it counts just the changes that come from ending the id.
    QSignalSpy state(model.get(), &ReportSheetModel::stateChanged);
    // The model hears of the shared set's change and can send again, with the reason chosen before
    // still in place.
    ReportsInFlight::shared().end(id);
    EXPECT_GE(state.count(), 1);
    EXPECT_FALSE(model->showsProgress());
    EXPECT_TRUE(model->canSend());
}

TEST_F(Sheet, ClosedSheetIgnoresTheLateAnswer)
{
    model->choose(ReportReason::sexual);
    model->send();
    // The send is still waiting when the model is destroyed. `sender` lives on, so the answer
    // below resumes the coroutine with no model left to receive the result.
    model.reset(); // the sheet went away while sending
    sender.answer(false);
    EXPECT_EQ(sender.calls.size(), 1);
}

TEST_F(Sheet, CancelDismisses)
{
    QSignalSpy dismissed(model.get(), &ReportSheetModel::dismissRequested);
    model->cancel();
    EXPECT_EQ(dismissed.count(), 1);
}

} // namespace

}  // namespace ReportSheetTests

#include "ReportSheetTests.moc"
