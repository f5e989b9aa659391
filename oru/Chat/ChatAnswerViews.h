#pragma once
// What the chat session asks of answer rendering and the transcript: the
// report-in-flight marks of the report flow, and the forgetting of a deleted
// conversation's transcription polls and tray hand-overs.
//
// The chat library sits below the interface, so it reaches these services
// through this replaceable object, which it owns. The answer views provide
// the live one (oru/Interface/Answer/AnswerServicesLive.h: ReportsInFlight,
// TranscriptionHub, TrayDelivery) and the application's composition root
// installs it at launch; tests install recording fakes. Until something is
// installed every operation does nothing. Main thread only.
#include "oru/Platform/ServiceSlot.h"

#include <QUuid>

#include <memory>
#include <utility>

class AnswerServices
{
public:
    virtual ~AnswerServices() = default;

    // ReportsInFlight.begin / ReportsInFlight.end: the message id whose abuse
    // report is being sent. Never fail.
    virtual void beginReport(const QUuid &) {}
    virtual void endReport(const QUuid &) {}
    // TranscriptionHub.cancelConversationJobs: cancels the running
    // transcription polls of the conversation's attachment jobs and forgets
    // them in the hub.
    virtual void cancelConversationJobs(const QUuid &) {}
    // TrayDelivery.dropConversation: forgets the conversation's tray
    // registration, held items and pending notes.
    virtual void dropConversation(const QUuid &) {}
    // The wash of local data. TranscriptionHub.cancelAll: cancels every
    // attachment transcription poll and forgets every job. TrayDelivery.forgetAll:
    // drops every registration, held item, waiting note and overflow mark.
    virtual void cancelAllTranscriptions() {}
    virtual void forgetAllDeliveries() {}

    static std::shared_ptr<AnswerServices> shared() { return InterfaceSlot<AnswerServices>::get(); }
    // Replaces the process-wide services; nullptr restores the empty ones.
    static void install(std::shared_ptr<AnswerServices> services) { InterfaceSlot<AnswerServices>::install(std::move(services)); }
};
