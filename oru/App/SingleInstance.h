#pragma once
// One running program per person and data folder: a second start hands its
// wish to the running one over a local socket and ends, instead of opening
// the same store twice.
//
// The socket lives in the person's runtime folder (0700) and is made
// reachable by its owner only; a connection from any other user is refused,
// and only the known one-word messages are taken, so nothing another program
// sends can do more than ask for the window.
#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        primary,   // this is the running program; it listens for later starts
        forwarded, // another program runs; the message was handed to it
        failed,    // neither (no socket can be made): run on alone
    };

    // The messages a start sends.
    static constexpr const char *kOpenMessage = "open";
    static constexpr const char *kBackgroundMessage = "background";
    static constexpr const char *kDictateMessage = "dictate";

    // `socketPath`: where the socket lives (see socketPathFor).
    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Hands `message` to a running program, or becomes the running one.
    Outcome claim(const QByteArray &message);

    // The socket of the program that keeps its data in `dataFolder`.
    static QString socketPathFor(const QString &dataFolder);

signals:
    // A later start of the program sent this (one of the known messages).
    void messageReceived(const QByteArray &message);

private:
    bool forward(const QByteArray &message);
    bool listen();
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};
