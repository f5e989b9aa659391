/*
 * Defines the toolbar's save handler, which leaves both arguments untouched.
 */
#include "OruMac/Interface/ChatWindow/Composer/ChatToolbar.h"

void ChatToolbar::completeTranscriptSave(const DocumentText::Doc &document, const QUrl &location)
{
    Q_UNUSED(document);
    Q_UNUSED(location);
}
