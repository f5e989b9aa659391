#pragma once
// Named loggers and the masking of private values.
//
// Every logger belongs to a subsystem and has a category; its Qt logging
// category name is "<subsystem>.<category>", e.g. "ai.quoril.oru.mac.chat".
// Debug messages are off unless enabled with QT_LOGGING_RULES; info and above
// are on.
//
//   qCInfo(oruLog(Log::kAppSubsystem, "chat")) << "answers" << count;
//   qCInfo(ORU_LOG_APP("client")) << "signed in as" << Log::masked(email)
//                                 << "token" << Log::secret();
//
// Counts, states and identifiers of our own making are written in the clear.
// Anything the person typed or owns (names, addresses, texts, paths, e-mails)
// goes through Log::masked; credentials and keys are never passed to a logger
// at all — write Log::secret() in their place.
#include <QLoggingCategory>
#include <QString>

namespace Log {

// The desktop program's own categories keep the subsystem name they were
// first logged under, so existing QT_LOGGING_RULES still match them.
inline constexpr const char *kAppSubsystem = "ai.quoril.oru.mac";
inline constexpr const char *kCoreSubsystem = "ai.quoril.oru";

// The category "<subsystem>.<category>", created on first use and kept for
// the life of the process. Thread-safe.
const QLoggingCategory &category(const char *subsystem, const char *category);

// "<private:1a2b3c4d>": the first 8 hex digits of the SHA-256 of the value's
// UTF-8 bytes. The same value always gives the same mask, so log lines can be
// correlated without showing the value.
QString masked(const QString &privateValue);

// "<redacted>", written where a credential would otherwise appear.
QString secret();

} // namespace Log

// Same as Log::category.
const QLoggingCategory &oruLog(const char *subsystem, const char *category);

#define ORU_LOG_APP(category) oruLog(Log::kAppSubsystem, category)
#define ORU_LOG_CORE(category) oruLog(Log::kCoreSubsystem, category)
