/*
 * Decodes a complete in-memory audio file to mono floats at the playback rate. FFmpeg's demuxer
 * pulls bytes through the read and seek callbacks, packets of the best audio stream go to the
 * decoder, and each decoded frame passes through the resampler onto the end of one output array.
 * At the end the decoder and then the resampler are emptied, in that order, because the first
 * still feeds the second. Each call builds its own reader and contexts, and owning pointers
 * release them on every early return.
 */
#include "oru/Speech/Playback/SpeechDecoder.h"

extern "C" {
#include <libavutil/log.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

constexpr int kReadBlock = 16 * 1024;
// A sentence never comes close; this keeps a hostile or broken stream from
// growing without end (ten minutes of speech).
constexpr qint64 kMaxFrames = qint64(SpeechDecoder::kPlaybackRate) * 600;

// The encoded bytes as FFmpeg reads them.
struct MemoryReader
{
    const QByteArray *bytes = nullptr;
    qint64 position = 0;
};

// Serves the demuxer's reads from memory. If asked for 16,384 bytes each time, a 40,000-byte input
// gives 16,384, 16,384 and 7,232, then AVERROR_EOF, which is how FFmpeg expects the end to be
// told, not as a zero count.
int readPacket(void *opaque, uint8_t *buffer, int size)
{
    auto *reader = static_cast<MemoryReader *>(opaque);
    const qint64 left = reader->bytes->size() - reader->position;
    if (left <= 0)
        return AVERROR_EOF;
    const int n = int(std::min<qint64>(left, size));
    std::memcpy(buffer, reader->bytes->constData() + reader->position, size_t(n));
    reader->position += n;
    return n;
}

// Lets the demuxer jump about, which an MP4 container needs when its index follows the sound. The
// target is clamped to the data, so a wild offset lands on an end and readPacket never copies from
// outside the array.
int64_t seekPacket(void *opaque, int64_t offset, int whence)
{
    auto *reader = static_cast<MemoryReader *>(opaque);
    const qint64 size = reader->bytes->size();
    // AVSEEK_FORCE is a flag that may be combined with the mode, so it is masked off before
    // comparing.
    switch (whence & ~AVSEEK_FORCE) {
    // A question about the length, not a move: the position stays put.
    case AVSEEK_SIZE: return size;
    case SEEK_SET: reader->position = offset; break;
    case SEEK_CUR: reader->position += offset; break;
    case SEEK_END: reader->position = size + offset; break;
    default: return -1;
    }
    reader->position = std::clamp<qint64>(reader->position, 0, size);
    return reader->position;
}

// Frees the buffer through the context, since FFmpeg may have replaced the one first allocated,
// and avio_context_free leaves the buffer to its caller.
struct IoDeleter
{
    void operator()(AVIOContext *io) const
    {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};
struct FormatDeleter
{
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};
struct CodecDeleter
{
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameDeleter
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerDeleter
{
    void operator()(SwrContext *swr) const { swr_free(&swr); }
};

// Appends the converted samples of `frame` (or, with none, what the
// resampler still holds) to `out`; false when conversion fails.
bool convertInto(SwrContext *swr, const AVFrame *frame, QByteArray &out)
{
    const int inFrames = frame ? frame->nb_samples : 0;
    // An upper bound in samples, counting what the resampler already holds. The array grows by
    // that much and is trimmed to what was made: room for 1,200 samples adds 4,800 bytes, and
    // 1,024 made leaves 4,096.
    const int room = swr_get_out_samples(swr, inFrames);
    if (room < 0)
        return false;
    if (room == 0)
        return true;
    const qint64 before = out.size();
    out.resize(before + qint64(room) * qint64(sizeof(float)));
    auto *target = reinterpret_cast<uint8_t *>(out.data() + before);
    const int made = swr_convert(swr, &target, room, frame ? const_cast<const uint8_t **>(frame->extended_data) : nullptr,
                                 inFrames);
    if (made < 0) {
        out.resize(before);
        return false;
    }
    out.resize(before + qint64(made) * qint64(sizeof(float)));
    return true;
}

} // namespace

namespace SpeechDecoder {

std::optional<QByteArray> decodeToPlayback(const QByteArray &encoded)
{
    if (encoded.isEmpty())
        return std::nullopt;
    // A stream that does not decode is an outcome the caller handles; FFmpeg
    // is not to print about it on the program's own error output.
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    Q_UNUSED(quiet);
    MemoryReader reader{&encoded, 0};
    // Must come from av_malloc, because FFmpeg may free or reallocate this buffer itself.
    auto *ioBuffer = static_cast<unsigned char *>(av_malloc(kReadBlock));
    if (!ioBuffer)
        return std::nullopt;
    // Declared before the format context so that it is destroyed after it; the demuxer holds a
    // bare pointer to it until closed.
    std::unique_ptr<AVIOContext, IoDeleter> io(
        avio_alloc_context(ioBuffer, kReadBlock, 0, &reader, &readPacket, nullptr, &seekPacket));
    if (!io) {
        av_free(ioBuffer);
        return std::nullopt;
    }
    AVFormatContext *rawFormat = avformat_alloc_context();
    if (!rawFormat)
        return std::nullopt;
    rawFormat->pb = io.get();
    // Tells FFmpeg the I/O context is the caller's, so closing the format does not free it as
    // well.
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&rawFormat, nullptr, nullptr, nullptr) < 0)
        return std::nullopt; // avformat_open_input frees the context on failure
    std::unique_ptr<AVFormatContext, FormatDeleter> format(rawFormat);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return std::nullopt;
    const AVCodec *decoder = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (stream < 0 || !decoder)
        return std::nullopt;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), format->streams[stream]->codecpar) < 0
        || avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return std::nullopt;
    // The resampler cannot be set up from a layout without channels, so one channel is assumed.
    if (codec->ch_layout.nb_channels <= 0)
        av_channel_layout_default(&codec->ch_layout, 1);

    SwrContext *rawSwr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&rawSwr, &mono, AV_SAMPLE_FMT_FLT, kPlaybackRate, &codec->ch_layout, codec->sample_fmt,
                            codec->sample_rate, 0, nullptr)
        < 0)
        return std::nullopt;
    std::unique_ptr<SwrContext, ResamplerDeleter> swr(rawSwr);
    if (swr_init(swr.get()) < 0)
        return std::nullopt;

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame)
        return std::nullopt;
    QByteArray out;
    bool failed = false;
    // Takes every frame the decoder has ready. EAGAIN means it wants another packet and EOF that
    // it is empty; neither is a failure, while other errors end the decoding.
    auto drainFrames = [&] {
        while (!failed) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            if (got < 0) {
                failed = true;
                return;
            }
            // The limit is 24,000 * 600 = 14,400,000 samples, about 58 MB. Passing it fails the
            // whole decode instead of returning a shortened clip.
            failed = !convertInto(swr.get(), frame.get(), out) || out.size() / qint64(sizeof(float)) > kMaxFrames;
            av_frame_unref(frame.get());
        }
    };
    while (!failed && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream) {
            // A damaged packet is skipped; what decodes around it still plays.
            if (avcodec_send_packet(codec.get(), packet.get()) >= 0)
                drainFrames();
        }
        av_packet_unref(packet.get());
    }
    if (!failed) {
        // A null packet marks the end of input and makes the decoder release frames it was holding
        // back; without it the last sounds could be lost.
        avcodec_send_packet(codec.get(), nullptr);
        drainFrames();
    }
    // The call without a frame fetches the resampler's tail. An empty result counts as failure, so
    // a returned array holds sound.
    if (failed || !convertInto(swr.get(), nullptr, out) || out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace SpeechDecoder
