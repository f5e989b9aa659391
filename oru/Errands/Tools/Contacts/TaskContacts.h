#pragma once
// The person's contacts for errands: the contacts_search tool and its source.
//
// The live source reads the address books of Evolution Data Server on a
// thread of its own (the service's calls block, and they never run on the
// interface thread); access is the app's own consent ("oru-contacts-access").
// Tests use TaskContactsMemory.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class UserDefaults;

// One contact as the tool sees it.
struct TaskContact
{
    QString name;                        // the full name; else the trimmed organisation (may be empty)
    std::optional<QString> organization; // trimmed of spaces and tabs; none when that leaves nothing
    QStringList phones;                  // in the contact's order
    QStringList emails;                  // in the contact's order

    bool operator==(const TaskContact &) const = default;
};

// The contacts source: access through the gate, and a search over every
// contact in the person's sort order.
class TaskContactsAccess : public TaskDeviceSource
{
public:
    // Every contact matching `query` (TaskContactMatching), in order. Stops
    // early when `cancel` is cancelled (then throws Cancelled). A failure of
    // the address book is thrown.
    virtual QCoro::Task<QList<TaskContact>> search(QString query, CancelToken cancel) = 0;
};

// How a query finds a contact.
class TaskContactMatching
{
public:
    explicit TaskContactMatching(const QString &query);

    // The query trimmed, compatibility-composed and folded for case,
    // diacritics and width.
    const QString &folded() const { return m_folded; }
    // The query's digits, when it is a phone query (more than two digits,
    // and nothing but digits, spaces, "+", "-" and parentheses); else empty.
    const QString &phoneDigits() const { return m_digits; }

    // The name, the organisation or an e-mail address holds the folded
    // query; or a phone's digits hold the query's phone digits.
    bool matches(const TaskContact &contact) const;

    // A text composed and folded the same way (not trimmed).
    static QString fold(const QString &text);

    // The contacts that match `query`, in order, found on a worker thread
    // (folding every text of a large book takes a while). Throws Cancelled
    // when `cancel` is cancelled meanwhile.
    static QCoro::Task<QList<TaskContact>> select(QList<TaskContact> contacts, QString query, CancelToken cancel);

private:
    QString m_folded;
    QString m_digits;
};

namespace TaskContactsConsent {
// "oru-contacts-access": "notDetermined", "restricted", "denied",
// "authorized"; allowing stores "authorized".
TaskDeviceConsent::States states();
} // namespace TaskContactsConsent

// A contacts source whose access is the app's own consent.
class TaskConsentedContacts : public TaskContactsAccess
{
public:
    explicit TaskConsentedContacts(std::shared_ptr<TaskDeviceConsent> consent);

    TaskDeviceAccess access() const override;
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;

private:
    std::shared_ptr<TaskDeviceConsent> m_consent;
};

// Contacts kept in memory, with a consent of its own; for tests and benches.
class TaskContactsMemory final : public TaskConsentedContacts
{
public:
    TaskContactsMemory(QList<TaskContact> contacts, std::shared_ptr<TaskDeviceConsent> consent);

    QCoro::Task<QList<TaskContact>> search(QString query, CancelToken cancel) override;

    // Fails every search with this (an address book that breaks).
    std::function<void()> failure;

private:
    QList<TaskContact> m_contacts;
};

// The contacts_search family.
struct TaskContactsTools
{
    std::shared_ptr<TaskContactsAccess> contacts;
    std::shared_ptr<TaskDeviceDenials> denials;

    static constexpr int kMaxResults = 10;
    // The result array of the kept contacts: "name" (left out when empty),
    // "organization" (when present), "phones", "emails".
    static QString resultJSON(const QList<TaskContact> &contacts);
    // "Sent: 3 contacts", "Sent: 1 contact".
    static QString sentLine(qsizetype count);
};

// "contacts_search" behind its door.
TaskToolFamily makeContactsTools(const TaskContactsTools &tools);

// The device table's contacts maker (TaskDeviceFamilies::contacts): the
// family of the bundle's `contacts` and `denials`; no tools without a
// contacts source.
TaskToolFamily makeContactsFamily(const TaskDeviceSources &sources);
