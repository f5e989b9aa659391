#include "oru/Memory/MemorySidebar.h"

#include <QMimeDatabase>
#include <QMimeType>

namespace MemorySidebar {

QString rawValue(SidebarTab tab)
{
    switch (tab) {
    case SidebarTab::chats:
        return QStringLiteral("chats");
    case SidebarTab::memory:
        return QStringLiteral("memory");
    }
    return QStringLiteral("chats");
}

std::optional<SidebarTab> tabFromRawValue(const QString &raw)
{
    for (const SidebarTab tab : allTabs()) {
        if (raw == rawValue(tab))
            return tab;
    }
    return std::nullopt;
}

QList<SidebarTab> allTabs()
{
    return {SidebarTab::chats, SidebarTab::memory};
}

QString skillLimitNotice()
{
    static const QString notice =
        QStringLiteral("Showing the newest ") + QString::number(kSkillListLimit) + QStringLiteral(" skills.");
    return notice;
}

QString missingSecretsSentence(const QStringList &missingNames)
{
    if (missingNames.isEmpty())
        return {};
    return QStringLiteral("This skill needs ") + missingNames.join(QStringLiteral(", ")) + QStringLiteral(".");
}

QStringList skillImportTypes()
{
    const QString plainText = QStringLiteral("text/plain");
    const QMimeDatabase types;
    const QMimeType markdown = types.mimeTypeForFile(QStringLiteral("skill.md"), QMimeDatabase::MatchExtension);
    // A type the system does not know for ".md", or one that is not data
    // (a folder-like type), gives way to plain text.
    const bool usable = markdown.isValid() && !markdown.isDefault()
                        && markdown.inherits(QStringLiteral("application/octet-stream"));
    return {QStringLiteral("inode/directory"), usable ? markdown.name() : plainText, plainText,
            QStringLiteral("application/zip")};
}

} // namespace MemorySidebar

MemoryNotices &MemoryNotices::shared()
{
    // Made on first use and kept for the life of the process: posters and
    // the window that answers come and go in any order.
    static auto *notices = new MemoryNotices;
    return *notices;
}

bool MemoryNotices::postOpenMemoryNote(const QVariant &object)
{
    if (object.metaType() != QMetaType::fromType<QString>())
        return false;
    emit shared().openMemoryNote(object.toString());
    return true;
}

void MemoryNotices::postOpenMemory()
{
    emit shared().openMemory();
}
