/*
 * Media objects are made through entries looked up by module and entry name, and the functions
 * give null or false when an entry is not found.
 */
#include "oru/Interface/Kit/KitMedia.h"

#include "oru/Platform/ProgramModule.h"

std::unique_ptr<KitMediaPlayer> makeKitMediaPlayer(KitMediaPlayer::Events events)
{
    // The cast checks nothing, so MakePlayer must match the entry's real signature. The returned
    // pointer becomes the caller's to destroy.
    const auto make = reinterpret_cast<KitMediaModule::MakePlayer>(
        ProgramModule::entry(KitMediaModule::kName, KitMediaModule::kMakePlayer));
    if (!make)
        return nullptr;
    return std::unique_ptr<KitMediaPlayer>(make(events));
}

bool kitMediaAvailable()
{
    const auto available = reinterpret_cast<KitMediaModule::Available>(
        ProgramModule::entry(KitMediaModule::kName, KitMediaModule::kAvailable));
    return available && available();
}

QObject *makeKitVideoFrameSink(QObject *parent, KitVideoFrames frames)
{
    const auto make = reinterpret_cast<KitMediaModule::MakeFrameSink>(
        ProgramModule::entry(KitMediaModule::kName, KitMediaModule::kMakeFrameSink));
    if (!make)
        return nullptr;
    return make(parent, frames);
}
