// The link's part of the wash: nothing of a paired phone is left behind,
// and what could not be removed is reported.
#include "LinkTestSupport.h"

#include "oru/Link/LinkWash.h"

#include <QFile>

namespace LinkWashTests {

using namespace LinkTestSupport;

TEST(LinkWash, RemovesPhonesAuditRootKeysAndAccounts)
{
    PairedPhone phone;
    const auto keys = phone.openSession();
    phone.broker.answer(phone.sealQuery(keys, 1), phone.phoneID, phone.clock.now, echoHandler());
    OruLinkHostAccountStore accounts(&phone.keychain);
    ASSERT_TRUE(accounts.save({QStringLiteral("key"), QStringLiteral("Work")}, phone.phoneID));
    ASSERT_FALSE(phone.audit.events().isEmpty());

    EXPECT_TRUE(OruLinkWash::clearPeers(phone.registry));
    EXPECT_TRUE(OruLinkWash::clearAudit(phone.audit));
    EXPECT_TRUE(OruLinkWash::deleteRootKeys(phone.vault));
    EXPECT_TRUE(OruLinkWash::deleteHostAccounts(accounts));

    EXPECT_TRUE(OruLinkPeerRegistry(phone.registry.path()).peers().isEmpty());
    EXPECT_TRUE(OruLinkAuditStore(phone.audit.path()).events().isEmpty());
    EXPECT_EQ(phone.keychain.count(), 0);
    // The washed phone can no longer open a session.
    EXPECT_EQ(linkCaseOf([&] { phone.broker.issueChallenge(phone.phoneID, phone.clock.now); }), OruLinkError::unauthorizedBrain);
}

TEST(LinkWash, ReportsWhatStayed)
{
    MemoryKeychain keychain;
    OruLinkKeychainRootKeyVault vault(&keychain);
    OruLinkHostAccountStore accounts(&keychain);
    keychain.setFailing(true);
    EXPECT_FALSE(OruLinkWash::deleteRootKeys(vault));
    EXPECT_FALSE(OruLinkWash::deleteHostAccounts(accounts));
    OruLinkPeerRegistry nowhere(QString{});
    EXPECT_FALSE(OruLinkWash::clearPeers(nowhere));
}

} // namespace LinkWashTests
