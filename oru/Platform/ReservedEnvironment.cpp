#include "oru/Platform/ReservedEnvironment.h"

#include <QSet>

#include <array>

namespace {

// Names the shell sets or interprets itself, or that a program of the system
// reads to decide what to load or where to start.
const QSet<QString> &reservedNames()
{
    static const QSet<QString> names = [] {
        QSet<QString> set;
        for (const char *name :
             {"PATH",      "HOME",          "SHELL",       "TMPDIR",       "TERM",      "IFS",        "ENV",
              "BASH_ENV",  "CDPATH",        "ZDOTDIR",     "FPATH",        "PS1",       "PS2",        "PS3",
              "PS4",       "PROMPT",        "PROMPT2",     "PROMPT3",      "PROMPT4",   "PROMPT_COMMAND",
              "SHELLOPTS", "BASHOPTS",      "GLOBIGNORE",  "TMPPREFIX",    "NULLCMD",   "READNULLCMD",
              "LANG",      "LANGUAGE",      "GLIBC_TUNABLES", "GCONV_PATH", "NODE_OPTIONS", "PERL5OPT",
              "PERL5LIB",  "RUBYOPT"})
            set.insert(QString::fromLatin1(name));
        return set;
    }();
    return names;
}

// Families of names, matched at the start and case-sensitively.
constexpr std::array kReservedPrefixes{"LD_", "DYLD_", "PROOT_", "LC_", "PYTHON", "GIT_",
                                       "SSH_", "MALLOC_", "XDG_", "DBUS_"};

// Matched at the end in any case.
constexpr const char *kProxySuffix = "_PROXY";

} // namespace

bool isReservedEnvironmentName(const QString &name)
{
    if (reservedNames().contains(name))
        return true;
    for (const char *prefix : kReservedPrefixes) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return name.endsWith(QLatin1String(kProxySuffix), Qt::CaseInsensitive);
}
