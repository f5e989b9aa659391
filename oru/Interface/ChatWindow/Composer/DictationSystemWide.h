#pragma once
// What the chat window uses of the system-wide dictation (dictating into any
// application): cancelling a dictation in progress, so a voice conversation
// never competes with it for the microphone.
//
// Replaceable: system-wide dictation installs its controller behind this
// interface (DictationSystemWide::install); tests install fakes. With nothing
// installed no system-wide dictation can be running, so there is nothing to
// cancel. Main thread.
#include "oru/Platform/ServiceSlot.h"

#include <QString>

#include <memory>
#include <optional>
#include <utility>

class DictationSystemWide
{
public:
    virtual ~DictationSystemWide() = default;

    // Ends the system-wide dictation in progress and discards its recording;
    // `message`, when given, is shown to the person.
    virtual void cancel(const std::optional<QString> &message) { Q_UNUSED(message); }

    static std::shared_ptr<DictationSystemWide> shared() { return InterfaceSlot<DictationSystemWide>::get(); }
    // Replaces the controller; nullptr restores "nothing to cancel".
    static void install(std::shared_ptr<DictationSystemWide> controller)
    {
        InterfaceSlot<DictationSystemWide>::install(std::move(controller));
    }
};
