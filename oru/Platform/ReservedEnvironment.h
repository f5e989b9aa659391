#pragma once
// The environment names that outside values (a skill's secrets above all)
// must never set in a command we start. One list serves both the place that
// stores such values and the place that hands them to a process, so a value
// that could not be saved can never reach a process either.
//
// A name is reserved when the shell sets or interprets it itself (PATH, HOME,
// IFS, the prompt and option variables, the locale), or when it changes how
// Linux programs load or run: the dynamic loader and C library (LD_*,
// GLIBC_TUNABLES, GCONV_PATH, MALLOC_*), language runtimes that read start-up
// code or module paths from the environment (NODE_OPTIONS, PYTHON*, PERL5OPT,
// PERL5LIB, RUBYOPT), tools that run helpers named by the environment (GIT_*,
// SSH_*), the desktop session (XDG_*, DBUS_*), and proxies (any name ending in
// "_PROXY", in any case, since network tools read http_proxy as readily as
// HTTP_PROXY). Everything else is compared exactly: "HOMEDIR" is not "HOME".
#include <QString>

// True when `name` must never be set from outside. Never fails; any thread.
bool isReservedEnvironmentName(const QString &name);
