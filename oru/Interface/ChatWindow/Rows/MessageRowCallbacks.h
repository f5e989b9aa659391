#pragma once
// What a message row asks of the chat window: rating and reporting an answer,
// the row actions, and the news that the shown part of a streaming answer grew.
#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

// What a row's action buttons and menu ask the window to do.
enum class MessageAction { regenerate, thinkHarder, continueAnswer, editQuestion };

struct MessageRowCallbacks
{
    // A rating text ("up" or "down") in; whether the service took it.
    std::function<QCoro::Task<bool>(QString rating)> onFeedback;
    // A report reason and a note in; whether the service took the report.
    std::function<QCoro::Task<bool>(int reason, QString note)> onReport;
    std::function<void(MessageAction)> onAction;
    std::function<void()> onDisplayGrow;
};
