/*
 * Sets up a text document for measuring and reads its unwrapped width. prepare has to come before
 * the text is filled in, since a change of font empties the document.
 */
#include "oru/Interface/Answer/TextItemDocument.h"

#include <QTextDocument>
#include <QTextOption>

namespace TextItemDocument {

void prepare(QTextDocument &document, const QFont &font, int align)
{
    // Without undo, the document keeps no history of the texts put into it.
    document.setUndoRedoEnabled(false);
    if (document.defaultFont() != font) {
        if (!document.isEmpty())
            document.clear();
        document.setDefaultFont(font);
    }
    if (document.documentMargin() != 0)
        document.setDocumentMargin(0);
    QTextOption option = document.defaultTextOption();
    option.setAlignment(Qt::Alignment(align) | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    // Compared by the three settings given above, the only ones in which option can differ.
    if (!(option.alignment() == document.defaultTextOption().alignment()
          && option.wrapMode() == document.defaultTextOption().wrapMode()
          && option.useDesignMetrics() == document.defaultTextOption().useDesignMetrics()))
        document.setDefaultTextOption(option);
}

double unwrappedWidth(QTextDocument &document)
{
    // Given again, even the same width has the whole text laid out once more.
    if (document.textWidth() >= 0)
        document.setTextWidth(-1);
    return document.idealWidth();
}

} // namespace TextItemDocument
