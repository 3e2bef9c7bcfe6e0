/*
 * Puts what the router answered into the one note the host reads. PortMappingNote picks an IPv4
 * text by outcome, then appends at most one IPv6 sentence, so the two halves vary independently.
 * Nothing is stored here: PortMapper::note compares the finished text with the last one and emits
 * only on a difference, so any detail added to the wording also decides when a new note appears.
 */
#include "portmappingresult.h"

#include "addressclass.h"

#include <QStringList>

namespace {
// Returns a clause without capital or full stop, because the caller sets it between a colon and a
// full stop. Null and public addresses share the first answer, which names no address.
QString whyUnreachable(const QHostAddress &outside)
{
    // A public address is never called unreachable, whoever said so.
    if (outside.isNull() || ClassifyAddress(outside) == AddressClass::Public)
        return QStringLiteral("your router has no outside address of its own (your provider shares "
                              "one among many customers, or a second router stands in front)");
    const QString address = outside.toString();
    switch (ClassifyAddress(outside)) {
    case AddressClass::Shared:
        return QStringLiteral("your router's outside address %1 is shared by your provider among many "
                              "customers").arg(address);
    case AddressClass::Private:
        return QStringLiteral("your router's outside address %1 is a private one: a second router "
                              "stands in front of it").arg(address);
    default:
        return QStringLiteral("your router's outside address %1 is not one the internet reaches").arg(address);
    }
}
} // namespace

QString PortMappingNote(const PortMappingResult &result, const QList<QHostAddress> &ipv6Addresses)
{
    // A string, since the arg() overload taking several strings fills all places in one pass: text
    // put in for %1 is not searched for %2.
    const QString port = QString::number(result.port);
    QString note;
    // There is no default: an outcome added to the enum without a case here would leave the IPv4
    // part empty.
    switch (result.outcome) {
    case PortMappingResult::Outcome::Forwarded:
        note = QStringLiteral("Your router forwards port %1: callers from the internet reach you at %2, "
                              "port %1.").arg(port, result.outsideAddress.toString());
        if (result.permanent)
            note += QStringLiteral(" Your router keeps this forwarding until it is removed: this program "
                                   "removes it when you stop listening or close the program.");
        break;
    case PortMappingResult::Outcome::Unreachable:
        note = QStringLiteral("Callers from the internet cannot reach this computer: %1. Ask the peer "
                              "to host instead, or turn on Settings > Reachable through Tor.").arg(whyUnreachable(result.outsideAddress));
        break;
    case PortMappingResult::Outcome::Refused:
        note = QStringLiteral("Your router did not forward port %1: callers from the internet may not "
                              "reach you. Forward it in the router's settings, or ask the peer to "
                              "host.").arg(port);
        break;
    case PortMappingResult::Outcome::Lost:
        note = QStringLiteral("Your router no longer forwards port %1: callers from the internet may not "
                              "reach you. This program asks the router again from time to time; "
                              "meanwhile, the peer may host instead.").arg(port);
        break;
    // Also the outcome of a default-constructed result, which PortMapper::onAnswerDeadline passes
    // with only the port set.
    case PortMappingResult::Outcome::NoAnswer:
        note = QStringLiteral("No router answered the request to forward port %1: callers from outside "
                              "your network may not reach you.").arg(port);
        break;
    }
    QStringList global;
    // PortMapper hands over every local address, so the global ones are picked out here.
    for (const QHostAddress &address : GlobalIpv6Addresses(ipv6Addresses))
        global.append(address.toString());
    QStringList letIn;
    for (const QHostAddress &address : result.ipv6LetIn)
        letIn.append(address.toString());
    // The underscore is needed: `or` is an operator token in C++.
    const QString or_ = QStringLiteral(" or ");
    using Ipv6 = PortMappingResult::Ipv6;
    // Tested before the empty check below, so opened pinholes are named even when no global
    // address is found locally. LetIn with an empty list falls through to the last, cautious
    // sentence.
    if (result.ipv6 == Ipv6::LetIn && !letIn.isEmpty()) {
        note += QStringLiteral(" Your router lets callers in over IPv6: they reach you at %1, port %2.")
                    .arg(letIn.join(or_), port);
    } else if (global.isEmpty()) {
        // With no address to name, even a refusal over IPv6 goes unmentioned.
        return note;
    } else if (result.ipv6 == Ipv6::Unfiltered) {
        note += QStringLiteral(" Over IPv6 callers reach you at %1, port %2: your router does not stop them.")
                    .arg(global.join(or_), port);
    } else if (result.ipv6 == Ipv6::NotLetIn) {
        note += QStringLiteral(" Your router did not let callers in over IPv6 to %1, port %2: allow them in "
                               "the router's settings.").arg(global.join(or_), port);
    } else if (result.ipv6 == Ipv6::NoLongerLetIn) {
        // PortMapper::scheduleRenewal keeps this promise by asking again within the retry
        // interval.
        note += QStringLiteral(" Your router no longer lets callers in over IPv6 to %1, port %2. This "
                               "program asks it again from time to time.").arg(global.join(or_), port);
    } else {
        // No router was asked, or none answered: nothing is known of what stops callers.
        note += QStringLiteral(" Over IPv6 callers may reach you at %1, port %2, if your router lets "
                               "them in.").arg(global.join(or_), port);
    }
    return note;
}
