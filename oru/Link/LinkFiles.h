#pragma once
// Where the link keeps its files, and how it writes them. Both the peer
// registry and the audit log live in one folder, "OruLink" inside the app's
// own application-support folder, private to this user (0700); each file is
// replaced whole (0600), never edited in place.
#include <QByteArray>
#include <QString>

#include <optional>

namespace OruLinkFiles {

inline constexpr const char *kFolderName = "OruLink";
inline constexpr const char *kPeersFileName = "peers.json";
inline constexpr const char *kAuditFileName = "audit.json";

// The link's folder (not created here): in the application-support folder,
// else in the private temporary folder; empty when neither can be reached.
QString folder();
QString peersFile();
QString auditFile();

// Makes the file's folder (0700, missing ones above too) and replaces the
// file with `data` (0600). False on any failure.
bool writePrivately(const QString &path, const QByteArray &data);

// Moves a damaged file aside within its folder, as its name plus
// ".corrupt-" and the seconds since 1970. The new path, or nullopt when the
// move failed.
std::optional<QString> moveAside(const QString &path, qint64 secondsSince1970);

} // namespace OruLinkFiles
