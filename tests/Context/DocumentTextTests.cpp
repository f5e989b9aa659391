// The video test of an extracted document's type or extension.
#include "oru/Context/DocumentText.h"

#include <gtest/gtest.h>

namespace DocumentTextTests {

TEST(DocumentText, LooksLikeVideo)
{
    struct Case
    {
        std::optional<QString> type;
        QString extension;
        bool video;
    };
    const Case cases[] = {
        {QStringLiteral("video/mp4"), QStringLiteral("txt"), true},          // a type wins over the extension
        {QStringLiteral("VIDEO/QuickTime"), QString(), true},                // types compare without case
        {QStringLiteral("public.movie"), QString(), true},
        {QStringLiteral("com.apple.quicktime-movie"), QString(), true},
        {QStringLiteral("org.matroska.mkv"), QString(), true},
        {QStringLiteral("audio/mpeg"), QStringLiteral("mp4"), false},        // a known type is not second-guessed
        {QStringLiteral("public.plain-text"), QStringLiteral("mov"), false},
        {std::nullopt, QStringLiteral("MOV"), true},                         // extensions compare without case
        {std::nullopt, QStringLiteral("webm"), true},
        {std::nullopt, QStringLiteral("m4a"), false},
        {std::nullopt, QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.type.value_or(QStringLiteral("<none>")) + QLatin1Char(' ') + c.extension).toStdString());
        EXPECT_EQ(DocumentText::looksLikeVideo(c.type, c.extension), c.video);
    }
    for (const QString &extension : DocumentText::videoExtensions()) {
        EXPECT_EQ(extension, extension.toLower());
        EXPECT_TRUE(DocumentText::looksLikeVideo(std::nullopt, extension)) << extension.toStdString();
    }
}

}  // namespace DocumentTextTests
