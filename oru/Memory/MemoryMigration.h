#pragma once
// Carrying Memory state of older versions over to the current store: the old
// Memory switch key and the cutting of the old single note into note-sized
// pieces. Pure, or touching only the settings; safe on any thread.
#include "oru/Memory/MemorySwitch.h"

#include <QString>
#include <QStringList>

class MemoryStore;
class UserDefaults;

// MemorySettings (the switches and migrateEnabledKey) lives in MemorySwitch.h.

namespace MemoryMigration {

// The longest text one note may hold, in UTF-16 units.
inline constexpr qsizetype kNoteTextLimit = 12000;

// The text in pieces of at most kNoteTextLimit UTF-16 units that joined in
// order give the text back; a piece ends just after its last line feed when
// that lies in its second half, and never splits a character encoded in two
// units. Never empty: the empty text is one empty piece.
QStringList splitLegacyText(const QString &text);

// The title of the piece at `index` (from 0): "About me", "About me 2", ...
QString legacyPieceTitle(int index);

// The suffixes earlier copies of a note may carry, in the order they are
// tried; a new piece that must avoid a taken title gets the first.
QStringList copySuffixes();

// Stores one piece of the old note and returns the title of the note that now
// holds exactly that text. A note already holding the piece (under the piece
// title, another letter case of it, or a copy-suffixed variant of it) is
// found and nothing is written, so an interrupted import never stores a piece
// twice. A wash since `washGeneration` makes the write fail. Store errors
// pass through.
QString saveLegacyPiece(const QString &piece, int index, MemoryStore &store, qint64 washGeneration);

} // namespace MemoryMigration
