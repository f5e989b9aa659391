/*
 * Settles an answer once its stream is complete, in a fixed order: final text, outcome, pictures
 * and citations are written into the message, its memory is applied, and only then is it saved and
 * indexed. After that come the unspoken rest, the acknowledgement to the service, the spoken
 * memory outcome and the usage refresh. The steps share the stream call, whose session pointer may
 * become null at any suspension, so each step that needs the session tests it again. Failures are
 * caught step by step and logged, so one failed step does not stop those after it.
 */
#include "oru/Chat/ChatSessionFinish.h"

#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruBalance.h"
#include "oru/Platform/UserDefaults.h"

#include <limits>

using ChatSessionRead::isLive;

namespace {

// The answer text with dropped citations removed from its prose only; memory
// blocks keep their text as written.
QString withoutDroppedCitations(const QString &text, const QSet<int> &dropped)
{
    // The first four units of the opener are enough for this test. Without them the whole text is
    // prose and the scan into pieces is skipped.
    if (!text.contains(QStringView(MemoryBlock::kWriteOpener).left(4)))
        return ChatSession::removeCitations(text, dropped);
    QString out;
    out.reserve(text.size());
    // Pieces are put back in scan order, so only prose changes. A bracketed number inside a memory
    // block is part of what is remembered, not a citation.
    for (const auto &piece : MemoryBlock::scanPieces(text)) {
        const QString part = text.mid(piece.start, piece.length);
        out += piece.kind == MemoryBlock::Piece::Kind::prose ? ChatSession::removeCitations(part, dropped) : part;
    }
    return out;
}

} // namespace

QCoro::Task<void> AnswerFinish::run(std::shared_ptr<ChatSession::StreamCall> call,
                                    OruAPI::StreamEvent::Complete complete)
{
    // The object lives in this coroutine's frame until finish has ended, which keeps "this" valid
    // for the member coroutines across their suspensions.
    AnswerFinish finish(std::move(call), std::move(complete));
    co_await finish.finish();
}

AnswerFinish::AnswerFinish(std::shared_ptr<ChatSession::StreamCall> call, OruAPI::StreamEvent::Complete complete)
    : m_call(std::move(call)), m_complete(std::move(complete))
{
}

// Call it from a catch block only, because the text is taken from the exception being handled at
// that moment.
void AnswerFinish::noteFailure(const char *step, const char *instead) const
{
    qCWarning(ChatSessionLog::category()) << "finishing an answer:" << step
                                          << "failed:" << ChatSessionLog::describeCurrent() << "-" << instead;
}

QCoro::Task<void> AnswerFinish::finish()
{
    // An answer that is already gone gets no writes, no save and no acknowledgement.
    if (!isLive(m_call->answer))
        co_return;
    // Each write stands alone: whatever else fails, the answer is saved as
    // done with what did arrive, and the service is told it may drop its copy.
    try {
        writeFinalText();
    } catch (...) {
        noteFailure("the final text", "the streamed text stays");
    }
    try {
        // These three share one try, so a throw in an earlier one skips the later ones; the status
        // is the first thing written.
        writeOutcome();
        writePictures();
        dropRemovedCitations();
    } catch (...) {
        noteFailure("writing the outcome", "the answer is saved with what was written");
    }
    // Runs after the citations are dropped and before the save, so memory is read from the final
    // text and what it changes on the answer is saved with it.
    co_await applyMemory();
    saveAndIndex();
    try {
        speakRest();
    } catch (...) {
        noteFailure("speaking the rest", "the rest stays unspoken");
    }
    co_await acknowledge();
    co_await speakMemoryOutcome();
    co_await settleUsage();
}

void AnswerFinish::writeFinalText()
{
    Message &answer = *m_call->answer;
    if (m_complete.balanceMicro)
        OruBalance::shared().apply(m_complete.lowBalance, ChatSession::now());
    // Tier and content are optional in the event; a missing one leaves what streaming already put
    // on the answer.
    if (m_complete.tier)
        answer.setTier(*m_complete.tier);
    // The service's final text replaces what was streamed.
    if (m_complete.content) {
        answer.setContent(*m_complete.content);
        // A cursor of 0 is raised to 1 once there is content, while one of 37 stays 37.
        answer.setCursor(std::max<qint64>(1, answer.cursor()));
        // The spoken progress was measured against the streamed text. It has to be moved onto the
        // final text before speakRest asks what is still unsaid.
        SpokenProgress::rebase(*m_complete.content, m_call->progress);
    }
}

void AnswerFinish::writeOutcome()
{
    Message &answer = *m_call->answer;
    answer.setStatus(MessageStatus::Done);
    answer.setResearchStatus(QString());
    answer.clearEarlyTake();
    answer.setCostMicro(m_complete.costMicro);
    answer.setVerified(m_complete.verified);
    // An empty list, or one that cannot be encoded, yields nothing, and the answer then stores no
    // sources.
    answer.setSourcesData(encodeSourceList(m_complete.sources));
}

void AnswerFinish::writePictures()
{
    if (!m_complete.image)
        return;
    Message &answer = *m_call->answer;
    answer.setImageData(m_complete.image);
    // A single picture is kept in the image data alone; the list is written only from two pictures
    // on.
    if (m_complete.images.size() > 1)
        answer.setImages(m_complete.images);
    // The session may have been closed by now; the answer keeps its picture, only the carrying
    // over to a later turn is left out.
    if (ChatSession *session = m_call->session.data())
        session->pictureState().carryAnswerPicture(*m_complete.image);
}

void AnswerFinish::dropRemovedCitations()
{
    if (m_complete.droppedCitations.isEmpty())
        return;
    QSet<int> dropped;
    for (const qint64 n : m_complete.droppedCitations)
        if (n >= 0 && n <= std::numeric_limits<int>::max())
            dropped.insert(int(n));
    Message &answer = *m_call->answer;
    answer.setContent(withoutDroppedCitations(answer.content(), dropped));
}

QCoro::Task<void> AnswerFinish::applyMemory()
{
    const auto answer = m_call->answer;
    try {
        // The hold has to come first, so that blocks are already held back when applyAnswer looks
        // at the answer while memory is off.
        MessageMemory::holdMemoryBlocksWhileMemoryOff(UserDefaults::standard(), *answer);
        co_await MemoryApply::applyAnswer(ChatMemoryStore::shared(), &UserDefaults::standard(), true, answer);
    } catch (...) {
        noteFailure("applying the answer's memory", "the answer is saved without it");
    }
}

void AnswerFinish::saveAndIndex()
{
    const auto &answer = m_call->answer;
    // Tested again because the answer may have been deleted while its memory was being applied.
    if (!isLive(answer))
        return;
    // A finish that stopped half-way still leaves a settled answer.
    if (answer->status() == MessageStatus::Streaming)
        answer->setStatus(MessageStatus::Done);
    if (!answer->modelContext()->trySave())
        qCWarning(ChatSessionLog::category()) << "finishing an answer: the save failed; the answer stays in memory";
    // Has its own try so that a failed indexing still reaches the signal below, by which the views
    // learn that streaming has ended.
    try {
        SessionSeams::indexFinishedMessage(answer);
    } catch (...) {
        noteFailure("indexing the answer", "the chat index misses it until its next rebuild");
    }
    if (ChatSession *session = m_call->session.data())
        emit session->streamingStateChanged();
}

void AnswerFinish::speakRest()
{
    if (!m_call->voice)
        return;
    const auto rest = SpokenProgress::flushRemainder(m_call->progress);
    ChatSession *session = m_call->session.data();
    if (rest && session && session->onSentence)
        session->onSentence(*rest, session->speechLanguage());
}

QCoro::Task<void> AnswerFinish::acknowledge()
{
    // Uses the id the stream was opened with; without one there is nothing the service could be
    // told to drop.
    if (!m_call->openedServerId)
        co_return;
    try {
        co_await OruAPI::ackMessage(*m_call->openedServerId);
    } catch (...) {
        noteFailure("acknowledging the answer", "the service keeps its copy until it expires");
    }
}

QCoro::Task<void> AnswerFinish::speakMemoryOutcome()
{
    // The session is tested afresh, since it may have closed during the acknowledgement.
    if (!m_call->voice || !m_call->session)
        co_return;
    try {
        co_await m_call->session->speakMemoryOutcome(m_call->answer, *ChatMemoryStore::shared());
    } catch (...) {
        noteFailure("speaking the memory outcome", "nothing more is said");
    }
}

QCoro::Task<void> AnswerFinish::settleUsage()
{
    if (!m_call->session || !m_call->session->onUsageSettled)
        co_return;
    try {
        // The callback is copied into this frame, so it outlives the coroutine it starts even if
        // the session is destroyed or its handler is replaced meanwhile.
        const auto settled = m_call->session->onUsageSettled;
        auto settling = settled();
        co_await std::move(settling);
    } catch (...) {
        noteFailure("refreshing the usage", "the usage shown stays as it was");
    }
}
