#pragma once
// The plain text of an RTF document.
#include <QByteArray>
#include <QString>

#include <optional>

namespace DocumentText {

// The document's text, trimmed: paragraphs and line breaks as line feeds,
// tabs and cells as tabs, Unicode escapes with their fallback characters
// skipped, hex escapes decoded in the document's code page, and the groups
// that hold no text (font, colour and style tables, information, pictures,
// field instructions, ignorable destinations) left out. Nothing when the bytes
// do not begin as RTF. Never recurses, so deep nesting costs no stack.
std::optional<QString> readRtf(const QByteArray &bytes);

} // namespace DocumentText
