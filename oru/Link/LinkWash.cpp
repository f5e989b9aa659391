/*
 * Empties four stores of the link, one function to each, and turns every outcome into a bool. No
 * function depends on another, so a caller can go on to the next store after one reports false.
 */
#include "oru/Link/LinkWash.h"

#include "oru/Link/LinkAuditStore.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Platform/Log.h"

namespace {

const QLoggingCategory &washLinkLog()
{
    return Log::category(Log::kAppSubsystem, "link-wash");
}

// True means only that the step returned without throwing; both handlers log the reason and fall
// through to false.
template<typename F>
bool washStep(const char *what, F &&step)
{
    try {
        step();
        return true;
    } catch (const OruLinkError &e) {
        qCWarning(washLinkLog()) << what << "could not be washed:" << e.what() << "- the wash reports it";
    } catch (const std::exception &e) {
        qCWarning(washLinkLog()) << what << "could not be washed:" << e.what() << "- the wash reports it";
    }
    return false;
}

} // namespace

namespace OruLinkWash {

bool clearPeers(OruLinkPeerRegistry &registry)
{
    return washStep("the paired phones", [&] { registry.wipe(); });
}

bool clearAudit(OruLinkAuditStore &audit)
{
    return washStep("the link's audit", [&] { audit.wipe(); });
}

bool deleteRootKeys(OruLinkRootKeyVault &vault)
{
    return washStep("the phones' root keys", [&] { vault.deleteAll(); });
}

bool deleteHostAccounts(OruLinkHostAccountStore &accounts)
{
    // deleteAll reports failure through its return value, so it bypasses washStep, which would
    // ignore a returned false and count the step as done.
    const bool deleted = accounts.deleteAll();
    if (!deleted)
        qCWarning(washLinkLog()) << "the delegated accounts could not be washed - the wash reports it";
    return deleted;
}

} // namespace OruLinkWash
