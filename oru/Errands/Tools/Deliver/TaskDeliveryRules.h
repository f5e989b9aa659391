#pragma once
// The small rules of delivered files that the deliver tool and the views of
// delivered files share: the safe file name, the caption, the MIME type, the
// text the model gets, the delivery that belongs to a step, the first-five
// list and the types offered for saving to the photo library.
#include "oru/Client/OruTask.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace TaskDeliveryRules {

// 255 bytes less those of "20-", so the numbered file name stays within 255.
inline constexpr qsizetype kNameByteBudget = 252;
inline constexpr qsizetype kLongestKeptExtension = 16; // UTF-8 bytes
inline constexpr qsizetype kCaptionLength = 200;       // user-perceived characters
inline constexpr qsizetype kShownWhenClosed = 5;

// "/", "\", ":" and control, format, line and paragraph separator characters
// become "_"; spaces and tabs trimmed; "", "." and ".." become "file"; then
// fitName. Never empty, never holds "/".
QString safeName(const QString &name);

// A name over the byte budget loses scalars from the end of its base, keeping
// an extension of up to 16 bytes; the base is trimmed and is "file" when
// nothing is left.
QString fitName(const QString &name);

// The text after the last "." of the name ("" when there is none, or the dot
// leads the name).
QString pathExtension(const QString &name);

// The MIME type for the name's extension; "application/octet-stream" when
// there is no extension or no known type.
QString mimeType(const QString &name);

// Lines joined with single spaces (empty lines dropped), spaces and tabs
// trimmed, cut to 200 characters; none when nothing is left.
std::optional<QString> cleanCaption(const std::optional<QString> &caption);

// {"delivered": true, "name": <name as JSON>, "bytes": <count>}
QString resultText(const QString &name, qint64 bytes);

// The delivery of the step `stepId` when it is a deliver_file step that was
// done: the k-th such step owns the k-th delivery.
std::optional<TaskDelivery> deliveryForStep(const OruTask &task, const QUuid &stepId);

// All when `open` or fewer than 6; else the first 5.
QList<TaskDelivery> shown(const QList<TaskDelivery> &deliveries, bool open);

// Pictures and videos, but not SVG drawings.
bool isPhotoLibraryType(const QString &mimeType);

} // namespace TaskDeliveryRules
