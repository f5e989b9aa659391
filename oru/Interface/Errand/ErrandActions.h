#pragma once
// The menu of actions on one errand: share, remember or copy its result, stop
// it, pin it, rename it and delete it. The items follow the errand as it
// changes (a result arriving adds the result items; a finished errand loses
// its stop item).
//
// The menu reaches the world through `ErrandActionServices`; a service left
// empty simply takes its item away (no share desk: no Share; no notes store:
// no Remember), never offering something that cannot work. Delete is only
// ever called from the confirmation.
//
// Interface thread only.
#include "oru/Client/OruTask.h"
#include "oru/Interface/Errand/ErrandRename.h"
#include "oru/Interface/Errand/RememberErrandResult.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

class MemoryStore;
class TaskPinButton;
class TaskRunner;
class TaskRunners;
class TaskStore;

struct ErrandActionServices
{
    using Remember = RememberErrandResultAction;
    // The live Remember: the result saved into `store` on a worker thread,
    // once the store's launch recovery is over, so the interface thread
    // never waits on the notes folder.
    static Remember rememberInNotes(std::shared_ptr<MemoryStore> store);

    using Share = std::function<void(const QString &text, const QString &suggestedName)>;
    // The live Share: the result is written, on a worker thread, as a file
    // of that name in `folder` (the errand's own, so it goes with the
    // errand), and the file is handed to `offer` (the desktop's share
    // picker: copy, save as, show in the file manager). A write that fails
    // is told through `tell` and nothing is offered.
    static Share shareAsFile(QString folder, std::function<void(const QUrl &file)> offer,
                             std::function<void(const QString &sentence)> tell);
    // shareAsFile into the errand's own folder of `store` ("shared" inside
    // it). Empty without a store or an offer.
    static Share shareInErrandFolder(const TaskStore *store, const QUuid &errand,
                                     std::function<void(const QUrl &file)> offer,
                                     std::function<void(const QString &sentence)> tell);
    static constexpr const char *kShareFailed = "O.ru could not get this result ready to share. Try again.";
    // The file name a shared result is offered under: the errand's title
    // without the characters file systems refuse, or "Errand result".
    static QString shareName(const OruTask &task);

    // Saves the result as a new note, off the interface thread.
    Remember remember;
    // Offers the text to the person's other programs (copy, save as, show in
    // the file manager), under a suggested file name.
    Share share;
    // Puts plain text on the clipboard. Empty: the application's clipboard.
    std::function<void(const QString &text)> copy;
};

class TaskActionsMenu : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the errand pane")
    // [{key, title, symbol, enabled, destructive}], a divider has the key "divider".
    Q_PROPERTY(QVariantList items READ items NOTIFY itemsChanged)
    Q_PROPERTY(QString label READ label CONSTANT)
    Q_PROPERTY(QString tooltip READ tooltip CONSTANT)
    Q_PROPERTY(bool confirmDelete READ confirmDelete NOTIFY confirmDeleteChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY itemsChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
    Q_PROPERTY(bool rememberShown READ rememberShown NOTIFY rememberLineChanged)
    Q_PROPERTY(QString rememberLine READ rememberLineText NOTIFY rememberLineChanged)
    Q_PROPERTY(bool remembering READ remembering NOTIFY rememberLineChanged)
    Q_PROPERTY(TaskRenameAlert *rename READ renameAlert CONSTANT)

public:
    using DeleteAction = std::function<void()>;

    TaskActionsMenu(std::shared_ptr<TaskRunner> runner, TaskRunners &runners, DeleteAction deleteErrand,
                    ErrandActionServices services, QObject *parent = nullptr);
    ~TaskActionsMenu() override;

    QVariantList items() const;
    QStringList itemKeys() const;
    QString label() const { return QStringLiteral("Errand actions"); }
    QString tooltip() const { return QStringLiteral("Share, remember, copy or delete this errand"); }
    bool confirmDelete() const { return m_confirmDelete; }
    QString deleteTitle() const;
    QString deleteMessage() const;
    const std::optional<QString> &rememberLine() const { return m_rememberLine; }
    bool rememberShown() const { return m_rememberLine.has_value(); }
    QString rememberLineText() const { return m_rememberLine.value_or(QString()); }
    bool remembering() const { return m_remembering; }
    TaskRenameAlert *renameAlert() const { return m_rename; }
    TaskPinButton *pinButton() const { return m_pin; }

    // Carries out the item with this key; false (nothing happens) when the
    // menu does not offer it now.
    Q_INVOKABLE bool trigger(const QString &key);
    // The delete confirmation's buttons.
    Q_INVOKABLE void confirmDeleteNow();
    Q_INVOKABLE void cancelDelete();
    // The Remember alert's OK (or any other dismissal).
    Q_INVOKABLE void dismissRemember();

signals:
    void itemsChanged();
    void confirmDeleteChanged();
    void rememberLineChanged();

private:
    void setConfirmDelete(bool on);
    void setRememberLine(std::optional<QString> line);
    void remember();
    void rememberFinished(const RememberedErrandResult &outcome);

    std::shared_ptr<TaskRunner> m_runner;
    DeleteAction m_delete;
    ErrandActionServices m_services;
    TaskPinButton *m_pin = nullptr;
    TaskRenameAlert *m_rename = nullptr;
    bool m_confirmDelete = false;
    bool m_remembering = false;
    std::optional<QString> m_rememberLine;
};
