// One running program per data folder: a later start hands over its wish and
// ends; a socket left over by a program that died does not stop a new start;
// only the known messages are taken.
#include "oru/App/SingleInstance.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace SingleInstanceTests {

namespace {

class SingleInstanceTest : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("oru.sock")); }
    QTemporaryDir dir;
};

TEST_F(SingleInstanceTest, ALaterStartHandsItsWishToTheRunningOne)
{
    SingleInstance running(path());
    ASSERT_EQ(running.claim(SingleInstance::kOpenMessage), SingleInstance::Outcome::primary);
    QSignalSpy received(&running, &SingleInstance::messageReceived);

    for (const char *wish :
         {SingleInstance::kOpenMessage, SingleInstance::kBackgroundMessage, SingleInstance::kDictateMessage}) {
        SingleInstance later(path());
        EXPECT_EQ(later.claim(wish), SingleInstance::Outcome::forwarded);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 3; }, 5000));
    EXPECT_EQ(received.at(0).at(0).toByteArray(), QByteArray("open"));
    EXPECT_EQ(received.at(1).at(0).toByteArray(), QByteArray("background"));
    EXPECT_EQ(received.at(2).at(0).toByteArray(), QByteArray("dictate"));

    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "only its owner may reach the socket";
}

TEST_F(SingleInstanceTest, ASocketLeftByAProgramThatDiedIsTakenOver)
{
    {
        QFile leftover(path());
        ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    }
    SingleInstance fresh(path());
    EXPECT_EQ(fresh.claim(SingleInstance::kOpenMessage), SingleInstance::Outcome::primary);
    SingleInstance later(path());
    EXPECT_EQ(later.claim(SingleInstance::kOpenMessage), SingleInstance::Outcome::forwarded);
}

TEST_F(SingleInstanceTest, UnknownOrOverlongMessagesAreDropped)
{
    SingleInstance running(path());
    ASSERT_EQ(running.claim(SingleInstance::kOpenMessage), SingleInstance::Outcome::primary);
    QSignalSpy received(&running, &SingleInstance::messageReceived);
    for (const QByteArray &message : {QByteArray("quit\n"), QByteArray(4096, 'o'), QByteArray("open-everything\n")}) {
        SCOPED_TRACE(message.left(20).toStdString());
        QLocalSocket socket;
        QSignalSpy closed(&socket, &QLocalSocket::disconnected);
        socket.connectToServer(path());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(message);
        ASSERT_TRUE(socket.waitForBytesWritten(2000));
        // The running program hangs up only once it has judged the message,
        // in the same turn as it would have passed a known one on.
        ASSERT_TRUE(closed.count() == 1 || closed.wait(10000)) << "the running program hangs up";
        EXPECT_EQ(received.count(), 0);
    }
    // The program still answers a proper start afterwards.
    SingleInstance later(path());
    EXPECT_EQ(later.claim(SingleInstance::kOpenMessage), SingleInstance::Outcome::forwarded);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.count() == 1; }, 5000));
}

TEST_F(SingleInstanceTest, DataFoldersGetTheirOwnSocket)
{
    EXPECT_NE(SingleInstance::socketPathFor(QStringLiteral("/home/a/O.ru")),
              SingleInstance::socketPathFor(QStringLiteral("/home/b/O.ru")));
    EXPECT_EQ(SingleInstance::socketPathFor(QStringLiteral("/home/a/O.ru")),
              SingleInstance::socketPathFor(QStringLiteral("/home/a/./O.ru/")));
}

} // namespace

}  // namespace SingleInstanceTests
