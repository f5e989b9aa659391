#include "oru/Speech/Playback/SoundStreams.h"

#include "oru/Platform/ProgramModule.h"

namespace SoundStreams {

System *system()
{
    // Asked once: the module's system lives as long as the process, and a
    // module that could not be loaded is not tried again.
    static System *const loaded = [] {
        const auto entry
            = reinterpret_cast<SystemEntry>(ProgramModule::entry(kModuleName, kSystemEntry));
        return entry ? entry() : nullptr;
    }();
    return loaded;
}

} // namespace SoundStreams
