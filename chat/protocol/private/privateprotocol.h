#pragma once

#include "privatechannel.h"
#include "wireprotocol.h"

#include <memory>

// The private protocol on one connection (docs/private-protocol.md): the PrivateChannel, told in
// the connection layer's terms. The peer's lines and the host's absent notice come as lines, the
// verification code as Secured, a tampered, lost or classic peer as an End with its note; when the
// connection ends, every line the peer has not confirmed is named in a note "Not delivered: ...".
class PrivateProtocol : public WireProtocol
{
public:
    PrivateProtocol(PrivateChannel::Role role, PrivateChannel::Timing timing);
    ~PrivateProtocol() override;

    static const QString NotDeliveredNote;
    static const QString NotReadyRefusal;
    static const QString TooLongRefusal;

    Events open(qint64 nowMs) override;
    Events receive(const QByteArray &bytes, qint64 nowMs) override;
    OutgoingLine encodeLine(const QString &userName, const QString &text, qint64 nowMs) override;
    QByteArray notice(HostNotice which) override;
    qint64 nextTickMs() const override;
    Events tick(qint64 nowMs) override;
    Events closing(qint64 nowMs) override;
    Events closed(qint64 nowMs) override;
    qsizetype maxReadBytes() const override;

private:
    // What the channel has to send and to tell, in order.
    Events drain();

    PrivateChannel::Role m_role;
    PrivateChannel::Timing m_timing;
    std::unique_ptr<PrivateChannel> m_channel;
    bool m_absent = false;
    // Every line comes whole: each is a new one.
    qint64 m_lines = 0;
};
