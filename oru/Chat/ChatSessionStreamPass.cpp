// One pass over an opened answer stream: each event written into the answer
// as it arrives, and the outcome that tells the stream's recovery what next.
#include "oru/Chat/ChatSessionStreamPass.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSettle.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/Json.h"

#include <limits>

using AnswerSettle::isLive;
using AnswerSettle::saveContext;

// Turns the events of one stream into changes to one answer and reduces the way it ended to an
// Outcome. run keeps the pass in its own coroutine frame while read loops over the events: deltas
// grow the text and move the cursor, while a finish or a failure ends the loop. The reading
// position lives in the answer, so a later pass resumes from it, whereas the draft flag and the
// save counter start afresh. The call and its task must not be null, and m_call must stay declared
// before the members initialised from it.
AnswerStreamPass::AnswerStreamPass(std::shared_ptr<ChatSession::StreamCall> call)
    : m_call(std::move(call)), m_answer(m_call->answer), m_token(m_call->task->token())
{
}

QCoro::Task<AnswerStreamPass::Outcome> AnswerStreamPass::run(std::shared_ptr<ChatSession::StreamCall> call)
{
    AnswerStreamPass pass(std::move(call));
    co_return co_await pass.read();
}

QCoro::Task<AnswerStreamPass::Outcome> AnswerStreamPass::read()
{
    // Without a server id there is no stream to open. The outcome is stop, not backOff, so
    // recovery does not try again within this call.
    const auto serverId = m_answer->serverId();
    if (!serverId)
        co_return Outcome::stop;
    m_call->openedServerId = serverId;

    AsyncStream<OruAPI::StreamEvent> stream = OruAPI::messageStream(*serverId, m_answer->cursor(), m_call->reattach);
    try {
        while (auto event = co_await stream.next(m_token)) {
            // The answer may have been deleted while the loop waited for this event, so this is
            // checked before any handler writes to it.
            if (!isLive(m_answer))
                co_return Outcome::stop;
            auto &payload = event->payload;
            if (auto *status = std::get_if<OruAPI::StreamEvent::Status>(&payload)) {
                showStatus(*status);
            } else if (auto *preview = std::get_if<OruAPI::StreamEvent::Preview>(&payload)) {
                showPreview(*preview);
            } else if (auto *draft = std::get_if<OruAPI::StreamEvent::Draft>(&payload)) {
                showDraft(*draft);
            } else if (auto *delta = std::get_if<OruAPI::StreamEvent::Delta>(&payload)) {
                takeDelta(*delta);
            } else if (auto *complete = std::get_if<OruAPI::StreamEvent::Complete>(&payload)) {
                // The stream is cancelled before the finish is awaited, as nothing after the
                // finish is read. An exception from the finish lands in the catch below and is
                // handled like a broken read.
                stream.cancel();
                co_await ChatSession::finishAnswer(m_call, *complete);
                co_return Outcome::stop;
            } else if (auto *failure = std::get_if<OruAPI::StreamEvent::Failure>(&payload)) {
                co_return settleFailure(*failure);
            }
        }
    } catch (...) {
        // A stop can surface here as an exception too; it is expected and therefore not logged as
        // a failure.
        if (!m_token.isCancelled())
            qCInfo(ChatSessionLog::category()) << "reading the answer stream failed:" << ChatSessionLog::describeCurrent()
                                               << "- the text so far is saved and the stream is opened again";
        co_return afterBreak();
    }
    // The stream ended without a finish: the service is asked again.
    co_return Outcome::backOff;
}

void AnswerStreamPass::showStatus(const OruAPI::StreamEvent::Status &status)
{
    m_answer->setResearchStatus(status.text);
    saveContext(m_answer);
}

void AnswerStreamPass::showPreview(const OruAPI::StreamEvent::Preview &preview)
{
    // Caught here because an exception that escaped would reach the catch in read and break off
    // the whole pass over a mere preview.
    try {
        m_answer->setPreviewData(Json::write(preview.preview.toJson()));
    } catch (const std::exception &error) {
        qCWarning(ChatSessionLog::category())
            << "an answer preview could not be written:" << error.what() << "- the answer shows none";
        m_answer->setPreviewData(std::nullopt);
    }
    saveContext(m_answer);
}

void AnswerStreamPass::showDraft(const OruAPI::StreamEvent::Draft &draft)
{
    // The flag is open again in each new pass, so the check for empty content is what keeps a
    // draft from appearing over text that an earlier pass stored.
    if (m_answer->content().isEmpty() && m_firstTakeOpen && !draft.text.isEmpty())
        m_answer->setFirstTake(draft.text);
    saveContext(m_answer);
}

void AnswerStreamPass::takeDelta(const OruAPI::StreamEvent::Delta &delta)
{
    // An ignored delta leaves the draft flag and the voice buffer alone, so nothing is spoken that
    // the answer does not contain.
    if (!applyDelta(*m_answer, delta, m_deltasSinceSave))
        return;
    m_firstTakeOpen = false;
    // Only a spoken answer needs its own copy of the text, to cut sentences from.
    if (m_call->voice) {
        // A sentence can be spread over several deltas. The buffer belongs to the call, not the
        // pass, so half a sentence read before a break is completed by the next pass.
        m_call->progress.buffer += delta.text;
        speakReadySentences();
    }
}

AnswerStreamPass::Outcome AnswerStreamPass::settleFailure(const OruAPI::StreamEvent::Failure &failure)
{
    // Server and notFound are final and settle the answer. The other kinds leave it streaming,
    // which is what lets recovery run another pass; they differ only in the wait that follows.
    switch (failure.stop.kind) {
    case OruAPI::StreamStop::Kind::server:
    case OruAPI::StreamStop::Kind::notFound:
        AnswerSettle::failed(m_call->session.data(), m_answer, failure.stop, failure.settlement);
        return Outcome::stop;
    case OruAPI::StreamStop::Kind::transport:
        return Outcome::backOff;
    case OruAPI::StreamStop::Kind::bufferLost:
        return Outcome::retryAfterBuffer;
    }
    return Outcome::backOff;
}

AnswerStreamPass::Outcome AnswerStreamPass::afterBreak()
{
    // The token is tested, not the type of exception, so a read error that coincides with a stop
    // is settled as a stop.
    if (m_token.isCancelled()) {
        AnswerSettle::stopped(m_call->session.data(), m_answer);
        return Outcome::stopped;
    }
    // The last counted save may lie up to kDeltasPerSave - 1 deltas back; this one covers the rest
    // before the wait.
    saveContext(m_answer);
    return Outcome::backOff;
}

bool AnswerStreamPass::applyDelta(Message &answer, const OruAPI::StreamEvent::Delta &delta, int &deltasSinceSave)
{
    // A cursor past the largest index cannot be stored: such a delta is ignored.
    if (delta.index == std::numeric_limits<qint64>::max() || delta.index < 0)
        return false;
    // Removes a line such as the reconnecting text, which recovery leaves in place until new text
    // arrives.
    if (!answer.researchStatus().isEmpty())
        answer.setResearchStatus(QString());
    answer.appendContent(delta.text);
    // The cursor names the next delta wanted: after index 41 it is 42, and the next pass opens the
    // stream there. Nothing is awaited between the append and this line, so text and position move
    // together.
    answer.setCursor(delta.index + 1);
    if (++deltasSinceSave >= ChatSession::kDeltasPerSave) {
        // The whole text is written each time and the store may have to wait
        // for its journal's checkpoint: the writer thread does it, and a
        // crash still finds the text as it stood a few deltas ago.
        if (ModelContext *context = answer.modelContext())
            context->trySaveInBackground();
        deltasSinceSave = 0;
    }
    return true;
}

void AnswerStreamPass::speakReadySentences()
{
    ChatSession *session = m_call->session.data();
    // An empty piece is skipped without ending the loop; only nullopt ends it. With no session the
    // pieces are still taken from the buffer, but go unspoken.
    while (const std::optional<QString> spoken = SpokenPieces::takeNext(m_call->progress)) {
        if (!spoken->isEmpty() && session && session->onSentence)
            session->onSentence(*spoken, session->speechLanguage());
    }
}
