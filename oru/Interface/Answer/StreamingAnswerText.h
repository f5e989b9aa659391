#pragma once
// Shows a streaming answer at a steady pace: the text on screen (`shown`) is
// copied from the message's `content` at most once every 100 ms while its
// status is "streaming"; each copy that changes the text raises displayGrew
// (the owner keeps the transcript following the answer). Until something is
// shown the view draws its placeholder.
//
// The message is any object with the properties `content` and `statusRaw`
// (the chat's Message). The refresh runs while `active` is true (the view is
// on screen); it stops on the first pass that finds the message no longer
// streaming, after copying the final content in that pass.
#include <QObject>
#include <QPointer>
#include <QString>

class StreamingAnswerText : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject *message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QString shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool showsPlaceholder READ showsPlaceholder NOTIFY shownChanged)
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)
public:
    static constexpr int kRefreshMs = 100;

    enum class Status { done, streaming, error, queued };
    // "done", "streaming", "error", "queued"; anything else counts as done.
    static Status statusFromRaw(const QString &raw);

    explicit StreamingAnswerText(QObject *parent = nullptr);

    QObject *message() const { return m_message; }
    void setMessage(QObject *message);
    bool active() const { return m_active; }
    void setActive(bool active);
    QString shown() const { return m_shown; }
    bool showsPlaceholder() const { return m_shown.isEmpty(); }
    bool refreshing() const { return m_running; }

signals:
    void messageChanged();
    void activeChanged();
    void shownChanged();
    void refreshingChanged();
    // The shown text changed (after `shown` took the new value).
    void displayGrew();

private:
    void start();
    void stop();
    void pass(quint64 generation);
    void setRunning(bool running);

    QPointer<QObject> m_message;
    bool m_active = false;
    bool m_running = false;
    QString m_shown;
    quint64 m_generation = 0;
};
