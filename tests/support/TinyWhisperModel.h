// Writes speech models for tests: the engine's ggml file layout at reduced
// dimensions with random weights (a few MB). They load, compute features and
// run the encoder and the decoder for real; what they "hear" is nonsense, so
// tests assert on structure (text present, timings, segments), never on words.
#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace TinyWhisperModel {

struct Shape
{
    int audioState = 64; // width of the encoder and the decoder
    int heads = 2;
    int audioLayers = 4;
    int textLayers = 4;
    int textContext = 64; // longest token run the decoder keeps
    std::uint32_t seed = 7;
};

// The whole file.
QByteArray bytes(const Shape &shape = {});
// Only the header, the features' filters and the vocabulary: what a download
// cut short after the vocabulary leaves.
QByteArray headerOnly(const Shape &shape = {});
// Writes bytes(shape) to `path`; false when it cannot be written.
bool write(const QString &path, const Shape &shape = {});

} // namespace TinyWhisperModel
