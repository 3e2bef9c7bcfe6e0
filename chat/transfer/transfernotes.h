#pragma once

#include "transferframe.h"

#include <QString>

// The grey notes of file transfers, in one place. The peer is "The peer": the transfer layer does
// not know the peer's name.
namespace TransferNotes {

// "2.4 MB", "512 bytes": decimal units, one decimal below 100.
QString sizeText(qint64 bytes);

QString offered(const QString &name, qint64 size);
QString refused(const QString &name, int waiting);
QString offering(const QString &name, qint64 size);
QString saved(const QString &name, const QString &path);
QString sent(const QString &name);
QString declined(const QString &name, bool byPeer);
QString cancelled(const QString &name, bool incoming, bool byPeer);
// `incoming`: this side was receiving; `byPeer`: the peer's side failed and said why.
QString failed(const QString &name, bool incoming, bool byPeer, TransferFrame::Reason reason,
               const QString &detail = {});
QString violation(const QString &what);

} // namespace TransferNotes
