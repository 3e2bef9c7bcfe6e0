#pragma once

#include "steplimit.h"

#include <QHostAddress>
#include <QUrl>

#include "uniquefd.h"

#include <QList>

// Looks for the gateway's Internet Gateway Device by SSDP: sends the search (to the SSDP group, or
// where tests say) and waits for an answer from the gateway's own address whose LOCATION is the
// gateway's too. Answers from anyone else are read and dropped; nothing they name is asked.
//
// A neighbour can forge an answer "from" the gateway that names another port and path of it: so
// the search goes on after the first answer, and each further description address it hears is
// offered in turn, for the caller to try when the one before did not lead to a device.
class SsdpSearch
{
public:
    // At most this many description addresses are offered by one search.
    static constexpr qsizetype MostLocations = 8;

    SsdpSearch(const QHostAddress &gateway, const QHostAddress &searchAddress, quint16 searchPort);

    // The next description address the gateway named, not offered before; an empty one when no
    // other came within the limit.
    QUrl next(const StepLimit &limit);
    // How many answers came from elsewhere, or named another address.
    int othersAnswered() const { return m_othersAnswered; }

private:
    void send();

    QHostAddress m_gateway;
    QHostAddress m_searchAddress;
    quint16 m_searchPort;
    int m_othersAnswered = 0;
    UniqueFd m_socket;
    qint64 m_resendAt = 0;
    bool m_resent = false;
    QList<QUrl> m_offered;
};
