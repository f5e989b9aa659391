/*
 * Forwards the chat's report, transcription and delivery calls to the process-wide objects that do
 * the work. The forwarder adds no state of its own, so each instance reaches the same reports,
 * jobs and deliveries.
 */
#include "oru/Interface/Answer/AnswerServicesLive.h"

#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/Answer/TranscriptionHub.h"
#include "oru/Interface/Answer/TrayDelivery.h"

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
    // Replacing an earlier forwarder loses nothing, since reports and jobs live in the shared
    // objects.
    AnswerServices::install(std::make_shared<LiveAnswerServices>());
}
