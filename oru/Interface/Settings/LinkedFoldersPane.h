#pragma once
// The External Brain pane: the folders and Obsidian vaults every chat can
// draw on, each with where it lies, how far its index has come, a refresh,
// pause and remove, and whether paired phones may ask about it; then the
// recordings switch and the linked phones.
//
// Statuses: each index notice asks for fresh statuses, but notices that
// arrive while a read runs are folded into one more read after it, and each
// read is merged into what the pane holds: only the rows whose status changed
// are redrawn.
//
// Sharing with phones: turning it on first asks the device owner. Every turn
// of the checkbox takes a new generation for that folder, and a check that
// finishes after a later turn (off, or on again) does nothing, so a slow
// owner check can never share a folder the person has since withdrawn. When
// sharing went through but some phone could not take the folder (it already
// holds the most a phone may), the pane says which phones; a failed grant
// update turns the checkbox back and says so.
// Interface thread.
#include "oru/Chat/BrainConnection.h"
#include "oru/Brain/BrainIndexStatus.h"
#include "oru/Interface/Settings/BrainStatusLine.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class LinkedConnection;
class ModelContainer;
class ModelContext;
class OruLinkPeerRegistry;

// What the pane needs of the external brain, the device link and the owner
// check; live() speaks to the real ones.
struct LinkedFoldersServices
{
    std::function<void(QList<BrainConnection>)> activate;
    std::function<void(QList<BrainConnection>)> activateForLink;
    std::function<void(BrainConnection)> refreshNow;
    std::function<QCoro::Task<QHash<QString, BrainIndexStatus>>(QList<BrainConnection>)> status;
    // Stops and deletes the folder's index; throws when the index stays.
    std::function<QCoro::Task<void>(BrainConnection)> remove;
    std::function<QCoro::Task<bool>(QString reason)> confirmOwner;
    // The paired phones' grants (not owned; null: no phones, every change works).
    OruLinkPeerRegistry *registry = nullptr;
    // Where the Obsidian picker opens; empty: where the system chooses.
    std::function<QUrl()> obsidianFolder;

    static LinkedFoldersServices live(std::function<QCoro::Task<bool>(QString)> confirmOwner);
};

class ConnectionsTabModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the Settings window")
    Q_PROPERTY(QString intro READ intro CONSTANT)
    Q_PROPERTY(QString help READ help CONSTANT)
    Q_PROPERTY(QString emptyText READ emptyText CONSTANT)
    Q_PROPERTY(QString addHeader READ addHeader CONSTANT)
    Q_PROPERTY(QString addHelp READ addHelp CONSTANT)
    Q_PROPERTY(QString sharingTooltip READ sharingTooltip CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(bool pickerPresented READ pickerPresented NOTIFY dialogsChanged)
    Q_PROPERTY(QUrl pickerFolder READ pickerFolder NOTIFY dialogsChanged)
    Q_PROPERTY(bool trustAsked READ trustAsked NOTIFY dialogsChanged)
    Q_PROPERTY(QString trustTitle READ trustTitle NOTIFY dialogsChanged)
    Q_PROPERTY(QString trustMessage READ trustMessage CONSTANT)
    Q_PROPERTY(bool removeAsked READ removeAsked NOTIFY dialogsChanged)
    Q_PROPERTY(QString removeTitle READ removeTitle NOTIFY dialogsChanged)
    Q_PROPERTY(QString removeMessage READ removeMessage CONSTANT)
    Q_PROPERTY(QString connectionError READ connectionError NOTIFY dialogsChanged)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY dialogsChanged)
    Q_PROPERTY(QString sharingNotice READ sharingNotice NOTIFY sharingNoticeChanged)

public:
    enum Role {
        UuidRole = Qt::UserRole + 1,
        NameRole,
        KindTagRole,
        KindSymbolRole,
        EnabledRole,
        LinkEnabledRole,
        PathRole,
        StatusRole,
        RemoveIdentifierRole,
    };

    // `container` null: no store yet, no folders.
    ConnectionsTabModel(std::shared_ptr<ModelContainer> container, LinkedFoldersServices services,
                        QObject *parent = nullptr);
    ~ConnectionsTabModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString alertTitle() { return QStringLiteral("Couldn’t Link Folder"); }
    static QString changeFailedText() { return QStringLiteral("O.ru could not change this folder. Nothing changed."); }
    static QString enableSharingFailedText();
    static QString pauseSharingFailedText();
    static QString removeFailedText();
    // What the person hears when some phones did not take a newly shared folder.
    static QString phonesFullText(const QString &folder, const QStringList &phones);
    static QString withdrawAfterRemoveFailedText(const QString &folder);

    QString intro() const;
    QString help() const;
    QString emptyText() const { return QStringLiteral("No data folders linked yet."); }
    QString addHeader() const { return QStringLiteral("Add knowledge"); }
    QString addHelp() const;
    QString sharingTooltip() const;
    int count() const { return int(m_rows.size()); }
    bool pickerPresented() const { return m_pickerPresented; }
    QUrl pickerFolder() const { return m_pickerFolder; }
    bool trustAsked() const { return m_pendingLink.has_value(); }
    QString trustTitle() const;
    QString trustMessage() const;
    bool removeAsked() const { return m_unlinkAsk != nullptr; }
    QString removeTitle() const;
    QString removeMessage() const;
    QString connectionError() const;
    bool errorShown() const { return m_connectionError.has_value(); }
    QString sharingNotice() const { return m_sharingNotice; }

    // The folder's status as the pane holds it (none before the first read).
    std::optional<BrainIndexStatus> statusOf(const QString &key) const;

    // Pane came on screen; the brain changed an index.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void indexDidChange();
    Q_INVOKABLE void beginPicking(const QString &kind);
    Q_INVOKABLE void pickerFinished(const QUrl &folder);
    Q_INVOKABLE void pickerFailed(const QString &description);
    Q_INVOKABLE void pickerCancelled();
    Q_INVOKABLE void trustPendingLink();
    Q_INVOKABLE void cancelTrust();
    Q_INVOKABLE void refresh(const QString &uuid);
    Q_INVOKABLE void setEnabled(const QString &uuid, bool on);
    Q_INVOKABLE void setLinkEnabled(const QString &uuid, bool on);
    Q_INVOKABLE void askRemove(const QString &uuid);
    Q_INVOKABLE void cancelRemove();
    Q_INVOKABLE void confirmRemove();
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void dismissSharingNotice();

    // The steps themselves, for callers that wait for them.
    QCoro::Task<void> refreshStatuses();
    QCoro::Task<void> shareWithPhones(std::shared_ptr<LinkedConnection> record, bool on);
    QCoro::Task<void> removeFolder(std::shared_ptr<LinkedConnection> record);

signals:
    void countChanged();
    void dialogsChanged();
    void sharingNoticeChanged();
    void statusesMerged();

private:
    void reload();
    std::shared_ptr<LinkedConnection> record(const QString &uuid) const;
    int rowOf(const LinkedConnection *record) const;
    void redrawRow(const LinkedConnection *record);
    void activateEnabled();
    void showError(const QString &message);
    void showErrorLater(const QString &message);
    void mergeStatuses(const QHash<QString, BrainIndexStatus> &fresh);
    ModelContext *context() const;

    std::shared_ptr<ModelContainer> m_container;
    LinkedFoldersServices m_services;
    QList<std::shared_ptr<LinkedConnection>> m_rows;
    QHash<QString, BrainIndexStatus> m_statuses;
    bool m_reading = false;
    bool m_readAgain = false;
    QString m_picking = QStringLiteral("folder");
    bool m_pickerPresented = false;
    QUrl m_pickerFolder;
    std::optional<std::pair<QUrl, QString>> m_pendingLink;
    std::shared_ptr<LinkedConnection> m_unlinkAsk;
    std::optional<QString> m_connectionError;
    QString m_sharingNotice;
    // One counter per folder key: each turn of the sharing checkbox takes the next.
    QHash<QString, quint64> m_shareGeneration;
};
