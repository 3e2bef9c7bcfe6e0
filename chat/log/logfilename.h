#pragma once

#include <QDate>
#include <QString>

// The name a save proposes: "confabo" and the date as dd-MM-yy, no extension.
QString ProposedLogName(const QDate &date);
