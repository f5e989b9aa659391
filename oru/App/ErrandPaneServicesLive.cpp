#include "oru/App/ErrandPaneServicesLive.h"

#include "oru/Client/OruAPI.h"
#include "oru/Errands/Tools/Memory/TaskMemoryTools.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QWindow>

namespace {

// The balance after the top-up sheet closed; the pane logs a failure.
QCoro::Task<void> refreshBalance()
{
    co_await OruAPI::usage();
}

// Holds the store for as long as the undo runs.
QCoro::Task<bool> undoNoteWrite(std::shared_ptr<MemoryStore> notes, QUuid stepId)
{
    co_return co_await TaskMemoryUndo::undo(stepId, *notes);
}

void presentMenu(QList<ShareChoice> choices, QPoint anchor, std::function<void(ShareAction)> chosen)
{
    QWindow *front = QGuiApplication::focusWindow();
    if (!front) {
        qCInfo(ORU_LOG_APP("Errand")) << "the share menu lost its window before it showed; nothing is offered";
        return;
    }
    auto *menu = new QMenu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ShareChoice &choice : choices) {
        QAction *action = menu->addAction(choice.title);
        const ShareAction picked = choice.action;
        QObject::connect(action, &QAction::triggered, menu, [chosen, picked] { chosen(picked); });
    }
    menu->popup(front->mapToGlobal(anchor));
}

void askWhereToSave(const QString &suggestedName, std::function<void(std::optional<QString>)> answer)
{
    auto *dialog = new QFileDialog(nullptr, QStringLiteral("Save a Copy"),
                                   QDir(QDir::homePath()).filePath(suggestedName));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            answer(files.constFirst());
        else
            answer(std::nullopt);
    });
    // Not modal to the program: the person may keep working while it is up.
    dialog->open();
}

} // namespace

namespace ErrandPaneServicesLive {

ShareDesk shareDesk(std::function<void(const QString &sentence)> tell)
{
    ShareDesk desk = SharePicker::liveDesk();
    desk.frontWindow = []() -> std::optional<QRect> {
        QWindow *front = QGuiApplication::focusWindow();
        if (!front)
            return std::nullopt;
        return QRect(QPoint(0, 0), front->size());
    };
    desk.present = &presentMenu;
    desk.askSaveLocation = &askWhereToSave;
    desk.tell = std::move(tell);
    return desk;
}

StepCapsuleUndo capsuleUndo(std::shared_ptr<MemoryStore> notes)
{
    if (!notes)
        return {};
    StepCapsuleUndo undo;
    undo.hasRecord = [](const QUuid &stepId) { return TaskMemoryUndo::canUndo(stepId); };
    undo.undo = [notes](TaskStep step) { return undoNoteWrite(notes, step.id); };
    return undo;
}

ErrandPaneServices make(std::shared_ptr<MemoryStore> notes, std::function<void(const QString &sentence)> tell)
{
    ErrandPaneServices services;
    services.tell = tell;
    services.offerFile = [desk = shareDesk(tell)](const QUrl &file) { SharePicker::showSharePicker(file, desk); };
    services.actions.remember = ErrandActionServices::rememberInNotes(notes);
    services.refreshUsage = &refreshBalance;
    services.capsuleUndo = capsuleUndo(notes);
    services.deliveryDesktop = TaskDeliveryDesktop::live();
    services.report = TaskResultCardServices::reportToService();
    return services;
}

} // namespace ErrandPaneServicesLive
