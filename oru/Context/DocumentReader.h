#pragma once
// Reading one file's text for the question context and the brain's index.
//
// Everything is read on this computer: PDF (text per page, title and
// information lines), RTF, HTML with its markup stripped, and plain text in
// UTF-8 (or UTF-16 with a byte-order mark, or Latin-1 as the last resort),
// which covers Markdown, CSV, JSON, YAML, TOML, XML, TeX and source code. The
// extension chooses the reader; without a known one the first bytes do.
// Office and OpenDocument packages, legacy Office and iWork files give a
// failure that says what to do instead. Nothing is thrown or logged here: the
// caller decides what the person sees.
//
// Only regular files are read. The file is opened without waiting (a pipe
// with no writer would otherwise hold the reader forever) and checked on the
// opened descriptor, so a name swapped for a pipe or a device after any
// earlier look is still refused. Only what a reader decodes is read: the
// head of a text file, and PDF and office packages whole up to a cap, so a
// huge file costs no more memory or time than that.
#include "oru/Context/DocumentText.h"

#include <QByteArray>
#include <QString>

#include <limits>
#include <optional>
#include <variant>

namespace DocumentText {

// Why a file gave no text: its file name and a lower-case phrase without a
// final full stop, which callers put into their own sentence.
struct Failure
{
    QString name;
    QString hint;
    bool silent = false;
    // The file was turned away for what it is (not a regular file, too large
    // to read), before any of its text was looked at. Callers that otherwise
    // only say "could not be read" give the hint too, so the person learns why.
    bool refused = false;
    bool operator==(const Failure &) const = default;
};

using ReadResult = std::variant<Doc, Failure>;

// The hints a failure carries.
inline constexpr const char *kEmptyOrUnopened = "the file is empty or couldn\u2019t be opened";
inline constexpr const char *kNoReadableText = "the file doesn\u2019t contain readable text";
inline constexpr const char *kPageNotText = "the page couldn\u2019t be decoded as text";
inline constexpr const char *kScannedPdf =
    "no readable text (a scanned PDF needs OCR, which O.ru can\u2019t do on-device yet)";
inline constexpr const char *kNotRtf = "the file couldn\u2019t be parsed as RTF";
inline constexpr const char *kPackageNotUnpacked = "the file couldn\u2019t be unpacked. Re-export it or save it as PDF";
inline constexpr const char *kIWork = "iWork files aren\u2019t readable on-device. Export as PDF";
inline constexpr const char *kUnsupportedFormat =
    "this format can\u2019t be read on-device. Try PDF, Word, Excel, PowerPoint, or plain text";
inline constexpr const char *kNotRegularFile =
    "it is not a regular file (a pipe, a device or a socket), so O.ru does not open it";

// How much of one file a read takes in.
struct ReadLimits
{
    // Plain text, HTML and files told apart by their first bytes: only this
    // head is read and decoded.
    qint64 headBytes = 4'194'304;     // 4 MiB
    // PDF and office packages can only be read whole: larger ones are
    // refused. RTF is read from its start up to this many bytes.
    qint64 wholeBytes = 67'108'864;   // 64 MiB, the largest document a linked folder lists
};

// The hint for a PDF or package larger than `wholeBytes`.
QString tooLargeHint(qint64 wholeBytes);
// A byte count for a sentence, rounded down: "64 MB", "512 KB", "100 bytes"
// (1,048,576 bytes to the megabyte).
QString sizeText(qint64 bytes);

// The hint for a legacy binary Office file: "doc" is told to become "docx".
QString legacyOfficeHint(const QString &extension);

// The text of the file at `path`, its body cut to `maxChars` user-perceived
// characters (originalChars counts the whole text, estimated from the head
// for a long text file) and its pages cut within the same budget. When only
// the head was read the document's cutAtBytes says how much. Synchronous;
// never waits on anything but the disk; safe on any thread.
ReadResult read(const QString &path, qint64 maxChars = std::numeric_limits<qint64>::max(),
                const ReadLimits &limits = {});

// Whether decoded text is readable: not empty, and under 2 % of the scalars
// of its first 4,096 characters are control characters (other than tab, line
// feed and carriage return) or replacement characters.
bool looksLikeText(const QString &text);

// The reader the extension (lower case) or else the first bytes choose, its
// result (nothing when it found no text) and the hint for that case.
struct Parse
{
    std::optional<Parsed> parsed;
    QString hint;
};
// `fileSize` is the size of the whole file when `bytes` is only its head
// (the plain-text count is then estimated from it); by default the bytes
// are the whole file.
Parse parse(const QByteArray &bytes, const QString &extension, std::optional<qint64> fileSize = std::nullopt);

// The visible text of HTML markup: scripts, styles, the head and comments
// dropped, block ends turned into line breaks, tags removed, the common
// character references decoded, runs of blanks folded. Empty when nothing
// visible is left.
QString htmlVisibleText(const QString &markup);

} // namespace DocumentText
