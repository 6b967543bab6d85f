// aPLib encoder: an optimal parse of each piece, costed in bits.
//
// The code of a match depends on the decoder state (prev_offset and whether
// the last command was a literal), so the parse is a forward dynamic program
// over positions that keeps, at every position, the few cheapest arrivals
// with distinct states, dropping those far dearer than the cheapest. From
// each arrival it tries a single byte (a literal, or the 7-bit `111` code)
// and a repeat match at that arrival's prev_offset; fresh matches come from
// the suffix-array match finder (and, where a length codes shorter just past
// APLIB_MID_OFFSET, from a hash of the bytes that far back; at the start of
// a run of one byte, from the longest earlier run of it) and only need
// the cheapest arrival of each after_literal value, since their cost and
// the state they leave do not depend on the old prev_offset. The repeat
// match pays off after a match and a few single bytes, so that whole
// sequence is also tried as one step: the arrivals in between need not
// survive the pruning. Offsets the nearest-first match lists miss but such
// a sequence wants are found by a hash of the bytes on both sides of a gap
// and by the suffixes next to the repeat match's start in suffix order;
// only those whose bytes say something in the block (not zeros in a table
// of zeros) are kept. Inside a long copy (a run, a period, a repeated
// block) arrivals are not extended: they would only split the copy.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compress/aplib/aplib.h"
#include "compress/aplib/match_finder.h"

namespace ombre {
namespace {

// Arrivals kept per position.
constexpr size_t SLOTS = 24;
// Matches are tried at every length up to this; beyond it only at their
// full length, where the gamma code grows too slowly to matter.
constexpr uint32_t EVERY_LENGTH_UP_TO = 128;
// Match front lengths are exact up to this (see MatchFinder).
constexpr uint32_t TREE_CAP = 256;
// Nearest positions kept per shared prefix length.
constexpr uint32_t OFFSETS_PER_LENGTH = 4;
// A block of at most this many distinct bytes (a 2-bit image, a DNA
// sequence) is searched narrower: with so few symbols every 4-byte context
// of a gap recurs by chance all over the block, so the hash set-ups pair
// chance neighbours, and each length has many offsets alike. Only the
// nearest offset per length is kept and the hash set-ups are not sought.
constexpr size_t FEW_SYMBOLS = 16;
// Most single bytes between a match and the repeat match that resumes it,
// tried from every match. Set-ups are sought by hash for gaps up to
// SETUP_GAP (and in suffix order up to NEIGHBOUR_SETUP_GAP, below); single
// bytes past REP_GAP are taken one by one from the set-up's end.
constexpr size_t REP_GAP = 7;
constexpr size_t SETUP_GAP = 6;
// Bytes after a command compared at once for the repeat matches that may
// follow it.
constexpr size_t TAIL_WINDOW = 16;
static_assert(REP_GAP < TAIL_WINDOW && SETUP_GAP < TAIL_WINDOW);
// Earlier matches that set up a repeat match are sought up to this length.
constexpr uint32_t REP_SETUP_LENGTH = 256;
constexpr unsigned SETUP_HASH_BITS = 16;
// A set-up is planted only when the bytes it copies and the tail after it
// carry at least this much information (in sixteenths of a bit, by the
// block's byte frequencies): in a table of zeros, a copy of zeros from any
// offset is as good as one from another, and such set-ups crowd the arrival
// rows that the informative ones need.
constexpr uint32_t SETUP_MIN_INFORMATION = 4 * 16;
constexpr size_t SETUP_CHAIN_LIMIT = 16;
// Earlier suffixes tried as set-ups on each side of a position in suffix
// order, while they share at least NEIGHBOUR_MIN_TAIL bytes with it; at most
// NEIGHBOUR_VISITS suffixes are looked at per side. Their set-ups are
// sought for every gap whose two bytes before it one comparison of the
// TAIL_WINDOW bytes before the position still holds: far offsets reused
// across longer gaps are common in binaries, and cost nothing more to find.
constexpr size_t NEIGHBOURS = 8;
constexpr size_t NEIGHBOUR_SETUP_GAP = TAIL_WINDOW - 2;
constexpr uint32_t NEIGHBOUR_MIN_TAIL = 4;
constexpr size_t NEIGHBOUR_VISITS = 32;

// Matches whose offset is from APLIB_MID_OFFSET to just under the next
// multiple of 256 all code their high part alike; from MID_MIN_LENGTH on
// some of their lengths code shorter than at a nearer offset.
constexpr uint32_t MID_WINDOW_FIRST = APLIB_MID_OFFSET;
constexpr uint32_t MID_WINDOW_END = (APLIB_MID_OFFSET / 256 + 1) * 256;
constexpr uint32_t MID_MIN_LENGTH = 4;
constexpr unsigned MID_HASH_BITS = 12;
constexpr size_t MID_CHAIN_LIMIT = 16;

// Arrivals dearer than the cheapest at their position by more than this
// are dropped: no later repeat match wins that much back. Those that end a
// match keep less room: the repeat match that may win it back starts only
// after a single byte, and there the wider margin costs more time than it
// wins.
constexpr uint32_t PRUNE_BITS = 11;
constexpr uint32_t AFTER_MATCH_PRUNE_BITS = 9;

// Recent calls that offered repeat matches after a command, remembered by a
// hash of where they start and their offset.
constexpr unsigned TAILS_OFFERED_BITS = 12;

// A copy this long (a run, a period, a repeated block) is taken whole: the
// positions inside it, past the first LONG_COPY_HEAD and before the last
// LONG_COPY_TAIL, are not extended, unless a command that began before the
// copy arrives there or a match there reaches past the copy's end. Every
// other arrival inside only splits the same copy, which costs more than
// the copy whole, and each would try every length anew.
constexpr uint32_t LONG_COPY = EVERY_LENGTH_UP_TO;
constexpr size_t LONG_COPY_HEAD = 2;
constexpr size_t LONG_COPY_TAIL = 4;

constexpr uint32_t NONE = UINT32_MAX;
constexpr uint32_t NO_NIBBLE = 16;

// Single is a literal, or the `111` code where one applies.
enum class Cmd : uint8_t { None, Single, ShortMatch, RepMatch, Match };

struct Step {
    Cmd cmd;
    uint32_t offset;
    uint32_t length;
};

// How an arrival was reached from an earlier one: a head command, then
// `gap` single bytes and a repeat match of `tail` bytes at the head's offset
// when tail > 0. Taken together, the three need no arrival in between to
// survive the pruning.
struct Via {
    uint32_t from;  // position * SLOTS + slot
    uint16_t offset;
    uint16_t length;
    uint16_t tail;
    uint8_t gap : 7;
    // The single bytes and repeat match that may follow were offered with
    // the command itself, at this arrival's cost, or cost more than others
    // that were: the arrival need not offer them again.
    bool tails_offered : 1;
    Cmd cmd;
};
static_assert(sizeof(Via) == 12);

constexpr uint32_t gamma_bits(uint32_t v)
{
    return 2 * (std::bit_width(v) - 1);
}

// `10`, gamma of the high part (shifted by one after a literal), the low
// byte: all of a match's code but its length.
constexpr uint32_t match_head_bits(uint32_t offset, bool after_literal)
{
    return 2 + gamma_bits((offset >> 8) + APLIB_HIGH_PART_BIAS + (after_literal ? 1 : 0)) + 8;
}

// The whole code: then gamma of the length less its bonus. Needs
// length - bonus >= 2.
constexpr uint32_t match_bits(uint32_t offset, uint32_t length, bool after_literal)
{
    return match_head_bits(offset, after_literal) + gamma_bits(length - aplib_length_bonus(offset));
}

constexpr uint32_t rep_match_bits(uint32_t length)
{
    return 2 + gamma_bits(APLIB_REPEAT_MATCH_GAMMA) + gamma_bits(length);
}

constexpr uint32_t LITERAL_BITS = 9;
constexpr uint32_t BYTE_COPY_BITS = 7;
constexpr uint32_t SHORT_MATCH_BITS = 11;
constexpr uint32_t FIRST_LITERAL_BITS = 8;

// Next length to try after len on a match reaching up to max_len.
constexpr uint32_t next_length(uint32_t len, uint32_t max_len)
{
    return len >= EVERY_LENGTH_UP_TO && len < max_len ? max_len : len + 1;
}

// The `111` nibble for block[pos]: 0 for a zero byte, else the nearest
// distance of 1 to APLIB_NIBBLE_MAX_OFFSET holding the same byte; NO_NIBBLE
// when neither.
uint32_t byte_copy_nibble(std::span<const uint8_t> block, size_t pos)
{
    if (block[pos] == 0)
        return 0;
#if defined(__SSE2__)
    // One comparison of the 16 bytes before pos: bit 16 - o is the byte o
    // back, and the highest bit below 16 the nearest.
    static_assert(APLIB_NIBBLE_MAX_OFFSET == 15);
    if (pos >= 16) {
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&block[pos - 16]));
        const uint32_t same = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
                                  before, _mm_set1_epi8(static_cast<char>(block[pos]))))) &
                              0xFFFE;
        return same == 0 ? NO_NIBBLE : 16 - static_cast<uint32_t>(std::bit_width(same) - 1);
    }
#endif
    for (uint32_t o = 1; o <= APLIB_NIBBLE_MAX_OFFSET && o <= pos; ++o)
        if (block[pos - o] == block[pos])
            return o;
    return NO_NIBBLE;
}

// Bit k: here[k] equals the byte distance back from it, k below TAIL_WINDOW.
uint32_t same_bytes(const uint8_t* here, size_t distance)
{
#if defined(__SSE2__)
    static_assert(TAIL_WINDOW == 16);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here - distance));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)));
#else
    uint32_t same = 0;
    for (size_t k = 0; k < TAIL_WINDOW; ++k)
        same |= static_cast<uint32_t>(here[k] == (here - distance)[k]) << k;
    return same;
#endif
}

// 16 log2(x) for x >= 1, less a sixteenth at most: the whole bits, then four
// fraction bits by repeated squaring in fixed point.
constexpr uint32_t log2_sixteenths(uint64_t x)
{
    const unsigned whole = static_cast<unsigned>(std::bit_width(x)) - 1;
    uint32_t r = whole << 4;
    uint64_t y = (x << 30) >> whole;  // x / 2^whole in [1, 2), 30 fraction bits
    for (uint32_t bit = 8; bit != 0; bit >>= 1) {
        y = (y * y) >> 30;
        if (y >= uint64_t{2} << 30) {
            r += bit;
            y >>= 1;
        }
    }
    return r;
}
static_assert(log2_sixteenths(1) == 0 && log2_sixteenths(2) == 16 && log2_sixteenths(3) == 25);

// An arrival's decoder state in one word: prev_offset and after_literal.
constexpr uint32_t state_key(uint32_t rep, bool after_literal)
{
    return rep << 1 | (after_literal ? 1 : 0);
}

// The parse state; its buffers outlive one block, so a run of pieces
// allocates once.
class Parser {
public:
    // The cheapest command sequence after the first literal of block.
    // few_symbols: the block has at most FEW_SYMBOLS distinct bytes.
    const std::vector<Step>& parse(std::span<const uint8_t> block, const MatchFinder& finder,
                                   bool few_symbols)
    {
        block_ = block;
        finder_ = &finder;
        n_ = block.size();
        // Slots are used only below their count, so stale contents are harmless.
        cost_.resize((n_ + 1) * SLOTS);
        key_.resize((n_ + 1) * SLOTS);
        via_.resize((n_ + 1) * SLOTS);
        head_.assign(n_ + 1, Head{NONE, NONE - PRUNE_BITS, 0, 0});
        single_sum_.assign(n_ + 1, 0);
        for (size_t pos = 1; pos < n_; ++pos)
            single_sum_[pos + 1] =
                single_sum_[pos] +
                (byte_copy_nibble(block_, pos) == NO_NIBBLE ? LITERAL_BITS : BYTE_COPY_BITS);
        planted_.clear();
        planted_head_.assign(n_ + 1, NONE);
        best_at_.resize(n_ + 1);
        setup_seen_.assign(n_ + 1, NONE);
        mid_head_.assign(size_t{1} << MID_HASH_BITS, NONE);
        mid_prev_.resize(n_);
        tails_offered_.assign(size_t{1} << TAILS_OFFERED_BITS, TailsOffered{NONE, 0, 0});
        run_length_.resize(n_);
        run_length_[n_ - 1] = 1;
        for (size_t pos = n_ - 1; pos-- > 0;)
            run_length_[pos] = block_[pos + 1] == block_[pos] ? run_length_[pos + 1] + 1 : 1;
        longest_run_.fill(Run{0, 0});

        information_before_.resize(n_ + 1);
        std::array<uint32_t, 256> count{};
        for (const uint8_t c : block_)
            ++count[c];
        std::array<uint32_t, 256> information{};
        for (size_t c = 0; c < count.size(); ++c)
            if (count[c] != 0)
                information[c] =
                    log2_sixteenths(n_) - std::min(log2_sixteenths(n_), log2_sixteenths(count[c]));
        information_before_[0] = 0;
        for (size_t pos = 0; pos < n_; ++pos)
            information_before_[pos + 1] = information_before_[pos] + information[block_[pos]];

        cost_[SLOTS] = FIRST_LITERAL_BITS;
        key_[SLOTS] = state_key(0, true);
        via_[SLOTS] = {NONE, 0, 0, 0, 0, false, Cmd::None};
        head_[1].count = 1;
        if (!few_symbols)
            plant_rep_setups();
        plant_neighbour_setups();
        copy_ = LongCopy{};
        extended_ = NONE;
        setup_starts_end_ = NONE;
        for (size_t pos = 1; pos < n_; ++pos) {
            if (skips(pos)) {
                best_at_[pos] = best_slots(pos);
                window_insert(pos);
                note_run(pos);
                continue;
            }
            note_long_copy(pos);
            for (uint32_t k = planted_head_[pos]; k != NONE; k = planted_[k].next) {
                // Gaps that share an end plant the same match: offer it once.
                const Match m = planted_[k].match;
                if (setup_seen_[m.offset] == pos)
                    continue;
                setup_seen_[m.offset] = static_cast<uint32_t>(pos);
                offer_setup(pos, m.offset, m.length);
            }
            extend_each_arrival(pos);
            const std::array<uint32_t, 2> best = best_slots(pos);
            best_at_[pos] = best;
            extend_by_matches(pos, best, finder_->at(pos));
            extend_by_mid_matches(pos, best, finder_->at(pos));
            extend_by_run_source(pos, best);
            extended_ = pos;
        }

        steps_.clear();
        std::vector<Step>& steps = steps_;
        const std::array<uint32_t, 2> best = best_slots(n_);
        for (uint32_t at = cheapest(best); via_[at].from != NONE; at = via_[at].from) {
            const Via& v = via_[at];
            if (v.tail > 0)
                steps.push_back({Cmd::RepMatch, v.offset, v.tail});
            for (size_t k = 0; k < v.gap; ++k)
                steps.push_back({Cmd::Single, 0, 1});
            if (v.cmd != Cmd::None)
                steps.push_back({v.cmd, v.offset, v.length});
        }
        std::reverse(steps.begin(), steps.end());
        return steps_;
    }

private:
    // The long copy being passed: it starts at start with offset, from the
    // arrival at slot (a repeat match) or from the cheapest arrivals there
    // (slot NONE), and positions from skip_from to before skip_to are not
    // extended.
    struct LongCopy {
        size_t start = 0;
        size_t skip_from = 0;
        size_t skip_to = 0;
        size_t end = 0;
        uint32_t offset = 0;
        uint32_t slot = NONE;
    };

    // Starts passing a long copy when the longest match or repeat match at
    // pos is one.
    void note_long_copy(size_t pos)
    {
        uint32_t longest = 0;
        uint32_t offset = 0;
        uint32_t slot = NONE;
        for (const Match& m : finder_->at(pos))
            if (m.length > longest) {
                longest = m.length;
                offset = m.offset;
            }
        // The match lists hold the longest match up to TREE_CAP: no repeat
        // match is long when none of them is.
        static_assert(LONG_COPY <= TREE_CAP);
        if (longest < LONG_COPY)
            return;
        const size_t base = pos * SLOTS;
        for (size_t s = 0; s < head_[pos].count; ++s)
            if ((key_[base + s] & 1) != 0)
                if (const uint32_t len = rep_length(pos, key_[base + s] >> 1); len > longest) {
                    longest = len;
                    offset = key_[base + s] >> 1;
                    slot = static_cast<uint32_t>(base + s);
                }
        if (longest < LONG_COPY || pos + longest - LONG_COPY_TAIL <= copy_.skip_to)
            return;
        if (pos >= copy_.skip_to)
            copy_.skip_from = pos + LONG_COPY_HEAD;
        copy_.skip_to = pos + longest - LONG_COPY_TAIL;
        copy_.start = pos;
        copy_.end = pos + longest;
        copy_.offset = offset;
        copy_.slot = slot;
    }

    // Whether pos is passed without extending its arrivals. A position
    // with none is passed too: inside a copy only its own lengths arrive.
    bool skips(size_t pos)
    {
        if (pos < copy_.skip_from || pos >= copy_.skip_to)
            return head_[pos].count == 0;
        for (const Match& m : finder_->at(pos))
            if (pos + m.length > copy_.end) {
                // Another copy runs on further: the long one, cut here, leads to it.
                offer_copy_to(pos);
                copy_.skip_to = pos;
                return false;
            }
        const size_t base = pos * SLOTS;
        for (size_t s = 0; s < head_[pos].count; ++s)
            if (via_[base + s].from / SLOTS < copy_.start) {
                copy_.skip_to = pos;  // an arrival from before the copy: a new start
                return false;
            }
        return true;
    }

    void offer_copy_to(size_t pos)
    {
        const uint32_t len = static_cast<uint32_t>(pos - copy_.start);
        if (copy_.slot != NONE) {
            offer(pos, cost_[copy_.slot] + rep_match_bits(len), state_key(copy_.offset, false),
                  {copy_.slot, static_cast<uint16_t>(copy_.offset), static_cast<uint16_t>(len), 0,
                   0, false, Cmd::RepMatch});
            return;
        }
        const std::array<uint32_t, 2>& best = best_at_[copy_.start];
        offer_match(copy_.start, best, match_head(best, copy_.offset), copy_.offset, len, NONE);
    }

    uint32_t gap_bits(size_t from, size_t gap) const
    {
        return static_cast<uint32_t>(single_sum_[from + gap] - single_sum_[from]);
    }

    // Bytes matching at pos from offset back, 0 when offset is out of reach.
    // Most such matches are short: eight bytes compared at once settle them
    // without the match finder's range-minimum lookup.
    uint32_t rep_length(size_t pos, uint32_t offset) const
    {
        if (offset == 0 || offset > pos || pos + 2 > n_)
            return 0;
        const uint8_t* here = block_.data() + pos;
        const uint8_t* there = here - offset;
        if constexpr (std::endian::native == std::endian::little) {
            if (pos + 8 <= n_) {
                uint64_t a;
                uint64_t b;
                std::memcpy(&a, here, 8);
                std::memcpy(&b, there, 8);
                if (a != b) {
                    const uint32_t len = static_cast<uint32_t>(std::countr_zero(a ^ b)) / 8;
                    return len >= 2 ? len : 0;
                }
                return finder_->common_length(pos, pos - offset);
            }
        }
        if (here[0] != there[0] || here[1] != there[1])
            return 0;
        return finder_->common_length(pos, pos - offset);
    }

    // Keeps the arrival if it is among the SLOTS cheapest at pos with a
    // state of its own. Slots are unsorted; worst marks the dearest, and
    // admit holds the dearest cost still worth a look, so most offers end
    // at one comparison.
    void offer(size_t pos, uint32_t cost, uint32_t key, const Via& via)
    {
        Head& h = head_[pos];
        if (cost > h.admit)
            return;
        const size_t base = pos * SLOTS;
        const size_t count = h.count;
        if (cost < h.cheapest) {
            h.cheapest = cost;
            h.admit = std::min(h.admit, cost + PRUNE_BITS);
        }
        if ((key & 1) == 0 && cost > h.cheapest + AFTER_MATCH_PRUNE_BITS)
            return;
        size_t at = slot_with_key(base, count, key);
        if (at < count && cost_[base + at] <= cost)
            return;
        if (at == count && count < SLOTS) {
            h.count = static_cast<uint8_t>(count + 1);
            if (count == 0 || cost > cost_[base + h.worst])
                h.worst = static_cast<uint8_t>(at);
        } else if (at == count) {
            at = h.worst;
        }
        cost_[base + at] = cost;
        key_[base + at] = key;
        via_[base + at] = via;
        if (at == h.worst) {  // the dearest got cheaper or was evicted
            size_t worst = 0;
            for (size_t s = 1; s < h.count; ++s)
                if (cost_[base + s] > cost_[base + worst])
                    worst = s;
            h.worst = static_cast<uint8_t>(worst);
        }
        if (h.count == SLOTS)
            h.admit = std::min(h.cheapest + PRUNE_BITS, cost_[base + h.worst] - 1);
    }

    // The slot of the position at base, below count, that has key, or count.
    size_t slot_with_key(size_t base, size_t count, uint32_t key) const
    {
#if defined(__SSE2__)
        static_assert(SLOTS % 4 == 0);
        // Four keys at a time; those at and past count are stale.
        const __m128i want = _mm_set1_epi32(static_cast<int>(key));
        for (size_t s = 0; s < count; s += 4) {
            const __m128i keys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&key_[base + s]));
            const auto same = static_cast<uint32_t>(
                _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(keys, want))));
            if (same != 0)
                return std::min(count, s + static_cast<size_t>(std::countr_zero(same)));
        }
        return count;
#else
        size_t s = 0;
        while (s < count && key_[base + s] != key)
            ++s;
        return s;
#endif
    }

    // The cheapest arrival at pos per after_literal value, NONE for none.
    std::array<uint32_t, 2> best_slots(size_t pos) const
    {
        std::array<uint32_t, 2> best = {NONE, NONE};
        const size_t base = pos * SLOTS;
        for (size_t s = 0; s < head_[pos].count; ++s) {
            const size_t al = key_[base + s] & 1;
            if (best[al] == NONE || cost_[base + s] < cost_[best[al]])
                best[al] = static_cast<uint32_t>(base + s);
        }
        return best;
    }

    uint32_t cheapest(const std::array<uint32_t, 2>& best) const
    {
        if (best[0] == NONE)
            return best[1];
        return best[1] != NONE && cost_[best[1]] < cost_[best[0]] ? best[1] : best[0];
    }

    // Offers, after a command of the given cost that ends at end with
    // prev_offset rep, single bytes and a repeat match resuming rep. One
    // comparison of the TAIL_WINDOW bytes after end with those rep back
    // gives every gap's tail; only a tail running out of the window needs
    // the match finder for its length.
    void offer_rep_tails(size_t end, uint32_t rep, uint32_t cost, Via via)
    {
        // An earlier call with the same end and rep, at no higher cost, has
        // made each offer this one would make, no dearer: and an arrival
        // row keeps the cheaper of two with one state, or refuses both.
        TailsOffered& seen =
            tails_offered_[(static_cast<uint32_t>(end) * 2654435761u ^ rep * 2246822519u) >>
                           (32 - TAILS_OFFERED_BITS)];
        if (seen.end == end && seen.rep == rep && seen.cost <= cost)
            return;
        seen = {static_cast<uint32_t>(end), rep, cost};
        const bool windowed = rep <= end && end + 1 + TAIL_WINDOW <= n_;
        if (!windowed) {
            for (size_t gap = 1; gap <= REP_GAP && end + gap + 2 <= n_; ++gap)
                if (const uint32_t tail = rep_length(end + gap, rep); tail >= 2)
                    offer_rep_tail(end, gap, tail, rep, cost, via);
            return;
        }
        const uint32_t same = same_bytes(block_.data() + end + 1, rep);
        // Bit gap - 1: a tail of at least two bytes starts at end + gap.
        uint32_t starts = same & same >> 1 & ((1u << REP_GAP) - 1);
        for (; starts != 0; starts &= starts - 1) {
            const size_t gap = static_cast<size_t>(std::countr_zero(starts)) + 1;
            uint32_t tail = static_cast<uint32_t>(std::countr_one(same >> (gap - 1)));
            if (gap - 1 + tail == TAIL_WINDOW)
                tail = finder_->common_length(end + gap, end + gap - rep);
            offer_rep_tail(end, gap, tail, rep, cost, via);
        }
    }

    void offer_rep_tail(size_t end, size_t gap, uint32_t tail, uint32_t rep, uint32_t cost, Via via)
    {
        via.gap = static_cast<uint8_t>(gap);
        via.tail = static_cast<uint16_t>(tail);
        via.tails_offered = false;
        offer(end + gap + tail, cost + gap_bits(end, gap) + rep_match_bits(tail),
              state_key(rep, false), via);
    }

    // How many bits the after-literal arrival at slot from costs more than
    // the one with its state a position before, when that one was extended
    // and the repeat match runs on from there (empty when not). A repeat
    // match from here then ends where one a byte longer from there did, in
    // the same state, and a row keeps the first of two with one state and
    // equal cost: this one can get in only where the longer length's code
    // grows by two bits (code_grows), and not at all when it costs two more.
    std::optional<uint32_t> dearer_than_before(size_t pos, uint32_t from) const
    {
        const uint32_t rep = key_[from] >> 1;
        if (extended_ != pos - 1 || rep >= pos || block_[pos - 1] != block_[pos - 1 - rep])
            return std::nullopt;
        const size_t base = (pos - 1) * SLOTS;
        const size_t at = slot_with_key(base, head_[pos - 1].count, key_[from]);
        if (at == head_[pos - 1].count || cost_[base + at] > cost_[from])
            return std::nullopt;
        return cost_[from] - cost_[base + at];
    }

    // The gamma code of len + 1 is two bits longer than that of len.
    static constexpr bool code_grows(uint32_t len)
    {
        return ((len + 1) & len) == 0;
    }

    // From every arrival: one single byte, the repeat matches its
    // prev_offset allows, and single bytes followed by such a match.
    void extend_each_arrival(size_t pos)
    {
        const uint32_t single = gap_bits(pos, 1);
        const size_t base = pos * SLOTS;
        for (size_t s = 0; s < head_[pos].count; ++s) {
            const uint32_t from = static_cast<uint32_t>(base + s);
            const uint32_t cost = cost_[from];
            const uint32_t rep = key_[from] >> 1;
            offer(pos + 1, cost + single, key_[from] | 1, {from, 0, 1, 0, 0, false, Cmd::Single});
            if (rep == 0)
                continue;
            if ((key_[from] & 1) == 0) {
                if (!via_[from].tails_offered)
                    offer_rep_tails(pos, rep, cost, {from, 0, 0, 0, 0, false, Cmd::None});
                continue;
            }
            const uint32_t max_len = rep_length(pos, rep);
            // Single bytes and a repeat match after a shorter one cost more
            // than one repeat match over them, or than those after the
            // longest: where every length is tried, both are offered here.
            const bool every_length = max_len <= EVERY_LENGTH_UP_TO;
            const std::optional<uint32_t> dearer = dearer_than_before(pos, from);
            auto beaten = [&](uint32_t len) {
                // The position before tried len + 1 if it tried every
                // length up to it or it is the full length.
                return dearer && (len < EVERY_LENGTH_UP_TO || len == max_len) &&
                       (*dearer >= 2 || !code_grows(len));
            };
            for (uint32_t len = 2; len <= max_len; len = next_length(len, max_len))
                if (!beaten(len))
                    offer(pos + len, cost + rep_match_bits(len), state_key(rep, false),
                          {from, static_cast<uint16_t>(rep), static_cast<uint16_t>(len), 0, 0,
                           every_length || len == max_len, Cmd::RepMatch});
            if (max_len >= 2 && !beaten(max_len))
                offer_rep_tails(pos + max_len, rep, cost + rep_match_bits(max_len),
                                {from, static_cast<uint16_t>(rep), static_cast<uint16_t>(max_len),
                                 0, 0, true, Cmd::RepMatch});
        }
    }

    // Matches nearest for their length are tried at every length they
    // cover; farther ones, kept for the prev_offset they leave, at their
    // full length only: that is where single bytes and a repeat match
    // follow, which every match at full length also tries.
    void extend_by_matches(size_t pos, const std::array<uint32_t, 2>& best,
                           std::span<const Match> matches)
    {
        uint32_t len = 2;  // shortest length no nearer match covers
        for (const Match& m : matches) {
            const MatchHead head = match_head(best, m.offset);
            if (m.length < len) {
                offer_match(pos, best, head, m.offset, m.length, m.length);
                continue;
            }
            for (; len <= m.length; len = next_length(len, m.length))
                offer_match(pos, best, head, m.offset, len, m.length);
        }
    }

    // From APLIB_MID_OFFSET on a match's length is stored one less, so at a
    // length where that saves a gamma bit pair a match just that far can
    // cost less than the nearest one, when the nearest is far enough that
    // its high part codes as long. The nearest-first lists never report it:
    // a hash of four bytes over the positions just that far back does.
    void extend_by_mid_matches(size_t pos, const std::array<uint32_t, 2>& best,
                               std::span<const Match> matches)
    {
        window_insert(pos);
        // Right after a literal the window's high part codes two bits longer
        // than any nearer one's, which is all the length can save.
        if (best[0] == NONE)
            return;
        // Bit k: length 2^k codes shorter from the window than from the
        // nearest match of that length.
        uint32_t wanted = 0;
        uint32_t covered = 0;  // lengths up to here have a nearest match
        for (const Match& m : matches) {
            if (m.offset >= APLIB_MID_OFFSET)
                break;
            if (m.length <= covered)
                continue;
            for (uint32_t l = std::bit_ceil(std::max(covered + 1, MID_MIN_LENGTH)); l <= m.length;
                 l *= 2)
                if (match_bits(MID_WINDOW_FIRST, l, false) < match_bits(m.offset, l, false))
                    wanted |= l;
            covered = m.length;
        }
        if (wanted == 0)
            return;
        const auto [offset, length] = window_longest(pos, std::bit_floor(wanted));
        for (; wanted != 0 && (wanted & -wanted) <= length; wanted &= wanted - 1)
            offer_match(pos, best, offset, wanted & -wanted);
    }

    // Sparse tables, mostly one byte (zeros), code best with one offset kept
    // across their other bytes, which go as single bytes between repeat
    // matches. Any earlier run of that byte as long as the table is a source
    // for it, but the nearest-first lists hold only the nearest sources,
    // mostly runs too short. So at the start of each run the longest earlier
    // run of its byte is tried, from its start, which leaves the most of it
    // ahead.
    void extend_by_run_source(size_t pos, const std::array<uint32_t, 2>& best)
    {
        const uint8_t c = block_[pos];
        if (pos > 0 && block_[pos - 1] == c)
            return;
        const uint32_t length = run_length_[pos];
        const Run& longest = longest_run_[c];
        // The longer source runs on where this run ends: the match is the run.
        if (length >= 2 && longest.length > length) {
            const uint32_t offset = static_cast<uint32_t>(pos - longest.start);
            offer_match(pos, best, match_head(best, offset), offset, length, length);
        }
        note_run(pos);
    }

    // At the start of a run, keeps it as its byte's longest if it is.
    void note_run(size_t pos)
    {
        const uint8_t c = block_[pos];
        if (pos > 0 && block_[pos - 1] == c)
            return;
        Run& longest = longest_run_[c];
        if (run_length_[pos] > longest.length)
            longest = {static_cast<uint32_t>(pos), run_length_[pos]};
    }

    // The four bytes at `at`, read the same on every host.
    uint32_t load_key(size_t at) const
    {
        const uint8_t* b = block_.data() + at;
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }

    // The position MID_WINDOW_FIRST back from pos joins the window's hash.
    void window_insert(size_t pos)
    {
        if (pos < MID_WINDOW_FIRST || pos - MID_WINDOW_FIRST + 4 > n_)
            return;
        const size_t j = pos - MID_WINDOW_FIRST;
        uint32_t& head = mid_head_[(load_key(j) * 2654435761u) >> (32 - MID_HASH_BITS)];
        mid_prev_[j] = head;
        head = static_cast<uint32_t>(j);
    }

    // The longest match at pos from the window, the nearest of equal ones.
    Match window_longest(size_t pos, uint32_t enough) const
    {
        Match longest{0, 0};
        if (pos + 4 > n_)
            return longest;
        const uint32_t key = load_key(pos);
        size_t walked = 0;
        for (uint32_t j = mid_head_[(key * 2654435761u) >> (32 - MID_HASH_BITS)];
             j != NONE && pos - j < MID_WINDOW_END && walked < MID_CHAIN_LIMIT;
             j = mid_prev_[j], ++walked) {
            if (load_key(j) != key)
                continue;
            const uint32_t len = finder_->common_length(pos, j);
            if (len > longest.length) {
                longest = {static_cast<uint32_t>(pos - j), len};
                if (len >= enough)
                    break;
            }
        }
        return longest;
    }

    // A `10` match at offset from the cheapest arrival for it: which one
    // that is does not depend on the length, only the length's gamma does.
    struct MatchHead {
        uint32_t from;
        uint32_t cost;   // all but the length's gamma
        uint32_t bonus;  // aplib_length_bonus(offset)
    };

    MatchHead match_head(const std::array<uint32_t, 2>& best, uint32_t offset) const
    {
        MatchHead head{NONE, NONE, aplib_length_bonus(offset)};
        for (int al = 0; al < 2; ++al) {
            if (best[al] == NONE)
                continue;
            const uint32_t c = cost_[best[al]] + match_head_bits(offset, al == 1);
            if (c < head.cost)
                head = {best[al], c, head.bonus};
        }
        return head;
    }

    // A match short of a full length not known here, whose single bytes
    // and repeat match after it the arrival tries.
    void offer_match(size_t pos, const std::array<uint32_t, 2>& best, uint32_t offset, uint32_t len)
    {
        offer_match(pos, best, match_head(best, offset), offset, len, NONE);
    }

    // A match of len out of full_len bytes at offset. At its full length the
    // single bytes and repeat match after it are offered here. Where every
    // length of it is tried, those after a shorter length cost more than
    // the whole match or than those after it, so the arrival skips them.
    void offer_match(size_t pos, const std::array<uint32_t, 2>& best, const MatchHead& head,
                     uint32_t offset, uint32_t len, uint32_t full_len)
    {
        const bool full = len == full_len;
        const bool tails_done = full || full_len <= EVERY_LENGTH_UP_TO;
        uint32_t cost = NONE;
        uint32_t from = NONE;
        Cmd cmd = Cmd::Match;
        if (offset < APLIB_NEAR_OFFSET && len <= APLIB_SHORT_MAX_LENGTH) {
            from = cheapest(best);
            cost = cost_[from] + SHORT_MATCH_BITS;
            cmd = Cmd::ShortMatch;
        } else if (len >= 2 + head.bonus && head.from != NONE) {
            from = head.from;
            cost = head.cost + gamma_bits(len - head.bonus);
        } else {
            return;
        }
        const Via via{
            from, static_cast<uint16_t>(offset), static_cast<uint16_t>(len), 0, 0, tails_done, cmd};
        offer(pos + len, cost, state_key(offset, false), via);
        if (full)
            offer_rep_tails(pos + len, offset, cost, via);
    }

    // A match at offset d pays off most when an earlier match with the same
    // offset ends a few bytes before it: the bytes between go as single
    // bytes and the later one takes a cheap repeat match. Such pairs hide
    // among far offsets that the nearest-first match lists leave out, so
    // they are looked up directly: positions q and q - d agree on the two
    // bytes at q and the two bytes before a gap. Each pair found plants the
    // earlier match where it ends, at the gap, with the longest length it
    // has there: the parse starts it wherever the arrivals make it cheapest,
    // as the command before it often ends inside it.
    void plant_rep_setups()
    {
        const uint8_t* b = block_.data();
        std::vector<uint32_t>& head = setup_head_;
        head.resize(size_t{1} << SETUP_HASH_BITS);
        std::vector<SetupLink>& links = setup_links_;
        links.resize(n_);
        // Each gap's pass stores its positions from gap * n_ on, so what an
        // earlier pass left reads as empty and the table is cleared once.
        std::fill(head.begin(), head.end(), 0);
        for (size_t gap = 1; gap <= SETUP_GAP; ++gap) {
            const uint32_t pass = static_cast<uint32_t>(gap * n_);
            for (size_t q = gap + 3; q + 1 < n_; ++q) {
                const size_t end = q - gap;
                const uint32_t key = b[end - 2] | b[end - 1] << 8 | b[q] << 16 |
                                     static_cast<uint32_t>(b[q + 1]) << 24;
                uint32_t& chain = head[(key * 2654435761u) >> (32 - SETUP_HASH_BITS)];
                size_t walked = 0;
                for (uint32_t link = chain; link >= pass && walked < SETUP_CHAIN_LIMIT;) {
                    const size_t j = link - pass;
                    const size_t je = j - gap;
                    const SetupLink& l = links[j];
                    // A match running on through the gap is no set-up, nor
                    // are those behind it that share its gap byte.
                    if (b[je] == b[end]) {
                        walked += l.skipped;
                        link = l.skip;
                        continue;
                    }
                    ++walked;
                    link = l.prev;
                    if (l.key != key)
                        continue;
                    const uint32_t offset = static_cast<uint32_t>(q - j);
                    const uint32_t len = common_before(end, je, 2);
                    if (offset >= APLIB_NEAR_OFFSET && len < 2 + aplib_length_bonus(offset))
                        continue;  // too short for a match at this offset
                    // Two bytes at q are known to match; the whole tail is
                    // looked up only when those fall short.
                    if (informative(end, len, q, 2) ||
                        informative(end, len, q, finder_->common_length(q, j)))
                        plant(end, {offset, len});
                }
                SetupLink& l = links[q];
                l = {key, chain, chain, 1};
                if (chain >= pass && b[chain - pass - gap] == b[end]) {
                    l.skip = links[chain - pass].skip;
                    l.skipped = 1 + links[chain - pass].skipped;
                }
                chain = pass + static_cast<uint32_t>(q);
            }
        }
    }

    // The bytes before x equal to those before y < x, counting on from
    // known that are, up to REP_SETUP_LENGTH and the start of the block.
    // Eight at a time: in tables and runs set-ups reach far back.
    uint32_t common_before(size_t x, size_t y, uint32_t known) const
    {
        const uint8_t* b = block_.data();
        const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(REP_SETUP_LENGTH, y));
        uint32_t len = known;
        if constexpr (std::endian::native == std::endian::little) {
            while (len + 8 <= limit) {
                uint64_t u;
                uint64_t v;
                std::memcpy(&u, b + x - len - 8, 8);
                std::memcpy(&v, b + y - len - 8, 8);
                if (u != v)
                    return len + static_cast<uint32_t>(std::countl_zero(u ^ v)) / 8;
                len += 8;
            }
        }
        while (len < limit && b[x - len - 1] == b[y - len - 1])
            ++len;
        return len;
    }

    // Plants the set-ups of the gaps before pos that the earlier position j,
    // sharing tail bytes with it, offers: one comparison of the 16 bytes
    // before each gives every gap's two conditions, the byte at the gap's
    // start differing and the two before it equal.
    void plant_setup_pair(size_t pos, size_t j, uint32_t tail)
    {
        const uint8_t* b = block_.data();
        const uint32_t offset = static_cast<uint32_t>(pos - j);
        if (j < TAIL_WINDOW)
            return;
        // Bit k: the byte at pos - 16 + k equals the one offset back.
        const uint32_t same = same_bytes(b + pos - TAIL_WINDOW, offset);
        // Bit TAIL_WINDOW - gap: the gap's two conditions hold.
        constexpr uint32_t GAP_BITS = ((1u << NEIGHBOUR_SETUP_GAP) - 1)
                                      << (TAIL_WINDOW - NEIGHBOUR_SETUP_GAP);
        for (uint32_t gaps = ~same & same << 1 & same << 2 & GAP_BITS; gaps != 0;) {
            // The shortest gap first, as a pass over the gaps would plant them.
            const unsigned k = 31 - static_cast<unsigned>(std::countl_zero(gaps));
            gaps &= ~(1u << k);
            const size_t gap = TAIL_WINDOW - k;
            const uint32_t before = same << (32 - TAIL_WINDOW + gap);  // from pos - gap - 1 down
            uint32_t len = static_cast<uint32_t>(std::countl_one(before));
            const size_t end = pos - gap;
            const size_t je = j - gap;
            if (len == TAIL_WINDOW - gap)
                len = common_before(end, je, len);
            if (offset >= APLIB_NEAR_OFFSET && len < 2 + aplib_length_bonus(offset))
                continue;
            if (informative(end, len, pos, tail))
                plant(end, {offset, len});
        }
    }

    // The hash chains above fill with the nearest pairs of the same four
    // bytes, and in tables of records those are many; the earlier suffixes
    // next to pos in suffix order share the longest repeat tails with it,
    // so they are tried as set-ups too, a few on each side. Runs of one
    // byte put many later suffixes beside pos: the visits are bounded too.
    void plant_neighbour_setups()
    {
        for (size_t pos = TAIL_WINDOW + 1; pos + NEIGHBOUR_MIN_TAIL <= n_; ++pos) {
            const uint32_t r = finder_->rank(pos);
            for (const int step : {-1, 1}) {
                uint32_t shared = UINT32_MAX;
                size_t taken = 0;
                uint32_t at = r;  // the rank beside at, and their shared length, go next
                for (size_t visits = 0; taken < NEIGHBOURS && visits < NEIGHBOUR_VISITS; ++visits) {
                    if (step < 0 ? at == 0 : at + 1 >= n_)
                        break;
                    const uint32_t next = step < 0 ? at - 1 : at + 1;
                    shared =
                        std::min(shared, finder_->adjacent_common_length(step < 0 ? at : next));
                    if (shared < NEIGHBOUR_MIN_TAIL)
                        break;
                    at = next;
                    if (const size_t j = finder_->suffix(at); j < pos) {
                        plant_setup_pair(pos, j, shared);
                        ++taken;
                    }
                }
            }
        }
    }

    // The cheapest start of a set-up match ending at one position, for
    // each kind of offset and after_literal value, as prefix minima over
    // the lengths: all the set-ups that share an end (many, in tables) then
    // take theirs at once. Kind 0 is a near offset (the `110` code up to
    // APLIB_SHORT_MAX_LENGTH, then a length bonus of 2); kind 1 + b a
    // farther one with length bonus b.
    struct SetupStart {
        uint32_t cost;  // arrival cost and the length's code: all but the offset's
        uint32_t from;
        uint32_t length;
    };
    struct SetupStarts {
        uint32_t known;  // prefix minima hold the lengths below this
        std::array<std::array<SetupStart, 2>, REP_SETUP_LENGTH + 1> upto;
    };
    static constexpr size_t SETUP_KINDS = 4;

    static size_t setup_kind(uint32_t offset)
    {
        return offset < APLIB_NEAR_OFFSET ? 0 : 1 + aplib_length_bonus(offset);
    }

    // The cheapest starts of lengths up to longest, for a set-up ending at
    // end: the shortest such length, and of one length the arrival after
    // a match, as a loop over the lengths in order would keep them.
    const std::array<SetupStart, 2>& setup_starts(size_t end, size_t kind, uint32_t longest)
    {
        if (setup_starts_end_ != end) {
            for (SetupStarts& k : setup_starts_)
                k.known = 0;
            setup_starts_end_ = end;
        }
        SetupStarts& k = setup_starts_[kind];
        const uint32_t bonus = kind == 0 ? 2 : static_cast<uint32_t>(kind - 1);
        constexpr SetupStart NO_START{NONE, NONE, 0};
        if (k.known == 0) {
            const uint32_t shortest = kind == 0 ? 2 : 2 + bonus;
            k.upto[shortest - 1] = {NO_START, NO_START};
            k.known = shortest;
        }
        for (uint32_t len = k.known; len <= longest; ++len) {
            const std::array<uint32_t, 2>& best = best_at_[end - len];
            for (size_t al = 0; al < 2; ++al) {
                // The `110` code's lengths form a run of their own: its bits
                // hold the offset, the longer lengths' do not.
                const bool after_short = kind == 0 && len == APLIB_SHORT_MAX_LENGTH + 1;
                SetupStart s = after_short ? NO_START : k.upto[len - 1][al];
                if (best[al] != NONE) {
                    const uint32_t bits = kind == 0 && len <= APLIB_SHORT_MAX_LENGTH
                                              ? SHORT_MATCH_BITS
                                              : gamma_bits(len - bonus);
                    if (cost_[best[al]] + bits < s.cost)
                        s = {cost_[best[al]] + bits, best[al], len};
                }
                k.upto[len][al] = s;
            }
        }
        k.known = std::max(k.known, longest + 1);
        return k.upto[longest];
    }

    // A set-up match with offset ending at end may start anywhere in the
    // longest one found, as far back as longest: the cheapest start is
    // taken, from the cheapest arrivals already final there (of equal
    // ones, the shortest, and of one length the arrival after a match).
    void offer_setup(size_t end, uint32_t offset, uint32_t longest)
    {
        const bool near = offset < APLIB_NEAR_OFFSET;
        const size_t kind = setup_kind(offset);
        if (longest < (near ? 2 : 2 + aplib_length_bonus(offset)))
            return;
        SetupStart start = {NONE, NONE, 0};
        auto consider = [&](const SetupStart& s, uint32_t extra) {
            if (s.from != NONE && (s.cost + extra < start.cost ||
                                   (s.cost + extra == start.cost && s.length < start.length)))
                start = {s.cost + extra, s.from, s.length};
        };
        if (near) {
            const auto& shorts = setup_starts(end, kind, std::min(longest, APLIB_SHORT_MAX_LENGTH));
            consider(shorts[0], 0);
            consider(shorts[1], 0);
        }
        if (!near || longest > APLIB_SHORT_MAX_LENGTH) {
            const auto& longs = setup_starts(end, kind, longest);
            consider(longs[0], match_head_bits(offset, false));
            consider(longs[1], match_head_bits(offset, true));
        }
        if (start.from == NONE)
            return;
        const Cmd cmd =
            near && start.length <= APLIB_SHORT_MAX_LENGTH ? Cmd::ShortMatch : Cmd::Match;
        const Via via{start.from,
                      static_cast<uint16_t>(offset),
                      static_cast<uint16_t>(start.length),
                      0,
                      0,
                      true,
                      cmd};
        offer(end, start.cost, state_key(offset, false), via);
        offer_rep_tails(end, offset, start.cost, via);
    }

    // Whether a set-up of len bytes ending at end, and its tail of so many
    // bytes from tail_at, carry SETUP_MIN_INFORMATION.
    bool informative(size_t end, uint32_t len, size_t tail_at, uint32_t tail) const
    {
        return information_before_[end] - information_before_[end - len] +
                   information_before_[tail_at + tail] - information_before_[tail_at] >=
               SETUP_MIN_INFORMATION;
    }

    void plant(size_t end, Match m)
    {
        planted_.push_back({m, planted_head_[end]});
        planted_head_[end] = static_cast<uint32_t>(planted_.size() - 1);
    }

    struct Planted {
        Match match;
        uint32_t next;  // next planted ending at the same position
    };

    std::span<const uint8_t> block_;
    const MatchFinder* finder_ = nullptr;
    size_t n_ = 0;
    // Per position * SLOTS + slot, valid below the position's count: bits
    // from the start of the stream, and the state_key once there.
    std::vector<uint32_t> cost_;
    std::vector<uint32_t> key_;
    std::vector<Via> via_;
    // Per position, together as offer() reads them.
    struct Head {
        uint32_t admit;     // the dearest cost offer() may keep
        uint32_t cheapest;  // the cheapest cost offered
        uint8_t count;      // slots in use
        uint8_t worst;      // the dearest slot
    };
    std::vector<Head> head_;
    std::vector<uint64_t> single_sum_;          // bits of single bytes before each position
    std::vector<uint64_t> information_before_;  // per position: of the bytes before, in 1/16 bit
    std::vector<Planted> planted_;
    std::vector<uint32_t> planted_head_;            // per position where the set-up ends
    std::vector<std::array<uint32_t, 2>> best_at_;  // per position: best_slots once final
    std::vector<uint32_t> setup_seen_;              // per offset: the last end it was offered at
    std::array<SetupStarts, SETUP_KINDS> setup_starts_;
    size_t setup_starts_end_ = NONE;    // the end setup_starts_ hold
    std::vector<uint32_t> setup_head_;  // per hash of the bytes around a gap
    // Per position, for the gap of the pass: its key, the one before of its
    // hash, and the first one before that with another gap byte, so many
    // links back.
    struct SetupLink {
        uint32_t key;
        uint32_t prev;
        uint32_t skip;
        uint32_t skipped;
    };
    std::vector<SetupLink> setup_links_;
    std::vector<uint32_t> run_length_;  // per position: bytes from it equal to it
    struct Run {
        uint32_t start;
        uint32_t length;
    };
    std::array<Run, 256> longest_run_;  // per byte value: its longest run before here
    std::vector<uint32_t> mid_head_;    // per hash of four bytes: the latest in the window
    std::vector<uint32_t> mid_prev_;    // per position: the one before of its hash
    // A few recent offer_rep_tails calls, by a hash of their end and rep.
    struct TailsOffered {
        uint32_t end;
        uint32_t rep;
        uint32_t cost;
    };
    std::vector<TailsOffered> tails_offered_;
    LongCopy copy_;
    size_t extended_ = NONE;  // the last position whose arrivals were extended
    std::vector<Step> steps_;
};

// Tag bits and bytes in the order a decoder reads them: a tag byte is
// reserved where the previous one ran out of bits. Writes stop at the end of
// dst and mark the stream as not fitting.
class StreamWriter {
public:
    explicit StreamWriter(std::span<uint8_t> dst) : dst_(dst.data()), capacity_(dst.size()) {}

    void byte(uint32_t b)
    {
        if (size_ == capacity_) {
            overflow_ = true;
            return;
        }
        dst_[size_++] = static_cast<uint8_t>(b);
    }

    void bit(uint32_t b)
    {
        if (bits_left_ == 0) {
            tag_at_ = size_;
            byte(0);
            bits_left_ = 8;
        }
        --bits_left_;
        if (b != 0 && tag_at_ < size_)
            dst_[tag_at_] |= static_cast<uint8_t>(1u << bits_left_);
    }

    void bits(uint32_t value, int count)
    {
        while (count-- > 0)
            bit((value >> count) & 1);
    }

    // v >= 2: the bits below the leading one, each followed by a
    // continue flag.
    void gamma(uint32_t v)
    {
        for (int k = std::bit_width(v) - 2; k >= 0; --k) {
            bit((v >> k) & 1);
            bit(k > 0 ? 1 : 0);
        }
    }

    bool fits() const { return !overflow_; }
    size_t size() const { return size_; }

private:
    uint8_t* dst_;
    size_t capacity_;
    size_t size_ = 0;
    size_t tag_at_ = 0;
    unsigned bits_left_ = 0;
    bool overflow_ = false;
};

std::optional<size_t> write_stream(ByteSpan block, const std::vector<Step>& steps,
                                   std::span<uint8_t> dst)
{
    StreamWriter out(dst);
    out.byte(block[0]);
    size_t pos = 1;
    bool after_literal = true;
    for (const Step& s : steps) {
        switch (s.cmd) {
        case Cmd::None: break;
        case Cmd::Single:
            if (const uint32_t nibble = byte_copy_nibble(block, pos); nibble != NO_NIBBLE) {
                out.bits(0b111, 3);
                out.bits(nibble, 4);
            } else {
                out.bit(0);
                out.byte(block[pos]);
            }
            after_literal = true;
            break;
        case Cmd::ShortMatch:
            out.bits(0b110, 3);
            out.byte((s.offset << 1) | (s.length - APLIB_SHORT_MIN_LENGTH));
            after_literal = false;
            break;
        case Cmd::RepMatch:
            out.bits(0b10, 2);
            out.gamma(APLIB_REPEAT_MATCH_GAMMA);
            out.gamma(s.length);
            after_literal = false;
            break;
        case Cmd::Match:
            out.bits(0b10, 2);
            out.gamma((s.offset >> 8) + APLIB_HIGH_PART_BIAS + (after_literal ? 1 : 0));
            out.byte(s.offset & 0xFF);
            out.gamma(s.length - aplib_length_bonus(s.offset));
            after_literal = false;
            break;
        }
        pos += s.length;
    }
    out.bits(0b110, 3);
    out.byte(APLIB_END_MARKER);
    if (!out.fits())
        return std::nullopt;
    return out.size();
}

}  // namespace

struct AplibBlockEncoder::Buffers {
    MatchFinder finder;
    Parser parser;
};

AplibBlockEncoder::AplibBlockEncoder() : buffers_(std::make_unique<Buffers>()) {}
AplibBlockEncoder::~AplibBlockEncoder() = default;

std::optional<size_t> AplibBlockEncoder::encode(ByteSpan block, std::span<uint8_t> dst)
{
    if (block.empty() || block.size() > APLIB_MAX_BLOCK)
        return std::nullopt;
    std::array<bool, 256> seen{};
    size_t symbols = 0;
    for (const uint8_t c : block)
        if (!seen[c]) {
            seen[c] = true;
            ++symbols;
        }
    const bool few_symbols = symbols <= FEW_SYMBOLS;
    if (buffers_->finder.build(block, TREE_CAP, few_symbols ? 1 : OFFSETS_PER_LENGTH)) {
        const std::vector<Step>& steps =
            buffers_->parser.parse(block, buffers_->finder, few_symbols);
        if (auto size = write_stream(block, steps, dst))
            return size;
    }
    // The parse never costs more than all literals, which fit the bound;
    // should either step above fail, all literals are still a valid stream.
    const std::vector<Step> literals(block.size() - 1, Step{Cmd::Single, 0, 1});
    return write_stream(block, literals, dst);
}

std::optional<size_t> aplib_encode_block(ByteSpan block, std::span<uint8_t> dst)
{
    return AplibBlockEncoder().encode(block, dst);
}

}  // namespace ombre
