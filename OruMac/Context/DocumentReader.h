#pragma once
// Reading one file's text for the question context and the brain's index.
//
// This reader knows the text formats only: plain text in UTF-8 (or UTF-16
// with a byte-order mark, or Latin-1 as the last resort), which covers
// Markdown, CSV, JSON, YAML, TOML, XML, TeX and source code, and HTML with
// its markup stripped. Binary document formats (PDF, RTF, Office and
// OpenDocument packages, iWork) give a failure that says so, until their
// readers exist. Nothing is thrown or logged here: the caller decides what
// the person sees.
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
inline constexpr const char *kUnsupportedFormat =
    "this format can\u2019t be read on-device yet. Try Markdown, HTML or plain text";

// The text of the file at `path`, its body cut to `maxChars` user-perceived
// characters (originalChars counts the whole text). Synchronous; reads the
// whole file; safe on any thread.
ReadResult read(const QString &path, qint64 maxChars = std::numeric_limits<qint64>::max());

// Whether decoded text is readable: not empty, and under 2 % of the scalars
// of its first 4,096 characters are control characters (other than tab, line
// feed and carriage return) or replacement characters.
bool looksLikeText(const QString &text);

// The visible text of HTML markup: scripts, styles, the head and comments
// dropped, block ends turned into line breaks, tags removed, the common
// character references decoded, runs of blanks folded. Empty when nothing
// visible is left.
QString htmlVisibleText(const QString &markup);

} // namespace DocumentText
