#pragma once
// What the notes store uses of Skills: the skills folder's files that an
// export carries after the notes, and the stored skill secrets that a wash
// removes. Skills install their own implementation into the store; until
// they do, this default stands for "no skills here": an export carries no
// skill files and a wash has no secrets to remove.
#include "oru/Platform/ZipArchive.h"

#include <QList>
#include <QString>

class MemorySkills
{
public:
    virtual ~MemorySkills() = default;

    // The files of the skills folder inside `notesFolder`, as names relative
    // to the archive root and their bytes, in the order they are exported.
    // Throws the skills' own limit errors; a skills folder that cannot be
    // walked is thrown as MemoryStoreError `folderUnreadableExport`.
    virtual QList<ZipArchive::Entry> exportFiles(const QString &notesFolder) const
    {
        Q_UNUSED(notesFolder);
        return {};
    }

    // Removes every stored skill secret. Throws when something could not be
    // removed.
    virtual void removeAllSecrets() {}
};
