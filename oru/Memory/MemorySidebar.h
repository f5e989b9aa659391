#pragma once
// The small values that tie the main window's sidebar to Memory, shared by
// several parts of the program: the sidebar's two pages, the in-process
// notice that asks the window to open a note, and the fixed pieces of the
// skills section (its limit notice, the missing-secrets sentence and the
// kinds of item a skill import accepts).
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

// The sidebar's two pages, in picker order. The raw value of each is its
// name; the window keeps the selected one in "oru-sidebar-tab".
enum class SidebarTab { chats, memory };

namespace MemorySidebar {

inline constexpr const char *kTabDefaultsKey = "oru-sidebar-tab";

QString rawValue(SidebarTab tab);
// Nothing for a text that names no page.
std::optional<SidebarTab> tabFromRawValue(const QString &raw);
// Every page, in picker order.
QList<SidebarTab> allTabs();

// ---- the skills section of Memory

// At most this many skills are listed, the newest first.
inline constexpr int kSkillListLimit = 200;
// "Showing the newest 200 skills."
QString skillLimitNotice();
// "This skill needs A, B." for the names of the secret values a skill lacks;
// empty when none is missing (then nothing is shown).
QString missingSecretsSentence(const QStringList &missingNames);
// The kinds of item the skill import accepts, as media type names in the
// order they are offered: a folder, the type the system gives a ".md" file
// (plain text when it knows none that is data), plain text, and a zip
// archive of a skill folder.
QStringList skillImportTypes();

} // namespace MemorySidebar

// The in-process notices that ask the main window to show Memory. One hub per
// process, on the interface thread; the window's root connects to it.
//   "oru-open-memory-note" (object: the note's title): show Memory with that
//     note selected, also when no note has that title. An object that is not
//     a text asks for nothing.
//   "oru-open-memory" (no object): show Memory.
class MemoryNotices : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *kOpenMemoryNote = "oru-open-memory-note";
    static constexpr const char *kOpenMemory = "oru-open-memory";

    static MemoryNotices &shared();

    // Posts "oru-open-memory-note" with `object`; true when it was a title
    // and the notice went out.
    static bool postOpenMemoryNote(const QVariant &object);
    static void postOpenMemory();

signals:
    void openMemoryNote(const QString &title);
    void openMemory();
};
