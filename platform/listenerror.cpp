/*
 * Builds the error for a port that cannot be listened on. The constructor passes the sentence from
 * plainText to ApplicationError as its message and keeps the operation, error number and port
 * beside it.
 */
#include "listenerror.h"

#include <cerrno>
#include <cstring>

namespace {
// Ports below this one are kept for the administrator (Linux: net.ipv4.ip_unprivileged_port_start,
// 1024 unless changed; Unix has always drawn the line there).
constexpr int FirstUserPort = 1024;
const QString ChooseAnother = QStringLiteral("Choose another port with Settings > Port.");
} // namespace

ListenError::ListenError(const char *operation, int errorNumber, quint16 port)
    : ApplicationError(plainText(operation, errorNumber, port).toStdString()),
      m_operation(operation),
      m_errorNumber(errorNumber),
      m_port(port)
{
}

// Runs while the base class is being constructed, before the members are set, so it works from its
// arguments alone.
QString ListenError::plainText(const char *operation, int errorNumber, quint16 port)
{
    switch (errorNumber) {
    case EADDRINUSE:
        return QStringLiteral("Port %1 is in use by another program. ").arg(port) + ChooseAnother;
    case EACCES:
    case EPERM:
        // EACCES on port 80 gets this explanation; on port 6767 the privilege rule cannot be the
        // cause, so the system's own text is given instead.
        if (port < FirstUserPort)
            return QStringLiteral("Port %1 is kept for the system: only an administrator may listen on a port "
                                  "below %2. Choose a port of %2 or above with Settings > Port.")
                .arg(port)
                .arg(FirstUserPort);
        return QStringLiteral("This computer does not let the program listen on port %1 (%2). ")
                   .arg(port)
                   .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
            + ChooseAnother;
    default:
        return QStringLiteral("Cannot listen on port %1: %2 (error %3 in '%4').")
            .arg(port)
            .arg(QString::fromLocal8Bit(std::strerror(errorNumber)))
            .arg(errorNumber)
            .arg(QLatin1String(operation));
    }
}
