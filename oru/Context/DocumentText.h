#pragma once
// An extracted document as the question context carries it, and the video
// test on a file's type or extension. (The reading of documents lives with
// the question context; this is the part other subsystems hand around.)
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace DocumentText {

// One page of an extracted document.
struct Page
{
    int number = 0;
    QString text;
    bool operator==(const Page &) const = default;
};

struct Doc
{
    QUuid id;                                // the document's identity
    QString name;                            // shown name (file name)
    QString body;                            // the text, possibly cut
    qint64 originalChars = 0;                // characters before cutting
    qint64 byteSize = 0;                     // size in bytes
    std::optional<QString> title;            // a title found in the document
    QString metadata;                        // what kind of text it is ("transcript", ...)
    QList<Page> pages;                       // per-page text, when the source has pages
    std::optional<QString> transcriptionKey; // the job key of the transcription it came from
    std::optional<QString> qualifier;        // a caveat shown with it
    std::optional<qint64> cutAtBytes;        // only the file's first bytes were read, this many
    bool operator==(const Doc &) const = default;
};

// What one format reader makes of a file's bytes, before the caller's limit
// is applied: the whole text, its size in characters (an estimate for formats
// of which only the head is read), and what the format knows besides.
struct Parsed
{
    QString text;
    qint64 totalChars = 0;
    std::optional<QString> title;
    QString metadata;  // information lines, one per line
    QList<Page> pages; // pages with text, numbered from 1 as in the file
};

// The extensions that count as video when no type is known, lower case.
QStringList videoExtensions();

// With a type (a uniform type identifier or a MIME type): whether it is a
// movie type. Without one: whether the extension, lower-cased, is a video
// extension.
bool looksLikeVideo(const std::optional<QString> &type, const QString &extension);

} // namespace DocumentText
