#pragma once
// Takes one skill out of a zip archive the person picked, into memory only.
// The archive's own word is never trusted: before a byte is inflated its
// members are counted, their declared sizes summed and every name vetted,
// and then what is really inflated is counted against the same budget.
//
// What an archive may hold and what becomes of it:
// - Names are split at "/"; a name that begins with "/" or "~", holds a
//   backslash or a NUL, or has a "." or ".." component anywhere refuses the
//   whole archive (badPath), as does a name given twice. Nothing named so
//   could ever be written outside the new skill's folder.
// - Hidden names (a component beginning with ".") and the "__MACOSX" folder
//   some archivers add are passed over, as a folder import passes over
//   hidden files.
// - Links, devices and pipes declared by a Unix-made archive are passed over
//   and never created.
// - When there is no "SKILL.md" at the top and every member sits inside one
//   folder, that folder is the skill (two levels at most, so an archive of a
//   single skill folder or of "Skills/<slug>" both work); its name stands in
//   for a missing front-matter name.
// The import's limits hold for the members that are kept: at most 200 files,
// 2,000 names of any kind, folders 4 deep and 5,000,000 bytes in total.
#include "oru/Skills/SkillLibrary.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace SkillZipImport {

// The limits of one import.
struct Limits
{
    qsizetype files = 200;
    qsizetype entries = 2000;
    int depth = 4;
    qint64 bytes = 5000000;
};

// True when `bytes` begin like a zip archive (a local header, or the end
// record of an empty archive).
bool looksLikeZip(const QByteArray &bytes);

struct Unpacked
{
    // The kept members with their paths inside the skill, in archive order.
    QList<SkillLibrary::StagedFile> files;
    // The folder the skill was found in, when it was one.
    std::optional<QString> folderName;
};

// The skill's files of the archive `bytes`. Throws SkillLibrary::Refusal:
// notASkill for bytes that are no readable archive, importCut (entries or
// depth), importTooLarge (files or bytes), badPath with the offending name,
// missing with the name of a member that cannot be inflated (encrypted, an
// unknown method, damaged).
Unpacked unpack(const QByteArray &bytes, const Limits &limits = {});

} // namespace SkillZipImport
