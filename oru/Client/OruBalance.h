#pragma once
// The one process-wide record of whether the person's balance is low. Every
// reply that reports the balance hands its low flag and the time the report
// stands for to apply(); a report takes effect only when it is strictly newer
// than the one held. Main thread only.
#include <QDateTime>
#include <QObject>

class OruBalance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool low READ low NOTIFY lowChanged)
    Q_PROPERTY(QDateTime asOf READ asOf NOTIFY asOfChanged)

public:
    // The installed balance; without one a balance made on first use, on the
    // main thread.
    static OruBalance &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(OruBalance *balance);

    explicit OruBalance(QObject *parent = nullptr);

    bool low() const { return m_low; }
    // The distant past until the first report.
    QDateTime asOf() const { return m_asOf; }

    // Applies the report when reportTime is strictly later than asOf(): asOf
    // first, then low; each notifies only when it changes. Main thread.
    void apply(bool low, const QDateTime &reportTime);

    // Queues apply() on the shared instance to the main thread and returns at
    // once. Any thread.
    static void applyOnMain(bool low, const QDateTime &reportTime);

    // The initial asOf: earlier than any real date.
    static QDateTime distantPast();

    // Tests: back to the initial state (low false, asOf the distant past).
    void resetForTesting();

signals:
    void lowChanged(bool low);
    void asOfChanged(const QDateTime &asOf);

private:
    bool m_low = false;
    QDateTime m_asOf;
};
