#pragma once
// Linking a folder as a sidebar project. On this system a folder's bookmark
// is its absolute, cleaned path in UTF-8: the folder is reached again by that
// path, and a folder the program cannot read cannot be kept.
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

// The bookmark bytes of a folder path, and back.
QByteArray bookmarkOf(const QString &folderPath);
QString pathOf(const QByteArray &bookmark);

// Links the folder as a project, inserts the record and saves. Throws
// ProjectLinkError when the folder is already linked (as a project or for all
// chats), cannot be read, or the record cannot be saved (then nothing stays
// inserted).
std::shared_ptr<LinkedConnection> link(const QString &folderPath, ModelContext &context);

} // namespace ProjectFolders
