#pragma once
// The chat window's question-context seam, filled by the question context:
// every question of a chat carries its attached files and folders and its
// linked folders' excerpts.
#include "oru/Interface/ChatWindow/ChatOpening.h"

class QuestionContextPreparer final : public ChatQuestionContext
{
public:
    QCoro::Task<std::optional<OruRemoteContext>> prepare(QString question, std::shared_ptr<Conversation> conversation,
                                                         ModelContext &context) override;
};
