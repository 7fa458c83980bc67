#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <string_view>

class JSONTree;

namespace TestSupport {

// Path of a program built by the project ("nimbo", "nimbo-server", test helpers, ...).
QString binary(const QString& name);

// Bytes of a file under tests/fixtures.
QByteArray fixture(const QString& relativePath);

struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to the end with the given standard input; fails the run after the timeout.
Run run(const QString& program, const QStringList& args, const QByteArray& input = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(30), const QStringList& extraEnv = {});

// The same while this process's event loop goes on, for a program that talks to a server
// living inside the test.
Run runWhileServing(const QString& program, const QStringList& args,
    std::chrono::milliseconds timeout = std::chrono::seconds(120), const QStringList& extraEnv = {});

// Spins the event loop until done() is true or the timeout passes; returns done().
// Use it to drive coroutines to completion, then assert outside them.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// One line of a program's --json output; a null tree when it is not JSON.
JSONTree jsonLine(const QByteArray& line);
// A string member of a JSON object; empty when missing or not a string.
QString textAt(const JSONTree& tree, std::string_view key);
// A number member of a JSON object; -1 when missing or not a number.
double numberAt(const JSONTree& tree, std::string_view key);

} // namespace TestSupport
