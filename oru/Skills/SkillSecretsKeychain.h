#pragma once
// Skill secrets in the desktop keyring (the Secret Service: GNOME Keyring,
// KWallet, KeePassXC ...) through libsecret. Never a file of ours.
//
// Each skill's items carry a schema of their own, "<service>.<slug>", and the
// attributes "service", "account" ("<slug>/<NAME>"), "skill" and "name", so
// the keyring's own search finds one skill's items, and clears them, without
// us reading anything else. Reads, single removals and the wash match on the
// service and account alone, across every skill's schema.
//
// Items live in the default collection, which the keyring keeps locked until
// the person logs in, and on this machine only. Every call is one blocking
// D-Bus round trip (possibly waiting on an unlock prompt): never call it on
// the interface thread. Failures log the operation and the keyring's own
// message, never a value.
#include "oru/Skills/SkillSecretVault.h"

class SkillSecretsKeychain : public SkillSecretVault
{
public:
    explicit SkillSecretsKeychain(QString service);

    const QString &service() const { return m_service; }

    // The schema name of one skill's items.
    QString schemaName(const QString &slug) const;

    std::optional<QString> read(const QString &account) override;
    void write(const QString &value, const QString &account) override;
    void remove(const QString &account) override;
    void deleteAll() override;
    QStringList accounts() override;
    QStringList accounts(const QString &slug) override;
    void deleteAll(const QString &slug) override;

private:
    QString m_service;
};
