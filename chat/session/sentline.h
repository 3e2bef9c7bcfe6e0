#pragma once

#include <QString>

// One line the user typed, as the session sent it: what to echo, what could not cross, or why
// nothing went.
struct SentLine
{
    enum class Outcome {
        Sent,          // every byte was taken: echo `shown`
        NothingToSend, // nothing of the text can cross
        Refused,       // the protocol cannot send now; `refusal` says why
        Failed,        // the connection ended during the send
        NoConnection,  // there is no peer to send to
    };
    Outcome outcome = Outcome::NothingToSend;
    QString shown;   // the typed text as the peer reads it
    // Characters that could not cross, each once; from the session, as a person reads them in a
    // note (CarriedText::readableList).
    QString dropped;
    // Refused: why. The session's own reasons are told by kind; the protocol's in its words.
    enum class Refusal {
        Said,       // the protocol's words: `refusal`
        Closing,    // Disconnect is waiting for the peer's confirmations
        KeyChanged, // another identity answered at a verified address, and the codes are not compared
    };
    Refusal refusedFor = Refusal::Said;
    QString refusal;
};
