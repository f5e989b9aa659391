#pragma once
// The notes store's skill operations: the one way every other part of the
// program reaches the skill library. The notes store sits below skills, so
// these are free functions that take the store rather than members of it.
//
// Each operation that takes a notes folder is the body a notes-folder access
// runs (MemoryLocation::withNotesFolder): it opens a SkillLibrary on that
// folder with this machine's device id for this one operation and adds the
// store-level steps: offering the application's skills, clearing stale
// imports, checking that Memory did not move, removing a deleted skill's
// secrets, and mapping export failures to the store's own error.
//
// Locks: the callers of listSkills and importSkill hold the notes location's
// lock around the whole call; deleteSkill, removeSkillSecret and the three
// location services below take it themselves (it is recursive);
// skillFiles and exportSkillFiles run without it. Every operation blocks the
// calling thread: run it off the interface thread.
#include "oru/Platform/Async.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillLibrary.h"
#include "oru/Skills/SkillSecrets.h"
#include "oru/Skills/SkillShelf.h"

#include <QList>
#include <QString>

#include <optional>

class MemoryStore;
class UserDefaults;

namespace MemoryStoreSkills {

// The library of `notesFolder` for one operation, named with the device id
// of the store's settings (made there on first need).
SkillLibrary openLibrary(const QString &notesFolder, const MemoryStore &store, CancelToken cancel = {});

// True when the application's skills may be offered to this store: the
// notes live in the application's own storage (no linked-folder bookmark).
bool receivesBundledSkills(const MemoryStore &store);

// Offers the application's skills (when `bundledFolder` is given and the
// notes are the application's own), clears stale imports and lists the
// skills. The shelf carries `storeIdentity`. The library's `unreadable` and
// Cancelled pass through; a skill that will not copy is only logged.
SkillShelf listSkills(const QString &notesFolder, const MemoryStore &store,
                      const std::optional<QString> &bundledFolder, const QString &storeIdentity,
                      CancelToken cancel = {});

// The files of one skill, as the library walks them for the sheet; an
// invalid slug or a missing folder gives an empty walk.
SkillLibrary::Walk skillFiles(const QString &notesFolder, const MemoryStore &store, const QString &slug);

// Offers the application's skills as listSkills does, then imports the
// picked file or folder. The library's refusals pass through unchanged.
Skill importSkill(const QString &notesFolder, const MemoryStore &store,
                  const std::optional<QString> &bundledFolder, const QString &source);

// Deletes a skill the person confirmed from a shelf read while the store had
// `shelfFolder`: under the location's lock, refuses with the library's
// `changed` when the store identity differs (nothing touched), else removes
// the skill's secrets and then its folder inside the notes folder; raises
// the store's revision after a success only. A notes folder that cannot be
// reached is the store's `unavailable`.
void deleteSkill(MemoryStore &store, const Skill &skill, const QString &shelfFolder,
                 const SkillSecrets &secrets = SkillSecrets::standard());

// The folder step of deleteSkill: the library's deletion check (refusals
// pass through, secrets and folder kept), then every stored secret of the
// skill (a failure ends here, the folder stays), then the removal of the
// folder under file coordination, never following a link (a failure leaves
// the folder without its secrets and passes the file error on as a
// std::system_error).
void removeSkillFolder(const QString &notesFolder, const MemoryStore &store, const Skill &skill,
                       const SkillSecrets &secrets = SkillSecrets::standard());

// Every file of every skill for the Memory export, as paths inside "Skills".
// The library's `unreadable`, and any error that is not a library refusal,
// becomes the store's `folderUnreadableExport`; the other refusals
// (`exportCut`, `stillLoading`, `exportTooLarge`) pass through.
QList<SkillLibrary::StagedFile> exportSkillFiles(const QString &notesFolder, const MemoryStore &store);
// The same with the device id of `settings` (the notes location's settings
// store), for the store's own export, which hands over only the folder.
QList<SkillLibrary::StagedFile> exportSkillFiles(const QString &notesFolder, UserDefaults *settings);

// Removes one stored secret value under the location's lock. Refuses with
// SkillSecrets' `badName` (the vault not called) for an invalid slug or
// name; the vault's `notRemoved` passes through. Removing a value that is
// not stored succeeds. The revision is not raised.
void removeSkillSecret(MemoryStore &store, const QString &name, const QString &slug,
                       const SkillSecrets &secrets = SkillSecrets::standard());

// ---- what the rest of the program reads of one skill, in the current
// notes folder (each takes the location's lock itself)

// The text of a skill's file ("SKILL.md", without its "try" entry, when
// `file` is absent), as the library reads it. Throws the store's
// `unavailable` when the linked folder cannot be reached, and the library's
// refusals.
QString readSkillFile(const MemoryStore &store, const QString &slug, const std::optional<QString> &file = std::nullopt);

// The walk of a skill's folder (see skillFiles). Throws `unavailable` when
// the linked folder cannot be reached.
SkillLibrary::Walk listSkillFiles(const MemoryStore &store, const QString &slug);

// Saves a secret value for a skill that still exists in the current notes
// folder: SkillSecrets' `skillGone` when the skill is not there (or cannot
// be read), `unavailable` when the folder cannot be reached, else the
// refusals of SkillSecrets::set.
void setSkillSecret(const MemoryStore &store, const QString &value, const QString &name, const QString &slug,
                    const SkillSecrets &secrets = SkillSecrets::standard());

} // namespace MemoryStoreSkills
