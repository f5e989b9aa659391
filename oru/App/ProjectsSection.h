#pragma once
// The projects section of the history sidebar: one row per project folder
// (oldest first) with its index status, starting a chat inside a project,
// adding a folder from the folder chooser, asking for and carrying out a
// project's removal, and the alert that says what went wrong.
//
// Removing a project deletes its index and its record; its chats stay, with
// their history, and stop reading the folder. The folder itself is never
// touched. When the index or the save fails, the store is rolled back and the
// folder is made an active, indexed brain folder again. Interface thread only.
#include "oru/App/ProjectIndex.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

class LinkedConnection;
class ModelContext;

class ProjectsSection : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the main window with its store")
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QString newProjectLabel READ newProjectLabel CONSTANT)
    Q_PROPERTY(QString newProjectTooltip READ newProjectTooltip CONSTANT)
    Q_PROPERTY(bool removeAsking READ removeAsking NOTIFY dialogsChanged)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY dialogsChanged)
    Q_PROPERTY(QString removeMessage READ removeMessage CONSTANT)
    Q_PROPERTY(QString removeMenuLabel READ removeMenuLabel CONSTANT)
    Q_PROPERTY(QString removeButtonLabel READ removeButtonLabel CONSTANT)
    Q_PROPERTY(bool showsError READ showsError NOTIFY dialogsChanged)
    Q_PROPERTY(QString errorTitle READ errorTitle CONSTANT)
    Q_PROPERTY(QString errorText READ errorText NOTIFY dialogsChanged)

public:
    enum Role {
        UuidRole = Qt::UserRole + 1,
        NameRole,
        StatusLineRole,
        NewChatLabelRole,
        NewChatMenuRole,
        RemoveTooltipRole,
        RemoveLabelRole,
    };

    explicit ProjectsSection(ModelContext *context, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the project records again (after a save anywhere).
    void reload();
    QList<std::shared_ptr<LinkedConnection>> projects() const { return m_projects; }
    std::shared_ptr<LinkedConnection> project(const QUuid &uuid) const;
    QString statusLine(const LinkedConnection &project) const;
    // Asks the brain for every project's status and replaces them all at once.
    QCoro::Task<void> refreshStatuses();
    // Starts refreshStatuses without waiting for it.
    Q_INVOKABLE void refreshStatusesLater();

    QString heading() const { return QStringLiteral("Projects"); }
    QString newProjectLabel() const { return QStringLiteral("New Project…"); }
    QString newProjectTooltip() const
    {
        return QStringLiteral("A project is a folder Oru reads by default — in chats created inside it, and nowhere else");
    }

    // A row's main button or its "New Chat in …" entry.
    Q_INVOKABLE void startChat(const QString &uuid);

    // ---- adding
    // The chooser's choice (the first folder of it); an empty list changes nothing.
    Q_INVOKABLE void addFolders(const QList<QUrl> &folders);
    // The chooser failed for another reason than the person cancelling.
    Q_INVOKABLE void chooserFailed(const QString &description);

    // ---- removing
    Q_INVOKABLE void askRemove(const QString &uuid);
    Q_INVOKABLE void cancelRemove();
    // Carries the asked removal out; the work ends later (see removalFinished).
    Q_INVOKABLE void confirmRemove();
    bool removeAsking() const { return m_removeAsk != nullptr; }
    QString removeTitle() const;
    QString removeMenuLabel() const { return QStringLiteral("Remove Project…"); }
    QString removeButtonLabel() const { return QStringLiteral("Remove Project"); }
    QString removeMessage() const
    {
        return QStringLiteral("Its chats keep their history but stop reading the folder. The folder itself is untouched.");
    }

    // ---- error alert
    bool showsError() const { return m_error.has_value(); }
    QString errorTitle() const { return QStringLiteral("Project Couldn’t Be Updated"); }
    QString errorText() const;
    Q_INVOKABLE void dismissError();

signals:
    // Start (or reuse) an empty chat inside this project.
    void newChatRequested(QUuid projectUuid);
    void dialogsChanged();
    void removalFinished();

private:
    QCoro::Task<void> removeProject(std::shared_ptr<LinkedConnection> project);
    void restoreAfterFailedRemoval(const ProjectBrainConnection &connection);
    void setError(const QString &text);

    QPointer<ModelContext> m_context;
    QList<std::shared_ptr<LinkedConnection>> m_projects;
    ProjectStatuses m_statuses;
    std::shared_ptr<LinkedConnection> m_removeAsk;
    std::optional<QString> m_error;
};
