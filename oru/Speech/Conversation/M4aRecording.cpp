/*
 * Encodes raw 16-bit sound to AAC as it arrives and writes it to a file. open builds the whole
 * FFmpeg chain in a State and stores it in m_state only when every step has worked, so a non-null
 * m_state means a recording is open. append collects samples and encodes each full frame; close
 * pads the last one, empties the encoder, writes the trailer and decides whether the file is kept.
 */
#include "oru/Speech/Conversation/M4aRecording.h"

#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <QFile>

#include <cstring>
#include <vector>

namespace {

const QLoggingCategory &recordingLog()
{
    return ORU_LOG_APP("voice");
}

constexpr int kIoBuffer = 32 * 1024;

int writeToFile(void *opaque, uint8_t *buffer, int size)
{
    auto *file = static_cast<QFile *>(opaque);
    // A short write counts as an error, so a partly written block is not taken for a good one.
    return file->write(reinterpret_cast<const char *>(buffer), size) == size ? size : AVERROR(EIO);
}

// The muxer needs to go back and fill in sizes it learns only at the end. AVSEEK_SIZE asks for the
// file's size without moving, and AVSEEK_FORCE is only a hint, masked off before the switch.
int64_t seekInFile(void *opaque, int64_t offset, int whence)
{
    auto *file = static_cast<QFile *>(opaque);
    qint64 target = 0;
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return file->size();
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = file->pos() + offset; break;
    case SEEK_END: target = file->size() + offset; break;
    default: return AVERROR(EINVAL);
    }
    if (target < 0 || !file->seek(target))
        return AVERROR(EIO);
    return target;
}

} // namespace

struct M4aRecording::State
{
    QFile file;
    AVCodecContext *codec = nullptr;
    AVFormatContext *format = nullptr;
    AVIOContext *io = nullptr;
    AVStream *stream = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int channels = 1;
    int rate = 16000;
    // Interleaved samples that do not fill an encoder frame yet.
    std::vector<qint16> pending;
    // A byte of a sample split between two appends.
    QByteArray partial;
    // Counts what the encoder was given, closing silence included; framesTaken counts only the
    // sound that came in.
    qint64 framesSent = 0;
    qint64 framesTaken = 0;
    // Once set, append takes nothing more and close deletes the file instead of completing it.
    bool failed = false;

    ~State() { release(); }

    // Can run twice, as it does when close or a failed open is followed by the destructor: each
    // pointer is null after the first pass.
    void release()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format) {
            format->pb = nullptr;
            avformat_free_context(format);
            format = nullptr;
        }
        if (io) {
            // Freed through the context because FFmpeg may have replaced the buffer it was given,
            // and avio_context_free leaves the buffer alone.
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        stream = nullptr;
    }

    bool drain()
    {
        for (;;) {
            const int got = avcodec_receive_packet(codec, packet);
            // Both are normal ends: EAGAIN means the encoder wants more input, EOF that it has
            // been flushed and is empty.
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return true;
            if (got < 0)
                return false;
            // Writing the header may have changed the stream's time base, so the encoder's times
            // are converted for each packet.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            const int wrote = av_interleaved_write_frame(format, packet);
            av_packet_unref(packet);
            if (wrote < 0)
                return false;
        }
    }

    // Encodes one frame from the front of `pending`, padded with silence
    // when the sound ends inside it.
    bool encodeFrame()
    {
        const int size = codec->frame_size;
        // The encoder may still hold a reference to the last frame's data; this gives the frame
        // fresh buffers in that case.
        if (av_frame_make_writable(frame) < 0)
            return false;
        // Counted in frames, not samples. With a frame size of 1024 and 600 mono samples pending,
        // have is 600 and the last 424 values are silence.
        const qsizetype have = std::min<qsizetype>(qsizetype(pending.size()) / channels, size);
        for (int c = 0; c < channels; ++c) {
            auto *plane = reinterpret_cast<float *>(frame->data[c]);
            // Turns interleaved integers into one float plane per channel: in stereo, frame 3 of
            // channel 1 comes from pending[7], and -32768 becomes -1.0.
            for (int i = 0; i < size; ++i)
                plane[i] = i < have ? float(pending[size_t(i * channels + c)]) / 32768.0f : 0.0f;
        }
        pending.erase(pending.begin(), pending.begin() + have * channels);
        // The time base is one over the sample rate, so the time stamp is a plain frame count: 0,
        // 1024, 2048 for a frame size of 1024.
        frame->pts = framesSent;
        framesSent += size;
        return avcodec_send_frame(codec, frame) >= 0 && drain();
    }
};

M4aRecording::M4aRecording() = default;

M4aRecording::~M4aRecording()
{
    // Dropping an open recording still completes its file, which stays on disk if that works.
    if (isOpen())
        close();
}

bool M4aRecording::open(const QString &path, int sampleRate, int channels, int bitRate)
{
    if (isOpen())
        close();
    if (sampleRate <= 0 || channels < 1 || channels > 2 || path.isEmpty())
        return false;
    if (!PrivateFiles::createFile(path))
        return false;
    auto state = std::make_unique<State>();
    state->channels = channels;
    state->rate = sampleRate;
    state->file.setFileName(path);
    // Undoes whatever has been built so far. It holds state by reference, so it can be used at
    // every later step of the setup.
    const auto fail = [&path, &state](const char *what) {
        qCWarning(recordingLog()) << "the recording could not be started:" << what;
        state->release();
        state->file.close();
        QFile::remove(path);
        return false;
    };
    if (!state->file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail("file");

    const AVCodec *encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        return fail("no AAC encoder");
    // "ipod" is FFmpeg's name for the muxer that writes .m4a files.
    if (avformat_alloc_output_context2(&state->format, nullptr, "ipod", nullptr) < 0 || !state->format)
        return fail("container");
    state->codec = avcodec_alloc_context3(encoder);
    if (!state->codec)
        return fail("encoder");
    state->codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    state->codec->sample_rate = sampleRate;
    av_channel_layout_default(&state->codec->ch_layout, channels);
    state->codec->bit_rate = bitRate;
    state->codec->time_base = AVRational{1, sampleRate};
    // Such a container keeps the encoder's setup in its own header. The flag must be set before
    // avcodec_open2, which produces that setup.
    if (state->format->oformat->flags & AVFMT_GLOBALHEADER)
        state->codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A frame size of zero would leave the loop in append without an end, as it runs while a full
    // frame is pending.
    if (avcodec_open2(state->codec, encoder, nullptr) < 0 || state->codec->frame_size <= 0)
        return fail("encoder settings");

    auto *buffer = static_cast<unsigned char *>(av_malloc(kIoBuffer));
    if (!buffer)
        return fail("memory");
    // The callbacks keep the address of the file. It stays valid when state moves into m_state,
    // because only the pointer moves and the State stays where it is.
    state->io = avio_alloc_context(buffer, kIoBuffer, 1, &state->file, nullptr, writeToFile, seekInFile);
    if (!state->io) {
        // No context owns the buffer yet, so release would not find it.
        av_free(buffer);
        return fail("memory");
    }
    state->format->pb = state->io;
    state->format->flags |= AVFMT_FLAG_CUSTOM_IO;
    state->stream = avformat_new_stream(state->format, nullptr);
    if (!state->stream || avcodec_parameters_from_context(state->stream->codecpar, state->codec) < 0)
        return fail("stream");
    state->stream->time_base = state->codec->time_base;
    if (avformat_write_header(state->format, nullptr) < 0)
        return fail("header");

    state->frame = av_frame_alloc();
    state->packet = av_packet_alloc();
    if (!state->frame || !state->packet)
        return fail("memory");
    state->frame->format = state->codec->sample_fmt;
    state->frame->sample_rate = sampleRate;
    state->frame->nb_samples = state->codec->frame_size;
    if (av_channel_layout_copy(&state->frame->ch_layout, &state->codec->ch_layout) < 0
        || av_frame_get_buffer(state->frame, 0) < 0)
        return fail("memory");
    m_state = std::move(state);
    return true;
}

bool M4aRecording::append(const char *bytes, qint64 size)
{
    if (!m_state || m_state->failed)
        return false;
    State &s = *m_state;
    QByteArray joined;
    // Five bytes make two samples and leave one byte here; three more bytes then join it to make
    // two further samples.
    if (!s.partial.isEmpty()) {
        joined = s.partial + QByteArray::fromRawData(bytes, qsizetype(size));
        s.partial.clear();
        bytes = joined.constData();
        size = joined.size();
    }
    const qint64 whole = size / qint64(sizeof(qint16)) * qint64(sizeof(qint16));
    if (whole < size)
        s.partial = QByteArray(bytes + whole, qsizetype(size - whole));
    const size_t count = size_t(whole / qint64(sizeof(qint16)));
    if (count == 0)
        return true;
    const size_t before = s.pending.size();
    s.pending.resize(before + count);
    std::memcpy(s.pending.data() + before, bytes, count * sizeof(qint16));
    s.framesTaken += qint64(count) / s.channels;
    const size_t frameSamples = size_t(s.codec->frame_size) * size_t(s.channels);
    // One call may bring several frames' worth; what is left over is less than a frame and waits
    // in pending.
    while (s.pending.size() >= frameSamples) {
        if (!s.encodeFrame()) {
            qCWarning(recordingLog()) << "the recording could not be written; it ends here";
            s.failed = true;
            return false;
        }
    }
    return true;
}

QString M4aRecording::close()
{
    if (!m_state)
        return {};
    // Taken out first, so the recording counts as closed from here on, whatever fails below.
    std::unique_ptr<State> state = std::move(m_state);
    const QString path = state->file.fileName();
    bool ok = !state->failed;
    // The sound that does not fill a frame yet; the whole frame size of
    // leftover would be a frame of silence.
    const size_t leftover = state->pending.size() - state->pending.size() % size_t(state->channels);
    // Drops a last frame that lacks a channel: seven stereo samples become six.
    state->pending.resize(leftover);
    if (ok && !state->pending.empty())
        ok = state->encodeFrame();
    // A null frame tells the encoder that the sound has ended, and drain then collects the packets
    // it was still holding.
    if (ok)
        ok = avcodec_send_frame(state->codec, nullptr) >= 0 && state->drain();
    if (ok)
        ok = av_write_trailer(state->format) >= 0;
    if (state->io)
        avio_flush(state->io);
    // QFile buffers too, so a full disk may show only at this flush; it has to come before the
    // file is judged complete.
    ok = ok && state->io && state->io->error >= 0 && state->file.flush();
    state->release();
    state->file.close();
    if (!ok) {
        qCWarning(recordingLog()) << "the recording could not be completed; it is removed";
        QFile::remove(path);
    }
    return path;
}

bool M4aRecording::isOpen() const
{
    return m_state != nullptr;
}

qint64 M4aRecording::durationMs() const
{
    // Multiplies before dividing to keep the fraction: 800 frames at 16000 give 50 ms.
    return m_state ? m_state->framesTaken * 1000 / m_state->rate : 0;
}
