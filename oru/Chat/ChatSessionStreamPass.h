#pragma once
// One pass over an opened answer stream.
//
// What a caller may rely on: the pass opens the stream at the answer's cursor
// (flagged as a re-attach when the call asks) and writes each event into the
// answer on the main thread as it arrives. A delta is appended to the stored
// text in place, so it costs work in proportion to its own length, not the
// answer's; the answer's context is saved at every kDeltasPerSave-th delta,
// with the writing done off the main thread (ModelContext::trySaveInBackground).
// The outcome tells the caller what comes next: nothing (finished, failed for
// good, or nothing to read), a wait for a lost service buffer, a back-off, or
// a stop that has already settled the answer. The pass never throws.
#include "oru/Chat/ChatSession.h"

#include <QCoroTask>

#include <memory>

class AnswerStreamPass
{
public:
    using Outcome = ChatSession::Outcome;

    static QCoro::Task<Outcome> run(std::shared_ptr<ChatSession::StreamCall> call);

    // Writes one delta into the answer: progress line cleared, text appended
    // in place, cursor = index + 1, and a background save at every
    // kDeltasPerSave-th delta counted in deltasSinceSave. A delta whose index cannot give a
    // cursor is ignored and gives false.
    static bool applyDelta(Message &answer, const OruAPI::StreamEvent::Delta &delta, int &deltasSinceSave);

private:
    explicit AnswerStreamPass(std::shared_ptr<ChatSession::StreamCall> call);

    QCoro::Task<Outcome> read();

    // What each kind of event does to the answer.
    void showStatus(const OruAPI::StreamEvent::Status &status);
    void showPreview(const OruAPI::StreamEvent::Preview &preview);
    void showDraft(const OruAPI::StreamEvent::Draft &draft);
    void takeDelta(const OruAPI::StreamEvent::Delta &delta);
    Outcome settleFailure(const OruAPI::StreamEvent::Failure &failure);
    // The stream broke off: a stop settles the answer, anything else keeps
    // the text so far for the next pass.
    Outcome afterBreak();
    // Hands the complete sentences of a spoken answer to the voice.
    void speakReadySentences();

    std::shared_ptr<ChatSession::StreamCall> m_call;
    std::shared_ptr<Message> m_answer;
    CancelToken m_token;
    // A draft may show only until the first delta arrives.
    bool m_firstTakeOpen = true;
    int m_deltasSinceSave = 0;
};
