/*
 * Forwards transcript type registration and component lookup to the answer module's own functions,
 * and lists by name the components that count as transcript views.
 */
#include "oru/Interface/Answer/TranscriptRegistration.h"

void registerTranscriptTypes()
{
    registerAnswerTypes();
}

QUrl transcriptComponentUrl(const QString &name)
{
    return answerComponentUrl(name);
}

QStringList transcriptComponentNames()
{
    return {QStringLiteral("TranscriptJumpButton"), QStringLiteral("TranscriptEdgeReporter"),
            QStringLiteral("EarlyExcerptCard"),     QStringLiteral("FirstTakeCard"),
            QStringLiteral("FirstTakeSlot"),        QStringLiteral("TryOneList")};
}
