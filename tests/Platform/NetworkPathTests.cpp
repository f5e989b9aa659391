/*
 * Checks how online state is derived from the kernel's routes and how changes to it are announced.
 * Hand-built netlink dumps go through SystemNetworkPath::holdsDefaultRoute, so the routing rules
 * are tested without touching the machine's network. A live test then compares the real path with
 * /proc/net/route. TestNetworkPath stands in where a test has to choose the state itself, both for
 * the change signal and for replacing the shared standard path.
 */
#include "oru/Platform/NetworkPath.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace NetworkPathTests {

// A write that repeats the current state stays silent. Starting online, the writes false, false,
// true, true, false emit false, true, false: the second and fourth change nothing.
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

// One route message as the kernel sends it in a dump.
QByteArray routeMessage(unsigned char family, unsigned char destinationLength, unsigned char type,
                        unsigned char table, unsigned short messageType = RTM_NEWROUTE)
{
    // The buffer has the padded size (NLMSG_SPACE) while nlmsg_len holds the unpadded one
    // (NLMSG_LENGTH), so messages can be joined with + and the next header still starts on an
    // aligned offset.
    QByteArray message(int(NLMSG_SPACE(sizeof(rtmsg))), '\0');
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    header.nlmsg_type = messageType;
    header.nlmsg_flags = NLM_F_MULTI;
    rtmsg route{};
    route.rtm_family = family;
    route.rtm_dst_len = destinationLength;
    route.rtm_type = type;
    route.rtm_table = table;
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + NLMSG_HDRLEN, &route, sizeof route);
    return message;
}

// Ends a dump. A message placed after it must be ignored, which one of the cases below relies on.
QByteArray doneMessage()
{
    QByteArray message(int(NLMSG_SPACE(sizeof(int))), '\0');
    nlmsghdr header{};
    header.nlmsg_len = NLMSG_LENGTH(sizeof(int));
    header.nlmsg_type = NLMSG_DONE;
    std::memcpy(message.data(), &header, sizeof header);
    return message;
}

TEST(NetworkPathTests, OnlyAUnicastDefaultRouteOutsideTheLocalTableCountsAsAPath)
{
    const QByteArray lan = routeMessage(AF_INET, 24, RTN_UNICAST, RT_TABLE_MAIN);
    const QByteArray v4Default = routeMessage(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN);
    const QByteArray v6Default = routeMessage(AF_INET6, 0, RTN_UNICAST, RT_TABLE_MAIN);
    // A VPN's default route in a table of its own (policy routing).
    const QByteArray vpnDefault = routeMessage(AF_INET, 0, RTN_UNICAST, 200);
    // Four bytes go missing from the end while the header still claims the full length, so the
    // route must not be read.
    QByteArray cutShort = v4Default;
    cutShort.chop(4);
    QByteArray overlong = v4Default;
    nlmsghdr header;
    std::memcpy(&header, overlong.constData(), sizeof header);
    // The opposite mismatch: the header claims 4096 bytes, far more than the array holds. Writing
    // through data() detaches the copy, so v4Default keeps its true length.
    header.nlmsg_len = 4096;
    std::memcpy(overlong.data(), &header, sizeof header);
    const struct
    {
        const char *what;
        QByteArray messages;
        bool routed;
    } cases[] = {
        {"nothing", {}, false},
        {"only the local network", lan + doneMessage(), false},
        {"an IPv4 default route", v4Default + doneMessage(), true},
        {"an IPv6 default route after a local one", lan + v6Default, true},
        {"a VPN's table", vpnDefault, true},
        {"a blackhole default", routeMessage(AF_INET, 0, RTN_BLACKHOLE, RT_TABLE_MAIN), false},
        {"an unreachable IPv6 default", routeMessage(AF_INET6, 0, RTN_UNREACHABLE, RT_TABLE_MAIN), false},
        {"the local table", routeMessage(AF_INET, 0, RTN_UNICAST, RT_TABLE_LOCAL), false},
        {"a removed default route", routeMessage(AF_INET, 0, RTN_UNICAST, RT_TABLE_MAIN, RTM_DELROUTE), false},
        {"after the dump's end", doneMessage() + v4Default, false},
        {"a message cut short", cutShort, false},
        {"a length past the data", overlong, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SystemNetworkPath::holdsDefaultRoute(c.messages), c.routed) << c.what;
}

// Whether the kernel's IPv4 table, as /proc shows it, holds a default route
// that is up.
bool procShowsIpv4DefaultRoute()
{
    QFile routes(QStringLiteral("/proc/net/route"));
    if (!routes.open(QIODevice::ReadOnly))
        return false;
    // Without this skip the heading would be parsed as a route.
    routes.readLine(); // the column names
    while (!routes.atEnd()) {
        const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
        // Field 1 is the destination, 3 the hexadecimal flags and 7 the mask. A zero destination
        // alone is not enough, since only a zero mask as well makes the route match all addresses.
        // The size check comes first so that short lines are not indexed.
        if (fields.size() > 7 && fields[1] == "00000000" && fields[7] == "00000000"
            && (fields[3].toUInt(nullptr, 16) & 0x1) != 0)
            return true;
    }
    return false;
}

TEST(NetworkPathTests, LivePathReadsTheKernelsRoutes)
{
    SystemNetworkPath path;
    // With no backend to ask, the path has to report online rather than offline.
    if (!path.hasBackend()) {
        EXPECT_TRUE(path.isOnline());
        return;
    }
    // An IPv6-only default route is not in /proc/net/route: only the IPv4
    // one is required to be seen.
    if (procShowsIpv4DefaultRoute()) {
        EXPECT_TRUE(path.isOnline());
    }
}

TEST(NetworkPathTests, StandardPathCanBeReplacedForTests)
{
    TestNetworkPath offline(false);
    NetworkPath::install(&offline);
    EXPECT_EQ(&NetworkPath::standard(), &offline);
    EXPECT_FALSE(NetworkPath::standard().isOnline());
    // The installed path is a local object, so it has to be uninstalled before the test returns,
    // or the standard path would refer to a destroyed one.
    NetworkPath::install(nullptr);
    EXPECT_NE(&NetworkPath::standard(), &offline);
}

}  // namespace NetworkPathTests
