#pragma once
// Attached-file blocks inside an answer or question text: a block runs from
// its "<<<ORUFILE" opener to just after its "<<<ORUENDFILE>>>" closer.
// A plain text rule shared by the chat's streaming and the subsystems that
// write or read such blocks; it lives here, with its lowest user.
#include <QString>
#include <QStringView>

#include <optional>

// A range of UTF-16 units, [start, end).
struct TextRange
{
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const TextRange &) const = default;
};

inline constexpr QStringView kFileFenceOpener = u"<<<ORUFILE";
inline constexpr QStringView kFileFenceCloser = u"<<<ORUENDFILE>>>";

// The next attached-file block at or after `from`: from its opener to just
// after its closer, or to the end of the text when the closer is missing;
// nothing when no opener follows. A position outside the text finds nothing
// past the end (negative counts as 0). Pure.
inline std::optional<TextRange> nextFileFence(QStringView text, qsizetype from)
{
    if (from < 0)
        from = 0;
    if (from >= text.size())
        return std::nullopt;
    const qsizetype open = text.indexOf(kFileFenceOpener, from);
    if (open < 0)
        return std::nullopt;
    const qsizetype close = text.indexOf(kFileFenceCloser, open + kFileFenceOpener.size());
    return TextRange{open, close < 0 ? text.size() : close + kFileFenceCloser.size()};
}
