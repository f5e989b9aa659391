// The sweep over answers whose memory work is pending: finished answers walk
// their open blocks again, errored ones close without touching the notes,
// streaming ones wait; a wash ends the sweep; sweeps never overlap and
// requests during one fold into exactly one more; a change of the notes asks
// for a sweep once the watch is armed.
#include "oru/Memory/Turns/MemoryApplyAnswer.h"

#include "oru/Memory/Turns/MemoryApplyBlock.h"
#include "oru/Memory/Turns/MemoryRevisionWatch.h"
#include "support/EventLoopHelpers.h"
#include "tests/Memory/SettleFixture.h"

#include <QFileInfo>
#include <QPromise>

#include <QCoroFuture>

namespace MemoryFinishPendingTests {

using namespace settlefixture;

namespace {

class MemoryFinishPending : public SettleFixture
{
protected:
    // A finished answer whose one write block failed transiently long ago:
    // the next walk tries it again.
    std::shared_ptr<Message> openAnswer(const QString &title, const QString &text, MessageStatus status)
    {
        const QString content = writeBlock(title, text);
        MemoryTurnRecord record = fresh();
        PlannedBlock open = block(title, PlannedBlock::Op::write, std::nullopt, MemoryWrite{title, A::transient});
        open.fingerprint = MemoryFiles::contentHash(blockText(content, 0));
        open.transientFailures = 1;
        open.lastTransient = QDateTime::currentDateTimeUtc().addSecs(-60);
        record.plan = QList<PlannedBlock>{open};
        return answerWith(content, record, status, true);
    }
    void sweep() { OruTest::run(MemoryApply::finishPendingMessages(opened.container->mainContext(), store, &defaults)); }
};

} // namespace

TEST_F(MemoryFinishPending, EachAnswerIsFinishedByItsStatus)
{
    struct Case
    {
        const char *name;
        MessageStatus status;
        bool written;
        std::optional<QList<A>> writes; // nothing: still unsettled
        bool pending;
    };
    const Case cases[] = {
        {"a finished answer walks its open block again", MessageStatus::Done, true, QList<A>{A::created}, false},
        {"an errored answer closes its plan", MessageStatus::Error, false, QList<A>{A::failed}, false},
        {"a streaming answer is left alone", MessageStatus::Streaming, false, std::nullopt, true},
        {"a queued question is left alone", MessageStatus::Queued, false, std::nullopt, true},
    };
    QList<std::shared_ptr<Message>> answers;
    for (const Case &c : cases)
        answers.append(openAnswer(QString::fromLatin1(c.name).left(20), QStringLiteral("text"), c.status));

    sweep();

    for (qsizetype i = 0; i < answers.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const QString title = QString::fromLatin1(c.name).left(20);
        EXPECT_EQ(QFileInfo::exists(notePath(appRoot(), title)), c.written);
        const MemoryTurnRecord after = recordOf(*answers[i]);
        if (c.writes) {
            ASSERT_TRUE(after.writes);
            EXPECT_EQ(actions(*after.writes), *c.writes);
        } else {
            EXPECT_FALSE(after.writes);
        }
        EXPECT_EQ(answers[i]->memoryPending(), c.pending);
        EXPECT_FALSE(answers[i]->modelContext()->hasChanges());
    }
}

TEST_F(MemoryFinishPending, ConfirmedDeletesFinishUnlessACardHoldsTheAnswer)
{
    put(appRoot(), QStringLiteral("Old"), QStringLiteral("old text"));
    put(appRoot(), QStringLiteral("Busy"), QStringLiteral("busy text"));
    MemoryTurnRecord record = fresh();
    record.writes = QList<MemoryWrite>{confirmfixture::write(QStringLiteral("Old"), A::deleteConfirmed, app(),
                                                             MemoryFiles::contentHash(QStringLiteral("old text")))};
    auto free = answerWith(QString(), record, MessageStatus::Done, true);
    record.writes = QList<MemoryWrite>{confirmfixture::write(QStringLiteral("Busy"), A::deleteConfirmed, app(),
                                                             MemoryFiles::contentHash(QStringLiteral("busy text")))};
    auto held = answerWith(QString(), record, MessageStatus::Done, true);
    ASSERT_TRUE(MemoryApply::joinBusyCards(held->id()));

    sweep();

    MemoryApply::leaveBusyCards(held->id());
    EXPECT_FALSE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Old"))));
    EXPECT_EQ(recordOf(*free).writes->first().action, A::deleted);
    EXPECT_FALSE(free->memoryPending());
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Busy")))) << "the card's own action carries it out";
    EXPECT_EQ(recordOf(*held).writes->first().action, A::deleteConfirmed);
    EXPECT_FALSE(MemoryApply::isCardBusy(free->id()));
}

TEST_F(MemoryFinishPending, AWashDuringTheSweepLeavesTheRestAlone)
{
    // Settled answers still flagged: the sweep only resumes their kept suggestion.
    MemoryTurnRecord settled = fresh();
    settled.writes = QList<MemoryWrite>();
    QList<std::shared_ptr<Message>> answers;
    for (int i = 0; i < 5; ++i)
        answers.append(answerWith(QString(), settled, MessageStatus::Done, true));
    keeping->onKeep = [this](MemoryStore &washed) {
        if (keeping->resumed.size() == 3)
            washed.raiseWashGeneration();
    };

    sweep();

    EXPECT_EQ(keeping->resumed.size(), 3) << "no answer is touched after the wash";
}

TEST_F(MemoryFinishPending, EveryPendingAnswerAmongManyIsSweptOnceInStoredOrder)
{
    // Settled answers still flagged: the sweep resumes each one's kept
    // suggestion, in the order it comes to them.
    MemoryTurnRecord settled = fresh();
    settled.writes = QList<MemoryWrite>();
    auto &context = opened.container->mainContext();
    QList<std::shared_ptr<Message>> answers;
    for (int i = 0; i < 60; ++i)
        answers.append(answerWith(QString(), settled, MessageStatus::Done, i % 7 == 3));
    // Stored long before with nothing pending, then flagged; and flagged,
    // then settled by another way: what counts is the flag as last saved.
    answers[11]->setMemoryPending(true);
    answers[3]->setMemoryPending(false);
    context.save();
    // Flagged in the context and not saved yet: the sweep sees it too.
    answers[55]->setMemoryPending(true);

    QList<QUuid> expected;
    for (const auto &answer : std::as_const(answers))
        if (answer->memoryPending())
            expected.append(answer->id());
    ASSERT_EQ(expected.size(), 10);

    sweep();

    EXPECT_EQ(keeping->resumed, expected);
}

TEST_F(MemoryFinishPending, NoPendingAnswerMeansNothingToDo)
{
    auto settledAnswer = answerWith(QString(), fresh(), MessageStatus::Done, false);

    sweep();

    EXPECT_TRUE(keeping->resumed.isEmpty());
    EXPECT_EQ(recordOf(*settledAnswer), fresh()) << "an answer that is not pending is not planned";
}

TEST_F(MemoryFinishPending, RequestsDuringASweepRunItExactlyOnceMore)
{
    MemoryApply::PendingSweeps sweeps;
    int runs = 0;
    auto gate = std::make_shared<QPromise<void>>();
    gate->start();
    const MemoryApply::PendingSweeps::Sweep slow = [&runs, gate]() -> QCoro::Task<void> {
        ++runs;
        co_await gate->future();
    };

    sweeps.request(slow);
    EXPECT_EQ(runs, 1) << "an idle request runs at once";
    for (int i = 0; i < 2; ++i)
        sweeps.request(slow);
    // The launch sweep waits for its run; during another it only asks for one more.
    OruTest::run(sweeps.requestAndWait(slow));
    EXPECT_EQ(runs, 1) << "two sweeps never overlap";
    EXPECT_TRUE(sweeps.running());

    gate->finish();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !sweeps.running(); }));
    EXPECT_EQ(runs, 2);
}

TEST_F(MemoryFinishPending, ABurstOfChangesOfTheNotesSweepsThePendingAnswers)
{
    auto answer = openAnswer(QStringLiteral("Watched"), QStringLiteral("text"), MessageStatus::Done);
    OruTest::drainEvents();
    EXPECT_FALSE(recordOf(*answer).writes) << "nothing settles before a sweep is asked for";

    // What the launch services do on every change of the notes' revision.
    for (int i = 0; i < 10; ++i)
        MemoryApply::requestFinishPending(opened.container->mainContext(), store, &defaults);

    ASSERT_TRUE(OruTest::spinUntil([&] { return !answer->memoryPending(); }));
    ASSERT_TRUE(OruTest::spinUntil([] { return !MemoryApply::PendingSweeps::shared().running(); }));
    EXPECT_EQ(actions(*recordOf(*answer).writes), QList<A>{A::created});
    EXPECT_TRUE(QFileInfo::exists(notePath(appRoot(), QStringLiteral("Watched"))));
}

}  // namespace MemoryFinishPendingTests
