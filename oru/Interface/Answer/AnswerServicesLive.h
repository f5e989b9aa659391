#pragma once
// The live answer services behind the chat's AnswerServices: the process-wide
// ReportsInFlight, TranscriptionHub and TrayDelivery.
//
// The chat session only knows the interface it owns; it never installs these
// itself. The application's composition root calls installLiveAnswerServices()
// once at start, on the main thread; tests that want the live services call it
// the same way.
#include "oru/Chat/ChatAnswerViews.h"

class LiveAnswerServices : public AnswerServices
{
public:
    void beginReport(const QUuid &id) override;
    void endReport(const QUuid &id) override;
    void cancelConversationJobs(const QUuid &conversation) override;
    void dropConversation(const QUuid &conversation) override;
    void cancelAllTranscriptions() override;
    void forgetAllDeliveries() override;
};

// Puts the live services behind AnswerServices::shared(). Calling it again
// installs a fresh forwarder to the same process-wide objects.
void installLiveAnswerServices();
