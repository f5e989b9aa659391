/*
 * Decodes the audio of a media file into mono float samples at kSampleRate, using FFmpeg.
 * samples() opens the file, seeks near the start asked for, and passes packets through the decoder
 * and each frame through convert(), which appends to one buffer. At the end it cuts that buffer to
 * the exact stretch. Failures to open, read or resample are thrown as Undecodable.
 */
#include "oru/Speech/Local/MediaDecoder.h"

#include "oru/Platform/Async.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <memory>

namespace MediaDecoderDetail {

// These deleters let unique_ptr free FFmpeg's objects on every way out, exceptions included.
// FFmpeg's functions want the address of a pointer and set it to null; here that is the
// parameter's own copy.
struct CloseFormat
{
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};
struct FreeCodec
{
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct FreePacket
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FreeFrame
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct FreeResampler
{
    void operator()(SwrContext *swr) const { swr_free(&swr); }
};

using Format = std::unique_ptr<AVFormatContext, CloseFormat>;

void quietOnce()
{
    // A file that does not decode is an outcome the caller reports; FFmpeg
    // is not to print about it on the program's own error output.
    static const bool quiet = [] {
        // The level holds for the whole process, not just for this decoder.
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    Q_UNUSED(quiet);
}

Format open(const QString &path)
{
    quietOnce();
    AVFormatContext *raw = nullptr;
    const QByteArray local = path.toLocal8Bit();
    if (avformat_open_input(&raw, local.constData(), nullptr, nullptr) < 0)
        throw MediaDecoder::Undecodable("the file does not open as media");
    // Owned only from here on: avformat_open_input frees the context itself when it fails.
    Format format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        throw MediaDecoder::Undecodable("the file's streams cannot be read");
    return format;
}

// Appends what the resampler makes of `frame` (or, with none, what it still
// holds) to `out`.
void convert(SwrContext *swr, const AVFrame *frame, std::vector<float> &out)
{
    const int inFrames = frame ? frame->nb_samples : 0;
    // An upper bound, so the buffer grows by this much and is cut back to what was really made.
    // With room for 400 samples and 341 made, `out` ends up 341 longer.
    const int room = swr_get_out_samples(swr, inFrames);
    if (room < 0)
        throw MediaDecoder::Undecodable("the audio cannot be resampled");
    if (room == 0)
        return;
    const std::size_t before = out.size();
    out.resize(before + std::size_t(room));
    // Mono packed floats lie in a single plane, so one output pointer is enough.
    auto *target = reinterpret_cast<uint8_t *>(out.data() + before);
    const int made = swr_convert(swr, &target, room,
                                 frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr, inFrames);
    if (made < 0)
        throw MediaDecoder::Undecodable("the audio cannot be resampled");
    out.resize(before + std::size_t(made));
}

} // namespace MediaDecoderDetail

namespace MediaDecoder {

using namespace MediaDecoderDetail;

// FFmpeg counts in AV_TIME_BASE units, a million to the second: 2500000 gives 2.5. An unknown
// length gives 0, not an error.
double duration(const QString &path)
{
    const Format format = open(path);
    if (format->duration == AV_NOPTS_VALUE || format->duration <= 0)
        return 0;
    return double(format->duration) / AV_TIME_BASE;
}

std::vector<float> samples(const QString &path, double start, double end, const std::function<bool()> &keepGoing,
                           double maxSeconds)
{
    Format format = open(path);
    const AVCodec *codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec)
        throw Undecodable("the file has no audio");
    const AVStream *audio = format->streams[stream];
    std::unique_ptr<AVCodecContext, FreeCodec> decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), audio->codecpar) < 0
        || avcodec_open2(decoder.get(), codec, nullptr) < 0)
        throw Undecodable("the audio's codec cannot be opened");

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext *rawSwr = nullptr;
    if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_FLT, kSampleRate, &decoder->ch_layout, decoder->sample_fmt,
                            decoder->sample_rate, 0, nullptr)
            < 0
        || !rawSwr)
        throw Undecodable("the audio cannot be resampled");
    std::unique_ptr<SwrContext, FreeResampler> swr(rawSwr);
    if (swr_init(swr.get()) < 0)
        throw Undecodable("the audio cannot be resampled");

    const double from = std::max(0.0, start);
    if (from > 0) {
        // With stream index -1 the target is in AV_TIME_BASE units. The backward flag prefers a
        // point at or before it, so extra audio may come first and is skipped at the end.
        const int64_t target = int64_t(from * AV_TIME_BASE);
        // A container that cannot seek is read from the start; samples before
        // `from` are then dropped below.
        av_seek_frame(format.get(), -1, target, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(decoder.get());
    }
    // A negative end means "up to maxSeconds". With start 10 and maxSeconds 60, end -1 gives 70
    // and end 15 gives 15.
    const double until = end < 0 ? from + maxSeconds : std::min(end, from + maxSeconds);
    const double timeBase = av_q2d(audio->time_base);

    std::unique_ptr<AVPacket, FreePacket> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FreeFrame> frame(av_frame_alloc());
    if (!packet || !frame)
        throw Undecodable("out of memory");

    std::vector<float> out;
    if (end > start)
        out.reserve(std::size_t((end - start) * kSampleRate));
    // The stream time of the first resampled sample kept in `out`.
    std::optional<double> firstTime;
    bool done = false;
    const auto take = [&](AVFrame *decoded) {
        // Only the first frame's timestamp is used; later times follow from the number of samples.
        // A pts of 48000 at a time base of 1/48000 gives 1.0 s, and a missing pts counts as 0.
        if (!firstTime) {
            const int64_t pts = decoded && decoded->pts != AV_NOPTS_VALUE ? decoded->pts : 0;
            firstTime = std::max(0.0, pts * timeBase);
        }
        convert(swr.get(), decoded, out);
        // With a first time of 8 and `until` at 15, decoding ends once 7 seconds of samples are
        // there.
        if (*firstTime + double(out.size()) / kSampleRate >= until)
            done = true;
    };
    while (!done) {
        // Asked once per packet, so a stop takes effect between packets; an empty function means
        // there is no stop.
        if (keepGoing && !keepGoing())
            throw Cancelled();
        const int read = av_read_frame(format.get(), packet.get());
        if (read < 0)
            break;
        // Packets of other streams, and those the decoder refuses, are passed over and reading
        // goes on.
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
            while (!done && avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
                take(frame.get());
                av_frame_unref(frame.get());
            }
        }
        av_packet_unref(packet.get());
    }
    // When reading ended before `until`, the decoder and then the resampler may still hold audio.
    // The null packet drains the first, convert() without a frame the second; without them the
    // last samples would be lost.
    if (!done) {
        avcodec_send_packet(decoder.get(), nullptr);
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            take(frame.get());
            av_frame_unref(frame.get());
        }
        convert(swr.get(), nullptr, out);
    }
    // No frame was decoded at all: the result is empty, not an error.
    if (!firstTime)
        return {};
    // Cut to the stretch asked for, in the recording's own time.
    const double leading = std::max(0.0, from - *firstTime);
    // With `from` at 10 and a first time of 8, two seconds of samples are skipped. With `until` at
    // 15, the next five seconds are kept, or fewer if the recording ends sooner.
    const std::size_t skip = std::min(out.size(), std::size_t(std::llround(leading * kSampleRate)));
    const std::size_t keep = std::size_t(std::llround((until - from) * kSampleRate));
    std::vector<float> result(out.begin() + qsizetype(skip),
                              out.begin() + qsizetype(std::min(out.size(), skip + keep)));
    return result;
}

} // namespace MediaDecoder
