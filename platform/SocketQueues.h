#pragma once

#include <QtGlobal>

namespace vn {

// What the system does with a socket's data out of the program's sight.

// Datagrams the system dropped on their way into the socket, since it was
// made: chiefly those that came while its receive buffer was full. -1 where
// the system does not say.
qint64 droppedDatagrams(qintptr descriptor);

// Bytes written to a connected stream socket that the other end has not yet
// taken: still to be sent, or sent and not yet acknowledged. It shrinks only
// while the peer reads. -1 where the system does not say.
qint64 bytesNotYetTaken(qintptr descriptor);

// Makes closing a connected stream socket reset the connection: what is
// still queued for the other end is dropped, and the other end sees the
// connection fail instead of an orderly end after the last bytes it got.
// False where the system does not allow it.
bool resetWhenClosed(qintptr descriptor);

} // namespace vn
