/*
 * Decides whether an update is on offer and words it; label asks pending first, so neither part it
 * joins is blank by that rule.
 */
#include "SoftwareUpdate.h"

#include "Blanks.h"

bool SoftwareUpdate::pending() const
{
    return !status.isEmpty() && !Blanks::trimmed(version).isEmpty();
}

QString SoftwareUpdate::label() const
{
    if (!pending())
        return QStringLiteral("Up to date");
    // Changes a copy, so status keeps the raw text: ready_to_go is shown as ready to go.
    QString words = status;
    words.replace(u'_', u' ');
    return Blanks::trimmed(version) + QStringLiteral(" \u00B7 ") + words;
}
