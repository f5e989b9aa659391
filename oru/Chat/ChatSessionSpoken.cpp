// The spoken side of a session: the memory outcome of a spoken answer, the
// voice conversation's entry, and a heard reply to an answer's memory card.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Platform/UserDefaults.h"

// Links spoken output and heard replies to an answer's memory record. speakMemoryOutcome waits for
// the memory card to settle, passes its block lines to SpokenParts under the answer's id and
// announces the outcome. sendSpokenTurn works the other way: heard words are first tried as a
// reply to the latest answer's memory headline, and go out as a question only when
// spokenMemoryDecision gives nothing. Both coroutines hold the session through a QPointer, since
// it may be destroyed while they wait.
QCoro::Task<void> ChatSession::speakMemoryOutcome(std::shared_ptr<Message> answer, ChatMemoryStore &store)
{
    Q_UNUSED(store);
    QPointer<ChatSession> self(this);
    co_await MemoryWriter::awaitCardSettled(MemoryWriter::kCardSettleLimit, ChatMemoryStore::shared(),
                                            &UserDefaults::standard(), answer);
    if (!self || !answer)
        co_return;
    // Read after the wait, so a memory switch changed meanwhile decides which lines are spoken.
    const bool on = SessionSeams::memoryOn();
    if (on)
        SpokenParts::chunked(answer->id(), SpokenConfirm::blockLines(memoryTurnRecord(*answer)));
    const QStringList lines = SpokenConfirm::turnLines(memoryTurnRecord(*answer), on);
    for (const QString &line : lines)
        self->announce(line);
}

void ChatSession::sendSpokenTurn(const QString &heard)
{
    if (auto decision = spokenMemoryDecision(heard)) {
        QPointer<ChatSession> self(this);
        // The decision is applied from a posted call, by which time the session may be gone; the
        // lambda therefore checks it again.
        auto apply = [self, decision, heard] {
            if (self)
                self->applySpokenMemoryDecision(decision, heard);
        };
        postToMain(apply);
        return;
    }
    SendRequest request;
    request.text = heard;
    request.spoken = true;
    request.allowLinkedContext = true;
    request.allowCarry = true;
    send(request);
}

std::shared_ptr<SpokenMemoryDecision> ChatSession::spokenMemoryDecision(const QString &heard)
{
    if (!SessionSeams::memoryOn() || m_interpreter)
        return nullptr;
    std::shared_ptr<Message> latest;
    const auto all = messages();
    // The search ends at the newest assistant message, so a question left open by an older answer
    // cannot be answered by voice.
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        if (*it && (*it)->role() == QLatin1String(Message::kRoleAssistant)) {
            latest = *it;
            break;
        }
    }
    // A missing status counts as Done. After an answer that is still streaming or has failed, the
    // heard words become an ordinary question.
    if (!latest || latest->status().value_or(MessageStatus::Done) != MessageStatus::Done)
        return nullptr;
    const auto record = memoryTurnRecord(*latest);
    const auto answer = SpokenConfirm::interpretReply(heard, record ? record->currentWrites() : QList<MemoryWrite>());
    if (!answer)
        return nullptr;
    // Only a question the person heard can be answered: one cut off before
    // it was played is not taken as asked.
    const auto headline = spokenMemoryHeadline(answer->write);
    if (!headline)
        return nullptr;
    if (!SpokenParts::wasHeard(latest->id(), *headline))
        return nullptr;
    auto decision = std::make_shared<SpokenMemoryDecision>();
    decision->answer = latest;
    decision->headline = *headline;
    decision->reply = answer->reply;
    return decision;
}

QCoro::Task<void> ChatSession::applySpokenMemoryDecision(std::shared_ptr<SpokenMemoryDecision> decision, QString heard)
{
    if (!decision)
        co_return;
    QPointer<ChatSession> self(this);
    const QString line =
        co_await MemoryWriter::applySpokenDecision(decision->answer, decision->headline, decision->reply, heard);
    if (!self)
        co_return;
    // No question is sent on this path, so no stream will report an end; the hook is called here
    // instead.
    self->announce(line);
    if (self->onAnswerEnded)
        self->onAnswerEnded();
}
