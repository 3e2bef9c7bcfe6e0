#pragma once

#include "privatechannel.h"
#include "wireprotocol.h"

#include <memory>

// The private protocol on one connection (docs/private-protocol.md): the PrivateChannel, told in
// the connection layer's terms. The peer's lines and the host's absent notice come as lines, the
// verification code and the peer's proved identity key as Secured, a tampered, lost or classic
// peer as an End with its note; when the connection ends, every line the peer has not confirmed is
// named in a note "Not confirmed by the peer (they may still have arrived): ..." (the bytes may
// have reached it: only its confirmation is missing). The connection's backlog (watchBacklog) is told to the
// channel before each of its steps, so a peer that stops reading ends the conversation.
class PrivateProtocol : public WireProtocol
{
public:
    // `identity` is this copy's; without one, `identityError` says why, and every connection ends
    // at once with it.
    PrivateProtocol(PrivateChannel::Role role, PrivateChannel::Timing timing,
                    std::shared_ptr<const PrivateIdentity> identity, QString identityError = {});
    ~PrivateProtocol() override;

    static const QString NotConfirmedNote;
    static const QString NotReadyRefusal;
    static const QString EndedRefusal;
    static const QString TooLongRefusal;

    void watchBacklog(Backlog unsentBytes) override;
    Events open(qint64 nowMs) override;
    Events receive(const QByteArray &bytes, qint64 nowMs) override;
    OutgoingLine encodeLine(const QString &userName, const QString &text, qint64 nowMs) override;
    bool carriesFiles() const override { return true; }
    int fileFramesVersion() const override;
    QByteArray encodeTransfer(const QByteArray &frame, qint64 nowMs) override;
    QByteArray notice(HostNotice which) override;
    qint64 nextTickMs() const override;
    Events tick(qint64 nowMs) override;
    Events closing(qint64 nowMs) override;
    Events closed(qint64 nowMs) override;
    qsizetype maxReadBytes() const override;
    bool awaitingConfirmation() const override;

private:
    // Tells the channel what the connection still holds.
    void updateBacklog();
    // What the channel has to send and to tell, in order.
    Events drain();

    PrivateChannel::Role m_role;
    PrivateChannel::Timing m_timing;
    std::shared_ptr<const PrivateIdentity> m_identity;
    QString m_identityError;
    Backlog m_backlog;
    std::unique_ptr<PrivateChannel> m_channel;
    bool m_absent = false;
    // Every line comes whole: each is a new one.
    qint64 m_lines = 0;
};
