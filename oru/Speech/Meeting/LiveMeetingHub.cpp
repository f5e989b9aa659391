/*
 * Keeps at most one current transcriber together with the conversation it was opened for. Asking
 * for a transcriber creates the pair; end() and discard() clear it and emit changed(). Because
 * end() suspends while the transcriber finishes, m_ending marks that time and changes what a
 * discard does.
 */
#include "oru/Speech/Meeting/LiveMeetingHub.h"

#include "oru/Platform/Log.h"

namespace {

// Returns a reference to the static pointer so that installShared() can assign through it; the hub
// is not owned here.
LiveMeetingHub *&sharedHub()
{
    static LiveMeetingHub *hub = nullptr;
    return hub;
}

} // namespace

LiveMeetingHub::LiveMeetingHub(Deliver deliver, MakeTranscriber make, QObject *parent)
    : QObject(parent)
    , m_deliver(std::move(deliver))
    , m_make(std::move(make))
{
}

LiveMeetingHub *LiveMeetingHub::shared()
{
    return sharedHub();
}

void LiveMeetingHub::installShared(LiveMeetingHub *hub)
{
    sharedHub() = hub;
}

MeetingTranscriber *LiveMeetingHub::transcriberForConversation(const QUuid &conversation)
{
    if (m_transcriber)
        return m_transcriber;
    // Transcribers outlive the hub's hold on them (a sheet may still show a
    // finished one), so they belong to the hub as parent and go with it.
    m_transcriber = m_make ? m_make(this) : new MeetingTranscriber(MeetingTranscriber::Services::live(), this);
    m_conversation = conversation;
    emit changed();
    return m_transcriber;
}

bool LiveMeetingHub::isLive() const
{
    if (!m_transcriber)
        return false;
    const MeetingTranscriber::Phase phase = m_transcriber->phase();
    return phase != MeetingTranscriber::Phase::idle && phase != MeetingTranscriber::Phase::done;
}

QCoro::Task<LiveMeetingHub::EndOutcome> LiveMeetingHub::end()
{
    // A second call while the first is still finishing gets nothing, so a transcript is delivered
    // once.
    if (!m_transcriber || !m_conversation || m_ending)
        co_return EndOutcome::nothing;
    const QUuid conversation = *m_conversation;
    QPointer<MeetingTranscriber> transcriber = m_transcriber;
    m_ending = true;
    m_discardedWhileEnding = false;
    const std::optional<DocumentText::Doc> document = co_await transcriber->finish();
    const bool discarded = m_discardedWhileEnding;
    // The hub is emptied before the delivery, so listeners to changed() and the receiver already
    // see no current meeting.
    m_transcriber = nullptr;
    m_conversation.reset();
    m_ending = false;
    m_discardedWhileEnding = false;
    emit changed();
    if (discarded)
        co_return EndOutcome::nothing;
    if (!document)
        co_return EndOutcome::empty;
    if (m_deliver)
        m_deliver(*document, conversation);
    qCInfo(ORU_LOG_APP("meeting")) << "a meeting transcript went to its conversation";
    co_return EndOutcome::attached;
}

void LiveMeetingHub::discard()
{
    // finish() is already under way, so only a flag is set; end() reads it afterwards and drops
    // the document.
    if (m_ending) {
        m_discardedWhileEnding = true;
        return;
    }
    if (m_transcriber)
        m_transcriber->discard();
    m_transcriber = nullptr;
    m_conversation.reset();
    emit changed();
}

void LiveMeetingHub::conversationsDeleted(const QUuid &conversationId)
{
    if (m_conversation && *m_conversation == conversationId)
        discard();
}
