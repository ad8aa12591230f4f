/*
 * Carries out the script's built-in calls for the frame interpreter: call() evaluates up to three
 * argument expressions, then dispatches on the builtin stored in the node's sub field. A byte
 * array is either this call's incoming data or the receive buffer that persists between calls.
 * Reads, checksums and buffer edits check their ranges first and fail with a ScriptError that
 * carries the source line. The anonymous-namespace helpers decode fields and compute checksums,
 * and emit collects named values into the current frame until emit_frame flushes it.
 */
#include "core/script/FrameScriptRuntimeImpl.h"

#include <cmath>
#include <cstring>

namespace vn {

using namespace script;

namespace {

[[noreturn]] void raise(int line, const QString& message)
{
    throw ScriptError(line, message);
}

struct ByteView {
    const std::uint8_t* data;
    int size;
};

// How a read_* builtin decodes its bytes: the width in bytes (1, 2 or 4), the byte order, and
// whether the bits are two's complement or an IEEE float.
struct ReadShape {
    int width = 1;
    bool bigEndian = false;
    bool isSigned = false;
    bool isFloat = false;
};

// Unlisted builtins get a one-byte unsigned read; call() reaches this only for builtins that none
// of its own cases handle.
ReadShape shapeOf(Builtin b)
{
    switch (b) {
    case Builtin::ReadU8: return {.width = 1};
    case Builtin::ReadI8: return {.width = 1, .isSigned = true};
    case Builtin::ReadU16Le: return {.width = 2};
    case Builtin::ReadU16Be: return {.width = 2, .bigEndian = true};
    case Builtin::ReadI16Le: return {.width = 2, .isSigned = true};
    case Builtin::ReadI16Be: return {.width = 2, .bigEndian = true, .isSigned = true};
    case Builtin::ReadU32Le: return {.width = 4};
    case Builtin::ReadU32Be: return {.width = 4, .bigEndian = true};
    case Builtin::ReadI32Le: return {.width = 4, .isSigned = true};
    case Builtin::ReadI32Be: return {.width = 4, .bigEndian = true, .isSigned = true};
    case Builtin::ReadF32Le: return {.width = 4, .isFloat = true};
    case Builtin::ReadF32Be: return {.width = 4, .bigEndian = true, .isFloat = true};
    default: return {.width = 1};
    }
}

// Sum8 adds modulo 256 (0xFF and 0x02 give 0x01), Xor8 xors every byte, and any other builtin runs
// CRC-16/Modbus: start at 0xFFFF, reflected polynomial 0xA001, one bit per inner step.
unsigned checksum(Builtin which, const std::uint8_t* p, int count)
{
    unsigned acc = which == Builtin::Crc16Modbus ? 0xFFFFu : 0u;
    if (which == Builtin::Sum8) {
        for (int i = 0; i < count; ++i)
            acc = (acc + p[i]) & 0xFFu;
    } else if (which == Builtin::Xor8) {
        for (int i = 0; i < count; ++i)
            acc ^= p[i];
    } else {
        for (int i = 0; i < count; ++i) {
            acc ^= p[i];
            for (int k = 0; k < 8; ++k)
                acc = (acc & 1u) ? (acc >> 1) ^ 0xA001u : acc >> 1;
        }
    }
    return acc;
}

// The field of the given shape at `p`, whose bytes were checked to be there.
Value readField(const ReadShape& shape, const std::uint8_t* p, int line)
{
    std::uint32_t u = 0;
    // Bytes are gathered most significant first in either order; little-endian starts from the
    // last byte, so 0x34 0x12 read as u16_le gives 0x1234.
    for (int i = 0; i < shape.width; ++i) {
        const int at = shape.bigEndian ? i : shape.width - 1 - i;
        u = (u << 8) | p[at];
    }
    // The 32 bits are reinterpreted as a float, and non-finite values are refused so no NaN or
    // infinity enters the script; the result is marked non-integral.
    if (shape.isFloat) {
        float f;
        std::memcpy(&f, &u, sizeof f);
        if (!std::isfinite(f))
            raise(line, QStringLiteral("浮点字段为 NaN 或无穷值"));
        return Value::num(double(f), false);
    }
    double value = double(u);
    // Two's complement from the top bit: u16 0xFFFE is 65534, and subtracting 65536 gives -2.
    if (shape.isSigned && (u >> (8 * shape.width - 1)) & 1u)
        value -= std::ldexp(1.0, 8 * shape.width);
    return Value::num(value, true);
}

} // namespace

Value FrameScriptRuntime::Impl::call(const ENode& n)
{
    // Only the first three arguments are evaluated; any beyond them are ignored and never run.
    Value args[3];
    const int* list = code->lists.data() + n.a;
    for (int i = 0; i < n.b && i < 3; ++i)
        args[i] = evaluate(list[i]);
    const int line = n.line;
    const Builtin which = Builtin(n.sub);

    auto bytesOf = [&](const Value& v) -> ByteView {
        if (v.kind != Value::Bytes)
            raise(line, QStringLiteral("需要 data 或 buffer 字节数组"));
        // A Bytes value holds no bytes itself: it only says whether it means the persistent buffer
        // or this call's data.
        if (v.isBuffer)
            return {buffer.data(), buffer.size()};
        return {reinterpret_cast<const std::uint8_t*>(data.constData()), int(data.size())};
    };
    const Value zero = Value::num(0, true);

    switch (which) {
    case Builtin::BufferAppend: {
        if (args[0].kind != Value::Bytes)
            raise(line, QStringLiteral("需要 data 或 buffer 字节数组"));
        const ByteView array = bytesOf(args[0]);
        // Without a count the whole array is appended; the buffer limit is checked before anything
        // is copied, so a failing append leaves the buffer as it was.
        const int count = n.b > 1 ? integer(args[1], line) : array.size;
        if (count > array.size)
            raise(line, QStringLiteral("字节数组访问越界"));
        if (qint64(buffer.size()) + count > MaxBuffer)
            raise(line, QStringLiteral("接收缓存超过 64 KiB，请及时消费完整帧"));
        buffer.append(array.data, count);
        return zero;
    }
    case Builtin::BufferSize:
        return Value::num(buffer.size(), true);
    case Builtin::BufferDrop: {
        const int count = integer(args[0], line);
        if (count > buffer.size())
            raise(line, QStringLiteral("字节数组访问越界"));
        // Dropping consumed bytes first does what emit_frame does, so fields emitted for the frame
        // are handled before its bytes leave the buffer.
        flush(line);
        buffer.drop(count);
        return zero;
    }
    case Builtin::BufferClear:
        buffer.clear();
        return zero;
    case Builtin::Emit: {
        const Value& name = args[0];
        if (name.kind != Value::Text || code->strings[size_t(name.text)].isEmpty()
            || code->strings[size_t(name.text)].size() > 64)
            raise(line, QStringLiteral("输出字段名应为 1..64 个字符的字符串"));
        // Names are interned string indices, so equal texts compare equal by index; a repeated
        // name overwrites its value in place and keeps its position.
        int at = 0;
        while (at < frameFields && frame[at].name != name.text)
            ++at;
        if (at == frameFields && frameFields >= MaxFields)
            raise(line, QStringLiteral("每帧最多输出 16 个字段"));
        // The value is checked before a new name is taken, so a failing argument leaves no field
        // without a value.
        const double v = numeric(args[1], line);
        if (at == frameFields)
            frame[frameFields++].name = name.text;
        frame[at].value = v;
        return zero;
    }
    case Builtin::EmitFrame:
        flush(line);
        return zero;
    case Builtin::Sum8:
    case Builtin::Xor8:
    case Builtin::Crc16Modbus: {
        const ByteView array = bytesOf(args[0]);
        const int start = integer(args[1], line);
        const int count = integer(args[2], line);
        range(array.size, start, count, line);
        // Each checksummed byte is charged to the step budget, so a large count fails on the
        // budget before the loop starts.
        countSteps(count, line);
        // The step budget was charged first; a range checked above cannot
        // change while the checksum runs, since nothing else runs meanwhile.
        return Value::num(checksum(which, array.data + start, count), true);
    }
    case Builtin::Min:
    case Builtin::Max: {
        const double x = numeric(args[0], line);
        const double y = numeric(args[1], line);
        // The result is integral only when both inputs are.
        const bool integral = args[0].integral && args[1].integral;
        if (which == Builtin::Min)
            return Value::num(x < y ? x : y, integral);
        return Value::num(x < y ? y : x, integral);
    }
    case Builtin::Abs: {
        const double x = numeric(args[0], line);
        return Value::num(std::fabs(x), args[0].integral);
    }
    default: {
        const ReadShape shape = shapeOf(which);
        const ByteView array = bytesOf(args[0]);
        const int offset = integer(args[1], line);
        range(array.size, offset, shape.width, line);
        return readField(shape, array.data + offset, line);
    }
    }
}

} // namespace vn
