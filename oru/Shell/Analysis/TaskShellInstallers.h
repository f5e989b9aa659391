#pragma once
// Whether one plain command installs or removes software packages outside the
// sandbox folder, from its own words only (installs hidden in quoted program
// text are found by the phrase test on the whole line). Pure.
#include <QSet>
#include <QString>
#include <QStringList>

namespace TaskShellInstallers {

// The options a tool accepts before its subcommand.
struct Globals
{
    QSet<QString> valued;
    QSet<QString> flags;
};

bool installs(const QString &name, const QStringList &arguments);

} // namespace TaskShellInstallers
