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
#include "OruMac/Context/DocumentText.h"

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

// The hint for a legacy binary Office file: "doc" is told to become "docx".
QString legacyOfficeHint(const QString &extension);

// The text of the file at `path`, its body cut to `maxChars` user-perceived
// characters (originalChars counts the whole text) and its pages cut within
// the same budget. Synchronous; reads the whole file; safe on any thread.
ReadResult read(const QString &path, qint64 maxChars = std::numeric_limits<qint64>::max());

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
Parse parse(const QByteArray &bytes, const QString &extension);

// The visible text of HTML markup: scripts, styles, the head and comments
// dropped, block ends turned into line breaks, tags removed, the common
// character references decoded, runs of blanks folded. Empty when nothing
// visible is left.
QString htmlVisibleText(const QString &markup);

} // namespace DocumentText
