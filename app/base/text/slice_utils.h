#pragma once

#include <QString>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/io/file_range.h"
#include "base/text/utf8_decoder.h"
#include "base/utils/lazy_sequence.h"

namespace mivra {

// Cuts a text into the pieces inside and between given character ranges, keeping their byte offsets. `offset` is the
// file offset of the text's first byte; `replacements` (from the decoder) make malformed input count the bytes it
// came from. Every walk is linear in the text.
class SliceUtils {
public:
    // The gaps between and after ascending, non-overlapping ranges, as FileRanges holding CHARACTER indexes. Empty
    // gaps are not emitted.
    static LazySequence<FileRange> sliceGaps(QString text, std::vector<Range> ranges);

    // Each valid range (0 <= start < end <= length, any order) with its bytes. The FileRange carries the range's
    // text when "slice_utils" logs at fine or below.
    static LazySequence<RangePair> sliceInsideWithByteTracking(int64_t offset, QString text, std::vector<Range> ranges,
                                                               utf8::Replacements replacements = {});

    // The gaps between and after ascending, non-overlapping ranges, with their bytes. Gaps carry their text when
    // "slice_utils" logs at finest; the tail always carries it.
    static LazySequence<RangePair> sliceGapsWithByteTracking(int64_t offset, QString text, std::vector<Range> ranges,
                                                             utf8::Replacements replacements = {});

    // The values in ascending key order (keys missing in between are simply absent). Works with any map of integer
    // keys; costs n log n in the number of entries, not in the span of the keys.
    template <typename Map>
    static auto orderMapWithSequentialKeys(const Map& map) {
        using Value = std::decay_t<decltype(valueOf(map.begin()))>;
        std::vector<std::pair<int64_t, const Value*>> entries;
        for (auto it = map.begin(); it != map.end(); ++it) entries.emplace_back(int64_t(keyOf(it)), &valueOf(it));
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Value> values;
        values.reserve(entries.size());
        for (const auto& entry : entries) values.push_back(*entry.second);
        return values;
    }

private:
    // QMap / QHash iterators have key() and value(); std::map / std::unordered_map iterators point at pairs.
    template <typename It>
    static auto keyOf(const It& it) {
        if constexpr (requires { it.key(); })
            return it.key();
        else
            return it->first;
    }
    template <typename It>
    static const auto& valueOf(const It& it) {
        if constexpr (requires { it.value(); })
            return it.value();
        else
            return it->second;
    }
};

}  // namespace mivra
