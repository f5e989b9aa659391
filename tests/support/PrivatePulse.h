#pragma once
// A private PulseAudio sound server for tests on machines without a sound
// card: its own runtime folder, a null output ("oru_null") and a microphone
// ("oru_mic") remapped from that output's monitor, so what a test plays is
// what it hears. The test process is pointed at it through PULSE_SERVER
// before anything opens a sound device; the server ends with the object.
//
// A test program has one, for its whole run (PrivatePulseEnvironment): the
// sound layer connects to the server PULSE_SERVER names the first time any
// test touches sound and keeps that connection for good, so a server made
// later for one suite, or one a suite ended, leaves every later test that
// plays or listens without sound.
#include "EndsWithTest.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace OruTest {

class PrivatePulse
{
public:
    // False when the server could not be started (pulseaudio missing).
    bool start()
    {
        const QString pulse = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (pulse.isEmpty() || !m_dir.isValid())
            return false;
        m_socket = m_dir.filePath(QStringLiteral("native"));
        const QString script = m_dir.filePath(QStringLiteral("server.pa"));
        QFile file(script);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QStringLiteral("load-module module-native-protocol-unix socket=%1 auth-anonymous=1\n"
                                  "load-module module-null-sink sink_name=oru_null\n"
                                  "load-module module-remap-source master=oru_null.monitor source_name=oru_mic\n"
                                  "set-default-sink oru_null\n"
                                  "set-default-source oru_mic\n")
                       .arg(m_socket)
                       .toUtf8());
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with the test program even when the program never
        // reaches this object's end: a run the test ends with a signal, or
        // one a time limit kills. It is started with no idle limit, so it
        // would otherwise keep running after the run, one per such program.
        endWithThisProgram(m_server);
        m_server.start(pulse, {QStringLiteral("-n"), QStringLiteral("-F"), script, QStringLiteral("--daemonize=no"),
                               QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                               QStringLiteral("--use-pid-file=no")});
        if (!m_server.waitForStarted(10000))
            return false;
        // Ready once its socket is there.
        for (int i = 0; i < 200 && !QFile::exists(m_socket); ++i)
            QThread::msleep(25);
        if (!QFile::exists(m_socket))
            return false;
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        return true;
    }

    ~PrivatePulse()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
            m_server.waitForFinished(2000);
        }
    }

    QString log() { return QString::fromUtf8(m_server.readAll()); }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
};

// Starts the program's one private server before the first test and ends it
// after the last. Registered once per test program that plays or listens:
//   ::testing::AddGlobalTestEnvironment(new OruTest::PrivatePulseEnvironment)
class PrivatePulseEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        slot() = std::make_unique<PrivatePulse>();
        if (!slot()->start())
            slot().reset();
    }
    void TearDown() override { slot().reset(); }

    // The running server, or null when it could not be started.
    static PrivatePulse *server() { return slot().get(); }

private:
    static std::unique_ptr<PrivatePulse> &slot()
    {
        static std::unique_ptr<PrivatePulse> running;
        return running;
    }
};

} // namespace OruTest
