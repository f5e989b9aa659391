/*
 * Supplies the wording of a consent question for cloud AI, along with the symbol names and the
 * privacy policy address that go with it. The text functions take no input and share no state:
 * each returns the same fixed English text on every call. The pieces refer to one another, so a
 * change to one can make another untrue. Only the policy address is computed, from a base address
 * the caller passes in.
 */
#include "oru/Privacy/AIConsentCopy.h"

namespace AIConsentCopy {

QString title()
{
    return QStringLiteral("Before you ask Oru");
}

// Speaks only of "the services that produce answers"; the second entry of rows() names them, so
// the two have to agree.
QString message()
{
    return QStringLiteral("O.ru needs your permission to send the content you choose to the services that produce answers.");
}

QList<Row> rows()
{
    // Each entry is symbol, heading, body by position; all three are strings, so swapped ones
    // would still compile. Order matters too: the last body says "described above" about the
    // recent context that the first introduces. Adjacent literals join with nothing between them,
    // hence the space that ends each piece.
    return {
        {QStringLiteral("arrow.up.doc.fill"), QStringLiteral("What may be sent"),
         QStringLiteral("Your question and limited recent chat context; optional memory notes; photos; extracted "
                        "document text; voice audio and transcripts; webpage addresses; and relevant excerpts from "
                        "linked folders and projects. Only content needed for the feature you use is sent.")},
        {QStringLiteral("person.2.fill"), QStringLiteral("Who receives it"),
         QStringLiteral(
             "Tinfoil receives encrypted text questions and errand steps. Tinfoil answers them inside an attested "
             "enclave. An attested enclave is a sealed computer that proves its code to O.ru before O.ru sends a "
             "request. The enclave keeps the content of each request from Tinfoil. DeepInfra receives content for "
             "text, photo, document, image, and some speech requests. DeepInfra may read a photo with an open model "
             "from Google. DeepInfra runs that model itself. Google does not receive the photo. Fireworks AI may "
             "receive coding questions, errand steps, and questions in Max mode. Fireworks AI may also receive a "
             "request when another provider is unavailable. Groq may receive voice audio to make a transcript. Groq "
             "may also receive a voice chat question, or a typed question for a quick first answer, with limited "
             "recent context. Groq may also receive a photo or a question when another provider is unavailable. "
             "O.ru\u2019s Groq account has Zero Data Retention enabled. Cerebras may receive a voice chat question "
             "and limited recent context. Cerebras or DeepInfra may receive an acute care question. Brave receives "
             "search queries. Exa may receive search queries and webpage addresses only while its approved business "
             "protections are on. These business terms do not let Exa sell what it receives or use it to train a "
             "model.")},
        {QStringLiteral("lock.shield.fill"), QStringLiteral("How it is protected"),
         QStringLiteral("Requests travel through O.ru over encrypted connections, and O.ru removes your account "
                        "identifier before forwarding content. Processors do not receive unrelated conversations "
                        "stored on this computer; only the limited recent context described above may be included. They "
                        "are required to protect the data at least as described in O.ru\u2019s Privacy Policy.")},
    };
}

// Names a place in Settings and lists what is blocked, so it must change when either does.
QString footer()
{
    return QStringLiteral("You can change this choice later in Settings \u2192 Privacy. If you turn it off, O.ru blocks "
                          "new AI, search, voice, photo, document, and linked-content requests.");
}

QString policyLinkText()
{
    return QStringLiteral("Read the full Privacy Policy");
}

QString notNowLabel()
{
    return QStringLiteral("Not now");
}

QString allowLabel()
{
    return QStringLiteral("Allow AI processing");
}

QString badgeSymbol()
{
    return QStringLiteral("checkmark.shield.fill");
}

QUrl privacyPolicyAddress(const QUrl &webBase)
{
    // Works on a copy without query or fragment, which would otherwise trail after the page name.
    QUrl address = webBase.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString path = address.path();
    // Dropping every trailing slash avoids a doubled one below: "/app//" becomes "/app" and gives
    // "/app/privacy.html", while "/" becomes empty and gives "/privacy.html".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    address.setPath(path + QStringLiteral("/privacy.html"));
    return address;
}

} // namespace AIConsentCopy
