#pragma once
// The pairing sheet: the invitation as a QR code with the time it has left,
// then the six-digit code to compare with the phone, then the linked phone's
// name. Its phase is worked out at each tick (once a second while a code is
// open) from the host's pairing fields and the time; each button asks the
// host. Interface thread.
//
// PairingCodeImage draws a text as a QR code (error correction M) with sharp
// modules; the modules of each text are made once and kept, so the
// once-a-second redraw costs no new encoding.
#include "oru/Interface/Settings/LinkDevicesHost.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class PairingSheetModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the linked phones section")
    // "none", "linked", "expired", "waiting", "comparing".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(QString pairingURL READ pairingURL NOTIFY changed)
    Q_PROPERTY(QString linkedTitle READ linkedTitle NOTIFY changed)
    Q_PROPERTY(QString linkedNote READ linkedNote CONSTANT)
    Q_PROPERTY(QString expiredTitle READ expiredTitle CONSTANT)
    Q_PROPERTY(QString expiredNote READ expiredNote CONSTANT)
    Q_PROPERTY(QString codeTitle READ codeTitle CONSTANT)
    Q_PROPERTY(QString confirmLine READ confirmLine NOTIFY changed)
    Q_PROPERTY(QString verificationCode READ verificationCode NOTIFY changed)
    Q_PROPERTY(QString scanInstructions READ scanInstructions CONSTANT)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString expiryLine READ expiryLine NOTIFY changed)

public:
    // `now` empty: the wall clock.
    explicit PairingSheetModel(LinkDevicesHost *host, std::function<QDateTime()> now = {}, QObject *parent = nullptr);

    // "123 456" for six characters; any other length whole.
    static QString splitCode(const QString &code);
    // "4:59" for 299 seconds.
    static QString minutesSeconds(qint64 seconds);

    QString phase() const;
    QString pairingURL() const;
    QString linkedTitle() const;
    QString linkedNote() const
    {
        return QStringLiteral("It can reach only the External Brains you explicitly make available.");
    }
    QString expiredTitle() const { return QStringLiteral("This code expired"); }
    QString expiredNote() const
    {
        return QStringLiteral("Codes work for five minutes. Show a new one and scan it on the phone.");
    }
    QString codeTitle() const { return QStringLiteral("Link a phone"); }
    QString confirmLine() const;
    QString verificationCode() const;
    QString scanInstructions() const;
    QString message() const;
    QString expiryLine() const;

    Q_INVOKABLE void done();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void codesMatch();
    Q_INVOKABLE void showNewCode();
    // Redraws for the time now (the timer calls it once a second).
    Q_INVOKABLE void tick() { emit changed(); }

signals:
    void changed();

private:
    QDateTime now() const;

    QPointer<LinkDevicesHost> m_host;
    std::function<QDateTime()> m_now;
    QTimer m_ticks;
};

class PairingCodeImage : public QQuickPaintedItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool valid READ valid NOTIFY textChanged)

public:
    explicit PairingCodeImage(QQuickItem *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool valid() const { return !m_modules.isNull(); }
    void paint(QPainter *painter) override;

    // One pixel per module, black on white, no margin; null when the text
    // cannot be encoded. Kept per text.
    static QImage modules(const QString &text);
    // How many texts were encoded so far (each once).
    static int encodings();

signals:
    void textChanged();

private:
    QString m_text;
    QImage m_modules;
};
