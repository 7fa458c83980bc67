#include "NimboServer.h"
#include "RelayProgram.h"

#include "Foundation/Version.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nimbo-server"));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.contains(u"--help") || args.contains(u"-h")) {
        QTextStream(stdout) << ServerCommandLine::help() << '\n' << RelayProgram::help();
        return 0;
    }
    if (args.contains(u"--version")) {
        QTextStream(stdout) << "nimbo-server " << Version::number() << '\n';
        return 0;
    }
    if (RelayProgram::wanted(args))
        return RelayProgram::run(args);
    auto options = ServerCommandLine::parse(args);
    if (!options) {
        QTextStream(stderr) << "nimbo-server: " << options.error().message << '\n';
        return 2;
    }
    const bool printToken = options->tokenFile.isEmpty();
    NimboServer server(std::move(options).value());
    auto port = server.start();
    if (!port) {
        QTextStream(stderr) << "nimbo-server: " << port.error().message << '\n';
        return 1;
    }
    QTextStream out(stdout);
    out << "Listening on " << server.baseUrl().toString() << '\n';
    // The owner asked for the token on screen by not giving a token file.
    if (printToken)
        out << "Device token: " << server.deviceToken() << '\n';
    out.flush();
    return app.exec();
}
