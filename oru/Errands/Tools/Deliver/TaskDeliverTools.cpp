/*
 * Carries out one file delivery for an errand and builds the tool family that exposes it. The run
 * reads its arguments, then hands the disk work to a worker, where the file gets a number and a
 * safe name, is copied to a hidden partial and is renamed into place. Refusals from the copy step
 * are turned into sentences for the model; a failed rename is thrown as a file-system error
 * instead. The deliveries folder itself is the only counter, so the next number comes from what is
 * visible there.
 */
#include "oru/Errands/Tools/Deliver/TaskDeliverTools.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QUuid>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The leading dot keeps partials out of the count in nextNumber, so an unfinished copy never uses
// up one of the 20 places.
constexpr const char *kPartialPrefix = ".partial-";
constexpr const char *kDeliveriesFolder = "deliveries";

void removeQuietly(const QString &path)
{
    // A file that is already gone is the wanted result, so ENOENT is not logged. Other failures
    // are only logged, which lets the caller go on to throw the error that led here.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        qCInfo(ErrandsLog::log()) << "could not remove a partial delivery; the store removes it when it next opens";
}

} // namespace

QString TaskDeliverTools::refusalMessage(TaskDeliveryCopy::Refusal refusal, const QString &path)
{
    QString text;
    switch (refusal) {
    case TaskDeliveryCopy::Refusal::outside:
        text = QStringLiteral(
            "deliver_file takes a path inside the sandbox workspace, with no .. and no link on the way.");
        break;
    case TaskDeliveryCopy::Refusal::missing:
        text = QStringLiteral("There is no file \"{{path}}\" in the sandbox workspace.");
        break;
    case TaskDeliveryCopy::Refusal::tooLarge:
        text = QStringLiteral("\"{{path}}\" is over 50 MB, so it was not delivered. Make a smaller file.");
        break;
    }
    // The sentence for `outside` has no placeholder, so the replacement leaves it as it is.
    return text.replace(QStringLiteral("{{path}}"), path);
}

int TaskDeliverTools::nextNumber(const QString &folder)
{
    int count = 0;
    if (DIR *dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            // Skips ".", ".." and partials. With 19 visible entries the result is 20; with 20 the
            // call throws.
            if (entry->d_name[0] != '.')
                ++count;
        }
        ::closedir(dir);
    }
    if (count >= kMostFiles)
        throw TaskToolError(QStringLiteral("This errand has delivered 20 files already, the most it can."));
    return count + 1;
}

TaskDelivery TaskDeliverTools::place(const QString &path, const std::optional<QString> &caption,
                                     const QDateTime &at) const
{
    const int number = nextNumber(deliveries);
    QStringList names;
    // The path is checked before the folder is made, so a malformed path leaves nothing on disk.
    try {
        names = TaskDeliveryCopy::components(path);
    } catch (const TaskDeliveryCopy::Refused &refused) {
        throw TaskToolError(refusalMessage(refused.refusal(), path));
    }
    // `last()` needs a non-empty list, which components guarantees by refusing a path with no
    // names. As delivery 3, "out/a:b.txt" gets the name "a_b.txt" and the file name "3-a_b.txt".
    const QString name = TaskDeliveryRules::safeName(names.last());
    const QString fileName = QString::number(number) + u'-' + name;
    TaskFiles::makeFolder(deliveries);
    // The partial sits in the folder of the final file, so the move is a plain rename and not a
    // second copy. The fresh UUID keeps two running deliveries from writing to one partial.
    const QString partial = deliveries + u'/' + QLatin1String(kPartialPrefix)
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    qint64 bytes = 0;
    try {
        // No cleanup is needed when this throws: copy removes its own destination after a failure.
        bytes = TaskDeliveryCopy::copy(names, sandbox, partial);
    } catch (const TaskDeliveryCopy::Refused &refused) {
        throw TaskToolError(refusalMessage(refused.refusal(), path));
    }
    // Never over an existing file: two deliveries of one number fail rather
    // than one replacing the other.
    const FileOps::Result moved = FileOps::renameExclusive(partial, deliveries + u'/' + fileName);
    if (!moved) {
        removeQuietly(partial);
        throw TaskWorkspaceError(moved.error, QStringLiteral("The delivered file could not be put in place"));
    }

    TaskDelivery delivery;
    // The record's name has no number, while its path does: "a_b.txt" and "deliveries/3-a_b.txt".
    // The path is relative and starts with the fixed folder name, not with the `deliveries`
    // member.
    delivery.name = name;
    delivery.bytes = bytes;
    delivery.type = TaskDeliveryRules::mimeType(name);
    delivery.caption = caption;
    delivery.path = QLatin1String(kDeliveriesFolder) + u'/' + fileName;
    delivery.deliveredAt = at;
    return delivery;
}

QCoro::Task<TaskToolOutcome> TaskDeliverTools::deliver(TaskArguments arguments) const
{
    const std::optional<QString> path = arguments.string(QStringLiteral("path"));
    if (!path)
        throw TaskToolError(QStringLiteral("Missing required field: path."));
    const std::optional<QString> caption = TaskDeliveryRules::cleanCaption(arguments.string(QStringLiteral("caption")));
    // Taken before the copy starts, so a long copy does not shift the recorded time. Without a
    // clock function the system's UTC time is used.
    const QDateTime at = now ? now() : QDateTime::currentDateTimeUtc();
    // The worker gets its own copy of the settings, so its work does not depend on this object
    // staying alive while the coroutine is suspended.
    const TaskDeliverTools self = *this;
    // The copy may take a while; it never holds the interface thread.
    auto placing = [self, path = *path, caption, at] { return self.place(path, caption, at); };
    const TaskDelivery delivery = co_await onWorker(std::move(placing));

    TaskToolOutcome outcome;
    outcome.content = TaskDeliveryRules::resultText(delivery.name, delivery.bytes);
    outcome.delivery = delivery;
    outcome.rowTitle = QStringLiteral("Delivered ") + delivery.name;
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}

TaskToolFamily makeDeliverTools(const TaskDeliverTools &tools)
{
    TaskTool tool;
    // The tools are captured by value, because the family outlives the `tools` reference passed in
    // here.
    tool.run = [tools](TaskArguments arguments) { return tools.deliver(std::move(arguments)); };
    TaskToolFamily family;
    family.insert(QStringLiteral("deliver_file"), tool);
    return family;
}

TaskToolFamily makeDeliverFamily(const TaskErrandToolSources &sources)
{
    TaskDeliverTools tools;
    tools.sandbox = TaskDeliverySource::sandbox();
    tools.deliveries = sources.deliveries;
    tools.now = [] { return QDateTime::currentDateTimeUtc(); };
    return makeDeliverTools(tools);
}
