/*
 * Bridges the notes store to the skills code: an export turns the library's staged files into zip
 * entries, while the wash goes straight to the vault and so needs no skill folder.
 */
#include "oru/Skills/SkillsForMemory.h"

#include "oru/Skills/MemoryStoreSkills.h"

SkillsForMemory::SkillsForMemory(SkillSecrets secrets, UserDefaults *settings)
    : m_secrets(std::move(secrets)), m_settings(settings)
{
}

QList<ZipArchive::Entry> SkillsForMemory::exportFiles(const QString &notesFolder) const
{
    QList<ZipArchive::Entry> entries;
    const QList<SkillLibrary::StagedFile> files = MemoryStoreSkills::exportSkillFiles(notesFolder, m_settings);
    entries.reserve(files.size());
    for (const SkillLibrary::StagedFile &file : files)
        entries.append({file.path, file.data});
    return entries;
}

void SkillsForMemory::removeAllSecrets()
{
    m_secrets.vault()->deleteAll();
}
