#pragma once

#include "applicationerror.h"

#include <QString>
#include <QtGlobal>

// A port that cannot be listened on. Its text, shown in the error box, says in plain words why
// and what to do; the system's error number and the socket call that failed stay with it.
class ListenError : public ApplicationError
{
public:
    ListenError(const char *operation, int errorNumber, quint16 port);

    const char *operation() const { return m_operation; }
    int errorNumber() const { return m_errorNumber; }
    quint16 port() const { return m_port; }

    // "Port 6767 is in use by another program. Choose another port with Settings > Port.", or
    // the reason the system gave: a port below 1024 kept for the administrator, another refusal,
    // any other failure with the system's text, its number and the call.
    static QString plainText(const char *operation, int errorNumber, quint16 port);

private:
    const char *m_operation;
    int m_errorNumber;
    quint16 m_port;
};
