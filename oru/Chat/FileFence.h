#pragma once
// File text inside model output. The model may quote a whole file between an
// opener "<<<ORUFILE", a free header that ends at the first ">>>", and the
// closer "<<<ORUENDFILE>>>". Whatever stands inside is the file's words, not
// the model's: the memory marker reader, the chat stream and the spoken
// answer pass over it. Nothing in the program writes such a fence.
//
// Every marker is compared exactly (case-sensitive, no locale). Positions
// are UTF-16 units. Everything here is a pure function of its input and may
// run on any thread.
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
inline constexpr QStringView kFileFenceHeaderEnd = u">>>";
inline constexpr QStringView kFileFenceCloser = u"<<<ORUENDFILE>>>";

// The first fence whose opener begins at or after `from`: it runs from the
// opener to just after the first closer that follows the header's end, or
// to the end of the text when the header never ends or no closer follows.
// Because the header ends at the first ">>>", a header without one takes the
// ">>>" of a later closer as its end. Nothing when no opener follows; a
// position past the end finds nothing and a negative one counts as 0.
std::optional<TextRange> nextFileFence(QStringView text, qsizetype from);

// Whether the text ends inside a fence that is still open. Only the last
// fence can be: one that stops before the end of the text was closed. A
// fence that reaches the end is open unless the text ends with the closer.
bool hasUnclosedFileFence(QStringView text);

// The same question asked of text that arrives in pieces (a streamed answer,
// an errand's output). After each piece, inside() answers exactly what
// hasUnclosedFileFence would for all the text read so far, without keeping
// that text: only the few last units that may still be the start of a marker
// are carried to the next piece, so a marker split between two pieces is
// still found. Copyable; a fresh value per stream.
class FileFenceStream
{
public:
    // Reads the next piece and returns inside().
    bool feed(QStringView piece);
    // Whether the text read so far ends inside an open fence.
    bool inside() const;

    bool operator==(const FileFenceStream &) const = default;

private:
    enum class Place { outside, header, body };

    Place m_place = Place::outside;
    // The unread end of the text: what may begin the marker looked for next.
    QString m_carry;
    // The last units of the text, enough to tell whether it ends with the
    // closer (a closer whose ">>>" ended an unfinished header is no closer).
    QString m_recent;
};
