#pragma once

// `nimbo run`, the long-running host. nimbo runs it with Qt Core alone where there is no
// desktop; on a desktop nimbo hands over to nimbo-tray, which runs the same host with
// the tray, the desktop's notices and its browser.

#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <variant>

class Host;

namespace RunHost {

struct Request {
    QUrl server;
    bool verbose = false;
};

// The verb's arguments (after "run") read as a request, or the exit status once --help
// or a usage error has been printed.
std::variant<int, Request> parse(const QStringList& args);

// What a desktop adds to the host. `attach` gets the host and what stops it as Ctrl-C
// does; what it gives lives until the host has stopped.
struct Desktop {
    std::function<std::shared_ptr<void>(Host& host, std::function<void()> stop)> attach;
    std::function<void(const QUrl&)> openURL;
};

// Runs the host until a stop signal (or the desktop's Quit) and gives the exit status.
int run(const Request& request, const Desktop& desktop = {});

} // namespace RunHost
