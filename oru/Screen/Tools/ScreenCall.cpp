#include "oru/Screen/Tools/ScreenCall.h"

ScreenCall::ScreenCall(TaskArguments arguments_, TaskToolLive live_)
    : id(QUuid::createUuid()),
      errand(errandOf(arguments_.callKey)),
      arguments(std::move(arguments_)),
      live(std::move(live_)),
      stop(std::make_shared<ScreenStop>())
{
}

QString ScreenCall::errandOf(const QString &callKey)
{
    // Empty pieces do not count: "/A/b" belongs to "A"; a key of slashes
    // alone stays whole.
    const QStringList parts = callKey.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? callKey : parts.first();
}
