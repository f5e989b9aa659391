#pragma once
// The link's part of the wash of local data: no paired phones, no audit
// events, no root keys and no delegated accounts are left. Each step reports
// whether it went (the wash tells the person what stayed) and logs why not.
// They block on the disk and the keyring: run them on a worker.
class OruLinkPeerRegistry;
class OruLinkAuditStore;
class OruLinkRootKeyVault;
class OruLinkHostAccountStore;

namespace OruLinkWash {

bool clearPeers(OruLinkPeerRegistry &registry);
bool clearAudit(OruLinkAuditStore &audit);
bool deleteRootKeys(OruLinkRootKeyVault &vault);
bool deleteHostAccounts(OruLinkHostAccountStore &accounts);

} // namespace OruLinkWash
