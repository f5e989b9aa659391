/*
 * Finds the contacts that match a query and turns the first ten into a JSON array for the model. A
 * call comes through the device door to runSearch, which asks the contacts source; the in-memory
 * source hands its list to TaskContactMatching::select, which filters it on a worker thread. The
 * list's order is kept throughout, so the source's sorting decides which ten remain. One cancel
 * token travels from the grant down to the matching loop.
 */
#include "oru/Errands/Tools/Contacts/TaskContacts.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Log.h"

#include <algorithm>

namespace {

const QString kContactsTool = QStringLiteral("contacts_search");

// The only characters a phone query may hold besides its digits.
bool phoneQueryCharacter(QChar c)
{
    return (c >= u'0' && c <= u'9') || c == u' ' || c == u'+' || c == u'-' || c == u'(' || c == u')';
}

// Keeps ASCII digits in their order and drops everything else, so "(030) 555-01" and "030 55501"
// both become "03055501" and punctuation cannot prevent a match.
QString asciiDigits(const QString &text)
{
    QString digits;
    for (QChar c : text) {
        if (c >= u'0' && c <= u'9')
            digits.append(c);
    }
    return digits;
}

bool isMark(QChar::Category category)
{
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

} // namespace

QString TaskContactMatching::fold(const QString &text)
{
    // Compatibility composition first folds width (full-width letters become
    // their plain forms); decomposing then lets the marks go, and case is
    // folded without any locale's special rules.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString bare;
    bare.reserve(decomposed.size());
    for (QChar c : decomposed) {
        if (!isMark(c.category()))
            bare.append(c);
    }
    // Dropping marks makes "É" and "e" equal. The last step joins again what the decomposition
    // split but did not drop, such as the letters of a Korean syllable.
    return bare.toCaseFolded().normalized(QString::NormalizationForm_KC);
}

TaskContactMatching::TaskContactMatching(const QString &query)
{
    const QString trimmed = query.trimmed();
    m_folded = fold(trimmed);
    const QString digits = asciiDigits(query);
    // "+49 (30) 12" gives the digits "493012"; "12" is too short, and "555.01" holds a dot, so
    // both leave m_digits empty and are searched as text only.
    if (digits.size() > 2 && std::all_of(trimmed.cbegin(), trimmed.cend(), phoneQueryCharacter))
        m_digits = digits;
}

bool TaskContactMatching::matches(const TaskContact &contact) const
{
    // An empty folded query is contained in any name, so it matches every contact.
    if (fold(contact.name).contains(m_folded))
        return true;
    if (contact.organization && fold(*contact.organization).contains(m_folded))
        return true;
    for (const QString &email : contact.emails) {
        if (fold(email).contains(m_folded))
            return true;
    }
    // This check must come before the loop: every phone contains an empty digit string, so a plain
    // text query would otherwise match any contact that has a phone.
    if (m_digits.isEmpty())
        return false;
    for (const QString &phone : contact.phones) {
        if (asciiDigits(phone).contains(m_digits))
            return true;
    }
    return false;
}

QCoro::Task<QList<TaskContact>> TaskContactMatching::select(QList<TaskContact> contacts, QString query,
                                                            CancelToken cancel)
{
    // The closure owns its list, query and token, so the worker shares no list with the caller.
    // The query is folded once here, not once per contact.
    auto matchAll = [contacts = std::move(contacts), query, cancel] {
        const TaskContactMatching matching(query);
        QList<TaskContact> found;
        for (const TaskContact &contact : contacts) {
            // Throwing leaves the loop without a result, so a cancelled search never passes off a
            // partial list as complete.
            cancel.throwIfCancelled();
            if (matching.matches(contact))
                found.append(contact);
        }
        return found;
    };
    co_return co_await onWorker(matchAll);
}

namespace TaskContactsConsent {

TaskDeviceConsent::States states()
{
    return TaskDeviceConsent::States{
        .key = QStringLiteral("oru-contacts-access"),
        .undetermined = {QStringLiteral("notDetermined")},
        .granted = {QStringLiteral("authorized")},
        .denied = {QStringLiteral("restricted"), QStringLiteral("denied")},
        .grantedAnswer = QStringLiteral("authorized"),
        .deniedAnswer = QStringLiteral("denied"),
    };
}

} // namespace TaskContactsConsent

// ---------------------------------------------------------------- in memory

TaskConsentedContacts::TaskConsentedContacts(std::shared_ptr<TaskDeviceConsent> consent)
    : m_consent(std::move(consent))
{
}

TaskDeviceAccess TaskConsentedContacts::access() const
{
    return m_consent->access();
}

QCoro::Task<TaskDeviceAccess> TaskConsentedContacts::requestAccess(CancelToken cancel)
{
    // The local copy keeps the consent alive while this coroutine is suspended, even if the source
    // is destroyed meanwhile.
    std::shared_ptr<TaskDeviceConsent> consent = m_consent;
    QCoro::Task<TaskDeviceAccess> asking = consent->request(cancel);
    co_return co_await std::move(asking);
}

TaskContactsMemory::TaskContactsMemory(QList<TaskContact> contacts, std::shared_ptr<TaskDeviceConsent> consent)
    : TaskConsentedContacts(std::move(consent))
    , m_contacts(std::move(contacts))
{
}

QCoro::Task<QList<TaskContact>> TaskContactsMemory::search(QString query, CancelToken cancel)
{
    // The hook fails the search by throwing; if it returns normally, the search goes on.
    if (failure)
        failure();
    QCoro::Task<QList<TaskContact>> selecting = TaskContactMatching::select(m_contacts, query, cancel);
    co_return co_await std::move(selecting);
}

// ---------------------------------------------------------------- the tool

QString TaskContactsTools::resultJSON(const QList<TaskContact> &contacts)
{
    std::vector<TaskJSON> objects;
    for (const TaskContact &contact : contacts) {
        std::optional<TaskJSON> name;
        if (!contact.name.isEmpty())
            name = TaskJSON::string(contact.name);
        std::optional<TaskJSON> organization;
        if (contact.organization)
            organization = TaskJSON::string(*contact.organization);
        // Phones and emails are written even when empty, as [], while a missing name or
        // organization is passed as no value.
        objects.push_back(TaskJSON::compactObject({
            {QStringLiteral("name"), name},
            {QStringLiteral("organization"), organization},
            {QStringLiteral("phones"), TaskJSON::stringArray(contact.phones)},
            {QStringLiteral("emails"), TaskJSON::stringArray(contact.emails)},
        }));
    }
    return TaskJSON::array(std::move(objects)).text();
}

QString TaskContactsTools::sentLine(qsizetype count)
{
    return QStringLiteral("Sent: ") + QString::number(count) + (count == 1 ? QStringLiteral(" contact")
                                                                           : QStringLiteral(" contacts"));
}

namespace {

QCoro::Task<TaskToolOutcome> runSearch(std::shared_ptr<TaskContactsAccess> contacts, TaskArguments arguments,
                                       TaskDeviceGrant grant)
{
    const std::optional<QString> query = arguments.string(QStringLiteral("query"));
    if (!query)
        throw TaskToolError(QStringLiteral("Missing required field: query."));
    QCoro::Task<QList<TaskContact>> searching = contacts->search(*query, grant.live.cancel);
    const QList<TaskContact> found = co_await std::move(searching);
    // The cut comes after the whole search, and the sent line counts what is kept: 14 matches give
    // ten objects and "Sent: 10 contacts".
    const QList<TaskContact> kept = found.mid(0, TaskContactsTools::kMaxResults);
    TaskToolOutcome outcome;
    outcome.content = TaskContactsTools::resultJSON(kept);
    outcome.sent = TaskContactsTools::sentLine(kept.size());
    co_return outcome;
}

} // namespace

TaskToolFamily makeContactsTools(const TaskContactsTools &tools)
{
    if (!tools.contacts)
        return {};
    const TaskDeviceDoor door{
        .name = kContactsTool, .source = tools.contacts, .denials = tools.denials, .writes = false};
    std::shared_ptr<TaskContactsAccess> contacts = tools.contacts;
    // Capturing the shared pointer, not `tools`, lets the handler outlive the caller's struct and
    // keeps the source alive.
    return door.family(
        [contacts](TaskArguments arguments, TaskDeviceGrant grant) {
            return runSearch(contacts, std::move(arguments), std::move(grant));
        },
        &TaskDeviceRefusal::requireQuery);
}

TaskToolFamily makeContactsFamily(const TaskDeviceSources &sources)
{
    // Only the contacts source decides whether there is a family; denials are passed on unchecked.
    if (!sources.contacts)
        return {};
    return makeContactsTools(TaskContactsTools{.contacts = sources.contacts, .denials = sources.denials});
}
