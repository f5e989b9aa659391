#pragma once
// A document set up as a read-only, wrapping text item holds its text, so
// that a text's width can be measured apart from the item, exactly as the
// item would lay it out: no margin, the item's font as the default, the
// item's alignment at the top, wrapping at words (else anywhere), in design
// metrics as an item that draws its own glyphs does. Each setting is given
// only when it differs: another font lays out again what the document holds,
// so the document is emptied first.
#include <QFont>

class QTextDocument;

namespace TextItemDocument {

void prepare(QTextDocument &document, const QFont &font, int align);

// The width of what `document` holds, unwrapped: its widest line.
double unwrappedWidth(QTextDocument &document);

} // namespace TextItemDocument
