#pragma once
// The one rule the program uses to tell picture data apart by its first
// bytes. Both the service client (the type a picture is uploaded as) and the
// chat's picture files (the extension a shared picture gets) use it, so the
// two never disagree.
#include <QByteArray>
#include <QString>

namespace ImageType {

// "image/png", "image/jpeg", "image/gif" or "image/webp" from the data's
// signature; "image/png" for anything else.
QString mimeType(const QByteArray &data);

} // namespace ImageType
