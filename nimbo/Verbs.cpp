#include "Verbs.h"

int runDecode(const QStringList& args);

const std::vector<Verb>& verbs()
{
    static const std::vector<Verb> table{
        {"decode", "Decode one vehicle-data document and show every statistic or why it is missing", runDecode},
    };
    return table;
}
