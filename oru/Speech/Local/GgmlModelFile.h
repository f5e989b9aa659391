#pragma once
// What a speech model file holds, read without loading it: its dimensions
// and whether every weight the engine expects is there in full.
//
// The engine itself accepts a file that stops right after its vocabulary
// (it then "transcribes" to empty text and reports success), and one whose
// weights are cut off loads with a warning. This reader walks the weight
// records (names, shapes and sizes; the data is skipped, not read) so such a
// file is refused before the engine sees it. Safe on any thread.
#include <QString>

#include <cstdint>
#include <optional>

namespace GgmlModelFile {

struct Facts
{
    std::int32_t vocabulary = 0;
    std::int32_t audioState = 0;
    std::int32_t audioLayers = 0;
    std::int32_t textLayers = 0;
    std::int32_t mels = 0;
    qint64 tensors = 0;         // weight records found
    qint64 expectedTensors = 0; // weight records the dimensions call for
    // Every expected weight is present and its data lies inside the file.
    bool complete() const { return tensors > 0 && tensors == expectedTensors; }
};

// Nothing when the file cannot be opened or does not start like a model
// (wrong magic, dimensions out of range, a vocabulary running past the end).
std::optional<Facts> inspect(const QString &path);

} // namespace GgmlModelFile
