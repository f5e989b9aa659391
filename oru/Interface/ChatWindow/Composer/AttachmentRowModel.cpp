/*
 * Serves the attachment chips from a list fetched out of the model store and held in memory. A
 * revision signal from the chat view replaces that list whole. A removal never edits the list: it
 * changes the store, bumps the revision, and the chip goes through the same refetch. Store errors
 * end here as a log line, with an alert as well when a removal was refused.
 */
#include "oru/Interface/ChatWindow/Composer/AttachmentRowModel.h"

#include "oru/Chat/WorkspaceItem.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

namespace {
const QLoggingCategory &rowLog()
{
    return ORU_LOG_APP("composer");
}
} // namespace

QList<std::shared_ptr<WorkspaceItem>> workspaceItems(const QUuid &conversationId, ModelContext &context)
{
    try {
        return context.fetch(FetchDescriptor<WorkspaceItem>(WorkspaceItem::Key::conversationId == conversationId,
                                                            {{WorkspaceItem::Key::addedAt, SortOrder::Forward}}));
    } catch (const ModelStoreError &error) {
        qCWarning(rowLog()) << "reading the chat's attachments failed:" << int(error.kind())
                            << "- the attachment row shows none";
        return {};
    }
}

AttachmentRowModel::AttachmentRowModel(ChatViewModel &view, QObject *parent) : QAbstractListModel(parent), m_view(view)
{
    connect(&m_view, &ChatViewModel::workspaceRevisionChanged, this, &AttachmentRowModel::refresh);
    // The signal reports later changes only, so the first fill has to be asked for here.
    refresh();
}

AttachmentRowModel::~AttachmentRowModel() = default;

int AttachmentRowModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QVariant AttachmentRowModel::data(const QModelIndex &index, int role) const
{
    // QList::at needs a row in range, so an index that outlived a shorter list gets an empty
    // QVariant instead.
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const WorkspaceItem &item = *m_items.at(index.row());
    switch (role) {
    case NameRole: return item.name();
    case IsFolderRole: return item.isFolder();
    case SymbolRole: return item.isFolder() ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill");
    case RemoveHelpRole: return QStringLiteral("Remove ") + item.name() + QStringLiteral(" from this chat");
    case RemoveLabelRole: return QStringLiteral("Remove ") + item.name();
    case ItemIdRole: return item.persistentId();
    default: return {};
    }
}

QHash<int, QByteArray> AttachmentRowModel::roleNames() const
{
    return {{NameRole, "name"},
            {IsFolderRole, "isFolder"},
            {SymbolRole, "symbol"},
            {RemoveHelpRole, "removeHelp"},
            {RemoveLabelRole, "removeLabel"},
            {ItemIdRole, "itemId"}};
}

QString AttachmentRowModel::addTitle() const
{
    return m_items.isEmpty() ? QStringLiteral("Work in files or a folder") : QStringLiteral("Add");
}

void AttachmentRowModel::refresh()
{
    // m_items may change only between the begin and end calls, because views drop their old
    // indexes on a reset. itemsChanged comes after it, so count and addTitle are read from the new
    // list.
    beginResetModel();
    m_items = workspaceItems(m_view.conversationId(), m_view.context());
    endResetModel();
    emit itemsChanged();
}

void AttachmentRowModel::remove(int row)
{
    if (row < 0 || row >= count())
        return;
    // This shared pointer keeps the item alive even if m_items is refetched during the saves
    // below, and the name is taken before the item is removed.
    const std::shared_ptr<WorkspaceItem> item = m_items.at(row);
    const QString name = item->name();
    const QString refused = QStringLiteral("O.ru could not remove ") + name + QStringLiteral(". It remains attached.");
    ModelContext &context = m_view.context();
    // The window shares one context with the streaming answer. Rolling back a
    // refused removal must not take that answer's unsaved text with it, so
    // whatever else is pending is saved first and the rollback below can
    // only undo the removal.
    try {
        if (context.hasChanges())
            context.save();
    } catch (const ModelStoreError &error) {
        qCWarning(rowLog()) << "saving before detaching an attachment failed:" << int(error.kind())
                            << "- nothing is detached and the other changes stay pending";
        m_view.setWorkspaceError(refused);
        return;
    }
    try {
        context.remove(item.get());
        context.save();
    } catch (const ModelStoreError &error) {
        qCWarning(rowLog()) << "detaching an attachment failed:" << int(error.kind())
                            << "- the removal is rolled back and the item stays attached";
        // Without this the removal would stay pending in the shared context, and a later save for
        // some other reason would carry it out.
        context.rollback();
        m_view.setWorkspaceError(refused);
        return;
    }
    // Reached only once the store has accepted the removal.
    m_view.bumpWorkspaceRevision();
}

void AttachmentRowModel::addFiles()
{
    m_view.setPickingFiles(true);
}

void AttachmentRowModel::addFolder()
{
    m_view.setPickingFolder(true);
}
