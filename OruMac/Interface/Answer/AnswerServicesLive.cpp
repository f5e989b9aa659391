/*
 * Passes each call on to the process-wide object in charge: reports to ReportsInFlight,
 * transcription jobs to TranscriptionHub and deliveries to TrayDelivery. The methods keep no state
 * of their own, and callers reach them through AnswerServices once installLiveAnswerServices() has
 * run.
 */
#include "OruMac/Interface/Answer/AnswerServicesLive.h"

#include "OruMac/Interface/Answer/ReportSheet.h"
#include "OruMac/Interface/Answer/TranscriptionHub.h"
#include "OruMac/Interface/Answer/TrayDelivery.h"

void LiveAnswerServices::beginReport(const QUuid &id)
{
    ReportsInFlight::shared().begin(id);
}

void LiveAnswerServices::endReport(const QUuid &id)
{
    ReportsInFlight::shared().end(id);
}

void LiveAnswerServices::cancelConversationJobs(const QUuid &conversation)
{
    TranscriptionHub::shared().cancelConversationJobs(conversation);
}

void LiveAnswerServices::dropConversation(const QUuid &conversation)
{
    TrayDelivery::shared().dropConversation(conversation);
}

void LiveAnswerServices::cancelAllTranscriptions()
{
    TranscriptionHub::shared().cancelAll();
}

void LiveAnswerServices::forgetAllDeliveries()
{
    TrayDelivery::shared().reset();
}

void installLiveAnswerServices()
{
    AnswerServices::install(std::make_shared<LiveAnswerServices>());
}
