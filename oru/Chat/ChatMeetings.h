#pragma once
// What the chat uses of meeting transcription: dropping the live meeting
// transcript of a conversation that is deleted.
//
// Replaceable: meeting transcription installs its hub behind this interface
// (MeetingHub::install); tests install fakes. With nothing installed there is
// no live meeting, so nothing is discarded. Main thread.
#include "oru/Platform/ServiceSlot.h"

#include <QUuid>

#include <memory>
#include <utility>

class MeetingHub
{
public:
    virtual ~MeetingHub() = default;

    // MeetingHub.conversationsDeleted: when the live meeting transcript
    // belongs to that conversation, discards it; otherwise nothing.
    virtual void conversationsDeleted(const QUuid &conversationId) { Q_UNUSED(conversationId); }

    static std::shared_ptr<MeetingHub> shared() { return InterfaceSlot<MeetingHub>::get(); }
    // Replaces the hub; nullptr restores "no meeting hub".
    static void install(std::shared_ptr<MeetingHub> hub) { InterfaceSlot<MeetingHub>::install(std::move(hub)); }
};
