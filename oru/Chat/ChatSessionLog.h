#pragma once
// The chat session's logger, and how a caught failure is written into it.
//
// Every handler in the session that catches a failure writes one line: what
// failed, what the failure said, and what the session does instead. Failure
// texts are of our own making (status codes, error kinds), never the person's
// words, so they are written in the clear.
#include "oru/Platform/Log.h"

#include <QLoggingCategory>
#include <QString>

#include <exception>

namespace ChatSessionLog {

// "ai.quoril.oru.mac.chat-session".
const QLoggingCategory &category();

// What a caught failure says: the message of a std::exception, or
// "an unknown failure" for anything else. Never throws.
QString describe(const std::exception_ptr &error) noexcept;
// The failure being handled; call inside a catch block.
QString describeCurrent() noexcept;

} // namespace ChatSessionLog
