#pragma once
// Hears what the private sound server's output ("oru_null", see
// PrivatePulse.h) plays, through its monitor and parec, with no sound
// library in the test process: notes when sound was first and last heard and
// for how long. Whatever plays there, from any process, is heard.
#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace OruTest {

class SinkListener
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kRate = 16000;
    // A block of 10 ms counts as sound when a sample reaches this (about -30 dBFS);
    // the null output's monitor gives exact zeros otherwise.
    static constexpr int kLoud = 1000;

    // False when parec is missing or hears nothing from the server.
    bool start()
    {
        const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
        if (parec.isEmpty())
            return false;
        QObject::connect(&m_parec, &QProcess::readyReadStandardOutput, &m_parec, [this] { take(); });
        m_parec.start(parec, {QStringLiteral("--raw"), QStringLiteral("--format=s16le"),
                              QStringLiteral("--rate=%1").arg(kRate), QStringLiteral("--channels=1"),
                              QStringLiteral("--latency-msec=20"), QStringLiteral("--device=oru_null.monitor")});
        if (!m_parec.waitForStarted(5000))
            return false;
        // Listening once the monitor's (silent) samples flow.
        while (m_bytes == 0 && m_parec.waitForReadyRead(5000))
            take();
        return m_bytes > 0;
    }

    ~SinkListener()
    {
        if (m_parec.state() != QProcess::NotRunning) {
            m_parec.terminate();
            if (!m_parec.waitForFinished(3000))
                m_parec.kill();
            m_parec.waitForFinished(2000);
        }
    }

    // Forgets what was heard so far.
    void reset()
    {
        firstSound.reset();
        lastSound.reset();
        heard = {};
    }

    std::optional<Clock::time_point> firstSound;
    std::optional<Clock::time_point> lastSound;
    std::chrono::milliseconds heard{0}; // blocks with sound, in all

private:
    static constexpr int kBlock = kRate / 100;

    void take()
    {
        const QByteArray read = m_parec.readAllStandardOutput();
        m_bytes += read.size();
        m_pending += read;
        const Clock::time_point now = Clock::now();
        const qsizetype blocks = m_pending.size() / (kBlock * 2);
        for (qsizetype b = 0; b < blocks; ++b) {
            const auto *samples = reinterpret_cast<const qint16 *>(m_pending.constData()) + b * kBlock;
            int peak = 0;
            for (int i = 0; i < kBlock; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
            if (peak < kLoud)
                continue;
            // The block was played as long before now as the blocks after it last.
            const Clock::time_point at = now - std::chrono::milliseconds(10 * (blocks - 1 - b));
            if (!firstSound)
                firstSound = at;
            lastSound = at;
            heard += std::chrono::milliseconds(10);
        }
        m_pending.remove(0, blocks * kBlock * 2);
    }

    QProcess m_parec;
    QByteArray m_pending;
    qint64 m_bytes = 0;
};

} // namespace OruTest
