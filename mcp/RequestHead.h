#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace vn {

// The head of one HTTP request, read in one pass over its lines: the request
// line's method and path, the body's length, and the few fields the endpoint
// looks at. Each is where it lies in the request's bytes, so nothing of the
// head is copied, split or lowered.
//
// A field is a line with a colon: its name, trimmed and in any letter case,
// before it, its value, trimmed, after it; a name given twice counts as its
// last line says. Content-Length counts only on a line that starts with it.
struct RequestHead {
    // Where a part lies in the request; at < 0 when the request has none.
    struct Span {
        qsizetype at = -1;
        qsizetype size = 0;

        bool present() const { return at >= 0; }
        QByteArrayView in(const QByteArray& request) const
        {
            return present() ? QByteArrayView(request.constData() + at, size) : QByteArrayView();
        }
    };

    Span method;
    Span path;
    Span host;
    Span origin;
    Span contentType;
    Span sessionId;
    qint64 contentLength = 0;
    // A Content-Length that is no whole number from 0 to `maxLength`.
    bool badLength = false;

    // Reads the first `end` bytes of the request (where its blank line begins).
    static RequestHead read(const QByteArray& request, qsizetype end, qint64 maxLength);
};

} // namespace vn
