#pragma once

#include <QStringList>

// nimbo-server --fleet FILE: the relay's command line (serving, and its devices).
namespace RelayProgram {
// Whether the arguments ask for the relay.
bool wanted(const QStringList& args);
// The relay's part of --help.
QString help();
// Runs what the arguments ask for; gives the exit status. Needs the application object.
int run(const QStringList& args);
} // namespace RelayProgram
