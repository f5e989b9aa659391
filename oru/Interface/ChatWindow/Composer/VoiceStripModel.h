#pragma once
// The voice bar under the transcript while a voice conversation runs: what
// the conversation is doing (a state word in the state's colour and one line
// of detail), and interpreter mode, a pair of languages handed to the chat
// session so that every question of the chat is interpreted between them
// until it is turned off.
//
// The pair is kept under "oru-interpreter-a" and "oru-interpreter-b"; a
// missing, unknown or equal stored pair reads as English and Spanish, and an
// invalid pair is never written. Codes compare exactly ("EN" is no code).
// Interface thread.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <tuple>
#include <utility>

class ChatSession;
class ChatVoiceEngine;
class UserDefaults;

namespace VoiceStripLanguages {

struct Language
{
    QString name;
    QString code;
};

inline constexpr const char *kFirstKey = "oru-interpreter-a";
inline constexpr const char *kSecondKey = "oru-interpreter-b";

// The thirteen languages, in the order the pickers list them.
const QList<Language> &all();
// ("en", "es").
std::pair<QString, QString> defaultCodes();
// The stored pair when it is valid, else the default pair.
std::pair<QString, QString> storedCodes(const UserDefaults &defaults);
// Writes a valid pair; anything else writes nothing.
void saveCodes(const QString &first, const QString &second, UserDefaults &defaults);
// The language's name, or the code itself when it is no language of the table.
QString languageName(const QString &code);
bool isCode(const QString &code);

} // namespace VoiceStripLanguages

class VoiceStripModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat window")
    Q_PROPERTY(QString stateWord READ stateWord NOTIFY changed)
    // The palette colour of the dot and the word: "inkFaint", "accent", "inkMuted" or "alert".
    Q_PROPERTY(QString stateColor READ stateColor NOTIFY changed)
    // "error", "thinking", "transcript" or "hint".
    Q_PROPERTY(QString detailKind READ detailKind NOTIFY changed)
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(QString accessibleLabel READ accessibleLabel NOTIFY changed)
    Q_PROPERTY(bool interpreterOn READ interpreterOn NOTIFY changed)
    Q_PROPERTY(QString codeA READ codeA NOTIFY changed)
    Q_PROPERTY(QString codeB READ codeB NOTIFY changed)
    // "EN ⇄ ES" while on, else empty.
    Q_PROPERTY(QString menuLabel READ menuLabel NOTIFY changed)
    Q_PROPERTY(QString pairTitle READ pairTitle NOTIFY changed)
    Q_PROPERTY(QString offTitle READ offTitle CONSTANT)
    Q_PROPERTY(QString firstTitle READ firstTitle CONSTANT)
    Q_PROPERTY(QString secondTitle READ secondTitle CONSTANT)
    Q_PROPERTY(QString menuAccessibleName READ menuAccessibleName CONSTANT)
    Q_PROPERTY(QString closeAccessibleName READ closeAccessibleName CONSTANT)
    // [{name, code}] of the first picker (every language but the second's) and the second.
    Q_PROPERTY(QVariantList firstChoices READ firstChoices NOTIFY changed)
    Q_PROPERTY(QVariantList secondChoices READ secondChoices NOTIFY changed)

public:
    // Null `defaults`: the standard settings. The codes start from what is stored.
    VoiceStripModel(ChatVoiceEngine *engine, ChatSession *session, UserDefaults *defaults = nullptr,
                    QObject *parent = nullptr);

    QString stateWord() const;
    QString stateColor() const;
    QString detailKind() const;
    QString detailText() const;
    QString accessibleLabel() const;
    bool interpreterOn() const { return m_interpreterOn; }
    QString codeA() const { return m_codeA; }
    QString codeB() const { return m_codeB; }
    QString menuLabel() const;
    QString pairTitle() const;
    QString offTitle() const { return QStringLiteral("Off, normal conversation"); }
    QString firstTitle() const { return QStringLiteral("First language"); }
    QString secondTitle() const { return QStringLiteral("Second language"); }
    QString menuAccessibleName() const { return QStringLiteral("Interpreter languages"); }
    QString closeAccessibleName() const { return QStringLiteral("End voice conversation"); }
    QVariantList firstChoices() const;
    QVariantList secondChoices() const;

    Q_INVOKABLE void setInterpreter(bool on);
    Q_INVOKABLE void chooseFirst(const QString &code);
    Q_INVOKABLE void chooseSecond(const QString &code);
    // The owner asks for interpreter mode: on unless it already is; told
    // through interpreterStarted either way.
    Q_INVOKABLE void startInterpreter();
    Q_INVOKABLE void tap();

signals:
    void changed();
    void interpreterStarted();

private:
    UserDefaults &defaults() const;

    QPointer<ChatVoiceEngine> m_engine;
    QPointer<ChatSession> m_session;
    UserDefaults *m_defaults;
    QString m_codeA;
    QString m_codeB;
    bool m_interpreterOn = false;
};
