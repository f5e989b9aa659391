#pragma once
// The small menu beside a delivered file: Save (a copy where the person
// chooses), Share (a private copy put on the clipboard, saved elsewhere or
// shown in the file manager) and Save to Pictures or Save to Videos (a copy in
// the person's Pictures or Videos folder). Each action reports how it went in the
// row's note; the delivered file itself is never moved, changed or handed
// out. File work runs off the interface thread; the note is set on it.
//
// Interface thread only.
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class TaskDeliveryActionsMenu : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(TaskDeliveryActionsModel)
    QML_UNCREATABLE("Each delivered-file row makes its own menu")
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel CONSTANT)
    Q_PROPERTY(QString suggestedName READ suggestedName CONSTANT)
    // Where the save dialog opens: the person's Downloads folder.
    Q_PROPERTY(QUrl saveFolder READ saveFolder CONSTANT)
    Q_PROPERTY(bool shareShown READ shareShown CONSTANT)
    Q_PROPERTY(bool photosShown READ photosShown CONSTANT)
    // "Save to Pictures", or "Save to Videos" for a video.
    Q_PROPERTY(QString photosTitle READ photosTitle CONSTANT)
    // Busy while a copy is being made, so a second click waits its turn.
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    // Texts the person reads.
    static QString goneNote() { return QStringLiteral("This file is no longer on this device."); }
    static QString savedNote() { return QStringLiteral("Saved."); }
    static QString saveFailedNote() { return QStringLiteral("O.ru could not save the file. Try again."); }
    static QString shareFailedNote() { return QStringLiteral("O.ru could not share the file. Try again."); }
    // `folder` is the folder's name as the person knows it: "Pictures" or "Videos".
    static QString photosSavedNote(const QString &folder) { return QStringLiteral("Saved to ") + folder + u'.'; }
    static QString photosDeniedNote(const QString &folder)
    {
        return QStringLiteral("O.ru needs permission to add to ") + folder + u'.';
    }
    static QString copiedNote() { return QStringLiteral("Copied."); }
    static QString noteFor(TaskDeliveryPhotos::Outcome outcome, const QString &folder);

    using NoteSetter = std::function<void(const QString &note)>;

    // `setNote` writes the row's note.
    TaskDeliveryActionsMenu(QUuid taskId, TaskDelivery delivery, TaskDeliveryServices services, NoteSetter setNote,
                            QObject *parent = nullptr);

    QString accessibleLabel() const { return QStringLiteral("Save or share ") + m_delivery.name; }
    QString suggestedName() const;
    QUrl saveFolder() const;
    // Share needs a place to copy from; Photos takes only pictures and videos.
    bool shareShown() const { return m_file.has_value(); }
    bool photosShown() const;
    QString photosTitle() const;
    bool busy() const { return m_busy; }

    // The delivered file when it is still there; else notes that it is gone.
    std::optional<QString> resolveFile();

    // Save: when the file is there, asks the view for a place (saveWanted);
    // the view's save dialog answers with saveTo, or with nothing on cancel.
    Q_INVOKABLE void save();
    Q_INVOKABLE void saveTo(const QUrl &destination);
    // Share: a fresh private copy, then what the person picked.
    Q_INVOKABLE void shareCopy();
    Q_INVOKABLE void shareShowInFolder();
    Q_INVOKABLE void saveToPhotos();

    // A fresh private copy of the file in the errand's exports folder, made
    // off the interface thread. Throws TaskWorkspaceError (no file: ENOENT).
    QCoro::Task<QString> prepareShare();

signals:
    // Asks the view to open a save dialog (never a nested event loop).
    void saveWanted(const QString &suggestedName);
    void busyChanged();
    // One action has finished and set its note (for tests and views).
    void finished();

private:
    QCoro::Task<void> runSave(QString source, QString destination);
    QCoro::Task<void> runShare(std::function<void(const QString &copy)> use);
    // Makes a private copy and hands it to one of the desktop's actions.
    void shareWith(const std::function<void(const QString &path)> &desktopAction, const QString &doneNote);
    QCoro::Task<void> runPhotos(QString source);
    void setBusy(bool busy);
    void note(const QString &text);

    QUuid m_taskId;
    TaskDelivery m_delivery;
    TaskDeliveryServices m_services;
    NoteSetter m_setNote;
    std::optional<QString> m_file;
    bool m_busy = false;
};
