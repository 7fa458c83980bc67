#pragma once

#include <QString>

// Where Nimbo keeps its files. NIMBO_CONFIG_DIR and NIMBO_DATA_DIR override the
// defaults, which keeps tests and the demo away from the owner's own files.
namespace Paths {
// Settings files: $NIMBO_CONFIG_DIR, else <user config folder>/Nimbo.
QString configDir();
// The data folder ("Application Support" on macOS): $NIMBO_DATA_DIR, else <user data folder>/Nimbo.
QString dataDir();
} // namespace Paths
