/*
 * Fingerprints a text as the hexadecimal SHA-256 of its UTF-8 bytes.
 */
#include "OruMac/Memory/Store/MemoryFileWrites.h"

#include "OruMac/Platform/Crypto.h"

namespace MemoryFiles {

QString contentHash(const QString &text)
{
    return Crypto::sha256Hex(text.toUtf8());
}

} // namespace MemoryFiles
