/*
 * Leaves routers alone when one environment variable exists, even if empty.
 */
#include "routeraccess.h"

#include <QtGlobal>

RouterAccess RouterAccess::fromEnvironment()
{
    RouterAccess access;
    access.enabled = !qEnvironmentVariableIsSet("CONFABO_NO_ROUTER");
    return access;
}
