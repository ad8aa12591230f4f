#pragma once

#include <QString>

namespace vn {

// A session page's frame script as it is handed over, whole: the code, the
// HEX text its editor's trial parse reads, and whether it runs.
struct PageScript {
    QString code;
    QString testHex;
    bool enabled = false;

    // The trial text a page starts with and a stored page without one gets:
    // a frame of the example script split over two chunks, then whole.
    static QString exampleTestHex() { return QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D"); }

    bool operator==(const PageScript&) const = default;
};

} // namespace vn
