#include "oru/Platform/NetworkPath.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace NetworkPathTests {

TEST(NetworkPathTests, TestPathEmitsOncePerChange)
{
    struct Case
    {
        bool start;
        std::vector<bool> writes;
        std::vector<bool> emitted;
    };
    const std::vector<Case> cases = {
        {true, {true, true}, {}},
        {true, {false, false, true, true, false}, {false, true, false}},
        {false, {false, true, true}, {true}},
    };
    for (const auto &c : cases) {
        TestNetworkPath path(c.start);
        EXPECT_EQ(path.isOnline(), c.start);
        EXPECT_EQ(path.property("online").toBool(), c.start);
        QSignalSpy spy(&path, &NetworkPath::onlineChanged);
        for (bool online : c.writes)
            path.setOnline(online);
        std::vector<bool> emitted;
        for (const auto &args : spy)
            emitted.push_back(args.at(0).toBool());
        EXPECT_EQ(emitted, c.emitted);
        EXPECT_EQ(path.isOnline(), c.writes.empty() ? c.start : c.writes.back());
    }
}

TEST(NetworkPathTests, ReachabilityCountsAsOnlineUnlessLocalOnlyOrDisconnected)
{
    using R = QNetworkInformation::Reachability;
    const std::vector<std::pair<R, bool>> cases = {
        {R::Unknown, true}, {R::Disconnected, false}, {R::Local, false}, {R::Site, true}, {R::Online, true},
    };
    for (const auto &[reachability, online] : cases)
        EXPECT_EQ(SystemNetworkPath::isUsable(reachability), online) << static_cast<int>(reachability);
}

TEST(NetworkPathTests, LivePathStartsWithoutFailingAndReadsOnlineWithoutABackend)
{
    SystemNetworkPath path;
    if (!path.hasBackend()) {
        EXPECT_TRUE(path.isOnline());
    } else {
        EXPECT_EQ(path.isOnline(), SystemNetworkPath::isUsable(QNetworkInformation::instance()->reachability()));
    }
}

TEST(NetworkPathTests, StandardPathCanBeReplacedForTests)
{
    TestNetworkPath offline(false);
    NetworkPath::install(&offline);
    EXPECT_EQ(&NetworkPath::standard(), &offline);
    EXPECT_FALSE(NetworkPath::standard().isOnline());
    NetworkPath::install(nullptr);
    EXPECT_NE(&NetworkPath::standard(), &offline);
}

}  // namespace NetworkPathTests
