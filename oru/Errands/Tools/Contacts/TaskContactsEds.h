#pragma once
// The person's contacts from Evolution Data Server, the desktop's address
// book service.
//
// Every address book the service has enabled is read; contacts come in the
// person's sort order (family name, then given name, as the desktop's
// contact apps sort). The service's GLib calls block, so they run on one
// thread of this source with a main context of its own; a search is queued
// there and its caller is woken when it is done. The thread starts with the
// source and ends with it; the connection is made on first use and made
// again after a failure.
#include "oru/Errands/Tools/Contacts/TaskContacts.h"

#include <memory>

class TaskContactsEds final : public TaskConsentedContacts
{
public:
    explicit TaskContactsEds(std::shared_ptr<TaskDeviceConsent> consent);
    ~TaskContactsEds() override;

    TaskContactsEds(const TaskContactsEds &) = delete;
    TaskContactsEds &operator=(const TaskContactsEds &) = delete;

    QCoro::Task<QList<TaskContact>> search(QString query, CancelToken cancel) override;

    // Every contact of the enabled address books, in sort order, read on the
    // source's thread; stops before the next contact once `stop` says so.
    // Throws when the service cannot be reached.
    QCoro::Task<QList<TaskContact>> allContacts(CancelToken cancel);

    // The address book source of the process: its thread and its connection
    // are made once. `defaults` null: the standard settings store; `ask` puts
    // the consent question to the person, empty: nobody can be asked, so
    // until Settings stores an answer ("oru-contacts-access") a search ends
    // with the not-present refusal. Made on the first call; later calls get
    // the same source.
    static std::shared_ptr<TaskContactsEds> shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask);

private:
    struct Worker;
    std::shared_ptr<Worker> m_worker;
};
