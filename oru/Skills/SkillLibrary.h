#pragma once
// The file layer of skills: where they live inside the notes folder, the
// bounded walk of a skill folder, reads of a skill's files, the listing for
// the shelf, and every refusal as one SkillLibrary::Refusal whose sentence can
// be shown to the person or handed to the model.
//
// Safety rules that hold for every operation, whichever file implements it:
// - Below the notes folder no symbolic link is ever followed. Folders are
//   opened relative to their parent's descriptor, one component at a time,
//   with O_NOFOLLOW; links met in a walk are skipped; a skill folder that is
//   itself a link is neither read, listed, exported nor removed.
// - Every slug is checked with Skill::isValidSlug before anything named by it
//   is touched, and every relative path with pathComponents, so no lookup can
//   leave the "Skills" folder.
// - Every walk is bounded in files, entries and depth, every read has a byte
//   budget.
// - A new skill folder appears only by one exclusive rename of a hidden
//   staging folder (SkillFolderOps::renameExclusive); nothing is replaced.
//
// A SkillLibrary is a small value made afresh for each operation from the
// notes folder and this machine's skills device id; it keeps no state and
// takes no lock of its own. Every operation blocks the calling thread: run it
// off the interface thread. Operations throw a Refusal, Cancelled (when the
// token given at construction is cancelled during a walk or a listing),
// std::system_error carrying errno for an operating-system failure of a
// write, or a MemoryStoreError of the coordinated read.
//
// The members are implemented in several files: the reads and the walk in
// SkillLibrary.cpp and SkillLibraryReads.cpp; import and install in
// SkillLibraryImport.cpp; export and the deletion check in
// SkillLibraryExport.cpp. Every member is declared here so that each of those
// files only adds definitions.
#include "oru/Platform/Async.h"
#include "oru/Skills/Skill.h"
#include "oru/Skills/SkillFolderOps.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

class SkillLibrary
{
public:
    // The skills folder's name inside the notes folder.
    static constexpr const char *kSkillsFolderName = "Skills";
    // The description file of every skill.
    static constexpr const char *kSkillFileName = "SKILL.md";
    // Hidden staging folders of unfinished imports begin with this.
    static constexpr const char *kStagingPrefix = ".import-";
    // A hidden name ending so is a cloud placeholder of a file not yet here.
    static constexpr const char *kPlaceholderSuffix = ".icloud";

    // Budgets and bounds of the reads and walks.
    static constexpr qint64 kSkillFileBudget = 256000;     // one SKILL.md
    static constexpr qint64 kReadFileBudget = 1000000;     // a file read for the model or the sheet
    static constexpr qsizetype kListNameLimit = 5000;      // names looked at by a listing
    static constexpr qsizetype kListSkillLimit = 200;      // skills listed
    static constexpr qsizetype kNoLimit = -1;              // a walk bound that takes everything

    // What lstat says of a path, never following a final link.
    enum class ItemKind { file, folder, link, other, missing };

    // The limit that stopped a walk.
    enum class Bound { files, entries, depth };

    struct WalkLimits
    {
        qsizetype files = kNoLimit;    // regular files taken
        qsizetype entries = kNoLimit;  // names read, hidden names and links included
        int depth = 0;                 // folder levels below the walked folder
    };
    // The walk limits used across the system.
    static constexpr WalkLimits kSheetWalk{200, 2000, 4};           // files of one skill
    static constexpr WalkLimits kCheckWalk{kNoLimit, 2000, 4};      // listing and deletion check
    static constexpr WalkLimits kImportWalk{201, 2000, 4};          // a chosen folder
    static constexpr WalkLimits kBundledWalk{200, 2000, 4};         // a skill of the application
    static constexpr WalkLimits kExportWalk{kNoLimit, 50000, 5};    // all of "Skills"

    // A regular file found by a walk.
    struct PlainFile
    {
        QString path;     // relative to the walked folder, components joined by "/"
        qint64 size = 0;  // st_size when walked
        bool operator==(const PlainFile &) const = default;
    };

    struct Walk
    {
        QList<PlainFile> files;       // in walk order
        bool loading = false;         // a hidden ".icloud" placeholder was seen
        std::optional<Bound> cut;     // the limit that stopped the walk
        bool operator==(const Walk &) const = default;
    };

    // The bytes of one file read without following a link.
    struct PinnedRead
    {
        QByteArray data;
        QDateTime modified;  // the file's modification time, UTC
    };

    // A file held in memory on its way into or out of the library.
    struct StagedFile
    {
        QString path;  // relative, components joined by "/"
        QByteArray data;
        bool operator==(const StagedFile &) const = default;
    };

    // The skills for the shelf.
    struct Listing
    {
        QList<Skill> skills;        // newest SKILL.md first
        bool complete = true;       // every skill there was looked at in full
        bool truncated = false;     // more readable skills than are listed
        std::optional<Bound> cut;   // the last check walk that was cut
    };

    // Every refusal of the library, with one sentence for the person.
    class Refusal : public std::exception
    {
    public:
        // The cases with a value first: a slug or path, then a Bound.
        enum class Case {
            notFound,        // value: the slug asked for
            badPath,         // value: the path asked for
            missing,         // value: the path asked for
            notText,         // value: the path asked for
            tooLarge,        // value: the path asked for
            importCut,       // bound
            exportCut,       // bound
            notASkill,
            importTooLarge,
            exportTooLarge,
            stillLoading,
            unreadable,
            changed,
            notDownloaded,
            notAFolder,
            moved,
            tooBigToDelete,
        };
        static constexpr int kCaseCount = int(Case::tooBigToDelete) + 1;

        // A case without a value. Use the named makers for the others.
        explicit Refusal(Case kind);
        static Refusal notFound(const QString &slug);
        static Refusal badPath(const QString &path);
        static Refusal missing(const QString &path);
        static Refusal notText(const QString &path);
        static Refusal tooLarge(const QString &path);
        static Refusal importCut(Bound bound);
        static Refusal exportCut(Bound bound);

        Case kind() const noexcept { return m_kind; }
        // The slug or path of the first five cases; empty for the others.
        const QString &value() const noexcept { return m_value; }
        // The bound of importCut and exportCut.
        std::optional<Bound> bound() const noexcept { return m_bound; }

        // The sentence shown to the person or handed to the model.
        QString description() const;
        // "SkillLibrary::Refusal(<case>)": never the sentence, which may hold
        // a slug or path and so must not reach a log unmasked.
        const char *what() const noexcept override { return m_what.c_str(); }

        bool operator==(const Refusal &other) const noexcept;

        static const char *caseName(Case kind) noexcept;

    private:
        Refusal(Case kind, QString value, std::optional<Bound> bound);
        Case m_kind;
        QString m_value;
        std::optional<Bound> m_bound;
        std::string m_what;
    };

    // `memoryFolder` is the notes folder (an absolute local path; it alone is
    // opened following links); `deviceId` this machine's skills device id
    // (16 lower-case hexadecimal digits) naming its staging folders.
    // `cancel` stops walks and listings with Cancelled.
    SkillLibrary(QString memoryFolder, QString deviceId, CancelToken cancel = {});

    const QString &memoryFolder() const noexcept { return m_memoryFolder; }
    const QString &deviceId() const noexcept { return m_deviceId; }
    const CancelToken &cancelToken() const noexcept { return m_cancel; }
    // memoryFolder + "/Skills"; for messages, coordination and kind(); never
    // opened by path below the notes folder.
    QString skillsFolder() const;

    // ---- reads (SkillLibrary.cpp, SkillLibraryReads.cpp)

    // The skills for the shelf: at most 5,000 names looked at, at most 200
    // skills, newest SKILL.md first. A missing "Skills", or one that is not a
    // plain folder (a file, a link), lists nothing and is complete.
    Listing listSkills() const;
    // The skill of `slug`, or nothing when the slug is not valid or its
    // SKILL.md is absent, a link, too large, not UTF-8 or no skill. Throws
    // `unreadable` for a SKILL.md that is a regular file but cannot be read.
    std::optional<Skill> readSkill(const QString &slug) const;
    // The text of one file of a skill; "SKILL.md" when `path` is absent, and
    // then without its "try" entry. Throws notFound, badPath, missing,
    // tooLarge or notText.
    QString readFile(const QString &slug, const std::optional<QString> &path = std::nullopt) const;
    // The files of a skill (sheet bounds), sorted by path; empty when the
    // slug is not valid or its folder is not a plain folder.
    Walk files(const QString &slug) const;

    // lstat of `path`; a final link is reported as `link`, never followed.
    static ItemKind kind(const QString &path);
    // Walks the open folder `folderFd` (which stays open) within `limits`.
    // Hidden names are skipped (a ".icloud" one sets `loading`), links and
    // special files are skipped, names are taken in ascending order in each
    // folder. Throws `unreadable` or Cancelled.
    Walk walk(int folderFd, const WalkLimits &limits) const;
    // At most `budget` bytes of the file `components` below the open folder
    // `rootFd`, each component opened with O_NOFOLLOW. Throws badPath (a link
    // in the way, a component that is not plain or holds "/"), missing (absent, not a
    // regular file), tooLarge (over the budget), each with `pathText`, or
    // std::system_error for a failed read.
    static PinnedRead pinnedRead(int rootFd, const QStringList &components, qint64 budget, const QString &pathText);
    // A pinned read of "Skills" + `components` from the notes folder (opened
    // following links), inside the notes store's coordinated read of that
    // file. Throws what pinnedRead throws, `missing` when the notes folder
    // cannot be opened, and MemoryStoreError `notAFile` for a special file.
    PinnedRead readBelowSkills(const QStringList &components, qint64 budget, const QString &pathText) const;
    // The components of a relative path ("a//b" reads as "a/b"). Throws
    // badPath (with the path) for a path beginning with "/" or "~", holding a
    // backslash, without components, or with a component that is not plain.
    static QStringList pathComponents(const QString &path);
    // Not empty, neither "." nor "..", no NUL.
    static bool isPlainComponent(const QString &name);
    // The order of names in a walk and of paths in a file list: Unicode
    // scalar values of the canonically composed texts.
    static bool inTextOrder(const QString &a, const QString &b);
    // UTF-8 bytes as text, or nothing when they are not valid UTF-8. A
    // leading byte-order mark is kept.
    static std::optional<QString> utf8Text(const QByteArray &bytes);
    // "Skills" opened from the notes folder (which alone is opened following
    // links) without following a link. An invalid descriptor, with errno in
    // `error`, when either open fails: ENOENT when absent, ELOOP or ENOTDIR
    // when "Skills" is a link or no folder.
    SkillFolderOps::Fd openSkills(int &error) const;
    // What the item `name` inside the open folder `folderFd` is, never
    // following a link.
    static ItemKind kindAt(int folderFd, const QString &name);

    // ---- import and install (SkillLibraryImport.cpp)

    // Adds one skill from a picked folder or single file, all or nothing.
    Skill importSkill(const QString &source) const;
    // Installs the application's skill `name` from `resourceFolder`.
    void installBundled(const QString &name, const QString &resourceFolder) const;
    // Writes `files` into a fresh staging folder and renames it exclusively
    // to `slug`; the staging folder is removed on failure.
    void install(const QList<StagedFile> &files, const QString &slug) const;
    // Removes this machine's staging folders older than an hour and the older
    // form's older than a day. Never fails.
    void removeStaleImports(const QDateTime &now) const noexcept;
    // A slug for `name` not yet present in "Skills". Throws notAFolder.
    QString chooseSlug(const QString &name) const;

    // ---- export and deletion (SkillLibraryExport.cpp)

    // Every visible regular file below "Skills", as "Skills/<path>". Empty
    // when there is no plain "Skills" folder.
    QList<StagedFile> exportFiles() const;
    // Checks that the skill is still the one confirmed (same SKILL.md date),
    // downloaded and small enough to examine; returns the folder's path to
    // remove. Changes nothing.
    QString prepareDelete(const QString &slug, const QDateTime &confirmedModified) const;

private:
    QString m_memoryFolder;
    QString m_deviceId;
    CancelToken m_cancel;
};
