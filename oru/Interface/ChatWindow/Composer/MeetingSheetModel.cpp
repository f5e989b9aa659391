/*
 * Presents a live meeting transcription to its sheet and passes the sheet's buttons on to the hub
 * and the transcriber. appeared() obtains the conversation's transcriber, watches it and starts
 * it; from then on the getters read it directly, and its signals are folded into one changed
 * signal. The model itself holds only the finishing flag, the discard question and the ending
 * note. finish() waits for the hub to end the meeting, while confirmDiscard() drops it at once,
 * and both can close the sheet.
 */
#include "oru/Interface/ChatWindow/Composer/MeetingSheetModel.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Speech/Meeting/LiveMeetingHub.h"

using Phase = MeetingTranscriber::Phase;

MeetingSheetModel::MeetingSheetModel(ChatViewModel &view, QObject *parent)
    : QObject(parent)
    , m_view(view)
{
}

void MeetingSheetModel::setHub(LiveMeetingHub *hub)
{
    m_hub = hub;
}

MeetingTranscriber *MeetingSheetModel::transcriber() const
{
    return m_transcriber;
}

LiveMeetingHub *MeetingSheetModel::hub() const
{
    // A hub given through setHub() wins over the shared one. It is resolved on each call and may
    // be null, which callers check.
    return m_hub ? m_hub.data() : LiveMeetingHub::shared();
}

QString MeetingSheetModel::message() const
{
    return QStringLiteral("O.ru listens to the meeting and writes down what is said while it happens. When the meeting "
                          "ends, you choose where to keep the transcript and it becomes a file in this chat's workspace.");
}

bool MeetingSheetModel::recording() const
{
    return m_transcriber && m_transcriber->phase() == Phase::recording;
}

QString MeetingSheetModel::sheetClock(double seconds)
{
    // Negative times count as zero and fractions are cut off: 75.9 gives "01:15", 3599 gives
    // "59:59", and 3725 gives "1:02:05".
    const qint64 s = qint64(std::max(0.0, seconds));
    if (s < 3600)
        return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString MeetingSheetModel::clock() const
{
    return sheetClock(m_transcriber ? m_transcriber->elapsed() : 0);
}

QString MeetingSheetModel::status() const
{
    // Before appeared() has found a transcriber the phase counts as idle, so the sheet reads as
    // starting.
    switch (m_transcriber ? m_transcriber->phase() : Phase::idle) {
    case Phase::idle:
        return QStringLiteral("Starting\u2026");
    case Phase::recording:
        return QStringLiteral("Transcribing live");
    case Phase::paused:
        return QStringLiteral("Paused");
    case Phase::needsCredit:
        return QStringLiteral("Paused \u2014 out of credits");
    case Phase::finishing:
        return QStringLiteral("Finishing the last minute\u2026");
    case Phase::done:
        return QStringLiteral("Done");
    }
    return {};
}

QString MeetingSheetModel::transcript() const
{
    return m_transcriber ? m_transcriber->transcript() : QString();
}

QString MeetingSheetModel::placeholder() const
{
    return QStringLiteral("Listening\u2026 the first minute of text lands after the first minute of talk.");
}

QString MeetingSheetModel::errorMessage() const
{
    return m_transcriber ? m_transcriber->errorMessageText() : QString();
}

bool MeetingSheetModel::needsCredit() const
{
    return m_transcriber && m_transcriber->phase() == Phase::needsCredit;
}

QString MeetingSheetModel::creditNote() const
{
    return QStringLiteral("Out of credits \u2014 the transcript so far is safe. Top up, then resume.");
}

QString MeetingSheetModel::pauseLabel() const
{
    switch (m_transcriber ? m_transcriber->phase() : Phase::idle) {
    case Phase::recording:
        return QStringLiteral("Pause");
    case Phase::paused:
    case Phase::needsCredit:
        return QStringLiteral("Resume");
    // Idle, finishing and done offer neither pausing nor resuming, so the label is empty.
    default:
        return {};
    }
}

QString MeetingSheetModel::pauseSymbol() const
{
    return recording() ? QStringLiteral("pause.fill") : QStringLiteral("record.circle");
}

void MeetingSheetModel::watch(MeetingTranscriber *transcriber)
{
    // The sheet can appear again for the same transcriber; connecting twice would emit changed
    // twice for each signal.
    if (m_transcriber == transcriber)
        return;
    if (m_transcriber)
        disconnect(m_transcriber, nullptr, this, nullptr);
    m_transcriber = transcriber;
    if (transcriber) {
        // The braced list compiles only while all four signals have the same signature; one with
        // different parameters needs its own connect.
        for (auto signal : {&MeetingTranscriber::phaseChanged, &MeetingTranscriber::transcriptChanged,
                            &MeetingTranscriber::elapsedChanged, &MeetingTranscriber::errorMessageChanged})
            connect(transcriber, signal, this, &MeetingSheetModel::changed);
    }
    // Also sent when the transcriber becomes null, so the sheet falls back to its empty readings.
    emit changed();
}

void MeetingSheetModel::appeared()
{
    LiveMeetingHub *live = hub();
    if (!live)
        return;
    // Consent is asked only when the hub has no transcriber yet, so the sheet of a meeting already
    // under way opens without this step.
    if (!live->transcriber() && AIDataConsentStore::current() != AIDataConsent::allowed) {
        // The minutes go to the service: the person agrees first, as for
        // the other uses of the microphone, and then opens the sheet again.
        m_view.setShowMeeting(false);
        m_view.setShowAIConsent(true);
        return;
    }
    // The model can outlive one showing of the sheet, so what the last showing left behind is
    // cleared.
    m_endingNote.clear();
    m_finishing = false;
    m_confirmDiscard = false;
    MeetingTranscriber *transcriber = live->transcriberForConversation(m_view.conversationId());
    // Watching comes before start(), so the changes that starting causes already reach the sheet.
    watch(transcriber);
    transcriber->start();
}

void MeetingSheetModel::pauseOrResume()
{
    if (!m_transcriber)
        return;
    // Paused and needsCredit both go on through resume().
    if (m_transcriber->phase() == Phase::recording)
        m_transcriber->pause();
    else
        m_transcriber->resume();
}

void MeetingSheetModel::finish()
{
    LiveMeetingHub *live = hub();
    if (!live) {
        close();
        return;
    }
    // Set and announced before end() is called, so the outcome below clears it even if the end
    // completes immediately.
    m_finishing = true;
    emit changed();
    QPointer<MeetingSheetModel> self(this);
    // The pointers are parameters, not captures: the lambda object dies with this statement, while
    // parameters are copied into the coroutine and survive the wait.
    [](QPointer<MeetingSheetModel> self, QPointer<LiveMeetingHub> live) -> QCoro::Task<void> {
        const LiveMeetingHub::EndOutcome outcome = co_await live->end();
        // The model may have been destroyed during the wait; the meeting has ended all the same.
        if (!self)
            co_return;
        // Nothing was recognised, so the sheet stays open to show the note. Every other outcome
        // closes it.
        if (outcome == LiveMeetingHub::EndOutcome::empty) {
            self->m_finishing = false;
            self->m_endingNote = QStringLiteral("No speech was recognised, so there is no transcript to attach. "
                                                "Close this and start again when you are ready.");
            emit self->changed();
            co_return;
        }
        self->m_finishing = false;
        self->close();
    }(self, QPointer<LiveMeetingHub>(live));
}

void MeetingSheetModel::discard()
{
    // Only raises the question; the meeting goes on until confirmDiscard() or keepTranscribing()
    // answers it.
    m_confirmDiscard = true;
    emit changed();
}

void MeetingSheetModel::confirmDiscard()
{
    m_confirmDiscard = false;
    // Without a hub there is nothing to drop, but the sheet still closes.
    if (LiveMeetingHub *live = hub())
        live->discard();
    emit changed();
    close();
}

void MeetingSheetModel::keepTranscribing()
{
    m_confirmDiscard = false;
    emit changed();
}

void MeetingSheetModel::close()
{
    // Only hides the sheet. Nothing here ends, pauses or discards the meeting, so callers that
    // want that must do it first.
    m_view.setShowMeeting(false);
}
