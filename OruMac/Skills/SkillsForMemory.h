#pragma once
// What skills do for the notes store: the store calls this through its own
// interface (MemorySkills) for the wash, which removes every stored skill
// secret, and for an export, which carries the skills folder's files.
#include "OruMac/Memory/Store/MemorySkills.h"
#include "OruMac/Skills/SkillSecrets.h"

class SkillsForMemory : public MemorySkills
{
public:
    explicit SkillsForMemory(SkillSecrets secrets);

    const SkillSecrets &secrets() const { return m_secrets; }

    // Every skill secret of every skill, through the vault itself: the wash
    // must also reach values of skills whose folders are already gone.
    // Throws SkillSecretsRefusal `notRemoved` when the keyring refuses.
    void removeAllSecrets() override;

private:
    SkillSecrets m_secrets;
};
