// A worker's ranges kept in a temporary file while the file's pass runs, read back in batches afterwards.
#include "sync/sync_service/range_spill.h"

#include <QDir>

#include "base/utils/error.h"

namespace mivra {

namespace {

// Zig-zag: small negative and positive numbers both become small unsigned ones.
std::uint64_t zigzag(std::int64_t value) {
    // The right shift gives all ones for a negative value and zero otherwise, so the XOR flips the
    // bits of negatives only: 0, -1, 1, -2 become 0, 1, 2, 3.
    return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

std::int64_t unzigzag(std::uint64_t value) {
    return static_cast<std::int64_t>(value >> 1) ^ -static_cast<std::int64_t>(value & 1);
}

void putVarint(std::vector<unsigned char>& out, std::uint64_t value) {
    // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02
    // in hex.
    while (value >= 0x80) {
        out.push_back(static_cast<unsigned char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<unsigned char>(value));
}

// The longest varint of a 64-bit number.
constexpr std::size_t kMaxVarint = 10;

}  // namespace

RangeSpill::RangeSpill(QString directory) : m_directory(std::move(directory)) {}

void RangeSpill::append(const std::vector<FileRange>& ranges) {
    // Reading reuses the buffer and the last start, so a later append would mix its bytes with
    // those being decoded.
    if (m_reading) throw Error("A range spill cannot be written once it is read back");
    if (!m_file.isOpen()) {
        m_file.setFileTemplate(QDir(m_directory).filePath("mivra-ranges-XXXXXX"));
        if (!m_file.open())
            throw Error("Cannot make a temporary file for ranges in " + m_directory.toStdString() + ": " +
                        m_file.errorString().toStdString());
        // A flush comes only after a whole range, so the buffer can pass its limit by at most two
        // varints; the extra room avoids a reallocation.
        m_buffer.reserve(kBufferBytes + 2 * kMaxVarint);
    }
    for (const FileRange& range : ranges) {
        // Ranges 100-105 and 110-112 are written as 100, 5, 10, 2 before zig-zag. A start below
        // the previous one gives a negative distance, which zig-zag keeps short.
        putVarint(m_buffer, zigzag(range.start - m_lastStart));
        putVarint(m_buffer, zigzag(range.end - range.start));
        m_lastStart = range.start;
        if (m_buffer.size() >= kBufferBytes) flush();
    }
    m_count += ranges.size();
}

void RangeSpill::flush() {
    if (m_buffer.empty()) return;
    const auto size = static_cast<qint64>(m_buffer.size());
    if (m_file.write(reinterpret_cast<const char*>(m_buffer.data()), size) != size)
        throw Error("Cannot write ranges to the temporary file " + m_file.fileName().toStdString() + ": " +
                    m_file.errorString().toStdString());
    m_buffer.clear();
}

void RangeSpill::refill() {
    // Keeps the undecoded tail and reads on after it.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_at));
    m_at = 0;
    const std::size_t kept = m_buffer.size();
    m_buffer.resize(kept + kBufferBytes);
    const qint64 got = m_file.read(reinterpret_cast<char*>(m_buffer.data() + kept), qint64(kBufferBytes));
    if (got < 0)
        throw Error("Cannot read ranges back from the temporary file " + m_file.fileName().toStdString() + ": " +
                    m_file.errorString().toStdString());
    // At the end of the file nothing is added, which the decoder takes as a cut-off number.
    m_buffer.resize(kept + static_cast<std::size_t>(got));
}

bool RangeSpill::readBatch(std::vector<FileRange>& out, std::size_t count) {
    out.clear();
    if (!m_reading) {
        m_reading = true;
        if (m_file.isOpen()) {
            // The last ranges may still be only in the buffer, which is cleared below for reading.
            flush();
            if (!m_file.seek(0)) throw Error("Cannot read ranges back from " + m_file.fileName().toStdString());
        }
        m_buffer.clear();
        m_at = 0;
        // Distances were written counting from 0, so decoding must start there too.
        m_lastStart = 0;
    }
    const auto next = [&]() -> std::uint64_t {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (m_at >= m_buffer.size()) refill();
            if (m_at >= m_buffer.size()) break;
            const unsigned char byte = m_buffer[m_at++];
            value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if (!(byte & 0x80)) return value;
        }
        throw Error("The temporary file of ranges " + m_file.fileName().toStdString() + " is cut short");
    };
    out.reserve(std::min(count, m_count - m_read));
    // The count ends the reading, not the end of the file, so missing bytes raise an error instead
    // of passing for a shorter stream.
    while (m_read < m_count && out.size() < count) {
        const std::int64_t start = m_lastStart + unzigzag(next());
        const std::int64_t end = start + unzigzag(next());
        m_lastStart = start;
        out.emplace_back(start, end);
        ++m_read;
    }
    return !out.empty();
}

}  // namespace mivra
