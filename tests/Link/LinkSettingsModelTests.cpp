// The paired phones as the settings list them, and revoking one: keys first,
// then the grant; a second revoke meanwhile is ignored; a grant that cannot
// be saved still leaves the phone listed as removed, since its keys are gone.
#include "LinkTestSupport.h"

#include "oru/Link/LinkSettingsModel.h"

#include "support/EventLoopHelpers.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace LinkSettingsModelTests {

using namespace LinkTestSupport;

struct SettingsRig
{
    QTemporaryDir folder;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    QStringList forgotten;
    OruLinkSettingsModel model{{&registry, [this](const QString &id) { forgotten << id; },
                                [] { return OruLinkDate::fromSeconds(1800000000); }}};

    void add(const QString &id, double pairedAt, bool revoked = false)
    {
        OruLinkPeerGrant grant = grantFor(id);
        grant.pairedAt = OruLinkDate::fromSeconds(pairedAt);
        registry.upsert(grant, true);
        if (revoked)
            registry.revoke(id, OruLinkDate::fromSeconds(pairedAt + 1));
    }
    static QStringList ids(const QList<OruLinkPeerGrant> &grants)
    {
        QStringList out;
        for (const OruLinkPeerGrant &grant : grants)
            out << grant.id;
        return out;
    }
};

TEST(LinkSettingsModel, ListsActiveAndRemovedPhonesOldestFirstAndReloadsQuietly)
{
    SettingsRig rig;
    rig.add(QStringLiteral("c"), 300);
    rig.add(QStringLiteral("a"), 100);
    rig.add(QStringLiteral("old"), 50, true);
    rig.add(QStringLiteral("b"), 200);
    OruTest::run(rig.model.reload());
    EXPECT_EQ(SettingsRig::ids(rig.model.peers()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(SettingsRig::ids(rig.model.revoked()), QStringList{"old"});
    QSignalSpy peers(&rig.model, &OruLinkSettingsModel::peersChanged);
    QSignalSpy revoked(&rig.model, &OruLinkSettingsModel::revokedChanged);
    OruTest::run(rig.model.reload());
    EXPECT_EQ(peers.size(), 0);
    EXPECT_EQ(revoked.size(), 0);
}

TEST(LinkSettingsModel, RevokingForgetsTheKeysThenMarksTheGrant)
{
    SettingsRig rig;
    rig.add(QStringLiteral("a"), 100);
    rig.add(QStringLiteral("b"), 200);
    OruTest::run(rig.model.reload());
    QSignalSpy grants(&rig.model, &OruLinkSettingsModel::grantsChanged);
    auto first = OruTest::start(rig.model.revoke(QStringLiteral("a")));
    EXPECT_TRUE(rig.model.working());
    // A second revoke meanwhile is ignored, not queued.
    OruTest::run(rig.model.revoke(QStringLiteral("b")));
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done; }));
    EXPECT_FALSE(rig.model.working());
    EXPECT_EQ(rig.forgotten, QStringList{"a"});
    EXPECT_EQ(SettingsRig::ids(rig.model.peers()), QStringList{"b"});
    EXPECT_EQ(SettingsRig::ids(rig.model.revoked()), QStringList{"a"});
    EXPECT_EQ(rig.registry.peers().value(QStringLiteral("a")).revokedAt, OruLinkDate::fromSeconds(1800000000));
    EXPECT_FALSE(rig.model.message());
    EXPECT_EQ(grants.size(), 1);

    // The file cannot be written: the failure is said, nothing is posted,
    // and the phone whose keys are gone is not listed as paired.
    QFile::remove(rig.registry.path());
    ASSERT_TRUE(QDir().mkpath(rig.registry.path()));
    OruTest::run(rig.model.revoke(QStringLiteral("b")));
    EXPECT_EQ(rig.model.message(), QString::fromUtf16(OruLinkSettingsModel::kRevokeFailedText));
    EXPECT_EQ(grants.size(), 1);
    EXPECT_TRUE(rig.model.peers().isEmpty());
    EXPECT_FALSE(rig.model.working());
    // A later success clears the message.
    QDir(rig.registry.path()).removeRecursively();
    OruTest::run(rig.model.revoke(QStringLiteral("b")));
    EXPECT_FALSE(rig.model.message());
}

} // namespace LinkSettingsModelTests
