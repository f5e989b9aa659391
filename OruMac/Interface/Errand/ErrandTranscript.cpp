/*
 * Passes on the runner's task changes and reads its result text on demand, which is empty once the
 * runner is gone.
 */
#include "OruMac/Interface/Errand/ErrandTranscript.h"

ErrandTranscript::ErrandTranscript(TaskRunner *runner, QString foldKey, AddCreditsKey *addCredits, QObject *parent)
    : QObject(parent), m_runner(runner), m_foldKey(std::move(foldKey)), m_addCredits(addCredits)
{
    if (runner)
        connect(runner, &TaskRunner::taskChanged, this, &ErrandTranscript::taskChanged);
}

QString ErrandTranscript::resultText() const
{
    if (!m_runner)
        return {};
    // A result of only whitespace trims to nothing, so hasResult is false for it.
    return m_runner->task().result.value_or(QString()).trimmed();
}
