// The composition root and the device link: the launch starts the link's
// host, which starts its helper only when a paired phone is there to serve,
// and the helper goes away with the program's services.
#include "oru/App/AppServices.h"
#include "oru/App/Launch/LaunchServices.h"
#include "oru/App/SettingsWindowModel.h"
#include "oru/App/StatusMenuSources.h"
#include "oru/Interface/Settings/LinkDevicesHost.h"
#include "oru/Link/LinkHostService.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace AppServicesLinkTests {

using namespace AppTest;

// A helper that never answers; it only counts how often it was started.
class CountingPipe final : public OruLinkWorkletPipe
{
public:
    using OruLinkWorkletPipe::OruLinkWorkletPipe;
    bool *terminated = nullptr;
    void write(const QByteArray &, std::function<void(bool)> done) override { done(true); }
    void suspend(int) override {}
    void resume() override {}
    void closePipe() override {}
    void terminate() override { *terminated = true; }
};

class CountingLauncher final : public OruLinkWorkletLauncher
{
public:
    explicit CountingLauncher(int &starts, bool &terminated, bool missing = false)
        : m_starts(starts), m_terminated(terminated), m_missing(missing)
    {
    }
    OruLinkWorkletPipe *start(QObject *parent) override
    {
        ++m_starts;
        if (m_missing)
            return nullptr;
        auto *pipe = new CountingPipe(parent);
        pipe->terminated = &m_terminated;
        return pipe;
    }

private:
    int &m_starts;
    bool &m_terminated;
    bool m_missing;
};

OruLinkPeerGrant phoneGrant()
{
    OruLinkPeerGrant grant;
    grant.id = QStringLiteral("phone-1");
    grant.name = QStringLiteral("Phone");
    grant.authenticationPublicKey = QByteArray(65, '\x04');
    grant.transportPublicKey = QByteArray(32, 't');
    grant.pairedAt = OruLinkDate::fromSeconds(1700000000);
    return grant;
}

// The program's services with a counting helper launcher and the given
// paired phones, started; `linkStarted` turns true when the launch's link
// step is done.
struct LinkLaunch
{
    LinkLaunch(std::shared_ptr<OruLinkPeerRegistry> registry, int &starts, bool &terminated,
               bool helperMissing = false)
    {
        AppServices::Parts parts = testParts(d);
        // The test phone's root key, as its pairing left it: a grant without
        // one is settled as revoked at start.
        d.keychain->write(QString::fromLatin1(OruLinkKeys::kRootKeysService), phoneGrant().id, QByteArray(32, 'k'));
        parts.linkLauncher = std::make_unique<CountingLauncher>(starts, terminated, helperMissing);
        parts.linkRegistry = std::move(registry);
        services = std::make_unique<AppServices>(std::move(parts));
        services->start();
        QObject::connect(services->launch(), &LaunchServices::linkAndBrainStarted, [this] { linkStarted = true; });
    }
    Doubles d;
    bool linkStarted = false;
    std::unique_ptr<AppServices> services;
};

std::shared_ptr<OruLinkPeerRegistry> registryIn(const QTemporaryDir &folder)
{
    return std::make_shared<OruLinkPeerRegistry>(folder.filePath(QStringLiteral("OruLink/peers.json")));
}

TEST(AppServicesLink, TheLaunchStartsTheHelperOnlyWithAPairedPhone)
{
    for (const bool paired : {false, true}) {
        SCOPED_TRACE(paired);
        TempHome home;
        QTemporaryDir folder;
        auto registry = registryIn(folder);
        if (paired)
            registry->upsert(phoneGrant(), false);
        int starts = 0;
        bool terminated = false;
        {
            LinkLaunch launch(registry, starts, terminated);
            AppServices &services = *launch.services;
            ASSERT_TRUE(waitForStore(services));
            ASSERT_TRUE(services.linkHost());
            if (paired) {
                // The host waits for the helper's answer, which never comes here.
                EXPECT_TRUE(OruTest::spinUntil([&] { return starts == 1; }));
                EXPECT_EQ(services.linkHost()->state().kind, OruLinkHostService::StateKind::starting);
            } else {
                ASSERT_TRUE(OruTest::spinUntil([&] { return launch.linkStarted; }));
                EXPECT_EQ(starts, 0);
                EXPECT_EQ(services.linkHost()->menuStatus(), QStringLiteral("O.ru is running"));
            }
        }
        // The helper ends with the program's services.
        EXPECT_EQ(terminated, paired);
    }
}

// The paired phones changing after the launch (a phone added, the wash, a
// revoke in Settings) is told the host, which then listens for them. The
// status menu's link line is the live host's status throughout: when the
// helper cannot start it goes from "running" to "offline", and the menu is
// told.
TEST(AppServicesLink, PairedPhonesThatChangeLaterDecideListeningAnew)
{
    for (const bool helperMissing : {false, true}) {
        SCOPED_TRACE(helperMissing);
        TempHome home;
        QTemporaryDir folder;
        auto registry = registryIn(folder);
        int starts = 0;
        bool terminated = false;
        {
            LinkLaunch launch(registry, starts, terminated, helperMissing);
            ASSERT_TRUE(waitForStore(*launch.services));
            ASSERT_TRUE(OruTest::spinUntil([&] { return launch.linkStarted; }));
            EXPECT_EQ(starts, 0);
            const OruLinkHostService &host = *launch.services->linkHost();
            EXPECT_EQ(StatusMenuSources::shared()->linkStatus(), QStringLiteral("O.ru is running"));

            QSignalSpy told(&StatusMenuSourcesNotice::shared(), &StatusMenuSourcesNotice::changed);
            registry->upsert(phoneGrant(), false);
            LinkPeersNotice::shared().post();
            EXPECT_TRUE(OruTest::spinUntil([&] { return starts == 1; }));
            if (helperMissing) {
                ASSERT_TRUE(OruTest::spinUntil(
                    [&] { return host.state().kind == OruLinkHostService::StateKind::unavailable; }));
                EXPECT_EQ(host.menuStatus(), QStringLiteral("O.ru Link is offline on this computer"));
                EXPECT_EQ(StatusMenuSources::shared()->linkStatus(), host.menuStatus());
                EXPECT_GE(told.size(), 1);
            }
        }
        // A helper that started ends with the program's services.
        EXPECT_EQ(terminated, !helperMissing);
    }
}

// Settings drives the program's own link host: a pairing asked for there
// starts the helper even with no phone paired yet.
TEST(AppServicesLink, SettingsPairsThroughTheLiveHost)
{
    TempHome home;
    QTemporaryDir folder;
    int starts = 0;
    bool terminated = false;
    LinkLaunch launch(registryIn(folder), starts, terminated);
    ASSERT_TRUE(waitForStore(*launch.services));
    ASSERT_TRUE(OruTest::spinUntil([&] { return launch.linkStarted; }));
    const QPointer<LinkDevicesHost> host = launch.services->settingsServices().linkHost;
    ASSERT_TRUE(host);
    EXPECT_TRUE(dynamic_cast<LinkHostDevices *>(host.data()));
    EXPECT_EQ(host->state(), LinkDevicesHost::State::ready);
    EXPECT_EQ(starts, 0);
    host->beginPairing({QString(64, QLatin1Char('a'))}, false);
    EXPECT_TRUE(OruTest::spinUntil([&] { return starts == 1; }));
    EXPECT_EQ(host->state(), LinkDevicesHost::State::starting);
}

} // namespace AppServicesLinkTests
