#pragma once
// A private speech-dispatcher for the live tests of the system voice, so they
// never reach the computer's own. The system's dispatcher offers every voice
// of every module (espeak-ng alone lists about 1,800), and a client that asks
// for them all takes minutes under the sanitizers; this one loads a single
// small module (espeak-ng through the generic module, two English voices)
// that plays to the sound server PULSE_SERVER names when it starts (a
// PrivatePulse). It listens on a socket of its own and answers only the test
// process: SPEECHD_ADDRESS points the process's speech clients at it, and
// SPEECHD_CMD names a program that refuses to start, so a client that finds
// no dispatcher fails instead of starting the system's one in its place.
// Both variables are restored, and the dispatcher (this process only) ended,
// when the object goes.
#include "EndsWithTest.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <optional>
#include <utility>

namespace OruTest {

// Sets an environment variable for the object's life, then puts back what was there.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name)
        , m_before(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_before)
            qputenv(m_name, *m_before);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::optional<QByteArray> m_before;
};

class PrivateSpeechDispatcher
{
public:
    // The address the speech clients of this process use ("unix_socket:<path>").
    static QByteArray addressOf(const QString &socket) { return "unix_socket:" + QFile::encodeName(socket); }

    PrivateSpeechDispatcher()
        : m_noSpawn("SPEECHD_CMD", QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("false"))))
    {
    }

    // What is missing for start(), or nothing.
    static std::optional<QString> missing()
    {
        for (const char *program : {"speech-dispatcher", "espeak-ng", "paplay"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                return QString::fromLatin1(program);
        }
        if (moduleDir().isEmpty())
            return QStringLiteral("speech-dispatcher's generic module (sd_generic)");
        return std::nullopt;
    }

    // Starts the dispatcher and points this process's speech clients at it;
    // false when something it needs is missing or it did not come up.
    bool start()
    {
        if (missing() || !m_dir.isValid() || !writeConfiguration())
            return false;
        m_socket = m_dir.filePath(QStringLiteral("speechd.sock"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"})
            env.insert(QString::fromLatin1(name), m_dir.path());
        env.remove(QStringLiteral("SPEECHD_ADDRESS"));
        // It refuses to start in a locale the computer lacks.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_server.setProcessEnvironment(env);
        m_server.setProcessChannelMode(QProcess::MergedChannels);
        // It never ends by itself (no time-out), so it ends with the test
        // process even when that one crashes.
        endWithThisProgram(m_server);
        // Single-application mode, never shutting down for want of clients.
        m_server.start(QStandardPaths::findExecutable(QStringLiteral("speech-dispatcher")),
                       {QStringLiteral("--run-single"), QStringLiteral("--timeout"), QStringLiteral("0"),
                        QStringLiteral("--config-dir"), m_dir.filePath(QStringLiteral("conf")),
                        QStringLiteral("--module-dir"), moduleDir(), QStringLiteral("--socket-path"), m_socket,
                        QStringLiteral("--log-dir"), m_dir.path(), QStringLiteral("--pid-file"),
                        m_dir.filePath(QStringLiteral("speechd.pid"))});
        if (!m_server.waitForStarted(10000))
            return false;
        m_pid = m_server.processId();
        // Ready once it accepts a connection: its module is loaded by then.
        for (int i = 0; i < 400 && m_server.state() == QProcess::Running; ++i) {
            QLocalSocket probe;
            probe.connectToServer(m_socket);
            if (probe.waitForConnected(100))
                break;
            QThread::msleep(25);
        }
        QLocalSocket probe;
        probe.connectToServer(m_socket);
        if (!probe.waitForConnected(1000))
            return false;
        probe.disconnectFromServer();
        m_address.emplace("SPEECHD_ADDRESS", addressOf(m_socket));
        return true;
    }

    // Ends the dispatcher (the process this object started) and waits for it.
    void end()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(2000);
    }

    ~PrivateSpeechDispatcher() { end(); }

    bool running() const { return m_server.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_pid; }
    QString socket() const { return m_socket; }
    // Its own output and its module's log, for a failing test's message.
    QString log()
    {
        QFile module(m_dir.filePath(QStringLiteral("oru-espeak.log")));
        const QByteArray moduleLog = module.open(QIODevice::ReadOnly) ? module.readAll() : QByteArray();
        return QString::fromUtf8(m_server.readAll() + moduleLog);
    }

private:
    static QString moduleDir()
    {
        for (const char *dir : {"/usr/lib/speech-dispatcher-modules", "/usr/lib/x86_64-linux-gnu/speech-dispatcher-modules",
                                "/usr/libexec/speech-dispatcher-modules"}) {
            if (QFile::exists(QString::fromLatin1(dir) + QStringLiteral("/sd_generic")))
                return QString::fromLatin1(dir);
        }
        return {};
    }

    bool writeConfiguration()
    {
        const QString conf = m_dir.filePath(QStringLiteral("conf"));
        if (!QDir().mkpath(conf + QStringLiteral("/modules")))
            return false;
        // espeak-ng's rate (words a minute) runs 100...250 and its amplitude
        // 0...200 over the dispatcher's -100...100; the text comes quoted by
        // the module itself.
        const QString module =
            QStringLiteral("GenericExecuteSynth \"printf %s \\'$DATA\\' | %1 -v $VOICE -s $RATE -a $VOLUME --stdin "
                           "--stdout | %2\"\n"
                           "GenericRateAdd 175\nGenericRateMultiply 75\nGenericRateForceInteger 1\n"
                           "GenericVolumeAdd 100\nGenericVolumeMultiply 100\nGenericVolumeForceInteger 1\n"
                           "GenericLanguage \"en\" \"en-us\" \"utf-8\"\n"
                           "GenericLanguage \"en-us\" \"en-us\" \"utf-8\"\n"
                           "GenericLanguage \"en-gb\" \"en-gb\" \"utf-8\"\n"
                           "AddVoice \"en-US\" \"MALE1\" \"en-us\"\n"
                           "AddVoice \"en-GB\" \"MALE1\" \"en-gb\"\n"
                           "DefaultVoice \"en-us\"\n")
                .arg(QStandardPaths::findExecutable(QStringLiteral("espeak-ng")),
                     QStandardPaths::findExecutable(QStringLiteral("paplay")));
        const QString dispatcher = QStringLiteral("LogLevel 3\n"
                                                  "DefaultModule \"oru-espeak\"\n"
                                                  "AddModule \"oru-espeak\" \"sd_generic\" \"oru-espeak.conf\"\n");
        return writeFile(conf + QStringLiteral("/modules/oru-espeak.conf"), module)
               && writeFile(conf + QStringLiteral("/speechd.conf"), dispatcher);
    }

    static bool writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(text.toUtf8()) >= 0;
    }

    ScopedEnv m_noSpawn;
    std::optional<ScopedEnv> m_address;
    QTemporaryDir m_dir;
    QString m_socket;
    QProcess m_server;
    qint64 m_pid = 0;
};

} // namespace OruTest
