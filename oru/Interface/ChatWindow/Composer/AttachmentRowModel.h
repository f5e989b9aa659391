#pragma once
// The top row of the composer column: the conversation's attached files and
// folders as chips (oldest first), a menu to add more, and a close button on
// each chip that detaches the item. The list is fetched again whenever the
// chat view's `workspaceRevision` moves on (after an attach, or a removal
// here). Removing touches nothing on disk; a removal the store refuses is
// rolled back, the chip stays and the attachment alert says so. Main thread.
#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <memory>

class ChatViewModel;
class ModelContext;
class WorkspaceItem;

// The conversation's attached items, oldest first; empty when there are none
// or the store cannot be read (logged).
QList<std::shared_ptr<WorkspaceItem>> workspaceItems(const QUuid &conversationId, ModelContext &context);

class AttachmentRowModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by its composer")
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(QString addTitle READ addTitle NOTIFY itemsChanged)
    Q_PROPERTY(QString addSymbol READ addSymbol CONSTANT)
    Q_PROPERTY(QString addFilesTitle READ addFilesTitle CONSTANT)
    Q_PROPERTY(QString addFolderTitle READ addFolderTitle CONSTANT)

public:
    enum Role { NameRole = Qt::UserRole + 1, IsFolderRole, SymbolRole, RemoveHelpRole, RemoveLabelRole, ItemIdRole };

    static constexpr const char16_t *kAddFilesTitle = u"Add Files…";
    static constexpr const char16_t *kAddFolderTitle = u"Add Folder…";

    explicit AttachmentRowModel(ChatViewModel &view, QObject *parent = nullptr);
    ~AttachmentRowModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_items.size()); }
    const QList<std::shared_ptr<WorkspaceItem>> &items() const { return m_items; }
    QString addTitle() const;
    QString addSymbol() const { return QStringLiteral("plus.circle"); }
    QString addFilesTitle() const { return QString::fromUtf16(kAddFilesTitle); }
    QString addFolderTitle() const { return QString::fromUtf16(kAddFolderTitle); }

    // Fetches the conversation's items again.
    Q_INVOKABLE void refresh();
    // The close button of the chip at `row`.
    Q_INVOKABLE void remove(int row);
    // The add menu's items: ask the chat view for its file or folder picker.
    Q_INVOKABLE void addFiles();
    Q_INVOKABLE void addFolder();

signals:
    void itemsChanged();

private:
    ChatViewModel &m_view;
    QList<std::shared_ptr<WorkspaceItem>> m_items;
};
