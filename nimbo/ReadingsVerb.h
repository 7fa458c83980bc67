#pragma once

// What the verbs over a readings file (sessions, savings, trends) share: --json, --locale
// and --log, the readings file and receipts they read.

#include "Verbs.h"

#include "Foundation/Date.h"
#include "Foundation/JSONTree.h"
#include "ReadingsLog/ReadingsLog.h"
#include "Records/SuperchargerSession.h"

#include <QString>

#include <memory>
#include <vector>

class ReadingsVerb : public VerbContext {
public:
    ReadingsVerb(const char* name, const QString& description);

    QString locale() const;

    // Reads the readings file of --log and, for verbs that take them, the receipts of
    // --receipts (none without it). False once a problem has been told.
    bool readInputs(bool withReceipts);
    const LogRows& rows() const { return m_log->rows(); }
    QString logPath() const { return m_log->url(); }
    const std::vector<SuperchargerSession>& receipts() const { return m_receipts; }

private:
    std::unique_ptr<ReadingsLog> m_log;
    std::vector<SuperchargerSession> m_receipts;
};

// Seconds since 1970, the form the verbs print times in.
inline JSONTree unixTime(Date d)
{
    return JSONTree(d.unixSeconds());
}
