// GLib's headers name struct members "signals", which Qt's keywords would
// rewrite, so they come before any Qt header.
#include <libebook/libebook.h>

#include "oru/Errands/Tools/Contacts/TaskContactsEds.h"
#include "oru/Errands/Tools/Device/TaskDeviceText.h"

#include "oru/Platform/Log.h"

#include <QCollator>
#include <QHash>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

const QLoggingCategory &edsLog()
{
    return ORU_LOG_APP("errands.contacts.eds");
}

// How long to wait for an address book's backend to say it is connected.
// The service may never say so (seen with local books in a bare session,
// and a book kept online has no network to reach), and zero means waiting
// without end; a second is enough for a book that comes up at all, after
// which what the service holds is read.
constexpr guint32 kConnectSeconds = 1;

void unrefObject(gpointer object)
{
    if (object)
        g_object_unref(object);
}

using ObjectRef = std::unique_ptr<void, decltype(&unrefObject)>;

ObjectRef adopt(gpointer object)
{
    return ObjectRef(object, &unrefObject);
}

// The service's failure as one of ours; its message is logged masked and
// never reaches the model (the gate turns it into its own refusal).
[[noreturn]] void fail(const char *what, GError *error)
{
    const QString message = error ? QString::fromUtf8(error->message) : QString();
    if (error)
        g_error_free(error);
    qCWarning(edsLog()) << what << "failed:" << Log::masked(message) << "- the search fails";
    throw std::runtime_error(what);
}

QString text(gconstpointer value)
{
    return value ? QString::fromUtf8(static_cast<const char *>(value)) : QString();
}

// Every value of a repeated field (phones, e-mail addresses), in order.
QStringList attributeValues(EContact *contact, EContactField field)
{
    QStringList values;
    GList *attributes = e_contact_get_attributes(contact, field);
    for (GList *at = attributes; at; at = at->next) {
        gchar *value = e_vcard_attribute_get_value(static_cast<EVCardAttribute *>(at->data));
        if (value && *value)
            values << QString::fromUtf8(value);
        g_free(value);
    }
    g_list_free_full(attributes, reinterpret_cast<GDestroyNotify>(e_vcard_attribute_free));
    return values;
}


// A contact with the keys it sorts by.
struct Sorted
{
    QString family;
    QString given;
    TaskContact contact;
};

Sorted convert(EContact *contact)
{
    Sorted sorted;
    const QString organization = TaskDeviceText::trimmedOfSpaces(text(e_contact_get_const(contact, E_CONTACT_ORG)));
    if (!organization.isEmpty())
        sorted.contact.organization = organization;
    QString name = text(e_contact_get_const(contact, E_CONTACT_FULL_NAME)).trimmed();
    sorted.contact.name = name.isEmpty() ? organization : name;
    sorted.contact.phones = attributeValues(contact, E_CONTACT_TEL);
    sorted.contact.emails = attributeValues(contact, E_CONTACT_EMAIL);
    sorted.family = text(e_contact_get_const(contact, E_CONTACT_FAMILY_NAME));
    sorted.given = text(e_contact_get_const(contact, E_CONTACT_GIVEN_NAME));
    if (sorted.family.isEmpty() && sorted.given.isEmpty())
        sorted.family = sorted.contact.name;
    return sorted;
}

} // namespace

// The thread that talks to the service. Jobs run one after another on it,
// with the thread's own main context pushed, so the service's callbacks
// never land on the interface thread's loop.
struct TaskContactsEds::Worker
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    bool ending = false;
    std::thread thread;

    // Touched on the worker thread only.
    GMainContext *context = nullptr;
    ObjectRef registry{nullptr, &unrefObject};
    QHash<QString, std::shared_ptr<void>> books; // by source uid

    void start()
    {
        thread = std::thread([this] { loop(); });
    }

    void post(std::function<void()> job)
    {
        {
            const std::lock_guard guard(lock);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void stop()
    {
        {
            const std::lock_guard guard(lock);
            ending = true;
        }
        wake.notify_one();
        if (thread.joinable())
            thread.join();
    }

    void loop()
    {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock);
                wake.wait(guard, [this] { return ending || !jobs.empty(); });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
            // Let the service's queued signals run here, not pile up.
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        books.clear();
        registry.reset();
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    ESourceRegistry *sourceRegistry(GCancellable *cancellable)
    {
        if (!registry) {
            GError *error = nullptr;
            ESourceRegistry *made = e_source_registry_new_sync(cancellable, &error);
            if (!made)
                fail("connecting to the address book service", error);
            registry = adopt(made);
        }
        return static_cast<ESourceRegistry *>(registry.get());
    }

    EBookClient *book(ESource *source, GCancellable *cancellable)
    {
        const QString uid = QString::fromUtf8(e_source_get_uid(source));
        if (const auto found = books.constFind(uid); found != books.cend())
            return static_cast<EBookClient *>(found->get());
        GError *error = nullptr;
        EClient *client = e_book_client_connect_sync(source, kConnectSeconds, cancellable, &error);
        if (!client)
            fail("opening an address book", error);
        books.insert(uid, std::shared_ptr<void>(client, &unrefObject));
        return E_BOOK_CLIENT(client);
    }

    // Every contact of the enabled address books, sorted; checks `stop`
    // before each contact.
    QList<TaskContact> readAll(const CancelToken &stop, GCancellable *cancellable)
    {
        try {
            return readAllOnce(stop, cancellable);
        } catch (const Cancelled &) {
            throw;
        } catch (const std::exception &) {
            // The service may have restarted: connect afresh next time.
            books.clear();
            registry.reset();
            throw;
        }
    }

    QList<TaskContact> readAllOnce(const CancelToken &stop, GCancellable *cancellable)
    {
        ESourceRegistry *sources = sourceRegistry(cancellable);
        GList *enabled = e_source_registry_list_enabled(sources, E_SOURCE_EXTENSION_ADDRESS_BOOK);
        std::vector<Sorted> all;
        std::exception_ptr failure;
        for (GList *at = enabled; at && !failure; at = at->next) {
            try {
                EBookClient *client = book(E_SOURCE(at->data), cancellable);
                GSList *contacts = nullptr;
                GError *error = nullptr;
                if (!e_book_client_get_contacts_sync(client, "", &contacts, cancellable, &error))
                    fail("reading an address book", error);
                for (GSList *contact = contacts; contact; contact = contact->next) {
                    if (stop.isCancelled())
                        break;
                    all.push_back(convert(E_CONTACT(contact->data)));
                }
                g_slist_free_full(contacts, &unrefObject);
                stop.throwIfCancelled();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        g_list_free_full(enabled, &unrefObject);
        if (failure)
            std::rethrow_exception(failure);

        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(all.begin(), all.end(), [&collator](const Sorted &a, const Sorted &b) {
            if (const int family = collator.compare(a.family, b.family); family != 0)
                return family < 0;
            return collator.compare(a.given, b.given) < 0;
        });
        QList<TaskContact> contacts;
        contacts.reserve(qsizetype(all.size()));
        for (Sorted &sorted : all)
            contacts.append(std::move(sorted.contact));
        return contacts;
    }
};

TaskContactsEds::TaskContactsEds(std::shared_ptr<TaskDeviceConsent> consent)
    : TaskConsentedContacts(std::move(consent))
    , m_worker(std::make_shared<Worker>())
{
    m_worker->start();
}

TaskContactsEds::~TaskContactsEds()
{
    m_worker->stop();
}

std::shared_ptr<TaskContactsEds> TaskContactsEds::shared(UserDefaults *defaults, TaskDeviceConsent::Ask ask)
{
    return processWideSource([&] {
        return std::make_shared<TaskContactsEds>(
            std::make_shared<TaskDeviceConsent>(TaskContactsConsent::states(), defaults, std::move(ask)));
    });
}

QCoro::Task<QList<TaskContact>> TaskContactsEds::allContacts(CancelToken cancel)
{
    cancel.throwIfCancelled();
    OnceBox<QList<TaskContact>> box;
    box.failOnCancel(cancel);
    // A stop withdraws the service call in flight, too.
    auto cancellable = std::shared_ptr<GCancellable>(g_cancellable_new(), &unrefObject);
    CancelRegistration withdraw = cancel.onCancelAnyThread([cancellable] { g_cancellable_cancel(cancellable.get()); });
    std::shared_ptr<Worker> worker = m_worker;
    worker->post([worker, box, cancel, cancellable] {
        if (box.isSettled())
            return;
        try {
            box.fulfil(worker->readAll(cancel, cancellable.get()));
        } catch (...) {
            box.fail(std::current_exception());
        }
    });
    std::exception_ptr failure;
    QList<TaskContact> contacts;
    try {
        contacts = co_await box;
    } catch (...) {
        failure = std::current_exception();
    }
    withdraw.remove();
    if (failure)
        std::rethrow_exception(failure);
    co_return contacts;
}

QCoro::Task<QList<TaskContact>> TaskContactsEds::search(QString query, CancelToken cancel)
{
    QCoro::Task<QList<TaskContact>> reading = allContacts(cancel);
    QList<TaskContact> contacts = co_await std::move(reading);
    QCoro::Task<QList<TaskContact>> selecting = TaskContactMatching::select(std::move(contacts), query, cancel);
    co_return co_await std::move(selecting);
}
