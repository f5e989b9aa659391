#pragma once
// The skills that come with the application, and their one-time offer to the
// person's library.
//
// The application carries eighteen skill folders in its data folder
// (share/oru/skills beside the program's bin/). When the notes live in the
// application's own storage, each listing or import first offers them: a
// skill the library does not have is copied in, and every slug offered is
// remembered under "oru-skills-offered", so a skill the person deleted or
// replaced never comes back. A notes folder the person linked gets none of
// them: it holds only what the person puts there.
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class SkillLibrary;
class UserDefaults;

namespace BundledSkills {

inline constexpr const char *kOfferedKey = "oru-skills-offered";

// One skill of the application: its slug and whether it arrives turned on.
struct Row
{
    const char *slug;
    bool onAtArrival;
};

// The skills of the application, in the order they are offered.
const QList<Row> &rows();
// The slugs that count as offered already when "Skills" exists from before
// the offer was first made: the person has had them, so they do not return.
QStringList seedSet();

// The application's folder of skills: share/oru/skills relative to the
// folder of the running program, when it is a real folder; nothing
// otherwise (then no offer is made at all).
std::optional<QString> resourceFolder();

// Offers the application's skills to `library` from `resourceFolder`,
// remembering the offered slugs in `defaults`. Never fails: a skill that
// will not copy is logged and offered again next time. Runs under the notes
// location's lock, which keeps two offers apart.
void offer(const SkillLibrary &library, const QString &resourceFolder, UserDefaults *defaults);

} // namespace BundledSkills
