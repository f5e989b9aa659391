// The sound module as the speech area reaches it: it is found beside the
// program and loaded once, and a device that is not there opens nothing
// rather than a stream on some other device.
#include "oru/Speech/Playback/SoundStreams.h"

#include <gtest/gtest.h>

namespace SoundStreamsTests {

TEST(SoundStreams, TheModuleLoadsOnceAndADeviceThatIsGoneOpensNothing)
{
    SoundStreams::System *sound = SoundStreams::system();
    ASSERT_NE(sound, nullptr) << "the sound module is built with the tests, beside them";
    EXPECT_EQ(SoundStreams::system(), sound) << "one system for the process";

    const SoundStreams::Device gone{QByteArrayLiteral("oru-test-no-such-device"), QStringLiteral("none")};
    const struct
    {
        const char *name;
        SoundStreams::Format format;
    } formats[] = {{"16-bit 16 kHz mono", {16000, 1, SoundStreams::Sample::int16}},
                   {"float 24 kHz mono", {24000, 1, SoundStreams::Sample::float32}},
                   {"16-bit 48 kHz stereo", {48000, 2, SoundStreams::Sample::int16}}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(sound->openOutput(gone, f.format), nullptr);
        EXPECT_EQ(sound->openInput(gone, f.format), nullptr);
        EXPECT_FALSE(sound->inputSupports(gone, f.format));
    }
    // Whatever devices this computer has are named by the server.
    for (const SoundStreams::Device &input : sound->inputs())
        EXPECT_FALSE(input.id.isEmpty());
}

} // namespace SoundStreamsTests
