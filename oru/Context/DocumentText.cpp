/*
 * Tells video files from others by matching a type, or failing that an extension, against fixed
 * lower-case names.
 */
#include "oru/Context/DocumentText.h"

namespace DocumentText {

QStringList videoExtensions()
{
    return {QStringLiteral("mp4"), QStringLiteral("mov"), QStringLiteral("webm"),
            QStringLiteral("m4v"), QStringLiteral("avi"), QStringLiteral("mkv")};
}

bool looksLikeVideo(const std::optional<QString> &type, const QString &extension)
{
    // A type that is present settles it: "text/plain" with extension "mp4" gives false, and even
    // an empty type keeps the extension from being consulted.
    if (type) {
        const QString t = type->toLower();
        return t.startsWith(QStringLiteral("video/")) || t == QStringLiteral("public.movie")
            || t == QStringLiteral("public.video") || t == QStringLiteral("public.mpeg-4")
            || t == QStringLiteral("com.apple.quicktime-movie") || t == QStringLiteral("public.avi")
            || t == QStringLiteral("org.webmproject.webm") || t == QStringLiteral("com.apple.m4v-video")
            || t == QStringLiteral("org.matroska.mkv");
    }
    // The list holds no dots, so "MP4" matches but ".mp4" does not.
    return videoExtensions().contains(extension.toLower());
}

} // namespace DocumentText
