#pragma once

#include <QString>

// Where Nimbo keeps its files. NIMBO_CONFIG_DIR and NIMBO_DATA_DIR override the
// defaults, which keeps tests and the demo away from the owner's own files.
namespace Paths {
// Settings files: $NIMBO_CONFIG_DIR, else <user config folder>/Nimbo.
QString configDir();
// The data folder ("Application Support" on macOS): $NIMBO_DATA_DIR, else <user data folder>/Nimbo.
QString dataDir();
// A session without XDG_RUNTIME_DIR (root on a server, a container, CI) makes Qt print a
// warning at every start of a program that shows anything. Gives Qt the private folder it
// would fall back to, made the same way, so that it has no cause to; call before the
// application object. Leaves the variable unset when that folder is not ours alone.
void prepareRuntimeDir();
// $XDG_RUNTIME_DIR, else that private folder; empty when neither is there.
QString runtimeDir();
} // namespace Paths
