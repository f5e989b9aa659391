#pragma once
// Keeping a finished meeting transcript: the name the save panel suggests,
// the crash-safe write to the place the person chose, and attaching the
// written file to the chat.
//
// The attach here is the chat window's own small path (the file's bookmark as
// a new workspace item of the conversation, saved at once), kept private to
// the transcript save. Interface thread (it uses the window's model context).
#include "oru/Context/DocumentText.h"

#include <QString>
#include <QUuid>

class ModelContext;

namespace ToolbarTranscriptFile {

// The document's name with every ":" and "/" made ".", then ".md": a name
// from the transcript never reaches into another folder.
QString suggestedName(const DocumentText::Doc &document);

// Writes the body as UTF-8, whole or not at all. False when it could not be
// written (the reason is logged, masked).
bool write(const QString &path, const QString &body);

enum class AttachOutcome {
    attached,        // a new workspace item, saved
    alreadyAttached, // the conversation already holds this very file
    noBookmark,      // the file could not be found again to keep it
    notSaved,        // the store refused the new item; nothing was added
};

// Attaches the file at `path` to the conversation in `context`.
AttachOutcome attach(const QString &path, const QUuid &conversationId, ModelContext &context);

} // namespace ToolbarTranscriptFile
