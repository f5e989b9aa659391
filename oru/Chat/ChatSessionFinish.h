#pragma once
// Finishing an answer when its stream reports it complete.
//
// What a caller may rely on: the answer ends "done" with the final text, cost,
// tier, sources and pictures the service sent, and it is saved, indexed and
// acknowledged to the service (which may then drop its copy). Work that can
// fail on the way (the memory of the answer, the spoken rest, the memory
// outcome, the usage refresh) is logged when it fails and never keeps the
// answer from being saved and acknowledged. The finish never throws.
// Main thread; used by the stream reader only.
#include "oru/Chat/ChatSession.h"

#include <QCoroTask>

#include <memory>

class AnswerFinish
{
public:
    static QCoro::Task<void> run(std::shared_ptr<ChatSession::StreamCall> call,
                                 OruAPI::StreamEvent::Complete complete);

private:
    AnswerFinish(std::shared_ptr<ChatSession::StreamCall> call, OruAPI::StreamEvent::Complete complete);

    QCoro::Task<void> finish();

    // The service's final word written into the answer.
    void writeFinalText();
    void writeOutcome();
    void writePictures();
    void dropRemovedCitations();
    // The answer's memory blocks, applied (or held while memory is off).
    QCoro::Task<void> applyMemory();
    // Saved and handed to the chat index; views read the streaming state again.
    void saveAndIndex();
    // What the voice has not yet said of a spoken answer.
    void speakRest();
    // The service may drop its copy of the answer now.
    QCoro::Task<void> acknowledge();
    QCoro::Task<void> speakMemoryOutcome();
    QCoro::Task<void> settleUsage();

    // Logs a failed step and what the finish does instead.
    void noteFailure(const char *step, const char *instead) const;

    std::shared_ptr<ChatSession::StreamCall> m_call;
    OruAPI::StreamEvent::Complete m_complete;
};
