/*
 * Looks up the module's factory by name and gives the raw pointer it returns to a unique_ptr,
 * which then deletes it.
 */
#include "oru/Speech/Playback/SpeechSynthesizer.h"

#include "oru/Platform/ProgramModule.h"

std::unique_ptr<SpeechSynthesizer> makeSpeechSynthesizer(SpeechSynthesizer::Events events)
{
    const auto make = reinterpret_cast<SpeechSynthesizerModule::Make>(
        ProgramModule::entry(SpeechSynthesizerModule::kName, SpeechSynthesizerModule::kMake));
    if (!make)
        return nullptr;
    return std::unique_ptr<SpeechSynthesizer>(make(events));
}
