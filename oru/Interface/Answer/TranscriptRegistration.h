#pragma once
// The transcript views belong to the QML module "Oru.Interface.Answer" (see
// AnswerRegistration.h); these names are kept for the callers that load them.
#include "oru/Interface/Answer/AnswerRegistration.h"

// Same as registerAnswerTypes().
void registerTranscriptTypes();

// The QML file of a component, e.g. transcriptComponentUrl("TryOneList").
QUrl transcriptComponentUrl(const QString &name);
// The transcript views among the module's components (each can be made
// without a model).
QStringList transcriptComponentNames();
