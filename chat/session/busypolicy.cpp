#include "busypolicy.h"

QList<BusyPolicy::Step> BusyPolicy::turnAway(int held)
{
    QList<Step> steps;
    if (held <= 1)
        return steps;
    if (held <= NoticeLimit) {
        // Every note of one event is about the new connection.
        for (int i = 1; i < held; ++i)
            steps.append(Step{i, Note::TurnedAway, true});
        return steps;
    }
    steps.append(Step{1, Note::ManyTurnedAway, false});
    for (int i = 2; i < held; ++i)
        steps.append(Step{i, Note::None, false});
    return steps;
}
