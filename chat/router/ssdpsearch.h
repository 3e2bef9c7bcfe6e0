#pragma once

#include "steplimit.h"

#include <QHostAddress>
#include <QUrl>

// Looks for the gateway's Internet Gateway Device by SSDP: sends the search (to the SSDP group, or
// where tests say) and waits for an answer from the gateway's own address whose LOCATION is the
// gateway's too. Answers from anyone else are read and dropped; nothing they name is asked.
class SsdpSearch
{
public:
    SsdpSearch(const QHostAddress &gateway, const QHostAddress &searchAddress, quint16 searchPort);

    // The gateway's description address, or an empty one when it did not answer within the limit.
    QUrl find(const StepLimit &limit);
    // How many answers came from elsewhere, or named another address.
    int othersAnswered() const { return m_othersAnswered; }

private:
    QHostAddress m_gateway;
    QHostAddress m_searchAddress;
    quint16 m_searchPort;
    int m_othersAnswered = 0;
};
