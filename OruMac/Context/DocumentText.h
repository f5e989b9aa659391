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
    bool operator==(const Doc &) const = default;
};

// The extensions that count as video when no type is known, lower case.
inline QStringList videoExtensions()
{
    return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("webm"),
            QStringLiteral("m4v"), QStringLiteral("avi"), QStringLiteral("mkv")};
}

// With a type (a uniform type identifier or a MIME type): whether it is a
// movie type. Without one: whether the extension, lower-cased, is a video
// extension.
inline bool looksLikeVideo(const std::optional<QString> &type, const QString &extension)
{
    if (type) {
        const QString t = type->toLower();
        return t.startsWith(QStringLiteral("video/")) || t == QStringLiteral("public.movie")
            || t == QStringLiteral("public.video") || t == QStringLiteral("public.mpeg-4")
            || t == QStringLiteral("com.apple.quicktime-movie") || t == QStringLiteral("public.avi")
            || t == QStringLiteral("org.webmproject.webm") || t == QStringLiteral("com.apple.m4v-video")
            || t == QStringLiteral("org.matroska.mkv");
    }
    return videoExtensions().contains(extension.toLower());
}

} // namespace DocumentText
