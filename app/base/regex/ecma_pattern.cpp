// ECMAScript regular-expression patterns: a strict parser (ECMA-262, Annex B outside unicode mode) into a tree of
// character sets and operators, and the Unicode data it needs (case folding from Qt, properties from PCRE2's tables).
#include "base/regex/ecma_pattern.h"

// Has to precede the include: pcre2.h reads it to map the generic names (pcre2_compile,
// pcre2_match, PCRE2_SPTR) to the 16-bit library, whose code units are those of QString::utf16().
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <QChar>
#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <unordered_map>

namespace mivra::ecma {

CharSet CharSet::range(char32_t first, char32_t last) {
    CharSet s;
    s.m_ranges.push_back({first, last});
    return s;
}

// Takes ranges in any order, overlapping or not, and sorts them once. Code that collects many
// ranges should gather them in a vector and come here, since each add() sorts the whole set again.
CharSet CharSet::fromRanges(std::vector<Range> ranges) {
    CharSet s;
    s.m_ranges = std::move(ranges);
    s.normalize();
    return s;
}

// Restores the invariant the other methods rely on: ranges sorted by first character, disjoint and
// with a gap between neighbours. The binary search of contains(), the single walk of complement()
// and the paired walk of intersect() give wrong answers on a set that breaks it.
void CharSet::normalize() {
    std::sort(m_ranges.begin(), m_ranges.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& r : m_ranges) {
        // The + 1 also joins ranges that merely touch: after {1,4}, {5,7} gives {1,7}. The max
        // below matters for a range inside the previous one: {1,10} then {2,3} must stay {1,10}.
        if (!merged.empty() && r.first <= merged.back().last + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    m_ranges = std::move(merged);
}

void CharSet::add(char32_t first, char32_t last) {
    m_ranges.push_back({first, last});
    normalize();
}

void CharSet::add(const CharSet& other) {
    m_ranges.insert(m_ranges.end(), other.m_ranges.begin(), other.m_ranges.end());
    normalize();
}

// Collects the gaps between the ranges, `next` being the first character not yet accounted for.
// The digits {0x30,0x39} with a maxChar of 0xFFFF give {0,0x2F} and {0x3A,0xFFFF}; an empty set
// gives the full {0,maxChar}.
CharSet CharSet::complement(char32_t maxChar) const {
    CharSet out;
    char32_t next = 0;
    for (const Range& r : m_ranges) {
        // A set may hold code points above maxChar when the pattern is read by 16-bit units; the
        // ranges are sorted, so all from here on are out of reach.
        if (r.first > maxChar) break;
        if (r.first > next) out.m_ranges.push_back({next, r.first - 1});
        next = r.last + 1;
    }
    // The tail after the last range. When that range reaches maxChar, `next` is already past it
    // and nothing is added.
    if (next <= maxChar) out.m_ranges.push_back({next, maxChar});
    return out;
}

// Walks both sorted lists side by side. The result needs no normalize(): the pieces come out in
// order, and since neither input has touching ranges, the output has none either.
CharSet CharSet::intersect(const CharSet& other) const {
    CharSet out;
    size_t a = 0;
    size_t b = 0;
    while (a < m_ranges.size() && b < other.m_ranges.size()) {
        const char32_t first = std::max(m_ranges[a].first, other.m_ranges[b].first);
        const char32_t last = std::min(m_ranges[a].last, other.m_ranges[b].last);
        if (first <= last) out.m_ranges.push_back({first, last});
        // The range that ends first cannot overlap anything further in the other list, so it is
        // the one to leave. When both end together `b` moves, and the spent range of `a` is
        // dropped on a later turn with an empty overlap.
        if (m_ranges[a].last < other.m_ranges[b].last)
            ++a;
        else
            ++b;
    }
    return out;
}

// upper_bound finds the first range starting after c, so the one before it is the sole candidate.
// With {1,4} and {8,9}, c = 6 stops at the second range and then fails the test 6 <= 4.
bool CharSet::contains(char32_t c) const {
    auto it =
        std::upper_bound(m_ranges.begin(), m_ranges.end(), c, [](char32_t v, const Range& r) { return v < r.first; });
    return it != m_ranges.begin() && c <= (it - 1)->last;
}

// ---- Case folding ----

namespace {

// The upper-case mapping used without the unicode flag, for c from 128 up (canonicalize() handles
// ASCII itself). Whenever the mapping is not allowed, the character is its own canonical form. In
// the first test the low hex digit picks the small letters: 0x1F80 keeps itself, 0x1F88 goes on.
char32_t upperNonUnicode(char32_t c) {
    // Characters whose full uppercase is two or more characters keep themselves, though their simple mapping is
    // one (the Greek letters with ypogegrammeni).
    if ((c >= 0x1F80 && c <= 0x1FAF && (c & 0xF) < 8) || c == 0x1FB3 || c == 0x1FC3 || c == 0x1FF3) return c;
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const char32_t u = QChar::toUpper(c);
    // Without the unicode flag the pattern is compared by 16-bit units, so a mapping that leaves
    // that range could never be met in the text.
    if (u > 0xFFFF) return c;
    // ECMAScript forbids a non-ASCII character to canonicalize to an ASCII one here. U+017F has
    // the upper case 'S', so without this line /s/i would also match U+017F.
    if (c >= 128 && u < 128) return c;
    return u;
}

// The characters of each canonical form that more than one character has.
struct CaseClasses {
    std::vector<std::vector<char32_t>> classes;
};

// Builds the table of one mode on first use and keeps it, as it takes a pass over each character
// of the mode. Each mode has its own once_flag, so threads may ask at the same time and a program
// that never uses one mode does not pay for it. The returned reference stays valid until exit.
const CaseClasses& caseClasses(bool unicode) {
    static CaseClasses tables[2];
    static std::once_flag once[2];
    std::call_once(once[unicode], [unicode] {
        std::unordered_map<char32_t, std::vector<char32_t>> byCanon;
        const char32_t maxChar = unicode ? 0x10FFFF : 0xFFFF;
        for (char32_t c = 0; c <= maxChar; ++c) {
            const char32_t k = canonicalize(c, unicode);
            // Most characters are their own canonical form, so only those that change are
            // recorded; that keeps the map small. The canonical character itself is missing from
            // its list until the next loop adds it.
            if (k != c) byCanon[k].push_back(c);
        }
        for (auto& [k, members] : byCanon) {
            // With the unicode flag 'K' and U+212A both fold to 'k', which folds to itself, so the
            // class becomes those three. A key that maps on to something else belongs to the other
            // class and is not added here.
            if (canonicalize(k, unicode) == k) members.push_back(k);
            if (members.size() > 1) tables[unicode].classes.push_back(members);
        }
    });
    return tables[unicode];
}

}  // namespace

// The two modes go in opposite directions, as the standard has it: folding towards lower case with
// the unicode flag ('A' 65 becomes 'a' 97), upper case without it. Values from the two modes must
// therefore not be compared with each other.
char32_t canonicalize(char32_t c, bool unicode) {
    if (c < 128) {
        if (unicode) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        return (c >= 'a' && c <= 'z') ? c - 32 : c;
    }
    if (unicode) return QChar::toCaseFolded(c);
    return upperNonUnicode(c);
}

// Adds to the set each character that shares a canonical form with one of its members, so that a
// plain membership test is enough for case-insensitive matching. One pass suffices: a character is
// in at most one class, so added characters bring in no further ones.
CharSet caseClosure(const CharSet& set, bool unicode) {
    CharSet out = set;
    std::vector<CharSet::Range> extra;
    for (const auto& members : caseClasses(unicode).classes) {
        bool any = false;
        for (char32_t m : members)
            if (set.contains(m)) {
                any = true;
                break;
            }
        if (any)
            for (char32_t m : members) extra.push_back({m, m});
    }
    // The additions are merged in one go, because adding them singly would sort the set once for
    // each character.
    if (!extra.empty()) out.add(CharSet::fromRanges(std::move(extra)));
    return out;
}

// ---- Unicode properties ----

namespace {

// Every code point but the surrogates, in order: a property's ranges are the runs PCRE2 finds in it. Made for each
// property (a few milliseconds), as the results are kept and the text is large.
QString allCodePoints() {
    return [] {
        QString s;
        // The size in UTF-16 units: 0x10000 less the 0x800 surrogates is 0xF800 single units, then
        // two for each of the 0x100000 code points above them.
        s.reserve(0xF800 + 2 * 0x100000);
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (c < 0x10000) {
                s += QChar(char16_t(c));
            } else {
                // Splits the code point into a surrogate pair. U+1F600 gives v = 0xF600, whose
                // upper part 0x3D makes 0xD83D and whose lower ten bits 0x200 make 0xDE00.
                const char32_t v = c - 0x10000;
                s += QChar(char16_t(0xD800 + (v >> 10)));
                s += QChar(char16_t(0xDC00 + (v & 0x3FF)));
            }
        }
        return s;
    }();
}

// The inverse of the layout of allCodePoints(): from an index in that text to the code point
// there. Unit 0xD800 is U+E000, as the surrogates are skipped, and units 0xF800 and 0xF801 are
// both U+10000. This must change together with allCodePoints().
char32_t codePointAtUnit(size_t unit) {
    if (unit < 0xD800) return char32_t(unit);
    if (unit < 0xF800) return char32_t(unit + 0x800);
    return char32_t(0x10000 + (unit - 0xF800) / 2);
}

// The code points of a PCRE2 property (its own name syntax); false when PCRE2 does not know it.
bool pcreProperty(const QString& pcreName, CharSet& out) {
    // The lock is held through the whole computation, not just the cache access, so a property is
    // computed once even when several threads ask for it; the others wait. `out` is left as it was
    // when the result is false.
    static std::mutex mutex;
    // An entry without a value records a name that PCRE2 rejected, so it is not compiled again.
    static std::map<QString, std::optional<CharSet>> cache;
    std::lock_guard lock(mutex);
    if (auto it = cache.find(pcreName); it != cache.end()) {
        if (!it->second) return false;
        out = *it->second;
        return true;
    }
    // The greedy + makes each match a whole run of neighbouring code points, hence one range per
    // match instead of one per character.
    const QString pattern = QStringLiteral("\\p{") + pcreName + QStringLiteral("}+");
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes a surrogate pair count as one character; without it the halves would be
    // tested singly and no property could be found above U+FFFF.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.utf16()), PCRE2_SIZE(pattern.size()),
                                     PCRE2_UTF, &error, &offset, nullptr);
    if (!code) {
        cache[pcreName] = std::nullopt;
        return false;
    }
    // Just a speed-up, so its result is not looked at: pcre2_match falls back to the interpreter
    // when there is no JIT code.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const QString all = allCodePoints();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(all.utf16());
    CharSet set;
    std::vector<CharSet::Range> ranges;
    PCRE2_SIZE at = 0;
    // Ends at the end of the text or when no further run is found. A match has at least one
    // character because of the +, so `at` advances each time. PCRE2_NO_UTF_CHECK may be passed as
    // the text is well formed by construction; otherwise the long text would be checked again for
    // each match.
    while (at < PCRE2_SIZE(all.size()) &&
           pcre2_match(code, subject, PCRE2_SIZE(all.size()), at, PCRE2_NO_UTF_CHECK, data, nullptr) > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // The match end is exclusive, so the last character is at ov[1] - 1. That may be the
        // second half of a pair, which codePointAtUnit() maps to the same code point as the first
        // half.
        ranges.push_back({codePointAtUnit(ov[0]), codePointAtUnit(ov[1] - 1)});
        at = ov[1];
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
    set = CharSet::fromRanges(std::move(ranges));
    cache[pcreName] = set;
    out = set;
    return true;
}

// One property or category under the names a pattern may use; a null pointer means there is no
// such alias. `pcre` is the name handed to PCRE2 for a category; the binary properties leave it
// null and are looked up by longName.
struct NameAlias {
    const char* longName;
    const char* shortName;
    const char* other;
    const char* pcre;
};

// General_Category values as ECMAScript accepts them.
const NameAlias kCategories[] = {
    {"Cased_Letter", "LC", nullptr, "L&"},
    {"Close_Punctuation", "Pe", nullptr, "Pe"},
    {"Connector_Punctuation", "Pc", nullptr, "Pc"},
    {"Control", "Cc", "cntrl", "Cc"},
    {"Currency_Symbol", "Sc", nullptr, "Sc"},
    {"Dash_Punctuation", "Pd", nullptr, "Pd"},
    {"Decimal_Number", "Nd", "digit", "Nd"},
    {"Enclosing_Mark", "Me", nullptr, "Me"},
    {"Final_Punctuation", "Pf", nullptr, "Pf"},
    {"Format", "Cf", nullptr, "Cf"},
    {"Initial_Punctuation", "Pi", nullptr, "Pi"},
    {"Letter", "L", nullptr, "L"},
    {"Letter_Number", "Nl", nullptr, "Nl"},
    {"Line_Separator", "Zl", nullptr, "Zl"},
    {"Lowercase_Letter", "Ll", nullptr, "Ll"},
    {"Mark", "M", "Combining_Mark", "M"},
    {"Math_Symbol", "Sm", nullptr, "Sm"},
    {"Modifier_Letter", "Lm", nullptr, "Lm"},
    {"Modifier_Symbol", "Sk", nullptr, "Sk"},
    {"Nonspacing_Mark", "Mn", nullptr, "Mn"},
    {"Number", "N", nullptr, "N"},
    {"Open_Punctuation", "Ps", nullptr, "Ps"},
    {"Other", "C", nullptr, "C"},
    {"Other_Letter", "Lo", nullptr, "Lo"},
    {"Other_Number", "No", nullptr, "No"},
    {"Other_Punctuation", "Po", nullptr, "Po"},
    {"Other_Symbol", "So", nullptr, "So"},
    {"Paragraph_Separator", "Zp", nullptr, "Zp"},
    {"Private_Use", "Co", nullptr, "Co"},
    {"Punctuation", "P", "punct", "P"},
    {"Separator", "Z", nullptr, "Z"},
    {"Space_Separator", "Zs", nullptr, "Zs"},
    {"Spacing_Mark", "Mc", nullptr, "Mc"},
    {"Surrogate", "Cs", nullptr, "Cs"},
    {"Symbol", "S", nullptr, "S"},
    {"Titlecase_Letter", "Lt", nullptr, "Lt"},
    {"Unassigned", "Cn", nullptr, "Cn"},
    {"Uppercase_Letter", "Lu", nullptr, "Lu"},
};

// Binary properties as ECMAScript accepts them (Any, ASCII and Assigned are computed).
const NameAlias kBinary[] = {
    {"ASCII_Hex_Digit", "AHex", nullptr, nullptr},
    {"Alphabetic", "Alpha", nullptr, nullptr},
    {"Bidi_Control", "Bidi_C", nullptr, nullptr},
    {"Bidi_Mirrored", "Bidi_M", nullptr, nullptr},
    {"Case_Ignorable", "CI", nullptr, nullptr},
    {"Cased", nullptr, nullptr, nullptr},
    {"Changes_When_Casefolded", "CWCF", nullptr, nullptr},
    {"Changes_When_Casemapped", "CWCM", nullptr, nullptr},
    {"Changes_When_Lowercased", "CWL", nullptr, nullptr},
    {"Changes_When_NFKC_Casefolded", "CWKCF", nullptr, nullptr},
    {"Changes_When_Titlecased", "CWT", nullptr, nullptr},
    {"Changes_When_Uppercased", "CWU", nullptr, nullptr},
    {"Dash", nullptr, nullptr, nullptr},
    {"Default_Ignorable_Code_Point", "DI", nullptr, nullptr},
    {"Deprecated", "Dep", nullptr, nullptr},
    {"Diacritic", "Dia", nullptr, nullptr},
    {"Emoji", nullptr, nullptr, nullptr},
    {"Emoji_Component", "EComp", nullptr, nullptr},
    {"Emoji_Modifier", "EMod", nullptr, nullptr},
    {"Emoji_Modifier_Base", "EBase", nullptr, nullptr},
    {"Emoji_Presentation", "EPres", nullptr, nullptr},
    {"Extended_Pictographic", "ExtPict", nullptr, nullptr},
    {"Extender", "Ext", nullptr, nullptr},
    {"Grapheme_Base", "Gr_Base", nullptr, nullptr},
    {"Grapheme_Extend", "Gr_Ext", nullptr, nullptr},
    {"Hex_Digit", "Hex", nullptr, nullptr},
    {"IDS_Binary_Operator", "IDSB", nullptr, nullptr},
    {"IDS_Trinary_Operator", "IDST", nullptr, nullptr},
    {"ID_Continue", "IDC", nullptr, nullptr},
    {"ID_Start", "IDS", nullptr, nullptr},
    {"Ideographic", "Ideo", nullptr, nullptr},
    {"Join_Control", "Join_C", nullptr, nullptr},
    {"Logical_Order_Exception", "LOE", nullptr, nullptr},
    {"Lowercase", "Lower", nullptr, nullptr},
    {"Math", nullptr, nullptr, nullptr},
    {"Noncharacter_Code_Point", "NChar", nullptr, nullptr},
    {"Pattern_Syntax", "Pat_Syn", nullptr, nullptr},
    {"Pattern_White_Space", "Pat_WS", nullptr, nullptr},
    {"Quotation_Mark", "QMark", nullptr, nullptr},
    {"Radical", nullptr, nullptr, nullptr},
    {"Regional_Indicator", "RI", nullptr, nullptr},
    {"Sentence_Terminal", "STerm", nullptr, nullptr},
    {"Soft_Dotted", "SD", nullptr, nullptr},
    {"Terminal_Punctuation", "Term", nullptr, nullptr},
    {"Unified_Ideograph", "UIdeo", nullptr, nullptr},
    {"Uppercase", "Upper", nullptr, nullptr},
    {"Variation_Selector", "VS", nullptr, nullptr},
    {"White_Space", "space", nullptr, nullptr},
    {"XID_Continue", "XIDC", nullptr, nullptr},
    {"XID_Start", "XIDS", nullptr, nullptr},
};

// Compares exactly, case included, which is what makes the tables a filter: `lu` or `uppercase
// letter` must be a syntax error, though PCRE2 would accept loose spellings. Null when the name is
// not in the table.
const NameAlias* findName(const auto& table, const QString& name) {
    for (const NameAlias& entry : table) {
        if (name == QLatin1String(entry.longName) || (entry.shortName && name == QLatin1String(entry.shortName)) ||
            (entry.other && name == QLatin1String(entry.other)))
            return &entry;
    }
    return nullptr;
}

// Supplied by hand because the text pcreProperty() searches has no surrogates, so PCRE2 can find
// none there.
const CharSet kSurrogates = CharSet::range(0xD800, 0xDFFF);

// Turns a row of kCategories into its set, and puts back the surrogates that pcreProperty() cannot
// see: they are all of Cs and a part of C.
bool categorySet(const NameAlias& entry, CharSet& out) {
    const QString pcre = QLatin1String(entry.pcre);
    if (pcre == u"Cs") {
        out = kSurrogates;
        return true;
    }
    if (!pcreProperty(pcre, out)) return false;
    if (pcre == u"C") out.add(kSurrogates);
    return true;
}

// A Script value: PCRE2 knows the names, but matches them loosely; ECMAScript wants them as the Unicode data writes
// them (Title_Case words, or the four-letter code).
bool looksLikeScriptName(const QString& value) {
    // Accepts `Greek` and `Old_Italic`; refuses `greek` here and `GREEK` below for its two
    // capitals in a row. This judges the spelling alone; whether such a script exists is left to
    // PCRE2.
    if (value.isEmpty() || !value[0].isUpper()) return false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (!(c.isLetter() && c.unicode() < 128) && c != u'_') return false;
        if (i > 0 && c.isUpper() && value[i - 1].isUpper()) return false;
    }
    // Misplaced underscores, as in `Old__Italic` or `Greek_`, are refused here because loose
    // matching ignores them.
    return !value.contains(QStringLiteral("__")) && !value.endsWith(u'_');
}

// Changes_When_NFKC_Casefolded, which PCRE2 does not have: the code points that NFKC_Casefold changes (default
// ignorables map to nothing).
bool changesWhenNfkcCasefolded(CharSet& out) {
    // Fetched before the static set is built, so that a failure returns early and leaves the set
    // to be built by a later call. The lambda holds it by reference, which is sound as it runs
    // during this very call or not at all.
    CharSet ignorable;
    if (!pcreProperty(QStringLiteral("Default_Ignorable_Code_Point"), ignorable)) return false;
    static const CharSet set = [&ignorable] {
        std::vector<CharSet::Range> ranges;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            const QString text = QString::fromUcs4(&c, 1);
            // Folding can produce text that normalizes further and the other way round, hence the
            // alternation. Fullwidth U+FF21 normalizes to 'A' and folds to 'a', which differs from
            // the input, so it is in the set; 'a' comes back unchanged and is not.
            const QString folded = text.normalized(QString::NormalizationForm_KC)
                                       .toCaseFolded()
                                       .normalized(QString::NormalizationForm_KC)
                                       .toCaseFolded()
                                       .normalized(QString::NormalizationForm_KC);
            // Qt folds simply; these fold fully to two or more characters that NFKC does not put back.
            const bool fullFold = c == 0xDF || c == 0x130 || (c >= 0x1F80 && c <= 0x1FAF) ||
                                  (c >= 0x1FB2 && c <= 0x1FB4) || c == 0x1FB7 || c == 0x1FBC ||
                                  (c >= 0x1FC2 && c <= 0x1FC4) || c == 0x1FC7 || c == 0x1FCC ||
                                  (c >= 0x1FF2 && c <= 0x1FF4) || c == 0x1FF7 || c == 0x1FFC;
            if (fullFold || folded != text || ignorable.contains(c)) {
                // The code points come in ascending order, so extending the last range is enough
                // to keep runs together.
                if (!ranges.empty() && ranges.back().last + 1 == c)
                    ranges.back().last = c;
                else
                    ranges.push_back({c, c});
            }
        }
        return CharSet::fromRanges(std::move(ranges));
    }();
    out = set;
    return true;
}

}  // namespace

// Resolves what stands between the braces of `\p{...}`. A null `value` means a lone name, as in
// `\p{Lu}`; otherwise it is the `name=value` form. False means the standard's grammar does not
// know the property, and `out` is then untouched.
bool propertySet(const QString& name, const QString& value, CharSet& out) {
    if (value.isNull()) {
        if (name == u"Any") {
            out = CharSet::range(0, 0x10FFFF);
            return true;
        }
        if (name == u"ASCII") {
            out = CharSet::range(0, 0x7F);
            return true;
        }
        if (name == u"Assigned") {
            CharSet unassigned;
            if (!pcreProperty(QStringLiteral("Cn"), unassigned)) return false;
            // The surrogates are not in Cn, so they count as assigned and end up in this
            // complement.
            out = unassigned.complement(0x10FFFF);
            return true;
        }
        // A lone name is tried as a category value before the binary properties, so `\p{Lu}` and
        // `\p{gc=Lu}` give the same set.
        if (const NameAlias* gc = findName(kCategories, name)) return categorySet(*gc, out);
        if (const NameAlias* binary = findName(kBinary, name)) {
            if (QLatin1String(binary->longName) == u"Changes_When_NFKC_Casefolded")
                return changesWhenNfkcCasefolded(out);
            return pcreProperty(QLatin1String(binary->longName), out);
        }
        return false;
    }
    if (name == u"General_Category" || name == u"gc") {
        const NameAlias* gc = findName(kCategories, value);
        return gc && categorySet(*gc, out);
    }
    if (name == u"Script" || name == u"sc" || name == u"Script_Extensions" || name == u"scx") {
        if (!looksLikeScriptName(value)) return false;
        // Both spellings lead to one prefix for PCRE2, `scx:` or `sc:`. The prefix is part of the
        // cache key too, so the two sets of one script do not get mixed up.
        const bool extensions = name.startsWith(u"scx") || name == u"Script_Extensions";
        return pcreProperty((extensions ? QStringLiteral("scx:") : QStringLiteral("sc:")) + value, out);
    }
    return false;
}

// ---- Parser ----

namespace {

constexpr int kMaxNesting = 1000;  // deeper groups would exhaust the stack of the recursive parser and analyses

// Built on first use and shared from then on; what `.` leaves out unless dotAll is set.
const CharSet& lineTerminators() {
    static const CharSet set = [] {
        CharSet s;
        s.add('\n', '\n');
        s.add('\r', '\r');
        s.add(0x2028, 0x2029);
        return s;
    }();
    return set;
}

// A fixed list rather than a PCRE2 property, so `\s` is the same with and without the unicode
// flag. It contains the line terminators as well.
const CharSet& spaceSet() {
    static const CharSet set = [] {
        CharSet s;
        for (auto [a, b] : {std::pair<char32_t, char32_t>{9, 13},
                            {0x20, 0x20},
                            {0xA0, 0xA0},
                            {0x1680, 0x1680},
                            {0x2000, 0x200A},
                            {0x2028, 0x2029},
                            {0x202F, 0x202F},
                            {0x205F, 0x205F},
                            {0x3000, 0x3000},
                            {0xFEFF, 0xFEFF}})
            s.add(a, b);
        return s;
    }();
    return set;
}

CharSet basicWordChars() {
    CharSet s;
    s.add('0', '9');
    s.add('A', 'Z');
    s.add('_', '_');
    s.add('a', 'z');
    return s;
}

// The bound must be tested before the cast to char: U+0124 would otherwise be cut to 0x24 and pass
// for '$'. The explicit length 14 keeps the string's closing zero out of the search.
bool isSyntaxChar(char32_t c) {
    return c < 128 && std::char_traits<char>::find("^$\\.*+?()[]{}|", 14, char(c)) != nullptr;
}

bool isDigit(char32_t c) {
    return c >= '0' && c <= '9';
}

// -1 for anything else, including the value peek() gives at the end, so callers can test digits
// without a bounds check.
int hexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

bool isAsciiLetter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A recursive-descent parser: disjunction() calls alternative(), that calls term(), and term()
// comes back to disjunction() through groups and look-arounds. Each returns the index of its node
// in m_pattern.nodes, children being stored before their parents. Errors leave by throwing
// SyntaxError with an offset into the source. An object serves one run(), which moves the pattern
// out.
class Parser {
public:
    Parser(const QString& source, const Flags& flags) : m_flags(flags) {
        // In unicode mode the pattern is read by code points, else by code units.
        for (qsizetype i = 0; i < source.size(); ++i) {
            char32_t c = source[i].unicode();
            m_offsets.push_back(i);
            // An unpaired surrogate is kept as a character of its own, even in unicode mode.
            if (flags.unicode && QChar::isHighSurrogate(c) && i + 1 < source.size() && source[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(source[i], source[i + 1]);
                ++i;
            }
            m_chars.push_back(c);
        }
        // The extra entry makes m_offsets[m_pos] valid at the end of the pattern, which the
        // parsing methods use before they know whether anything is left. For 'a', U+1F600, 'b' the
        // offsets are 0, 1, 3 and 4.
        m_offsets.push_back(source.size());
        m_pattern.flags = flags;
        // Depends on the flags, so it must follow their assignment.
        m_max = m_pattern.maxChar();
    }

    Pattern run() {
        // Comes first because the rest depends on its counts: groupNames is sized by
        // m_totalGroups, and atomEscape() decides by it whether `\2` is a back-reference.
        prescan();
        // Indexed by capture number; entry 0 stands for the whole match and stays unnamed.
        m_pattern.groupNames.assign(size_t(m_totalGroups) + 1, QString());
        m_pattern.wordChars = basicWordChars();
        // Here case folding adds U+017F (folds to 's') and U+212A (folds to 'k') to the word
        // characters. It has to be done before parsing, as `\W` is taken as the complement of this
        // set.
        if (m_flags.unicode && m_flags.ignoreCase) m_pattern.wordChars = caseClosure(basicWordChars(), true);
        m_pattern.root = disjunction(0);
        // disjunction() stops at the end or at a ')' that no open group claims, so anything left
        // over is an error.
        if (m_pos < m_chars.size()) fail(m_chars[m_pos] == ')' ? "Unmatched ')'" : "Unexpected character");
        // Named references wait until now because `\k<n>` may stand before the group it names.
        for (const auto& [node, name] : m_namedRefs) {
            auto it = std::find(m_pattern.groupNames.begin(), m_pattern.groupNames.end(), name);
            if (it == m_pattern.groupNames.end())
                failAt("Invalid named capture referenced", m_pattern.nodes[node].source);
            // The position in groupNames is the capture number. Entry 0 cannot be found, since
            // groupName() returns at least one character.
            m_pattern.nodes[size_t(node)].capture = int(it - m_pattern.groupNames.begin());
        }
        m_pattern.captureCount = m_captures;
        return std::move(m_pattern);
    }

private:
    Flags m_flags;
    std::vector<char32_t> m_chars;
    std::vector<qsizetype> m_offsets;  // source offset of each char, and the source length at the end
    size_t m_pos = 0;
    char32_t m_max = 0xFFFF;
    Pattern m_pattern;
    // All capturing groups of the pattern, known after prescan(); m_captures below counts just
    // those opened so far.
    int m_totalGroups = 0;
    bool m_named = false;  // group names are parsed (unicode mode, or the pattern has a named group)
    int m_captures = 0;
    // Node index and name of each `\k<name>`, to be resolved at the end of run().
    std::vector<std::pair<int, QString>> m_namedRefs;

    [[noreturn]] void failAt(const char* message, qsizetype offset) { throw SyntaxError{message, offset}; }
    [[noreturn]] void fail(const char* message) { failAt(message, m_offsets[std::min(m_pos, m_chars.size())]); }

    bool atEnd() const { return m_pos >= m_chars.size(); }
    // Past the end it gives a value no character has, so comparisons fail by themselves and
    // look-ahead needs no bounds check.
    char32_t peek(size_t ahead = 0) const {
        return m_pos + ahead < m_chars.size() ? m_chars[m_pos + ahead] : char32_t(-1);
    }
    bool eat(char32_t c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }

    // Nodes are referred to by index, not by pointer or reference, because the vector may move
    // them with each further add.
    int add(Node node) {
        m_pattern.nodes.push_back(std::move(node));
        return int(m_pattern.nodes.size()) - 1;
    }
    // Applies the case closure to the finished set. Escapes such as `\P{Lu}` arrive here already
    // complemented, so with ignoreCase the closure brings the capitals back by way of their small
    // letters.
    int charsNode(CharSet set, qsizetype source) {
        Node n;
        n.kind = Node::Chars;
        n.set = m_flags.ignoreCase ? caseClosure(set, m_flags.unicode) : std::move(set);
        n.source = source;
        return add(std::move(n));
    }

    // Capturing groups in the whole pattern (a back-reference may come before its group), and whether any is named.
    void prescan() {
        // A '(' inside a class is a plain character and must not be counted, hence the tracking of
        // brackets.
        bool inClass = false;
        for (size_t i = 0; i < m_chars.size(); ++i) {
            const char32_t c = m_chars[i];
            if (c == '\\') {
                // Skips the escaped character, so that `\(` is not taken for a group nor `\]` for
                // the end of a class.
                ++i;
            } else if (inClass) {
                if (c == ']') inClass = false;
            } else if (c == '[') {
                inClass = true;
            } else if (c == '(') {
                if (i + 1 < m_chars.size() && m_chars[i + 1] == '?') {
                    // `(?<` followed by = or ! is a look-behind, else a named group; `(?:`, `(?=`
                    // and `(?!` capture nothing. For `(a)(?:b)(?<n>c)(?<=d)` the count is 2.
                    if (i + 3 < m_chars.size() && m_chars[i + 2] == '<' && m_chars[i + 3] != '=' &&
                        m_chars[i + 3] != '!') {
                        ++m_totalGroups;
                        m_named = true;
                    }
                } else {
                    ++m_totalGroups;
                }
            }
        }
        if (m_flags.unicode) m_named = true;
    }

    int disjunction(int depth) {
        if (depth > kMaxNesting) fail("Regular expression too deeply nested");
        const qsizetype source = m_offsets[m_pos];
        std::vector<int> alternatives{alternative(depth)};
        while (eat('|')) alternatives.push_back(alternative(depth));
        // A single alternative is returned as it is, without a wrapping node; alternative() does
        // the same for a single term.
        if (alternatives.size() == 1) return alternatives[0];
        Node n;
        n.kind = Node::Alternation;
        n.children = std::move(alternatives);
        n.source = source;
        return add(std::move(n));
    }

    int alternative(int depth) {
        const qsizetype source = m_offsets[m_pos];
        std::vector<int> terms;
        while (!atEnd() && peek() != '|' && peek() != ')') terms.push_back(term(depth));
        if (terms.size() == 1) return terms[0];
        Node n;
        n.kind = terms.empty() ? Node::Empty : Node::Sequence;
        n.children = std::move(terms);
        n.source = source;
        return add(std::move(n));
    }

    // A quantifier at the current position: "*", "+", "?", "{n}", "{n,}", "{n,m}".
    bool quantifierAhead() const {
        // Looks ahead without moving. Digits must follow the brace, so `{,5}` and `{x` are no
        // quantifiers; outside unicode mode those are then read as literal text.
        const char32_t c = peek();
        if (c == '*' || c == '+' || c == '?') return true;
        if (c != '{') return false;
        size_t k = m_pos + 1;
        const size_t digits = k;
        while (k < m_chars.size() && isDigit(m_chars[k])) ++k;
        if (k == digits) return false;
        if (k < m_chars.size() && m_chars[k] == ',') {
            ++k;
            while (k < m_chars.size() && isDigit(m_chars[k])) ++k;
        }
        return k < m_chars.size() && m_chars[k] == '}';
    }

    int number() {
        long long value = 0;
        while (!atEnd() && isDigit(peek())) {
            // Stops at INT_MAX instead of overflowing, so `{99999999999}` is read as a very large
            // count. The product is taken in long long, where it fits because `value` never
            // exceeds INT_MAX.
            value = std::min<long long>(value * 10 + (peek() - '0'), INT_MAX);
            ++m_pos;
        }
        return int(value);
    }

    // Wraps `atom` in a Repeat node if a quantifier follows, else returns it unchanged.
    // `firstCapture` must be the value of m_captures from before the atom was parsed.
    int quantified(int atom, qsizetype source, int firstCapture) {
        if (!quantifierAhead()) {
            if (m_flags.unicode && peek() == '{') fail("Incomplete quantifier");
            return atom;
        }
        Node n;
        n.kind = Node::Repeat;
        n.source = m_offsets[m_pos];
        const char32_t c = peek();
        ++m_pos;
        if (c == '*') {
            n.min = 0;
            n.max = -1;
        } else if (c == '+') {
            n.min = 1;
            n.max = -1;
        } else if (c == '?') {
            n.min = 0;
            n.max = 1;
        } else {
            // `{3}` gives min and max 3, `{2,}` a max of -1 for no limit, `{2,5}` both bounds. The
            // closing brace needs no check, as quantifierAhead() has already seen it.
            n.min = number();
            n.max = n.min;
            if (eat(',')) n.max = isDigit(peek()) ? number() : -1;
            eat('}');
            if (n.max >= 0 && n.max < n.min) failAt("numbers out of order in {} quantifier", n.source);
        }
        if (eat('?')) n.greedy = false;
        (void)source;
        n.children = {atom};
        // The groups inside the atom as a half-open range. In `(a)(b(c))*` m_captures is 1 before
        // the repeated atom and 3 after it, so the range is 2 to 4: groups 2 and 3.
        n.firstCapture = firstCapture + 1;
        n.lastCapture = m_captures + 1;
        return add(std::move(n));
    }

    // Records the current position, so it has to be called before m_pos moves past the assertion.
    int assertion(Node::Kind kind) {
        Node n;
        n.kind = kind;
        n.source = m_offsets[m_pos];
        return add(std::move(n));
    }

    void noQuantifier() {
        if (quantifierAhead()) fail("Nothing to repeat");
    }

    int term(int depth) {
        const qsizetype source = m_offsets[m_pos];
        const char32_t c = peek();
        if (c == '^' || c == '$') {
            const int node = assertion(c == '^' ? Node::LineStart : Node::LineEnd);
            ++m_pos;
            noQuantifier();
            return node;
        }
        // Tested before atom() gets to see the backslash. Inside a class `\b` is a backspace
        // instead, which classAtom() handles.
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            const int node = assertion(peek(1) == 'b' ? Node::WordBoundary : Node::NotWordBoundary);
            m_pos += 2;
            noQuantifier();
            return node;
        }
        if (c == '(' && peek(1) == '?' &&
            (peek(2) == '=' || peek(2) == '!' || (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')))) {
            Node n;
            n.kind = Node::Look;
            n.behind = peek(2) == '<';
            n.negative = peek(n.behind ? 3 : 2) == '!';
            n.source = source;
            // Past `(?=` or `(?!`, which are three characters, or `(?<=` or `(?<!`, which are
            // four.
            m_pos += n.behind ? 4 : 3;
            const int firstCapture = m_captures;
            n.children = {disjunction(depth + 1)};
            if (!eat(')')) fail("Unterminated group");
            n.firstCapture = firstCapture + 1;
            n.lastCapture = m_captures + 1;
            // `n` is moved from here on, so the test below reads the stored node.
            const int node = add(std::move(n));
            // Annex B: a look-ahead may take a quantifier outside unicode mode.
            if (m_pattern.nodes[size_t(node)].behind || m_flags.unicode) {
                noQuantifier();
                return node;
            }
            return quantified(node, source, firstCapture);
        }
        // Taken before atom(), which raises m_captures for each group it opens.
        const int firstCapture = m_captures;
        const int node = atom(depth);
        return quantified(node, source, firstCapture);
    }

    CharSet dotSet() const {
        if (m_flags.dotAll) return CharSet::range(0, m_max);
        return lineTerminators().complement(m_max);
    }

    int atom(int depth) {
        const qsizetype source = m_offsets[m_pos];
        const char32_t c = peek();
        switch (c) {
            case '.':
                ++m_pos;
                return charsNode(dotSet(), source);
            case '(':
                return group(depth);
            case '[':
                return characterClass();
            case '\\':
                ++m_pos;
                return atomEscape(source);
            case '*':
            case '+':
            case '?':
                fail("Nothing to repeat");
            case '{':
                // Outside unicode mode a brace that forms no quantifier is a literal, as in `{x`;
                // one that does, as in `{2}` at the start, has nothing to repeat and is an error.
                if (m_flags.unicode) fail("Lone quantifier brackets");
                if (quantifierAhead()) fail("Nothing to repeat");
                break;
            case '}':
            case ']':
                if (m_flags.unicode) fail("Lone quantifier brackets");
                break;
            default:
                break;
        }
        ++m_pos;
        return charsNode(CharSet::of(c), source);
    }

    int group(int depth) {
        const qsizetype source = m_offsets[m_pos];
        ++m_pos;
        Node n;
        n.source = source;
        if (eat('?')) {
            if (eat(':')) {
                const int inner = disjunction(depth + 1);
                if (!eat(')')) fail("Unterminated group");
                // A non-capturing group leaves no node of its own: the parentheses have done their
                // work by shaping the tree, and a quantifier wraps the inner node directly.
                return inner;
            }
            if (peek() != '<') fail("Invalid group");
            ++m_pos;
            const QString name = groupName();
            n.kind = Node::Group;
            // Numbered before the body is parsed, so groups count by their opening parenthesis: in
            // `((a)b)` the outer one is 1 and the inner one 2.
            n.capture = ++m_captures;
            if (std::find(m_pattern.groupNames.begin(), m_pattern.groupNames.end(), name) != m_pattern.groupNames.end())
                fail("Duplicate capture group name");
            m_pattern.groupNames[size_t(n.capture)] = name;
        } else {
            n.kind = Node::Group;
            n.capture = ++m_captures;
        }
        // The half-open range of captures includes the group itself: for the outer group of
        // `((a)b)` it is 1 to 3.
        n.firstCapture = n.capture;
        n.children = {disjunction(depth + 1)};
        if (!eat(')')) fail("Unterminated group");
        n.lastCapture = m_captures + 1;
        return add(std::move(n));
    }

    // `\u` escape in a group name (m_pos after the "u"); unicode syntax whatever the flags.
    char32_t nameEscape() { return unicodeEscape("Invalid capture group name"); }

    // A unicode-mode `\u` escape (m_pos after the "u"): `{hex}` up to U+10FFFF, or four hex digits, a surrogate pair
    // of two such escapes read as one code point.
    char32_t unicodeEscape(const char* error) {
        if (eat('{')) {
            char32_t value = 0;
            int digits = 0;
            while (hexValue(peek()) >= 0) {
                value = value * 16 + char32_t(hexValue(peek()));
                // Checked at each digit, so the value cannot overflow however many digits follow;
                // leading zeros are fine.
                if (value > 0x10FFFF) fail(error);
                ++m_pos;
                ++digits;
            }
            if (!digits || !eat('}')) fail(error);
            return value;
        }
        char32_t lead = 0;
        if (!hex4(lead)) fail(error);
        if (QChar::isHighSurrogate(lead) && peek() == '\\' && peek(1) == 'u') {
            const size_t save = m_pos;
            m_pos += 2;
            char32_t trail = 0;
            if (hex4(trail) && QChar::isLowSurrogate(trail)) return QChar::surrogateToUcs4(lead, trail);
            m_pos = save;
        }
        return lead;
    }

    bool hex4(char32_t& value) {
        value = 0;
        for (size_t k = 0; k < 4; ++k)
            if (hexValue(peek(k)) < 0) return false;
        for (int k = 0; k < 4; ++k) value = value * 16 + char32_t(hexValue(m_chars[m_pos++]));
        return true;
    }

    // RegExpIdentifierName then ">"; m_pos after "<".
    QString groupName() {
        // Built when the first group name is parsed, so patterns without names do not wait for the
        // property search.
        static const CharSet idStart = [] {
            CharSet s;
            propertySet(QStringLiteral("ID_Start"), QString(), s);
            return s;
        }();
        static const CharSet idContinue = [] {
            CharSet s;
            propertySet(QStringLiteral("ID_Continue"), QString(), s);
            return s;
        }();
        QString name;
        bool first = true;
        while (true) {
            if (atEnd()) fail("Invalid capture group name");
            char32_t c = peek();
            // A '>' in first place falls through to the identifier test and fails there, which is
            // how an empty name is refused.
            if (c == '>' && !first) {
                ++m_pos;
                return name;
            }
            ++m_pos;
            if (c == '\\') {
                if (!eat('u')) fail("Invalid capture group name");
                c = nameEscape();
            } else if (!m_flags.unicode && QChar::isHighSurrogate(c) && QChar::isLowSurrogate(peek())) {
                // A name is made of code points in either mode, but outside unicode mode the
                // pattern was split into units, so the pair is joined here.
                c = QChar::surrogateToUcs4(char16_t(c), char16_t(peek()));
                ++m_pos;
            }
            const bool ok = c == '$' || c == '_' ||
                            (first ? idStart.contains(c) : (c == 0x200C || c == 0x200D || idContinue.contains(c)));
            if (!ok) fail("Invalid capture group name");
            name += QString::fromUcs4(&c, 1);
            first = false;
        }
    }

    int backRef(int capture, qsizetype source) {
        Node n;
        n.kind = Node::BackRef;
        n.capture = capture;
        n.source = source;
        return add(std::move(n));
    }

    int atomEscape(qsizetype source) {
        if (atEnd()) fail("\\ at end of pattern");
        const char32_t c = peek();
        if (c >= '1' && c <= '9') {
            const size_t save = m_pos;
            const int n = number();
            // A reference is valid if the group exists anywhere in the pattern, even further on,
            // hence the total and not the groups seen so far.
            if (n <= m_totalGroups) return backRef(n, source);
            if (m_flags.unicode) failAt("Invalid escape", source);
            // Too large for a back-reference, so the digits are read again as an escape. In
            // `(a)\12` the 12 exceeds the one group, and legacyOctal() makes it 1 * 8 + 2 = 10, a
            // line feed.
            m_pos = save;
        }
        if (c == 'k' && m_named) {
            ++m_pos;
            if (!eat('<')) fail("Invalid named reference");
            const QString name = groupName();
            // The 0 is a placeholder that run() replaces by the group's number.
            const int node = backRef(0, source);
            m_namedRefs.emplace_back(node, name);
            return node;
        }
        CharSet set;
        if (classEscape(set, false)) return charsNode(std::move(set), source);
        return charsNode(CharSet::of(characterEscape(false)), source);
    }

    // \d \D \s \S \w \W and, in unicode mode, \p{...} \P{...}; m_pos on the letter.
    bool classEscape(CharSet& out, bool) {
        // False leaves m_pos on the letter, so that the caller can try the same escape with
        // characterEscape(). `\p` outside unicode mode takes that way and means the letter p.
        const char32_t c = peek();
        switch (c) {
            case 'd':
            case 'D':
                out = CharSet::range('0', '9');
                break;
            case 's':
            case 'S':
                out = spaceSet();
                break;
            case 'w':
            case 'W':
                out = m_pattern.wordChars;
                break;
            case 'p':
            case 'P':
                if (!m_flags.unicode) return false;
                ++m_pos;
                out = property();
                if (c == 'P') out = out.complement(m_max);
                return true;
            default:
                return false;
        }
        ++m_pos;
        if (c == 'D' || c == 'S' || c == 'W') out = out.complement(m_max);
        return true;
    }

    CharSet property() {
        // m_pos is just after the letter, so two back is the backslash, where the error is to be
        // reported.
        const qsizetype source = m_offsets[m_pos - 2];
        if (!eat('{')) fail("Invalid property name");
        QString name;
        QString value;
        bool inValue = false;
        while (!atEnd() && peek() != '}') {
            const char32_t c = peek();
            if (c == '=' && !inValue) {
                inValue = true;
                value = QStringLiteral("");
            } else if (isAsciiLetter(c) || isDigit(c) || c == '_') {
                (inValue ? value : name) += QChar(char16_t(c));
            } else {
                fail("Invalid property name");
            }
            ++m_pos;
        }
        if (!eat('}')) fail("Invalid property name");
        CharSet set;
        // A null value tells propertySet() that there was no '=', which selects the lone-name
        // form.
        if (name.isEmpty() || (inValue && value.isEmpty()) || !propertySet(name, inValue ? value : QString(), set))
            failAt("Invalid property name", source);
        return set;
    }

    // Expects m_pos on a digit from 0 to 7. A third digit is taken only after a first one of at
    // most 3, which keeps the value within 255: `\377` is 255, while `\400` is 4 * 8 = 32 followed
    // by a literal 0.
    char32_t legacyOctal() {
        const char32_t first = peek() - '0';
        char32_t value = first;
        ++m_pos;
        if (peek() >= '0' && peek() <= '7') {
            value = value * 8 + (peek() - '0');
            ++m_pos;
            if (first <= 3 && peek() >= '0' && peek() <= '7') {
                value = value * 8 + (peek() - '0');
                ++m_pos;
            }
        }
        return value;
    }

    // The character of an escape (m_pos after the backslash); outside unicode mode, Annex B's forms.
    char32_t characterEscape(bool inClass) {
        const char32_t c = peek();
        const bool u = m_flags.unicode;
        switch (c) {
            case 'f':
                ++m_pos;
                return '\f';
            case 'n':
                ++m_pos;
                return '\n';
            case 'r':
                ++m_pos;
                return '\r';
            case 't':
                ++m_pos;
                return '\t';
            case 'v':
                ++m_pos;
                return '\v';
            case 'c': {
                const char32_t letter = peek(1);
                if (isAsciiLetter(letter) || (inClass && !u && (isDigit(letter) || letter == '_'))) {
                    m_pos += 2;
                    // Keeps the low five bits: `\cJ` is 74 % 32 = 10. Digits and the underscore
                    // are accepted only in a class outside unicode mode, so `[\c1]` holds 49 % 32
                    // = 17.
                    return letter % 32;
                }
                if (u) fail("Invalid unicode escape");
                return '\\';  // the backslash stands for itself; "c" is read next
            }
            case 'x': {
                ++m_pos;
                const int h1 = hexValue(peek());
                const int h2 = hexValue(peek(1));
                if (h1 >= 0 && h2 >= 0) {
                    m_pos += 2;
                    return char32_t(h1 * 16 + h2);
                }
                if (u) fail("Invalid escape");
                // m_pos is just past the x, so whatever follows is read as ordinary text: `\x4`
                // matches "x4".
                return 'x';
            }
            case 'u': {
                ++m_pos;
                if (u) return unicodeEscape("Invalid Unicode escape");
                char32_t value = 0;
                if (hex4(value)) return value;
                return 'u';
            }
            case '0':
                // `\0` is the null character only when no digit follows; `\01` is an octal escape,
                // or an error in unicode mode.
                if (!isDigit(peek(1))) {
                    ++m_pos;
                    return 0;
                }
                if (u) fail("Invalid decimal escape");
                return legacyOctal();
            default:
                break;
        }
        if (isDigit(c)) {
            if (u) fail(inClass ? "Invalid class escape" : "Invalid escape");
            if (c >= '8') {
                ++m_pos;
                return c;
            }
            return legacyOctal();
        }
        if (u) {
            if (isSyntaxChar(c) || c == '/' || (inClass && c == '-')) {
                ++m_pos;
                return c;
            }
            fail("Invalid escape");
        }
        // Reached from within a class, as atomEscape() deals with `\k` elsewhere when names are in
        // use.
        if (c == 'k' && m_named) fail("Invalid named reference");
        ++m_pos;
        return c;
    }

    // One class atom: a character, or (a class escape) a set; m_pos moves past it.
    bool classAtom(char32_t& ch, CharSet& set) {
        // True means that `set` was filled and `ch` was not; false the reverse. The caller has
        // made sure that the pattern is not at its end.
        const char32_t c = peek();
        if (c != '\\') {
            ++m_pos;
            ch = c;
            return false;
        }
        ++m_pos;
        if (atEnd()) fail("\\ at end of pattern");
        const char32_t e = peek();
        if (e == 'b') {
            ++m_pos;
            ch = 8;
            return false;
        }
        if (m_flags.unicode && e == '-') {
            ++m_pos;
            ch = '-';
            return false;
        }
        if (classEscape(set, true)) return true;
        ch = characterEscape(true);
        return false;
    }

    int characterClass() {
        const qsizetype source = m_offsets[m_pos];
        ++m_pos;
        const bool negated = eat('^');
        CharSet set;
        while (true) {
            if (atEnd()) failAt("Unterminated character class", m_offsets[m_chars.size()]);
            // A ']' right after the opening ends the class: `[]` is an empty set that matches
            // nothing, and `[^]` its complement, which matches any character.
            if (eat(']')) break;
            char32_t first = 0;
            CharSet firstSet;
            const bool firstIsSet = classAtom(first, firstSet);
            // A dash makes a range only with something after it; in `[a-]` it is a literal left
            // for the next turn. The bounds test is needed because peek(1) at the end also differs
            // from ']', and the second classAtom() would read past the pattern.
            if (peek() == '-' && peek(1) != ']' && m_pos + 1 < m_chars.size()) {
                const qsizetype dash = m_offsets[m_pos];
                ++m_pos;
                const qsizetype secondSource = m_offsets[m_pos];
                char32_t second = 0;
                CharSet secondSet;
                const bool secondIsSet = classAtom(second, secondSet);
                if (firstIsSet || secondIsSet) {
                    if (m_flags.unicode) failAt("Invalid character class", dash);
                    // With a set on either side there is no range: outside unicode mode `[\d-z]`
                    // is the digits, the dash and z.
                    set.add(firstIsSet ? firstSet : CharSet::of(first));
                    set.add('-', '-');
                    set.add(secondIsSet ? secondSet : CharSet::of(second));
                    continue;
                }
                if (first > second) failAt("Range out of order in character class", secondSource);
                set.add(first, second);
                continue;
            }
            set.add(firstIsSet ? firstSet : CharSet::of(first));
        }
        // The closure must precede the complement. For `[^a]` with ignoreCase, 'a' grows to 'A'
        // and 'a' and both are excluded; the other way round, 'A' in the complement would bring
        // 'a' back. That is why the node is made here and not by charsNode().
        if (m_flags.ignoreCase) set = caseClosure(set, m_flags.unicode);
        if (negated) set = set.complement(m_max);
        Node n;
        n.kind = Node::Chars;
        n.set = std::move(set);
        n.source = source;
        return add(std::move(n));
    }
};

}  // namespace

// Throws SyntaxError, with a message and an offset in `source`, when the pattern is not valid;
// there is no partial result.
Pattern parse(const QString& source, const Flags& flags) {
    return Parser(source, flags).run();
}

}  // namespace mivra::ecma
