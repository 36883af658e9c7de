// The binary codec of every channel; a message that is not well formed throws.
#include "engine/method_codec.h"

#include <cstring>

namespace mivra::engine {
namespace {

// Converts values to and from a tagged byte format. A value is one tag byte plus its payload;
// strings, bytes, lists and maps put a varint length or count first, and the containers nest by
// recursion. The write functions append to a buffer and Reader walks the same layout with a
// cursor, so both sides must change together. The MethodCodec functions place such values back to
// back to form calls and reply envelopes, and their decoders reject leftover bytes.
enum Tag : uint8_t {
    tNull = 0,
    tFalse = 1,
    tTrue = 2,
    tInt = 3,
    tDouble = 4,
    tString = 5,
    tBytes = 6,
    tList = 7,
    tMap = 8
};
// First byte of a non-empty reply. The numbers overlap with the value tags, and only the position
// tells them apart.
constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;
// Guards the decoder against hostile nesting.
constexpr int kMaxDepth = 256;

void writeRaw(QByteArray& out, const void* data, size_t size) {
    out.append(static_cast<const char*>(data), static_cast<qsizetype>(size));
}

void writeSize(QByteArray& out, uint64_t size) {
    // Little-endian base-128 varint.
    do {
        // Seven bits go out at a time, with the high bit set while more follow: 300 becomes 0xAC
        // 0x02. Zero still writes one byte, which is why the loop tests at the end.
        uint8_t byte = size & 0x7f;
        size >>= 7;
        if (size) byte |= 0x80;
        out.append(static_cast<char>(byte));
    } while (size);
}

void writeString(QByteArray& out, const std::string& text) {
    writeSize(out, text.size());
    writeRaw(out, text.data(), text.size());
}

void write(QByteArray& out, const EncodableValue& value) {
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                out.append(char(tNull));
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(char(v ? tTrue : tFalse));
            } else if constexpr (std::is_same_v<T, int64_t>) {
                out.append(char(tInt));
                // Written in the machine's own byte order and read back the same way by raw, so
                // both ends must share it.
                writeRaw(out, &v, sizeof v);
            } else if constexpr (std::is_same_v<T, double>) {
                out.append(char(tDouble));
                writeRaw(out, &v, sizeof v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                out.append(char(tString));
                writeString(out, v);
            } else if constexpr (std::is_same_v<T, EncodableBytes>) {
                out.append(char(tBytes));
                writeSize(out, v.size());
                writeRaw(out, v.data(), v.size());
            } else if constexpr (std::is_same_v<T, EncodableList>) {
                out.append(char(tList));
                writeSize(out, v.size());
                for (const auto& item : v) write(out, item);
            } else if constexpr (std::is_same_v<T, EncodableMap>) {
                out.append(char(tMap));
                writeSize(out, v.size());
                for (const auto& [key, item] : v) {
                    // Keys carry no tag, since they can only be strings; the reader therefore
                    // calls string() for them, not value().
                    writeString(out, key);
                    write(out, item);
                }
            }
        },
        static_cast<const EncodableVariant&>(value));
}

// A bounds-checked cursor over bytes it does not own, so the array must outlive it. Reads call
// need before touching the data, which keeps m_pos at or below m_size.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_data(bytes.constData()), m_size(size_t(bytes.size())) {}

    bool atEnd() const { return m_pos == m_size; }

    uint8_t byte() {
        need(1);
        return uint8_t(m_data[m_pos++]);
    }

    uint64_t size() {
        uint64_t result = 0;
        // At most ten bytes are read, at shifts 0 to 63; if the tenth still has its high bit set,
        // the length is rejected. 0xAC 0x02 gives 0x2C + (2 << 7) = 300.
        for (int shift = 0; shift < 64; shift += 7) {
            uint8_t b = byte();
            result |= uint64_t(b & 0x7f) << shift;
            if (!(b & 0x80)) return result;
        }
        throw CodecError("malformed length");
    }

    template <typename T>
    T raw() {
        need(sizeof(T));
        T value;
        // Copied rather than cast, because a number can start at an unaligned offset.
        std::memcpy(&value, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return value;
    }

    std::string string() {
        uint64_t n = size();
        need(n);
        std::string text(m_data + m_pos, size_t(n));
        m_pos += size_t(n);
        return text;
    }

    EncodableValue value(int depth = 0) {
        // The top value has depth 0 and each list or map adds one, so a value inside 256
        // containers is accepted and one inside 257 throws.
        if (depth > kMaxDepth) throw CodecError("message nested too deeply");
        switch (byte()) {
            case tNull:
                return EncodableValue();
            case tFalse:
                return EncodableValue(false);
            case tTrue:
                return EncodableValue(true);
            case tInt:
                return EncodableValue(raw<int64_t>());
            case tDouble:
                return EncodableValue(raw<double>());
            case tString:
                return EncodableValue(string());
            case tBytes: {
                uint64_t n = size();
                need(n);
                EncodableBytes bytes(m_data + m_pos, m_data + m_pos + n);
                m_pos += size_t(n);
                return EncodableValue(std::move(bytes));
            }
            case tList: {
                uint64_t n = size();
                need(n);  // every item takes at least one byte
                EncodableList list;
                // Must follow need, which limits the reservation to the number of bytes left.
                list.reserve(size_t(n));
                for (uint64_t i = 0; i < n; ++i) list.push_back(value(depth + 1));
                return EncodableValue(std::move(list));
            }
            case tMap: {
                uint64_t n = size();
                // Only a lower bound, as an entry takes at least two bytes: a key length and a
                // value tag. The reads in the loop catch the rest.
                need(n);
                EncodableMap map;
                for (uint64_t i = 0; i < n; ++i) {
                    // Read in its own statement because key and value both move the cursor, and
                    // the evaluation order of function arguments is not fixed. For a repeated key
                    // the last value wins.
                    std::string key = string();
                    map.insert_or_assign(std::move(key), value(depth + 1));
                }
                return EncodableValue(std::move(map));
            }
            default:
                throw CodecError("unknown value type");
        }
    }

private:
    void need(uint64_t n) const {
        // Subtracting instead of adding n to m_pos keeps a huge n from wrapping around. With 10
        // bytes and m_pos at 4, 6 passes and 7 throws.
        if (n > m_size - m_pos) throw CodecError("message truncated");
    }

    const char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

QByteArray MethodCodec::encodeValue(const EncodableValue& value) {
    QByteArray out;
    write(out, value);
    return out;
}

EncodableValue MethodCodec::decodeValue(const QByteArray& bytes) {
    Reader reader(bytes);
    EncodableValue value = reader.value();
    if (!reader.atEnd()) throw CodecError("trailing bytes after value");
    return value;
}

QByteArray MethodCodec::encodeMethodCall(const MethodCall& call) {
    QByteArray out;
    write(out, EncodableValue(call.method));
    write(out, call.arguments);
    return out;
}

MethodCall MethodCodec::decodeMethodCall(const QByteArray& bytes) {
    Reader reader(bytes);
    EncodableValue name = reader.value();
    const auto* method = name.getIf<std::string>();
    if (!method) throw CodecError("method name is not a string");
    // The arguments must be present even when null, which takes one tag byte; a message that ends
    // after the name throws as truncated.
    MethodCall call{*method, reader.value()};
    if (!reader.atEnd()) throw CodecError("trailing bytes after method call");
    return call;
}

QByteArray MethodCodec::encodeSuccessEnvelope(const EncodableValue& result) {
    QByteArray out;
    out.append(char(kEnvelopeSuccess));
    write(out, result);
    return out;
}

QByteArray MethodCodec::encodeErrorEnvelope(const std::string& code, const std::string& message,
                                            const EncodableValue& details) {
    QByteArray out;
    out.append(char(kEnvelopeError));
    write(out, EncodableValue(code));
    write(out, EncodableValue(message));
    // Written even when null, since the decoder expects three values after the error byte.
    write(out, details);
    return out;
}

MethodResponse MethodCodec::decodeEnvelope(const std::optional<QByteArray>& reply) {
    MethodResponse response;
    // The response keeps its default kind, notImplemented.
    if (!reply || reply->isEmpty()) return response;
    Reader reader(*reply);
    uint8_t kind = reader.byte();
    if (kind == kEnvelopeSuccess) {
        response.kind = MethodResponse::Kind::success;
        response.result = reader.value();
    } else if (kind == kEnvelopeError) {
        response.kind = MethodResponse::Kind::error;
        // All three values are read before their types are checked, so the cursor ends up behind
        // them. A code or message that is not a string leaves its field empty instead of throwing.
        EncodableValue code = reader.value();
        EncodableValue message = reader.value();
        response.errorDetails = reader.value();
        if (const auto* c = code.getIf<std::string>()) response.errorCode = *c;
        if (const auto* m = message.getIf<std::string>()) response.errorMessage = *m;
    } else {
        throw CodecError("unknown reply envelope");
    }
    if (!reader.atEnd()) throw CodecError("trailing bytes after reply");
    return response;
}

}  // namespace mivra::engine
