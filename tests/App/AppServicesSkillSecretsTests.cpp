// The composition root keeps skill secrets in the vault it was handed (the
// keyring when none), and installs the skills' part into the notes store so
// that its wash reaches them. (The wash itself is not run here: it raises
// process-wide generations that later tests of this binary would trip over;
// the skills' tests run it over a store of their own.)
#include "oru/App/AppServices.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/ServiceSlot.h"
#include "oru/Skills/SkillSecrets.h"
#include "oru/Skills/SkillSecretsKeychain.h"
#include "oru/Skills/SkillsForMemory.h"

#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <gtest/gtest.h>

namespace AppServicesSkillSecretsTests {

using namespace AppTest;

TEST(AppServicesSkillSecrets, TheNotesStoreReachesTheSkillSecretsItWashes)
{
    TempHome home;
    Doubles d;
    AppServices::Parts parts = testParts(d);
    const std::shared_ptr<SkillSecretVault> vault = parts.skillSecretVault;
    {
        AppServices services(std::move(parts));
        EXPECT_EQ(SkillSecrets::standard().vault(), vault);
        MemoryStore *store = ServiceSlot<MemoryStore>::installed();
        ASSERT_NE(store, nullptr);
        const std::shared_ptr<MemorySkills> part = store->skills();
        const auto *skills = dynamic_cast<SkillsForMemory *>(part.get());
        ASSERT_NE(skills, nullptr);
        EXPECT_EQ(skills->secrets().vault(), vault);

        SkillSecrets::standard().set(QStringLiteral("v"), QStringLiteral("TOKEN"), QStringLiteral("report"));
        ASSERT_EQ(vault->accounts(), QStringList{QStringLiteral("report/TOKEN")});
        part->removeAllSecrets();
        EXPECT_EQ(vault->accounts(), QStringList());
    }
    // Gone with its owner: the application's instance is the keyring again.
    EXPECT_NE(SkillSecrets::standard().vault(), vault);
    EXPECT_NE(dynamic_cast<SkillSecretsKeychain *>(SkillSecrets::standard().vault().get()), nullptr);
}

}  // namespace AppServicesSkillSecretsTests
