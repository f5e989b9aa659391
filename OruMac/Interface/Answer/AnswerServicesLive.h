#pragma once
// The live answer services: the process-wide ReportsInFlight, TranscriptionHub
// and TrayDelivery behind AnswerServices. Installed once by the application at
// launch (installLiveAnswerServices()); only code that links the answer
// library includes this header.
#include "OruMac/Interface/Answer/AnswerServices.h"
#include "OruMac/Interface/Answer/ReportSheet.h"
#include "OruMac/Interface/Answer/TranscriptionHub.h"
#include "OruMac/Interface/Answer/TrayDelivery.h"

class LiveAnswerServices : public AnswerServices
{
public:
    void beginReport(const QUuid &id) override { ReportsInFlight::shared().begin(id); }
    void endReport(const QUuid &id) override { ReportsInFlight::shared().end(id); }
    void cancelConversationJobs(const QUuid &conversation) override
    {
        TranscriptionHub::shared().cancelConversationJobs(conversation);
    }
    void dropConversation(const QUuid &conversation) override { TrayDelivery::shared().dropConversation(conversation); }
};

inline void installLiveAnswerServices()
{
    AnswerServices::install(std::make_shared<LiveAnswerServices>());
}
