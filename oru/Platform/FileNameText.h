#pragma once
// File names as the file system stores them (bytes) and as people read them.
//
// Paths travel through the program as text, and a name whose bytes are not
// valid UTF-8 does not survive that trip: decoding replaces the bad bytes, so
// the decoded path names no file. Readers that meet such a name cannot open
// it; they tell the person which one was left out, in the form shown here.
#include <QByteArray>
#include <QString>

namespace FileNameText {

// Whether the bytes are valid UTF-8 (the empty name counts as text).
bool isText(const QByteArray &nativeName);

// The name for a sentence: valid UTF-8 as it is, every byte that is not part
// of a valid character as \xNN (upper-case hexadecimal), and control bytes
// (below 0x20, and 0x7F) the same way, so a name cannot break a line or hide
// part of itself.
QString shown(const QByteArray &nativeName);

} // namespace FileNameText
