// "@wave" line decoding fed in random deliveries: the samples and the count of
// rejected lines must not depend on how the bytes were cut.

#include "core/Source.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QJsonArray>

namespace {

// The outcome of one decoding, compared field for field between the uncut payload and its pieces.
struct Decoded {
    QList<QJsonObject> values;
    qint64 index = 0;
    int rejected = 0;
};

// Feeds every piece in order to one fresh Source, so a line split across pieces has to be rejoined
// by the source's own pending bytes.
Decoded decode(const QList<QByteArray>& pieces)
{
    vn::Source source;
    for (const QByteArray& piece : pieces)
        source.readWave(piece);
    Decoded out;
    for (std::size_t i = 0; i < source.samples().size(); ++i)
        out.values.append(source.samples().object(i).value(QLatin1String("values")).toObject());
    out.index = source.sampleCount();
    out.rejected = source.rejectedLines();
    // Whatever the cutting, unfinished bytes stay within 8192 plus 128.
    if (source.pendingWaveBytes() > 8192 + 64 * 2)
        vn::fuzz::broken("an unterminated line grows past the line limit");
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vn::fuzz::ensureApplication();
    const vn::fuzz::Input input(data, size);
    // The payload delivered whole is the reference that the cut delivery must reproduce.
    const Decoded whole = decode({input.payload});
    const Decoded cut = decode(input.pieces());
    // Counts are checked before values, so a failure says which of the two differs.
    if (whole.index != cut.index || whole.rejected != cut.rejected)
        vn::fuzz::broken("sample or rejected-line counts depend on the cutting");
    if (whole.values != cut.values)
        vn::fuzz::broken("sample values depend on the cutting");
    return 0;
}
