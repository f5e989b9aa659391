#pragma once
// The user defaults an application group shares with its companion programs
// (the share extension writes, the application reads and settles).
//
// A suite is opened afresh for every use, so that what another program wrote
// since the last use is seen:
//
//   if (auto suite = SharedDefaults::open("group.ai.quoril.oru")) {
//       auto record = suite->dictionaryValue("share-being-read");
//       ...
//       suite->set("share-being-read", record);   // written when `suite` goes
//   }
//
// The live suite is one defaults file inside the group container:
//   AppPaths::groupContainer(suite) + "/Library/Preferences/<suite>.json"
// in the FileUserDefaults format. Changes are written out (atomically) when
// the last reference to the opened suite goes away. Nothing coordinates two
// programs writing at the same time: the later writer wins.
//
// Main thread only (the opened store is a QObject of the calling thread).
#include "oru/Platform/UserDefaults.h"

#include <QString>

#include <functional>
#include <memory>

namespace SharedDefaults {

// Opens the suite named by an application-group id. nullptr when it cannot be
// opened: the id is not a valid group id or the group container (or its
// preferences folder) cannot be made.
std::shared_ptr<UserDefaults> open(const QString &suiteName);

// The file the live suite keeps its values in (not created here).
QString suiteFilePath(const QString &groupContainer, const QString &suiteName);

// Tests: every open() goes to `opener` instead (return nullptr to act as a
// suite that does not open). An empty function restores the live suites.
using Opener = std::function<std::shared_ptr<UserDefaults>(const QString &suiteName)>;
void setOpenerForTesting(Opener opener);

// Tests: an opener that hands out `defaults` (not owned; it must outlive the
// test) for every suite name.
Opener openerFor(UserDefaults *defaults);

} // namespace SharedDefaults
