/*
 * Matches the first bytes of picture data against four signatures in turn, each behind a length
 * check, and falls back to PNG, so the answer is never empty.
 */
#include "oru/Platform/ImageType.h"

QString ImageType::mimeType(const QByteArray &data)
{
    const auto bytes = reinterpret_cast<const unsigned char *>(data.constData());
    const qsizetype n = data.size();
    if (n >= 4 && bytes[0] == 0x89 && bytes[1] == 0x50 && bytes[2] == 0x4E && bytes[3] == 0x47)
        return QStringLiteral("image/png");
    if (n >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return QStringLiteral("image/jpeg");
    if (n >= 4 && data.startsWith("GIF8"))
        return QStringLiteral("image/gif");
    // Bytes 4 to 7 are skipped: RIFF keeps the chunk size there.
    if (n >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP")
        return QStringLiteral("image/webp");
    return QStringLiteral("image/png");
}
