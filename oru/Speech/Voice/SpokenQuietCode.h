#pragma once
// A long fenced code block at the head of a text is what makes the speech
// conversions slow on a growing answer: every call parses the whole block
// again, although nothing inside it can change what they give. Its body lines
// are "quiet" when none of them can close the block, hold a note marker or
// break a line other than at its LF. Every step of the conversions treats
// quiet lines alike then: the Markdown parser keeps them in the open block,
// the fence logic and the marker cut never look into them, the trimming of
// the ends stops before them (the last one holds something that is not a
// blank) and only whether any of them holds a letter or number counts. So a
// conversion may run over a stand-in text that has one short line in their
// place, and the real lines are put back into what it gives.
//
// Only a block whose opening fence is the very first line counts (not the
// continuation of a line): the whole text then lies inside that one block
// until its closing line. Positions count UTF-16 units.
#include <QString>
#include <QStringView>

#include <optional>

namespace Voice::QuietCode {

// Shorter bodies are converted as they are: standing in would not pay.
inline constexpr qsizetype kWorthStandingIn = 512;

// The quiet lines of the block opened on the first line: [from, to), whole
// lines with their LFs, the last of them holding something besides blanks.
struct Body
{
    qsizetype from = 0;
    qsizetype to = 0;
    bool speakable = false; // some letter or number stands in them
    qint64 marks = 0;          // the letters and numbers in them, by scalar
    bool loneSurrogate = false; // some unit in them is an unpaired surrogate

    qsizetype length() const { return to - from; }
    // The one line that stands in for them: it holds a letter exactly when
    // they do.
    QStringView standInLine() const { return speakable ? QStringView(u"x\n") : QStringView(u"-\n"); }
    bool operator==(const Body &) const = default;
};

// Reads the body line by line and can go on where it stopped when the same
// text has grown (the caller makes sure that it has only grown).
class Scan
{
public:
    // Reads the complete lines of `text` not read yet; the body found so far
    // (whatever its length), or nothing when the first line opens no block.
    std::optional<Body> advance(QStringView text);
    // How far the text was read: what it depends on.
    qsizetype read() const { return m_read; }

private:
    bool m_opened = false;    // the first line was read and opens a block
    bool m_refused = false;   // the first line opens no block: nothing ever counts
    bool m_stopped = false;   // a line that is not quiet was met: the body ends before it
    char16_t m_fence = 0;     // "`" or "~"
    qsizetype m_fenceLength = 0;
    qsizetype m_read = 0;     // complete lines read up to here
    Body m_body;
};

// The body of the block the first line of `text` opens, when it is worth
// standing in for; nothing otherwise or when `midLine`.
std::optional<Body> find(QStringView text, bool midLine);

// The text with the body replaced by its stand-in line.
QString standIn(QStringView text, const Body &body);

} // namespace Voice::QuietCode
