#pragma once
// The two text edits the composer's More menu offers first, in menu order.
#include <QList>

enum class ComposerEdit { paste, clear };

inline QList<ComposerEdit> allComposerEdits()
{
    return {ComposerEdit::paste, ComposerEdit::clear};
}
