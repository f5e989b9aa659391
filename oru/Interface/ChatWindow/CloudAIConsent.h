#pragma once
// The cloud-AI consent sheet's model: what it says, the stored answer it
// shows, and its two choices. A choice is stored first and the presenter is
// told after (onFinished, and the finished signal for presenters in QML); the
// sheet never closes itself, so a sheet nobody listens to stays up with the
// new answer stored. Escape is no answer: only the two buttons end the sheet.
// Interface thread only.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>

class UserDefaults;

class CloudAIConsent : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The stored answer's raw text ("unknown" when none), kept live.
    Q_PROPERTY(QString decision READ decision NOTIFY decisionChanged)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(QString badgeSymbol READ badgeSymbol CONSTANT)
    // Each row a map of "symbol", "title" and "body".
    Q_PROPERTY(QVariantList rows READ rows CONSTANT)
    Q_PROPERTY(QString footer READ footer CONSTANT)
    Q_PROPERTY(QString policyLinkText READ policyLinkText CONSTANT)
    Q_PROPERTY(QString notNowLabel READ notNowLabel CONSTANT)
    Q_PROPERTY(QString allowLabel READ allowLabel CONSTANT)

public:
    // Reads and writes the standard user defaults.
    explicit CloudAIConsent(QObject *parent = nullptr);
    CloudAIConsent(UserDefaults &defaults, QObject *parent = nullptr);

    QString decision() const;
    static QString title();
    static QString message();
    static QString badgeSymbol();
    static QVariantList rows();
    static QString footer();
    static QString policyLinkText();
    static QString notNowLabel();
    static QString allowLabel();

    // Runs after either choice has been stored; the presenter closes the sheet here.
    std::function<void()> onFinished;

    // Stores "allowed" or "declined" and then tells the presenter. Any other
    // text changes nothing and returns false.
    Q_INVOKABLE bool choose(const QString &raw);
    // "Allow AI processing", also Return.
    Q_INVOKABLE void allow();
    // "Not now".
    Q_INVOKABLE void notNow();
    // Opens the service's privacy policy in the browser; false (nothing
    // opened) when the address is not an http or https one.
    Q_INVOKABLE bool openPrivacyPolicy();

signals:
    void decisionChanged();
    void finished();

private:
    UserDefaults &m_defaults;
};
