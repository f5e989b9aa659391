/*
 * Fills the errand pane's service table with this program's functions. shareDesk() starts from the
 * picker's live desk and replaces its window lookup, menu, save dialog and failure message; make()
 * puts that desk behind offerFile and adds the notes, balance, delivery and report services. The
 * notes store is shared with the functions that use it, so it lives as long as they do.
 */
#include "oru/App/ErrandPaneServicesLive.h"

#include "oru/App/DesktopPrompts.h"
#include "oru/Client/OruAPI.h"
#include "oru/Errands/Tools/Memory/TaskMemoryTools.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickWindow>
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
    // Null when no window of the program has the focus, or when the focused one is not a Qt Quick
    // window.
    auto *front = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
    QStringList titles;
    for (const ShareChoice &choice : choices)
        titles << choice.title;
    // The menu answers with a position in `titles`, which follows the order of `choices`, so index
    // 1 gives the second choice's action. The list is captured by copy, so a pick does not depend
    // on this call still running.
    const auto picked = [choices, chosen](int index) { chosen(choices.at(index).action); };
    if (!DesktopPrompts::popUpMenu(front, titles, anchor, picked))
        qCInfo(ORU_LOG_APP("Errand")) << "the share menu lost its window before it showed; nothing is offered";
}

void askWhereToSave(const QString &suggestedName, std::function<void(std::optional<QString>)> answer)
{
    DesktopPrompts::FileQuestion question;
    question.kind = DesktopPrompts::FileQuestion::Kind::saveFile;
    question.title = QStringLiteral("Save a Copy");
    question.start = QUrl::fromLocalFile(QDir(QDir::homePath()).filePath(suggestedName));
    // Not modal to the program: the person may keep working while it is up.
    DesktopPrompts::askForFiles(DesktopPrompts::frontWindow(), question,
                                [answer](std::optional<QList<QUrl>> files) {
        // A missing answer and an empty list both become "no place chosen"; of several files only
        // the first counts.
        if (files && !files->isEmpty())
            answer(files->constFirst().toLocalFile());
        else
            answer(std::nullopt);
    });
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
        // The rectangle is in the window's own coordinates: an 800 by 600 window gives (0, 0, 800,
        // 600) wherever it stands on the screen.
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
    // This calls a named coroutine rather than being one. A coroutine lambda's captures live in
    // the lambda object, which could go before the undo ends; undoNoteWrite's by-value parameters
    // live in its own frame.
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
