#pragma once
// One running process as the screen tools describe it, and the rules that
// class it: the app's own windows are never touched, password managers,
// login and permission prompts and installers are protected, terminals and
// system settings ask the person on every call. Identities come from the
// desktop app id the process runs under (`bundle`) and from the package that
// vouches for its executable (`signedIdentity`).
#include "oru/Screen/Live/CodeIdentities.h"
#include "oru/Screen/Live/ScreenReach.h"

#include <QSet>
#include <QString>

#include <optional>

struct ScreenApp
{
    qint32 pid = 0;
    // The desktop app id the process runs under; absent when none is known.
    std::optional<QString> bundle;
    // The app's display name; empty when it has none.
    QString name;
    // Process start, microseconds since 1970; absent when the process table
    // gives no answer or the process is a zombie.
    std::optional<qint64> started;
    // Present only when the start time was the same before and after the
    // identity was looked up, so a reused pid never lends its identity.
    // (The plain word is taken by the language.)
    std::optional<SignedIdentity> signedIdentity;

    bool operator==(const ScreenApp &) const = default;

    // Same start time (known on both sides), same bundle, same identity; pid
    // and name are not compared.
    bool sameProcess(const ScreenApp &other) const;
    // A web browser whose password pages must never be entered.
    bool isBrowser() const;
    // The class from the vouched identity alone.
    ScreenReach signatureReach() const;
    // Reach of the app in front (no bundle: protected).
    ScreenReach reach(qint32 own) const;
    // Reach of a helper process (no bundle: judged by its identity only).
    ScreenReach helperReach(qint32 own) const;
};

// The fixed lists, built once on first use; lookups are exact and
// case-sensitive. Thread-safe after the first use.
namespace ScreenAppLists {
// This application's own prefix: everything starting with it is protected.
inline constexpr const char *kOwnPrefix = "ai.quoril.oru";
// Desktop app ids never entered.
const QSet<QString> &never();
// Desktop app ids that ask the person on every call.
const QSet<QString> &askEveryTime();
// Vouching packages of password managers and secret prompts: protected
// whatever app id they run under.
const QSet<QString> &passwordTeams();
// Browsers, whose windows are entered only when they show a web page and
// never on their password pages.
const QSet<QString> &browsers();
// Page titles of the browsers' password pages, in the person's language too.
const QSet<QString> &passwordsTitles();
} // namespace ScreenAppLists
