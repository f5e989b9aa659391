#include "oru/Errands/Presence/ErrandVoice.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Presence/ErrandCapsule.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Platform/ContinuousClock.h"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Gives the turn back to the voice conversation and, unless the session was
// closed, says how the errand ended (nothing for an errand that is gone) and
// lets the conversation listen again.
void endVoicedTurn(ChatSession &session, const TaskRunnerControl &runner)
{
    session.setHoldsVoiceTurn(false);
    if (session.disposed())
        return;
    if (!runner.isDiscarded()) {
        if (const std::optional<QString> line = closingLine(runner.task()))
            ErrandVoice::speakErrandText(session, *line);
    }
    if (session.onAnswerEnded)
        session.onAnswerEnded();
}

// The watcher of one voiced turn. Holds the runner and its voice strongly and
// the session weakly; nothing cancels it. It looks at once, then every tick
// while the errand is active, and once more when it is not.
QCoro::Task<void> watchVoicedErrand(std::shared_ptr<TaskRunnerControl> runner, std::shared_ptr<ErrandVoice> voice,
                                    QPointer<ChatSession> session, ContinuousClock *clock)
{
    while (ErrandVoice::isActive(*runner)) {
        if (session)
            ErrandVoice::tick(*session, *runner, *voice);
        try {
            co_await clock->sleep(ErrandVoice::kTick);
        } catch (const Cancelled &) {
            // No one cancels the watcher; only a clock that goes away (the
            // program is ending) cuts its sleep. That clock must not be slept
            // on again, so the turn is handed back without a word.
            qCWarning(ErrandsLog::log()) << "the voiced errand's clock went away - the voice turn is handed back";
            if (session)
                session->setHoldsVoiceTurn(false);
            co_return;
        }
    }
    if (!session)
        co_return;
    ErrandVoice::tick(*session, *runner, *voice);
    endVoicedTurn(*session, *runner);
}

} // namespace

void ErrandVoice::voiceErrand(ChatSession &session, std::shared_ptr<TaskRunnerControl> runner, ContinuousClock *clock)
{
    assertMainThread("ErrandVoice::voiceErrand");
    if (!runner)
        return;
    session.setHoldsVoiceTurn(true);
    auto voice = std::make_shared<ErrandVoice>();
    voice->heard = runner->task().steps.size();
    ContinuousClock *sleeper = clock ? clock : &ContinuousClock::standard();
    watchVoicedErrand(std::move(runner), std::move(voice), QPointer<ChatSession>(&session), sleeper);
}

bool ErrandVoice::isActive(const TaskRunnerControl &runner)
{
    // A runner the registry let go keeps its last status but never moves
    // again: following it would hold the voice turn for ever.
    if (runner.isDiscarded())
        return false;
    const TaskStatus status = runner.task().status;
    return runner.isWorking() || status == TaskStatus::running || status == TaskStatus::approving;
}

void ErrandVoice::tick(ChatSession &session, TaskRunnerControl &runner, ErrandVoice &voice)
{
    const QStringList narration = modelStepsSince(runner.task(), voice.heard);
    for (const QString &text : narration)
        speakErrandText(session, text);

    // Only a runner's own approval gate shows cards.
    std::optional<TaskApproval> card;
    if (const auto *live = dynamic_cast<const TaskRunner *>(&runner))
        card = live->approver().pending();
    if (!card) {
        voice.approval.reset();
        return;
    }
    if (voice.approval == card->heading)
        return;
    voice.approval = card->heading;
    speakErrandText(session, card->heading + QString::fromUtf16(kTapSuffix));
}

void ErrandVoice::speakErrandText(ChatSession &session, const QString &text)
{
    for (const QString &piece : spokenPieces(text)) {
        if (!session.onSentence)
            return;
        session.onSentence(piece, session.speechLanguage());
    }
}

QStringList ErrandVoice::spokenPieces(const QString &text)
{
    return SpokenPieces::ofWholeText(text);
}

QStringList modelStepsSince(const OruTask &task, qsizetype &heard)
{
    QStringList texts;
    for (qsizetype i = std::max<qsizetype>(heard, 0); i < task.steps.size(); ++i) {
        const TaskStep &step = task.steps.at(i);
        if (step.kind != TaskStep::Kind::model)
            continue;
        if (step.toolName == QLatin1String(TaskStep::kEarlierResultMarker))
            continue;
        if (step.text && !step.text->isEmpty())
            texts.append(*step.text);
    }
    heard = task.steps.size();
    return texts;
}

std::optional<QString> closingLine(const OruTask &task)
{
    if (const std::optional<QString> question = task.openQuestion())
        return question;
    if (task.result)
        return task.result;
    for (auto step = task.steps.crbegin(); step != task.steps.crend(); ++step) {
        if (step->kind != TaskStep::Kind::note)
            continue;
        if (!step->text)
            return std::nullopt;
        return ErrandCapsule::thirdPersonNote(*step->text);
    }
    return std::nullopt;
}
