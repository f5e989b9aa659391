#pragma once
// One call of a screen tool, made when the call starts and dropped when it
// returns. The stop is set from the errand's cancellation on any thread; the
// token and the answer are written once each on the call's own task, before
// any queued step reads them.
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Screen/Live/ScreenSystem.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class ScreenCall
{
public:
    ScreenCall(TaskArguments arguments, TaskToolLive live);

    // The errand a call key belongs to: the text before its first "/", or
    // the whole key when that gives nothing.
    static QString errandOf(const QString &callKey);

    // New and random; the owner id with which the call holds the screen lock.
    QUuid id;
    QString errand;
    TaskArguments arguments;
    TaskToolLive live;
    std::shared_ptr<ScreenStop> stop;
    // Taken when the run starts; writes into the errands' screen memory
    // happen only while it is still current.
    std::optional<TaskScreenErrands::Token> token;
    // The person's answer to this call's card, when one was shown.
    std::optional<TaskApprovalAnswer> answer;
};

using ScreenCallRef = std::shared_ptr<ScreenCall>;
