// FFmpeg is not loaded when the program starts: its functions are stand-ins
// until first called. Called, a stand-in loads the libraries and does what the
// real function does, every time after too, across all four libraries.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace LazyFFmpegTests {

TEST(LazyFFmpeg, FunctionsCalledThroughTheirStandInsWorkAndLoadTheirLibraries)
{
    for (int call = 0; call < 3; ++call) {
        AVFrame *frame = av_frame_alloc();
        ASSERT_NE(frame, nullptr);
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->nb_samples = 480;
        av_channel_layout_default(&frame->ch_layout, 1);
        ASSERT_EQ(av_frame_get_buffer(frame, 0), 0);
        EXPECT_NE(frame->data[0], nullptr);
        av_frame_free(&frame);
        EXPECT_EQ(frame, nullptr) << "the real av_frame_free clears the pointer";
    }
    AVCodecContext *context = avcodec_alloc_context3(nullptr);
    ASSERT_NE(context, nullptr);
    avcodec_free_context(&context);
    EXPECT_EQ(context, nullptr);

    for (const char *library : {"libavutil.so.57", "libavcodec.so.59"})
        EXPECT_NE(dlopen(library, RTLD_NOW | RTLD_NOLOAD), nullptr) << library;
}

} // namespace LazyFFmpegTests
