/*
 * Runs the save, share and pictures actions for one delivered file. The path is looked up once,
 * when the menu is built. Each kind of action has a coroutine that sets busy, copies on a worker,
 * then clears busy, reports the result and emits finished, in that order. The coroutines share the
 * busy flag, and the actions a view calls return at once while it is set, so a row makes one copy
 * at a time.
 */
#include "oru/Interface/Errand/TaskDeliveryActions.h"

#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "oru/Errands/Tools/Deliver/TaskSharedFile.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPointer>

#include <cerrno>

TaskDeliveryActionsMenu::TaskDeliveryActionsMenu(QUuid taskId, TaskDelivery delivery, TaskDeliveryServices services,
                                                 NoteSetter setNote, QObject *parent)
    : QObject(parent)
    , m_taskId(taskId)
    , m_delivery(std::move(delivery))
    , m_services(std::move(services))
    , m_setNote(std::move(setNote))
{
    // shareShown is a CONSTANT property resting on m_file, so the path is settled here. It does
    // not prove that the file is still on disk; resolveFile tests that.
    m_file = taskDeliveryFile(m_services, m_delivery, m_taskId);
}

QString TaskDeliveryActionsMenu::noteFor(TaskDeliveryPhotos::Outcome outcome, const QString &folder)
{
    switch (outcome) {
    case TaskDeliveryPhotos::Outcome::saved:
        return photosSavedNote(folder);
    case TaskDeliveryPhotos::Outcome::denied:
        return photosDeniedNote(folder);
    case TaskDeliveryPhotos::Outcome::failed:
        break;
    }
    return saveFailedNote();
}

QString TaskDeliveryActionsMenu::suggestedName() const
{
    return TaskDeliveryRules::safeName(m_delivery.name);
}

QUrl TaskDeliveryActionsMenu::saveFolder() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    return QUrl::fromLocalFile(folder);
}

bool TaskDeliveryActionsMenu::photosShown() const
{
    return TaskDeliveryRules::isPhotoLibraryType(m_delivery.type);
}

QString TaskDeliveryActionsMenu::photosTitle() const
{
    return QStringLiteral("Save to ") + TaskDeliveryPhotos::folderTitle(m_delivery.type);
}

void TaskDeliveryActionsMenu::note(const QString &text)
{
    if (m_setNote)
        m_setNote(text);
}

void TaskDeliveryActionsMenu::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

std::optional<QString> TaskDeliveryActionsMenu::resolveFile()
{
    // The path dates from when the menu was built, so the disk is asked each time. isFile is also
    // false for a folder of that name.
    if (m_file && QFileInfo(*m_file).isFile())
        return m_file;
    note(goneNote());
    return std::nullopt;
}

void TaskDeliveryActionsMenu::save()
{
    if (m_busy)
        return;
    if (!resolveFile()) {
        emit finished();
        return;
    }
    emit saveWanted(suggestedName());
}

// save() does not set busy while the dialog is open, so another copy may have started and the file
// may have gone by now: both are tested again. A cancel ends without a note and without finished.
void TaskDeliveryActionsMenu::saveTo(const QUrl &destination)
{
    if (m_busy || destination.isEmpty())
        return; // cancelled, or a copy already on its way
    const std::optional<QString> file = resolveFile();
    if (!file) {
        emit finished();
        return;
    }
    if (!destination.isLocalFile() || destination.toLocalFile().isEmpty()) {
        qCInfo(ORU_LOG_APP("errands")) << "the save dialog gave a place that is no local file - nothing is saved";
        note(saveFailedNote());
        emit finished();
        return;
    }
    runSave(*file, destination.toLocalFile());
}

QCoro::Task<void> TaskDeliveryActionsMenu::runSave(QString source, QString destination)
{
    // The menu can be destroyed while the worker copies. After co_await no member may be touched
    // until self is known to be non-null.
    QPointer<TaskDeliveryActionsMenu> self(this);
    setBusy(true);
    // Captures the two paths by value and not this, because the worker may outlast the menu.
    auto copy = [source, destination] { TaskDeliveryActions::copyForSave(source, destination); };
    bool saved = true;
    try {
        QCoro::Task<void> copying = onWorker(copy);
        co_await copying;
    } catch (const std::exception &e) {
        qCInfo(ORU_LOG_APP("errands")) << "saving a delivered file failed:" << Log::masked(QString::fromUtf8(e.what()))
                                       << "- the row says so";
        // No early return here: busy has to be cleared below, or every later action would be
        // turned away.
        saved = false;
    }
    if (!self)
        co_return;
    // Cleared before finished is emitted, so that a listener can start the next action from its
    // handler.
    setBusy(false);
    note(saved ? savedNote() : saveFailedNote());
    emit finished();
}

QCoro::Task<QString> TaskDeliveryActionsMenu::prepareShare()
{
    const QString exports = m_services.store ? m_services.store->exports() : QString();
    // A missing path and a missing store end alike, as ENOENT. Thrown inside a coroutine, the
    // error reaches the caller at its co_await, which runShare keeps within its try.
    if (!m_file || exports.isEmpty())
        TaskFiles::throwFileError(ENOENT, QStringLiteral("The delivered file is not there"));
    // The members are copied into the lambda before the first suspension, so the worker does not
    // need the menu to live on.
    auto copy = [source = *m_file, name = m_delivery.name, base = exports + u'/' + taskIdText(m_taskId)] {
        return TaskSharedFile::linkOrCopy(source, name, base);
    };
    QCoro::Task<QString> copying = onWorker(copy);
    co_return co_await copying;
}

QCoro::Task<void> TaskDeliveryActionsMenu::runShare(std::function<void(const QString &copy)> use)
{
    QPointer<TaskDeliveryActionsMenu> self(this);
    setBusy(true);
    std::optional<QString> copy;
    try {
        QCoro::Task<QString> preparing = prepareShare();
        copy = co_await preparing;
    } catch (const std::exception &e) {
        qCInfo(ORU_LOG_APP("errands")) << "a share copy of a delivered file failed:"
                                       << Log::masked(QString::fromUtf8(e.what())) << "- the row says so";
    }
    if (!self)
        co_return;
    setBusy(false);
    if (copy)
        use(*copy);
    else
        note(shareFailedNote());
    emit finished();
}

void TaskDeliveryActionsMenu::shareWith(const std::function<void(const QString &path)> &desktopAction,
                                        const QString &doneNote)
{
    if (m_busy)
        return;
    // Tested first, so that no private copy is made for an action that cannot use it.
    if (!desktopAction) {
        qCInfo(ORU_LOG_APP("errands")) << "no desktop is installed to share with - nothing is shared";
        return;
    }
    // The lambda may hold this because runShare calls it only after checking that the menu still
    // exists.
    runShare([this, desktopAction, doneNote](const QString &copy) {
        desktopAction(copy);
        if (!doneNote.isEmpty())
            note(doneNote);
    });
}

void TaskDeliveryActionsMenu::shareCopy()
{
    shareWith(m_services.desktop.copyFile, copiedNote());
}

void TaskDeliveryActionsMenu::shareShowInFolder()
{
    // The file manager shows the copy itself; no note is needed.
    shareWith(m_services.desktop.showInFileManager, QString());
}

void TaskDeliveryActionsMenu::saveToPhotos()
{
    if (m_busy)
        return;
    const std::optional<QString> file = resolveFile();
    if (!file) {
        emit finished();
        return;
    }
    runPhotos(*file);
}

QCoro::Task<void> TaskDeliveryActionsMenu::runPhotos(QString source)
{
    QPointer<TaskDeliveryActionsMenu> self(this);
    setBusy(true);
    // folderFor runs here, on the calling thread, as the lambda is built; only the copying goes to
    // the worker. Failures come back as an Outcome, so there is no try around the wait.
    auto add = [source, delivery = m_delivery,
                folder = TaskDeliveryPhotos::folderFor(m_delivery.type, m_services.desktop)] {
        return TaskDeliveryPhotos::addToFolder(source, delivery, folder);
    };
    QCoro::Task<TaskDeliveryPhotos::Outcome> adding = onWorker(add);
    const TaskDeliveryPhotos::Outcome outcome = co_await adding;
    if (!self)
        co_return;
    setBusy(false);
    note(noteFor(outcome, TaskDeliveryPhotos::folderTitle(m_delivery.type)));
    emit finished();
}
