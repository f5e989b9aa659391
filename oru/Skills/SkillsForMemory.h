#pragma once
// What skills do for the notes store: the store calls this through its own
// interface (MemorySkills) for the wash, which removes every stored skill
// secret, and for an export, which carries the skills folder's files.
#include "oru/Memory/Store/MemorySkills.h"
#include "oru/Skills/SkillSecrets.h"

class UserDefaults;

class SkillsForMemory : public MemorySkills
{
public:
    // `settings` is the notes location's settings store, which holds this
    // machine's skills device id; none makes an id for each export (an
    // export names no staging folder, so nothing depends on it).
    explicit SkillsForMemory(SkillSecrets secrets, UserDefaults *settings = nullptr);

    const SkillSecrets &secrets() const { return m_secrets; }

    // Every file of every skill, as "Skills/<slug>/<path>" with its bytes.
    // The library's limit refusals pass through; a skills folder that cannot
    // be read is the store's `folderUnreadableExport`.
    QList<ZipArchive::Entry> exportFiles(const QString &notesFolder) const override;

    // Every skill secret of every skill, through the vault itself: the wash
    // must also reach values of skills whose folders are already gone.
    // Throws SkillSecretsRefusal `notRemoved` when the keyring refuses.
    void removeAllSecrets() override;

private:
    SkillSecrets m_secrets;
    UserDefaults *m_settings = nullptr;
};
