#pragma once
// What the skill-secret tests share.
#include "oru/Skills/SkillSecretsRefusal.h"

#include <optional>

namespace SkillSecretsTest {

// The refusal `body` throws, or nothing.
template <class Body>
std::optional<SkillSecretsRefusal::Case> refusalOf(Body body)
{
    try {
        body();
    } catch (const SkillSecretsRefusal &refusal) {
        return refusal.kind();
    }
    return std::nullopt;
}

} // namespace SkillSecretsTest
