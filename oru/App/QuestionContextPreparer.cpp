/*
 * Hands each question, with its conversation and model context, straight on to
 * QuestionContext::prepare and returns that task as it is, adding no coroutine here.
 */
#include "oru/App/QuestionContextPreparer.h"

#include "oru/Question/QuestionContext.h"

QCoro::Task<std::optional<OruRemoteContext>> QuestionContextPreparer::prepare(QString question,
                                                                              std::shared_ptr<Conversation> conversation,
                                                                              ModelContext &context)
{
    return QuestionContext::prepare(std::move(question), std::move(conversation), context);
}
