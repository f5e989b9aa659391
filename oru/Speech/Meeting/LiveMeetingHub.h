#pragma once
// The application's one live meeting and the conversation that receives its
// transcript. Whichever chat opens the meeting sheet sees this one meeting;
// closing the sheet any other way than Finish or Discard leaves it running.
// Deleting that conversation, or washing all local data, throws the meeting
// away without producing anything. Interface thread.
#include "oru/Chat/ChatMeetings.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class LiveMeetingHub : public QObject, public MeetingHub
{
    Q_OBJECT

public:
    enum class EndOutcome { attached, empty, nothing };

    // Hands a finished transcript to its conversation's composer tray,
    // held until that chat shows it.
    using Deliver = std::function<void(const DocumentText::Doc &, const QUuid &conversation)>;
    using MakeTranscriber = std::function<MeetingTranscriber *(QObject *parent)>;

    LiveMeetingHub(Deliver deliver, MakeTranscriber make = {}, QObject *parent = nullptr);

    // The program's one hub (installed at start).
    static LiveMeetingHub *shared();
    static void installShared(LiveMeetingHub *hub);

    // The live transcriber if there is one (whatever conversation it is
    // for); otherwise a new idle one for `conversation`.
    MeetingTranscriber *transcriberForConversation(const QUuid &conversation);
    QCoro::Task<EndOutcome> end();
    void discard();
    void conversationsDeleted(const QUuid &conversationId) override;

    MeetingTranscriber *transcriber() const { return m_transcriber; }
    std::optional<QUuid> conversationID() const { return m_conversation; }
    bool ending() const { return m_ending; }
    // A meeting is live while its transcriber records, pauses or finishes.
    bool isLive() const;

signals:
    void changed();

private:
    Deliver m_deliver;
    MakeTranscriber m_make;
    QPointer<MeetingTranscriber> m_transcriber;
    std::optional<QUuid> m_conversation;
    bool m_ending = false;
    bool m_discardedWhileEnding = false;
};
