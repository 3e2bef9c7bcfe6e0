#pragma once

#include <QString>

// The text of the application's error box for an error's message: the message with a full stop
// appended when it is not empty and its last character has a higher code than the full stop.
QString errorBoxText(const QString &message);
