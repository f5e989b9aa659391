/*
 * Holds the skill secrets and, when asked, empties their whole vault.
 */
#include "OruMac/Skills/SkillsForMemory.h"

SkillsForMemory::SkillsForMemory(SkillSecrets secrets) : m_secrets(std::move(secrets)) {}

void SkillsForMemory::removeAllSecrets()
{
    m_secrets.vault()->deleteAll();
}
