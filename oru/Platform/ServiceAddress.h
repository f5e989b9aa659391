#pragma once
// Where the cloud service lives. Each address is one setting, read once per
// process: the environment variable, else the built-in default. The built-in
// defaults are reserved names that never resolve, so an unconfigured build
// reaches no third party.
#include <QString>
#include <QStringList>
#include <QUrl>

namespace ServiceAddress {

inline constexpr const char *kApiBaseVariable = "ORU_API_BASE";
inline constexpr const char *kWebBaseVariable = "ORU_WEB_BASE";
inline constexpr const char *kDefaultApiBase = "https://api.oru.invalid";
inline constexpr const char *kDefaultWebBase = "https://oru.invalid";

// The service's API endpoint (no trailing slash).
QUrl apiBase();
// The service's web site (top-up page, privacy page, errand feed).
QUrl webBase();

// Resolves one setting from an environment value; exposed for tests.
QUrl resolve(const QByteArray &environmentValue, const char *fallback);

// Why a setting's value cannot be used, as a sentence for the person who set
// it; empty when the value is usable or empty (unset or blank means the
// built-in default). Usable: an absolute http or https URL with a host and no
// query or fragment. The program refuses to start on a problem instead of
// quietly talking to the default.
QString problem(const char *variable, const QByteArray &environmentValue);

// The problems of ORU_API_BASE and ORU_WEB_BASE as the process sees them.
QStringList environmentProblems();

} // namespace ServiceAddress
