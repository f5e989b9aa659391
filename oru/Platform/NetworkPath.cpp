/*
 * Derives an online flag from the kernel's routing tables and signals when it changes. The system
 * monitor keeps one netlink socket subscribed to route changes, but uses its messages only as a
 * wake-up. Each wake-up drains that socket and requests a fresh dump over a second, short-lived
 * one, whose replies are parsed for a default route. The result goes through the shared setter,
 * which drops repeats. A dump that gives no answer leaves the previous state standing.
 */
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/ServiceSlot.h"

#include <QLoggingCategory>
#include <QSocketNotifier>

#include <cstring>
#include <optional>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcNetworkPath, "ai.quoril.oru.mac.network-path", QtInfoMsg)

NetworkPath::NetworkPath(QObject *parent) : QObject(parent) {}
NetworkPath::~NetworkPath()
{
    ServiceSlot<NetworkPath>::uninstall(this);
}

void NetworkPath::setOnlineState(bool online)
{
    if (m_online == online)
        return;
    // Stored before the signal goes out, so a slot that calls isOnline() already reads the new
    // value.
    m_online = online;
    emit onlineChanged(online);
}

namespace {

// Reads the routing tables whole (a dump of every IPv4 and IPv6 route) and
// answers whether they hold a default route; nothing when they cannot be read.
// A dump of a desktop's few routes takes well under a millisecond; the wait
// is bounded all the same.
std::optional<bool> defaultRouteNow()
{
    // A socket separate from the listener keeps the dump's replies from mixing with change
    // messages, and it may block.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return std::nullopt;
    // The limit applies to each recv, not to the dump as a whole; when it expires, recv fails and
    // the loop ends without an answer.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    struct
    {
        nlmsghdr header;
        rtmsg route;
    } request{};
    // The 16-byte header and 12-byte route body leave no padding between them, so the struct's 28
    // bytes are exactly the message length.
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_UNSPEC;
    // Stays empty if the send fails or the replies stop before a closing message, even when a
    // default route was already seen.
    std::optional<bool> answer;
    if (::send(fd, &request, sizeof request, 0) == qsizetype(sizeof request)) {
        QByteArray buffer(32 * 1024, Qt::Uninitialized);
        bool routed = false;
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), size_t(buffer.size()), 0);
            if (got <= 0)
                break;
            const QByteArray part = buffer.left(got);
            // A dump can span several reads, so a route found in an earlier part must stay found.
            routed = routed || SystemNetworkPath::holdsDefaultRoute(part);
            // The dump ends with a message of its own (or an error).
            nlmsghdr last;
            qsizetype at = 0;
            bool done = false;
            while (at + qsizetype(sizeof last) <= got) {
                std::memcpy(&last, part.constData() + at, sizeof last);
                if (last.nlmsg_type == NLMSG_DONE || last.nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                // A length shorter than the header would keep the walk from advancing properly;
                // zero would loop forever.
                if (last.nlmsg_len < sizeof last)
                    break;
                at += qsizetype(NLMSG_ALIGN(last.nlmsg_len));
            }
            if (done) {
                answer = routed;
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

} // namespace

NetworkPath &NetworkPath::standard()
{
    return ServiceSlot<NetworkPath>::get([] { return new SystemNetworkPath(); });
}

void NetworkPath::install(NetworkPath *path)
{
    ServiceSlot<NetworkPath>::install(path);
}

SystemNetworkPath::SystemNetworkPath(QObject *parent) : NetworkPath(parent)
{
    // Told of every route added or removed, IPv4 and IPv6.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    // Leaving here keeps m_listener at -1 and the initial online state untouched.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        qCInfo(lcNetworkPath) << "the routes cannot be watched; the network reads as online";
        return;
    }
    m_listener = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readRoutes(); });
    // The first dump comes after the bind, so a route that changes in between is queued on the
    // listener and causes another read.
    if (const std::optional<bool> routed = defaultRouteNow())
        setOnlineState(*routed);
}

SystemNetworkPath::~SystemNetworkPath()
{
    if (m_listener >= 0)
        ::close(m_listener);
}

void SystemNetworkPath::readRoutes()
{
    // What changed is not kept: the tables are read whole again, once for
    // however many messages came together.
    char buffer[8192];
    // Draining comes before the dump: a change arriving later wakes the notifier again. A message
    // longer than the buffer is cut, which does no harm as its content is ignored.
    while (::recv(m_listener, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
    }
    if (const std::optional<bool> routed = defaultRouteNow()) {
        // Compared before the setter runs, while isOnline() still holds the old state.
        if (*routed != isOnline())
            qCInfo(lcNetworkPath) << (*routed ? "a default route: online" : "no default route: offline");
        setOnlineState(*routed);
    }
}

bool SystemNetworkPath::holdsDefaultRoute(const QByteArray &messages)
{
    const char *data = messages.constData();
    qsizetype left = messages.size();
    while (left >= qsizetype(sizeof(nlmsghdr))) {
        nlmsghdr header;
        std::memcpy(&header, data, sizeof header);
        if (header.nlmsg_len < sizeof(nlmsghdr) || qsizetype(header.nlmsg_len) > left)
            return false;
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
            return false;
        if (header.nlmsg_type == RTM_NEWROUTE && header.nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg))) {
            rtmsg route;
            std::memcpy(&route, data + NLMSG_HDRLEN, sizeof route);
            // A destination length of 0 matches every address; requiring unicast leaves out
            // unreachable and blackhole defaults.
            if ((route.rtm_family == AF_INET || route.rtm_family == AF_INET6) && route.rtm_dst_len == 0
                && route.rtm_type == RTN_UNICAST && route.rtm_table != RT_TABLE_LOCAL)
                return true;
        }
        const qsizetype step = qsizetype(NLMSG_ALIGN(header.nlmsg_len));
        // The last message may lack its padding: with length 30 and 30 bytes left, the step is 32,
        // so the walk stops instead of passing the end.
        if (step >= left)
            break;
        data += step;
        left -= step;
    }
    return false;
}

TestNetworkPath::TestNetworkPath(bool online, QObject *parent) : NetworkPath(parent)
{
    setOnlineState(online);
}
