/*
 * Holds the question's text and joins it with the fixed label and hint; one questionChanged tells
 * observers of both question and accessible name.
 */
#include "oru/Interface/Errand/TaskQuestionCard.h"

TaskQuestionCard::TaskQuestionCard(QString question, QObject *parent) : QObject(parent), m_question(std::move(question))
{
}

void TaskQuestionCard::setQuestion(const QString &question)
{
    if (question == m_question)
        return;
    m_question = question;
    emit questionChanged();
}

QString TaskQuestionCard::accessibleName() const
{
    return label() + QStringLiteral(", ") + m_question + QStringLiteral(", ") + hint();
}
