#pragma once
// Linking a folder as a sidebar project, through the one way every linked
// folder is made (LinkedConnection::link): its bookmark is the platform's
// (path plus file identity), and the same refusals apply.
#include <QString>

#include <memory>
#include <stdexcept>

class LinkedConnection;
class ModelContext;

// Why a folder could not be linked; `what()` is the text shown to the person.
class ProjectLinkError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    QString text() const { return QString::fromUtf8(what()); }
};

namespace ProjectFolders {

// The bookmark bytes of a folder path (empty when nothing is there), and
// the path a bookmark names (empty for bytes that are no bookmark).
QByteArray bookmarkOf(const QString &folderPath);
QString pathOf(const QByteArray &bookmark);

// Links the folder as a project, inserts the record and saves. Throws
// ProjectLinkError when the folder is already linked (as a project or for all
// chats), cannot be read, or the record cannot be saved (then nothing stays
// inserted).
std::shared_ptr<LinkedConnection> link(const QString &folderPath, ModelContext &context);

} // namespace ProjectFolders
