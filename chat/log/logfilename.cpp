/*
 * Joins the parts without a separator: 5 March 2024 gives confabo05-03-24.
 */
#include "logfilename.h"

QString ProposedLogName(const QDate &date)
{
    return QStringLiteral("confabo") + date.toString(QStringLiteral("dd-MM-yy"));
}
