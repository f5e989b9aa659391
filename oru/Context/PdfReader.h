#pragma once
// The text of a PDF, page by page, with its title and information lines.
#include "oru/Context/DocumentText.h"

#include <QByteArray>

#include <optional>

namespace DocumentText {

// The pages that carry text (trimmed, numbered as in the file), their texts
// joined by blank lines, the Title entry and the Author, Subject and Keywords
// lines. Nothing when the bytes are no PDF that opens without a password, or
// when no page carries text (a scan). Safe on any thread: every call opens its
// own document.
std::optional<Parsed> readPdf(const QByteArray &bytes);

} // namespace DocumentText
