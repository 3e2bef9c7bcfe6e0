/*
 * Words the question asked before closing from the unsaved-lines flag and the caller's draft; the
 * case with both is tested first, or the draft would go unmentioned.
 */
#include "closeguard.h"

QString CloseGuard::question(bool hasDraft) const
{
    if (m_unsaved && hasDraft)
        return QStringLiteral("The conversation has lines that are not saved, and the line you are typing was not "
                              "sent. Save the conversation before closing? (The unsent line is saved at its end.)");
    if (m_unsaved)
        return QStringLiteral("The conversation has lines that are not saved. Save it before closing?");
    if (hasDraft)
        return QStringLiteral("The line you are typing was not sent. Save the conversation with it before closing?");
    return QString();
}
