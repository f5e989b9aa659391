/*
 * Supplies the consent sheet with its fixed texts and the stored answer, and carries out its
 * buttons. Both buttons go through choose(), which hands the answer to AIConsentChoice together
 * with a callback that tells the presenter. The answer itself is not cached: decision() reads it
 * from the defaults each time, and an observer on the stored key emits decisionChanged() so
 * bindings read it again.
 */
#include "oru/Interface/ChatWindow/CloudAIConsent.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Composer/TopUpSheetModel.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceAddress.h"
#include "oru/Platform/UserDefaults.h"
#include "oru/Privacy/AIConsentChoice.h"
#include "oru/Privacy/AIConsentCopy.h"

#include <QVariantMap>

CloudAIConsent::CloudAIConsent(QObject *parent)
    : CloudAIConsent(UserDefaults::standard(), parent)
{
}

// Only a reference to the defaults is kept, so they must outlive this object.
CloudAIConsent::CloudAIConsent(UserDefaults &defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    // Another window or the privacy settings may answer meanwhile; the sheet
    // shows what is stored now.
    m_defaults.observe(QString::fromLatin1(AIDataConsentStore::kDefaultsKey), this, [this] { emit decisionChanged(); });
}

QString CloudAIConsent::decision() const
{
    return AIConsentChoice::decision(m_defaults);
}

QString CloudAIConsent::title()
{
    return AIConsentCopy::title();
}

QString CloudAIConsent::message()
{
    return AIConsentCopy::message();
}

QString CloudAIConsent::badgeSymbol()
{
    return AIConsentCopy::badgeSymbol();
}

QVariantList CloudAIConsent::rows()
{
    // The map keys are what QML delegates look up by name; renaming one here means renaming it
    // there.
    QVariantList list;
    for (const AIConsentCopy::Row &row : AIConsentCopy::rows())
        list.append(QVariantMap{{QStringLiteral("symbol"), row.symbol},
                                {QStringLiteral("title"), row.title},
                                {QStringLiteral("body"), row.body}});
    return list;
}

QString CloudAIConsent::footer()
{
    return AIConsentCopy::footer();
}

QString CloudAIConsent::policyLinkText()
{
    return AIConsentCopy::policyLinkText();
}

QString CloudAIConsent::notNowLabel()
{
    return AIConsentCopy::notNowLabel();
}

QString CloudAIConsent::allowLabel()
{
    return AIConsentCopy::allowLabel();
}

bool CloudAIConsent::choose(const QString &raw)
{
    return AIConsentChoice::choose(m_defaults, raw, [this] {
        // onFinished is optional, and calling an empty std::function throws, hence the test. The
        // handler must not delete this object, because finished() is emitted on it right
        // afterwards.
        if (onFinished)
            onFinished();
        emit finished();
    });
}

void CloudAIConsent::allow()
{
    choose(AIDataConsentStore::toRaw(AIDataConsent::allowed));
}

void CloudAIConsent::notNow()
{
    choose(AIDataConsentStore::toRaw(AIDataConsent::declined));
}

bool CloudAIConsent::openPrivacyPolicy()
{
    const QUrl address = AIConsentCopy::privacyPolicyAddress(ServiceAddress::webBase());
    // The address is built from the configured service base, so it is checked before being handed
    // to the platform. A true result means the address was passed on, not that a browser showed
    // the page.
    if (!topUpAddressIsOpenable(address)) {
        qCWarning(ORU_LOG_APP("consent")) << "the privacy policy address is not a web address; nothing opened";
        return false;
    }
    AnswerPlatform::shared().openUrl(address);
    return true;
}
