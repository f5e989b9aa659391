/*
 * Feeds the voice strip: it words the engine's state, transcript and error for display, and holds
 * the interpreter switch with its two language codes. The engine is only read and tapped, and its
 * changed signal is passed on; without an engine the strip reads as idle. A language choice sets
 * one code and runs setInterpreter(true), which saves the pair, gives it to the session and emits
 * changed(). The stored pair is read once, in the constructor, so a later change in the settings
 * does not reach an existing strip.
 */
#include "oru/Interface/ChatWindow/Composer/VoiceStripModel.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Interface/ChatWindow/Composer/ChatVoiceEngine.h"
#include "oru/Platform/UserDefaults.h"

namespace VoiceStripLanguages {

const QList<Language> &all()
{
    // Built at the first call and kept for the rest of the program, so the returned reference
    // stays valid. The order here is also the order of both language menus.
    static const QList<Language> languages{
        {QStringLiteral("English"), QStringLiteral("en")},    {QStringLiteral("Mandarin Chinese"), QStringLiteral("zh")},
        {QStringLiteral("Hindi"), QStringLiteral("hi")},      {QStringLiteral("Spanish"), QStringLiteral("es")},
        {QStringLiteral("French"), QStringLiteral("fr")},     {QStringLiteral("Arabic"), QStringLiteral("ar")},
        {QStringLiteral("Portuguese"), QStringLiteral("pt")}, {QStringLiteral("Russian"), QStringLiteral("ru")},
        {QStringLiteral("Indonesian"), QStringLiteral("id")}, {QStringLiteral("German"), QStringLiteral("de")},
        {QStringLiteral("Japanese"), QStringLiteral("ja")},   {QStringLiteral("Korean"), QStringLiteral("ko")},
        {QStringLiteral("Italian"), QStringLiteral("it")},
    };
    return languages;
}

std::pair<QString, QString> defaultCodes()
{
    return {QStringLiteral("en"), QStringLiteral("es")};
}

bool isCode(const QString &code)
{
    for (const Language &language : all()) {
        if (language.code == code)
            return true;
    }
    return false;
}

namespace {

bool validPair(const QString &first, const QString &second)
{
    // The rule for a stored pair: two different codes, both from the list. "en" with "en" fails,
    // and so does "en" with an unlisted code.
    return first != second && isCode(first) && isCode(second);
}

} // namespace

std::pair<QString, QString> storedCodes(const UserDefaults &defaults)
{
    const std::optional<QString> first = defaults.stringValue(QString::fromLatin1(kFirstKey));
    const std::optional<QString> second = defaults.stringValue(QString::fromLatin1(kSecondKey));
    // The pair is taken whole or not at all: a stored "fr" with no second code gives "en" and
    // "es", not "fr" and "es".
    if (!first || !second || !validPair(*first, *second))
        return defaultCodes();
    return {*first, *second};
}

void saveCodes(const QString &first, const QString &second, UserDefaults &defaults)
{
    // Checked before either key is written, so a refused pair leaves the earlier stored one
    // untouched.
    if (!validPair(first, second))
        return;
    defaults.set(QString::fromLatin1(kFirstKey), first);
    defaults.set(QString::fromLatin1(kSecondKey), second);
}

QString languageName(const QString &code)
{
    for (const Language &language : all()) {
        if (language.code == code)
            return language.name;
    }
    // An unlisted code stands in for its own name, so a label built from it is not left blank.
    return code;
}

} // namespace VoiceStripLanguages

namespace {

QVariantList choicesWithout(const QString &excluded)
{
    QVariantList list;
    for (const VoiceStripLanguages::Language &language : VoiceStripLanguages::all()) {
        // Each menu leaves out the code held by the other side, so it cannot offer the same
        // language twice. Of the 13 languages, 12 remain when the excluded code is listed.
        if (language.code != excluded)
            list.append(QVariantMap{{QStringLiteral("name"), language.name}, {QStringLiteral("code"), language.code}});
    }
    return list;
}

} // namespace

VoiceStripModel::VoiceStripModel(ChatVoiceEngine *engine, ChatSession *session, UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_session(session)
    , m_defaults(defaults)
{
    // Read before the interpreter flag is set, so a strip that starts switched on already has both
    // codes for its labels.
    std::tie(m_codeA, m_codeB) = VoiceStripLanguages::storedCodes(this->defaults());
    // A bar made for a session that already holds a pair shows it on.
    m_interpreterOn = m_session && m_session->interpreter().has_value();
    if (m_engine)
        connect(m_engine, &ChatVoiceEngine::changed, this, &VoiceStripModel::changed);
}

UserDefaults &VoiceStripModel::defaults() const
{
    // A null pointer given to the constructor means the program's standard settings.
    return m_defaults ? *m_defaults : UserDefaults::standard();
}

QString VoiceStripModel::stateWord() const
{
    // Idle, a missing engine and any state word not tested below all end at "TAP TO TALK".
    const QString state = m_engine ? m_engine->state() : QStringLiteral("idle");
    if (state == QLatin1String("listening"))
        return QStringLiteral("LISTENING");
    if (state == QLatin1String("thinking"))
        return QStringLiteral("THINKING");
    if (state == QLatin1String("speaking"))
        return QStringLiteral("SPEAKING");
    return QStringLiteral("TAP TO TALK");
}

QString VoiceStripModel::stateColor() const
{
    // Tests the same three states as stateWord(), so a new engine state needs a case in both. The
    // results are names of colours, not colour values.
    const QString state = m_engine ? m_engine->state() : QStringLiteral("idle");
    if (state == QLatin1String("listening"))
        return QStringLiteral("accent");
    if (state == QLatin1String("thinking"))
        return QStringLiteral("inkMuted");
    if (state == QLatin1String("speaking"))
        return QStringLiteral("alert");
    return QStringLiteral("inkFaint");
}

QString VoiceStripModel::detailKind() const
{
    // The order sets the priority: an error hides everything else, and thinking comes before the
    // transcript. While the engine thinks about "hello", the kind is "thinking", and detailText()
    // shows the word in quotation marks.
    if (m_engine && !m_engine->errorMessage().isEmpty())
        return QStringLiteral("error");
    if (m_engine && m_engine->state() == QLatin1String("thinking"))
        return QStringLiteral("thinking");
    if (m_engine && !m_engine->transcript().isEmpty())
        return QStringLiteral("transcript");
    return QStringLiteral("hint");
}

QString VoiceStripModel::detailText() const
{
    const QString kind = detailKind();
    // The kinds "error", "thinking" and "transcript" arise only with an engine present, so these
    // branches use it without another null check.
    if (kind == QLatin1String("error"))
        return m_engine->errorMessage();
    if (kind == QLatin1String("thinking"))
        return m_engine->transcript().isEmpty() ? QString()
                                                : QStringLiteral("\u201c") + m_engine->transcript() + QStringLiteral("\u201d");
    if (kind == QLatin1String("transcript"))
        return m_engine->transcript();
    return m_interpreterOn ? QStringLiteral("speak either language. O.ru interprets when you pause")
                           : QStringLiteral("just talk \u00b7 tap here to interrupt");
}

QString VoiceStripModel::accessibleLabel() const
{
    return QStringLiteral("Voice: ") + stateWord() + QStringLiteral(". Double tap to talk or interrupt");
}

QString VoiceStripModel::menuLabel() const
{
    if (!m_interpreterOn)
        return {};
    return m_codeA.toUpper() + QStringLiteral(" \u21c4 ") + m_codeB.toUpper();
}

QString VoiceStripModel::pairTitle() const
{
    return VoiceStripLanguages::languageName(m_codeA) + QStringLiteral(" \u21c4 ")
        + VoiceStripLanguages::languageName(m_codeB);
}

QVariantList VoiceStripModel::firstChoices() const
{
    return choicesWithout(m_codeB);
}

QVariantList VoiceStripModel::secondChoices() const
{
    return choicesWithout(m_codeA);
}

void VoiceStripModel::setInterpreter(bool on)
{
    // Switching off clears the session's pair but leaves both codes and the stored settings alone,
    // so switching on again brings back the same pair. The signal comes last, when the flag and
    // the session are already up to date.
    m_interpreterOn = on;
    if (on) {
        VoiceStripLanguages::saveCodes(m_codeA, m_codeB, defaults());
        // The session gets the pair even when it could not be stored.
        if (m_session)
            m_session->setInterpreter(InterpreterLanguages{{VoiceStripLanguages::languageName(m_codeA), m_codeA},
                                                           {VoiceStripLanguages::languageName(m_codeB), m_codeB}});
    } else if (m_session) {
        m_session->setInterpreter(std::nullopt);
    }
    emit changed();
}

void VoiceStripModel::chooseFirst(const QString &code)
{
    // Picking a language also switches interpreting on; if it is on already, the session receives
    // the new pair. The other code stays as it was.
    m_codeA = code;
    setInterpreter(true);
}

void VoiceStripModel::chooseSecond(const QString &code)
{
    m_codeB = code;
    setInterpreter(true);
}

void VoiceStripModel::startInterpreter()
{
    // When interpreting is already on, the pair is not saved or sent again, but the started signal
    // still goes out at each call.
    if (!m_interpreterOn)
        setInterpreter(true);
    emit interpreterStarted();
}

void VoiceStripModel::tap()
{
    // The engine decides what a tap means in its present state; without one, the tap does nothing.
    if (m_engine)
        m_engine->tap();
}
