#pragma once

#include <QString>

// What closing the chat window would lose: lines of the conversation not saved since the last
// save or clear, and a line typed but not sent. Notes alone are not worth a question.
class CloseGuard
{
public:
    // An own or a peer's line was drawn.
    void lineShown() { m_unsaved = true; }
    // The page was saved as a log.
    void saved() { m_unsaved = false; m_unsavedBeforeClear = false; }
    // The page was cleared; Undo may bring its lines back.
    void cleared()
    {
        m_unsavedBeforeClear = m_unsaved;
        m_unsaved = false;
    }
    // Undo brought the cleared lines back above the new ones.
    void restored() { m_unsaved = m_unsaved || m_unsavedBeforeClear; }

    bool hasUnsavedLines() const { return m_unsaved; }
    // The question to ask before closing, or an empty text when nothing would be lost.
    QString question(bool hasDraft) const;

private:
    bool m_unsaved = false;
    bool m_unsavedBeforeClear = false;
};
