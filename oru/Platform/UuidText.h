#pragma once
// Identifiers as they are written in settings, files and messages: the
// 36-character hyphenated form ("1B4E28BA-2FA1-11D2-883F-0016D3CCA427").
//
// Checked by hand rather than by a regular expression: the check runs while
// the program starts (the last conversation's id, the install's id), and a
// pattern there loads and compiles the expression library for a one-line
// test. Being exact, it also refuses what the pattern let through after its
// end (a trailing line break).
#include <QStringView>
#include <QUuid>

#include <optional>

namespace UuidText {

// Whether `text` is exactly 8-4-4-4-12 hexadecimal digits (either case) joined
// by hyphens, with nothing before or after.
bool isHyphenated(QStringView text);

// The id `text` writes in that form; nothing for any other text.
std::optional<QUuid> parseHyphenated(QStringView text);

} // namespace UuidText
