#include "busypolicy.h"

QList<BusyPolicy::Step> BusyPolicy::turnAway(int held, const QString &callerAddress)
{
    QList<Step> steps;
    if (held <= 1)
        return steps;
    if (held <= NoticeLimit) {
        // Every note of one event names the new connection's address.
        for (int i = 1; i < held; ++i)
            steps.append(Step{i, QStringLiteral("Discarded connection attempt from") + callerAddress, true});
        return steps;
    }
    steps.append(Step{1, QStringLiteral("Discarded multiple connection attempts"), false});
    for (int i = 2; i < held; ++i)
        steps.append(Step{i, QString(), false});
    return steps;
}
