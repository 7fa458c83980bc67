// Placeholder until the decoder lands: reads the document and echoes it.
#include "Stats/JSONTree.h"

#include <QFile>
#include <QTextStream>

int runDecode(const QStringList& args)
{
    QFile in;
    if (args.isEmpty() || args.last() == u"-")
        in.open(stdin, QIODevice::ReadOnly);
    else {
        in.setFileName(args.last());
        if (!in.open(QIODevice::ReadOnly)) {
            QTextStream(stderr) << "nimbo decode: cannot read " << args.last() << ": " << in.errorString() << '\n';
            return 1;
        }
    }
    auto tree = JSONTree::decode(in.readAll());
    if (!tree) {
        QTextStream(stderr) << "nimbo decode: " << tree.error().message << '\n';
        return 1;
    }
    QTextStream(stdout) << tree->encodeIndented().valueOr({}) << '\n';
    return 0;
}
