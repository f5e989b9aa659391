#pragma once
// Where the link's network helper is and how it is started. The helper is a
// script of ours run by Node.js (resources/link/oru-link-worklet.js, on the
// npm package "hyperdht"); it sits beside the program as
// share/oru/link/oru-link-worklet.js, with the packages it needs in
// share/oru/link/node_modules, in the build tree as in an installed tree.
#include "oru/Link/LinkTransport.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace OruLinkWorklet {

inline constexpr const char *kScriptName = "oru-link-worklet.js";
// A script to run instead of the one beside the program (development).
inline constexpr const char *kScriptVariable = "ORU_LINK_WORKLET";

// The script for a value of $ORU_LINK_WORKLET and the program's folder:
// the variable when it names a file, else share/oru/link beside bin/;
// empty when neither exists.
QString scriptPathFor(const QString &variable, const QString &executableFolder);
QString scriptPath();
// Node.js on the PATH ("node", or Debian's older "nodejs"); empty when missing.
QString nodeProgram();

// The live launcher: Node.js running the script with these arguments after
// it ("--bootstrap host:port" joins a DHT other than the public one). With
// no Node.js or no script every start fails, and a listen then reports
// transportUnavailable.
std::unique_ptr<OruLinkWorkletLauncher> liveLauncher(const QStringList &arguments = {});

} // namespace OruLinkWorklet
