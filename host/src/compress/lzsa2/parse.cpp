// LZSA2 optimal parse: a forward dynamic programme over the positions of the
// block.
//
// Costs are counted in nibbles. Two nibbles always share one byte, so a block
// takes ceil(nibbles / 2) bytes and minimising the nibble count is exact; no
// parity state is needed. Each position keeps up to ARRIVALS ways of getting
// there, each leaving a different repeat distance, since that distance
// decides what later matches cost. An arrival also carries its pending
// literal run, whose count field grows at 3, 18 and 256 literals; that cost
// is paid literal by literal, so each step's cost is known when it is taken.
//
// From each position: one more literal and a repeat match from every arrival
// no dearer than the cheapest by more than PRUNE (a repeat match a byte
// longer from the position before may have reached its ends already);
// and explicit-distance matches from the cheapest one only, as they leave the
// same state whatever came before. Repeat distances are only useful if some
// path set them up, so seeders add arrivals that end with "match at distance
// d, then g literals" wherever a repeat match at d starts (and not a byte
// earlier): for the distances the match finder reports here, and for those
// the gap finders find. A distance often pays only over a chain of runs
// ("match, 1-2 literals, repeat, 1-2 literals, repeat") and is reported only
// at a late run, where no nearer place matches as long. So the finders run
// AHEAD positions before the parse, and each earlier run of a reported
// distance in the AHEAD bytes before is offered as a plain match where it
// starts. A seed that costs no less than the cheapest arrival where it
// lands is no use (that arrival can take the seed's distance for the
// distance field the seed pays too), so the longer gaps are walked only at
// the parse, where the costs are known, and only where a match ending
// there could be cheap enough.
//
// Inside a long match (see COMMIT_LEN) most positions are not expanded.
//
// When a row is full, an arrival whose repeat distance does not match at
// the row's own position gives way first among equal costs: it can pay off
// only later, if ever. The finished commands get two exact local rewrites
// the pruned rows can miss: a run of matches at one distance takes the next
// run's distance where that copies it too, and a match whose literal runs
// cost less joined becomes literals.
#include "compress/lzsa2/parse.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <emmintrin.h>
#include <memory>

#include "compress/lzsa2/format.h"
#include "compress/lzsa2/matches.h"

namespace ombre {

namespace {

constexpr int ARRIVALS = 64;
// Every length up to this is tried as a match end; longer matches only at
// their full length. Also the match finder's comparison cap.
constexpr uint32_t ENUM_CAP = 288;
// Seeded matches: literals between one of the match finder's distances and
// the repeat match, and how far back a seeded match may start.
constexpr uint32_t SEED_GAP = 14;
constexpr uint32_t SEED_REACH = 256;
// Runs at one of the match finder's distances, up to AHEAD bytes before the
// position that lists it and apart by gaps of up to RUN_GAP literals, are
// offered as matches where they start.
constexpr size_t AHEAD = 32;
constexpr size_t LOOK_SLOTS = std::bit_ceil(AHEAD + 1);  // a power of two: cheap to index
constexpr uint32_t RUN_GAP = 2;
constexpr size_t LISTED_SLOTS = 1024;
// The gap finders walk these gaps in the look-ahead, where the runs of the
// places they find are noted; the longer gaps wait for the parse, which
// walks them only where a seed could undercut the arrivals it meets.
constexpr uint32_t LOOK_AHEAD_GAPS = 1u << 0;
// A key of a few bytes is weak in a block of few byte values: with fewer
// than 2^16 keys of its width, a 16 KiB block holds many places of each
// that match there by chance, and the finder's chains fill with them. The
// short gap finder then keeps and walks only WEAK_KEY_DEPTH places for one
// literal and none for longer gaps (the long one goes on from there), and
// the six-byte contexts are not walked.
constexpr uint64_t WEAK_KEYS = uint64_t{1} << 16;
constexpr uint32_t WEAK_KEY_DEPTH = 3;
// The bytes around a gap place, from WINDOW_BEFORE before the gap on, that
// say whether two places copy the same: see look_ahead.
constexpr size_t WINDOW = 128;
constexpr size_t WINDOW_BEFORE = 32;
// A match this long is taken where it starts, the anchor: a position inside
// it is expanded only where some path reaches it for less than the match
// cut short there would (entering it late), where its own longest match
// runs past the anchor's end (leaving it for that), or in the last
// COMMIT_TAIL bytes (leaving it early). Every other arrival inside it could
// only save what the match costs by making the same copy in more commands.
constexpr uint32_t COMMIT_LEN = 289;
constexpr uint32_t COMMIT_TAIL = 16;
// Runs already noted, by a hash of where they start and their distance.
constexpr unsigned NOTED_BITS = 12;

// From a mask of the 16 bytes before a position that match at some
// distance (bit i: the byte 16 - i before it), the gaps after which a match
// at that distance ends: bit i set for gap 15 - i, where a matching byte
// after a matching byte comes before one that does not. None where the byte
// just before matches too (bit 15): see seed_fits.
constexpr uint32_t ENDS_UNREAD = UINT32_MAX;
constexpr uint32_t seed_ends(unsigned same)
{
    constexpr unsigned GAPS = ((1u << SEED_GAP) - 1) << (15 - SEED_GAP);
    return (same & 0x8000) != 0 ? 0 : same & (same << 1) & ~(same >> 1) & GAPS;
}

constexpr int TOKEN_COST = 2;
constexpr int LITERAL_COST = 2;
constexpr int EOD_COST = TOKEN_COST + 1 + 2;  // token, nibble 15, byte 232

// Nibbles of the fields beside the token.
constexpr int literal_count_cost(uint32_t n)
{
    using namespace lzsa2;
    return n < LITERALS_NIBBLE_FIRST ? 0
           : n < LITERALS_BYTE_FIRST ? 1
           : n < LITERALS_WORD_FIRST ? 3
                                     : 7;
}
constexpr int match_length_cost(uint32_t len)
{
    using namespace lzsa2;
    return len < LENGTH_NIBBLE_FIRST ? 0
           : len < LENGTH_BYTE_FIRST ? 1
           : len < LENGTH_WORD_FIRST ? 3
                                     : 7;
}
// The first length past l whose length field is larger.
constexpr uint32_t next_length_band(uint32_t len)
{
    using namespace lzsa2;
    return len < LENGTH_NIBBLE_FIRST ? LENGTH_NIBBLE_FIRST
           : len < LENGTH_BYTE_FIRST ? LENGTH_BYTE_FIRST
           : len < LENGTH_WORD_FIRST ? LENGTH_WORD_FIRST
                                     : UINT32_MAX;
}
constexpr int distance_cost(uint32_t d)
{
    using namespace lzsa2;
    return d <= NIBBLE_DISTANCE_MAX        ? 1
           : d <= BYTE_DISTANCE_MAX        ? 2
           : d <= NIBBLE_BYTE_DISTANCE_MAX ? 3
                                           : 4;
}

// Arrivals dearer than the cheapest at their position by more than PRUNE
// nibbles are not taken on: the distance one carries saves at most a
// distance field (1 to 4 nibbles) a match, and an arrival dearer by a whole
// word field seldom pays twice before a path through a cheaper arrival sets
// its distance up as well. That margin is what pays for rows of 64.
constexpr int32_t PRUNE = 3;
static_assert(PRUNE + 1 >= distance_cost(lzsa2::WORD_DISTANCE_MAX),
              "an arrival refused as too dear could not have undercut a seed (see offer)");

// How an arrival was reached: one literal (match_len 0), or a match followed
// by tail_literals literals.
struct Step {
    uint16_t literals;  // pending literal run at the arrival
    uint16_t match_len;
    uint16_t match_dist;
    uint8_t from_slot;
    uint8_t tail_literals;
};

// The arrivals of every position. A row is filled while earlier positions
// are processed, then frozen once its own position is, so slot numbers that
// later steps point back to stay valid. Few rows hold more than half of
// ARRIVALS, so a row keeps the first half in place and the rest in a
// block of its own, taken from a pool when it first needs one: the memory a
// piece touches stays near half of all slots, and fresh memory is what
// costs most here.
class ArrivalTable {
public:
    static constexpr uint16_t FREE = UINT16_MAX;  // no distance reaches this
    // The frozen cost of a row no path reached (inside a taken long match):
    // dearer than any block, and far from overflow when costs are added.
    static constexpr int32_t UNREACHED = 1 << 22;

    void reset(size_t block_size)
    {
        const size_t positions = block_size + 1;
        rows_.assign(positions, Row{});
        frozen_.resize(positions);
        more_.clear();
        if (step_capacity_ < positions * HALF) {
            step_capacity_ = positions * HALF;
            steps_ = std::make_unique_for_overwrite<Step[]>(step_capacity_);
        }
    }

    int count(size_t pos) const { return rows_[pos].count; }
    int32_t cost(size_t pos, int slot) const { return key(rows_[pos], slot) >> 1; }
    // Whether the slot's repeat distance matches two bytes at pos.
    bool rep_fits(size_t pos, int slot) const { return (key(rows_[pos], slot) & 1) == 0; }
    uint16_t rep(size_t pos, int slot) const
    {
        const Row& r = rows_[pos];
        return slot < HALF ? r.rep[slot] : more_[r.more].rep[slot - HALF];
    }
    // A copy: the pool of second halves may move as later rows take blocks.
    Step step(size_t pos, int slot) const
    {
        return slot < HALF ? steps_[pos * HALF + slot] : more_[rows_[pos].more].step[slot - HALF];
    }
    int cheapest(size_t pos) const { return rows_[pos].cheapest; }

    // Once the row at pos takes no more offers: its cheapest arrival, kept
    // apart so that a walk back over many rows reads one word of each.
    void freeze(size_t pos)
    {
        const Row& r = rows_[pos];
        const int32_t cheapest = r.count == 0 ? UNREACHED : r.cheapest_key >> 1;
        frozen_[pos] = static_cast<uint32_t>(cheapest) << 8 | r.cheapest;
    }
    int32_t frozen_cost(size_t pos) const { return static_cast<int32_t>(frozen_[pos] >> 8); }
    int frozen_cheapest(size_t pos) const { return static_cast<int>(frozen_[pos] & 0xFF); }
    // The dearest cost of the arrivals in a frozen row that are taken on:
    // see PRUNE.
    int32_t dearest_taken(size_t pos) const { return frozen_cost(pos) + PRUNE; }
    // Whether an arrival of this cost, its repeat distance matching, could
    // get into the row at pos and be taken on from there.
    bool admits(size_t pos, int32_t cost) const
    {
        const Row& r = rows_[pos];
        return 2 * cost < r.admit && within_prune(r, cost);
    }

    // The slot whose repeat distance is d, or -1.
    int find_rep(size_t pos, uint32_t d) const
    {
        const Row& r = rows_[pos];
        if (const int slot = find_in(r.rep, d); slot >= 0)
            return slot;
        if (r.count <= HALF)
            return -1;
        const int slot = find_in(more_[r.more].rep, d);
        return slot >= 0 ? HALF + slot : -1;
    }

    // offer for an arrival whose repeat distance matched on where it got
    // there, by a match cut short or by a literal that distance would have
    // copied: it is taken only where it makes the row's cheapest arrival,
    // whose explicit matches and seeds start there. Elsewhere the match run
    // on does all it could.
    void offer_cut(size_t pos, int32_t cost, uint32_t rep, bool rep_fits, const Step& step)
    {
        const Row& r = rows_[pos];
        if (2 * cost + (rep_fits ? 0 : 1) >= r.cheapest_key)
            return;
        offer(pos, cost, rep, rep_fits, step);
    }

    // Offers an arrival at pos whose repeat distance rep does (rep_fits) or
    // does not match two bytes at pos: the caller knows that from the match
    // it just took, more cheaply than a look at the bytes.
    void offer(size_t pos, int32_t cost, uint32_t rep, bool rep_fits, const Step& step)
    {
        Row& r = rows_[pos];
        const int32_t k = 2 * cost + (rep_fits ? 0 : 1);
        if (k >= r.admit)
            return;  // all kept arrivals, the one with this distance too, are as cheap
        // Never taken on, as the cheapest only falls; nor can a seed starting
        // here save more through it than it costs over the cheapest.
        if (!within_prune(r, cost))
            return;
        int slot = find_rep(pos, rep);
        bool just_filled = false;
        if (slot >= 0) {
            if (k >= key(r, slot))
                return;
        } else if (r.count < ARRIVALS) {
            slot = r.count++;
            just_filled = r.count == ARRIVALS;
            if (slot == HALF) {
                r.more = static_cast<uint32_t>(more_.size());
                more_.emplace_back();
            }
            rep_ref(r, slot) = static_cast<uint16_t>(rep);
        } else {
            slot = r.dearest;
            rep_ref(r, slot) = static_cast<uint16_t>(rep);
        }
        key_ref(r, slot) = k;
        if (slot < HALF)
            steps_[pos * HALF + slot] = step;
        else
            more_[r.more].step[slot - HALF] = step;
        // Only this slot's key changed, and down if it was the cheapest: one
        // comparison keeps the first cheapest.
        if (k < r.cheapest_key || (k == r.cheapest_key && slot < r.cheapest)) {
            r.cheapest = static_cast<uint8_t>(slot);
            r.cheapest_key = k;
        }
        // Only a row that just filled, or a new cost in the dearest slot,
        // can move the dearest: any other slot's cost only went down.
        if (r.count == ARRIVALS && (slot == r.dearest || just_filled)) {
            const int first = first_largest(r.key);
            const int second = first_largest(more_[r.more].key);
            r.dearest = static_cast<uint8_t>(
                r.key[first] >= more_[r.more].key[second] ? first : HALF + second);
            r.admit = key(r, r.dearest);
        }
    }

private:
    static constexpr int HALF = ARRIVALS / 2;
    static_assert(HALF % 16 == 0, "whole pairs of SSE2 vectors of distances");

    // The slot of HALF whose repeat distance is d, or -1.
    static int find_in(const uint16_t* reps, uint32_t d)
    {
        const __m128i want = _mm_set1_epi16(static_cast<short>(d));
        for (int i = 0; i < HALF; i += 16) {
            const auto* at = reinterpret_cast<const __m128i*>(reps + i);
            const __m128i lo = _mm_cmpeq_epi16(_mm_loadu_si128(at), want);
            const __m128i hi = _mm_cmpeq_epi16(_mm_loadu_si128(at + 1), want);
            if (const int mask = _mm_movemask_epi8(_mm_packs_epi16(lo, hi)))
                return i + __builtin_ctz(static_cast<unsigned>(mask));
        }
        return -1;
    }

    // The first slot holding the largest of HALF keys.
    static int first_largest(const int32_t* key)
    {
        const auto* at = reinterpret_cast<const __m128i*>(key);
        __m128i top = _mm_loadu_si128(at);
        for (int i = 1; i < HALF / 4; ++i) {
            const __m128i v = _mm_loadu_si128(at + i);
            const __m128i gt = _mm_cmpgt_epi32(v, top);
            top = _mm_or_si128(_mm_and_si128(gt, v), _mm_andnot_si128(gt, top));
        }
        int32_t lanes[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), top);
        const int32_t largest =
            std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
        const __m128i want = _mm_set1_epi32(largest);
        for (int i = 0;; ++i)
            if (const int mask = _mm_movemask_ps(
                    _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_loadu_si128(at + i), want))))
                return 4 * i + __builtin_ctz(static_cast<unsigned>(mask));
    }

    // Twice the cost in nibbles, plus 1 when the repeat distance does not
    // match at the row's position: orders by cost, then by that. A slot's
    // repeat distance is 0 before any match.
    struct Row {
        Row() { std::fill(rep, rep + HALF, FREE); }

        int32_t key[HALF];
        uint16_t rep[HALF];
        int32_t admit = INT32_MAX;  // keys from here on are refused: the dearest's, once full
        int32_t cheapest_key = INT32_MAX;  // the cheapest's key; above all keys while empty
        uint8_t count = 0;
        uint8_t dearest = 0;  // valid once full
        uint8_t cheapest = 0;
        uint32_t more = 0;  // the slots past HALF, once count is past HALF
    };
    struct MoreSlots {
        MoreSlots() { std::fill(rep, rep + HALF, FREE); }

        int32_t key[HALF];
        uint16_t rep[HALF];
        Step step[HALF];
    };

    // Whether an arrival of this cost would be taken on from the row as it
    // stands: its cheapest only falls from here.
    bool within_prune(const Row& r, int32_t cost) const
    {
        return cost <= (r.cheapest_key >> 1) + PRUNE;
    }
    int32_t key(const Row& r, int slot) const
    {
        return slot < HALF ? r.key[slot] : more_[r.more].key[slot - HALF];
    }
    int32_t& key_ref(Row& r, int slot)
    {
        return slot < HALF ? r.key[slot] : more_[r.more].key[slot - HALF];
    }
    uint16_t& rep_ref(Row& r, int slot)
    {
        return slot < HALF ? r.rep[slot] : more_[r.more].rep[slot - HALF];
    }

    std::vector<Row> rows_;
    std::vector<uint32_t> frozen_;   // per frozen row: cheapest cost << 8 | its slot
    std::unique_ptr<Step[]> steps_;  // the first HALF slots of each position
    size_t step_capacity_ = 0;
    std::vector<MoreSlots> more_;
};

// Nibbles one command takes after a match at distance rep.
int command_cost(const Lzsa2Command& c, uint32_t rep)
{
    const int literals =
        LITERAL_COST * static_cast<int>(c.literals) + literal_count_cost(c.literals);
    if (c.match_len == 0)
        return literals + EOD_COST;
    return TOKEN_COST + literals + (c.match_dist == rep ? 0 : distance_cost(c.match_dist)) +
           match_length_cost(c.match_len);
}

// Turns into literals the matches that cost more than their bytes as
// literals would, counting the fields of the two literal runs they join:
// the parse can lose the arrival of a long literal run, whose count field
// was paid ahead, to ones that only look cheaper until their own runs grow.
int64_t drop_matches(std::vector<Lzsa2Command>& cmds)
{
    int64_t saved = 0;
    std::vector<Lzsa2Command> out;
    out.reserve(cmds.size());
    uint32_t rep = 0;  // after the last command in out
    for (size_t k = 0; k < cmds.size(); ++k) {
        Lzsa2Command c = cmds[k];
        // Drop c's match while that pays: c's literals, its match and the
        // next command's literals become one run.
        while (c.match_len != 0 && k + 1 < cmds.size()) {
            const Lzsa2Command& next = cmds[k + 1];
            const int before = command_cost(c, rep) + command_cost(next, c.match_dist);
            Lzsa2Command joined = next;
            joined.literals = c.literals + c.match_len + next.literals;
            const int after = command_cost(joined, rep);
            if (after >= before)
                break;
            saved += before - after;
            c = joined;
            ++k;
        }
        if (c.match_len != 0)
            rep = c.match_dist;
        out.push_back(c);
    }
    cmds.swap(out);
    return saved;
}

// Whether distance d copies every match of commands [first, last).
bool fits_all(const uint8_t* data, const std::vector<Lzsa2Command>& cmds,
              const std::vector<size_t>& starts, size_t first, size_t last, uint32_t d)
{
    for (size_t k = first; k < last; ++k)
        if (starts[k] < d || common_length(data + starts[k], data + starts[k] - d,
                                           cmds[k].match_len) != cmds[k].match_len)
            return false;
    return true;
}

// Runs of commands at one distance, merged where one run's distance copies
// the neighbouring run too: the second run's first match becomes a repeat.
int64_t merge_runs(const uint8_t* data, std::vector<Lzsa2Command>& cmds)
{
    int64_t saved = 0;
    std::vector<size_t> starts(cmds.size());
    size_t pos = 0;
    for (size_t k = 0; k < cmds.size(); ++k) {
        starts[k] = pos + cmds[k].literals;
        pos = starts[k] + cmds[k].match_len;
    }
    const size_t matches = cmds.size() - 1;  // the last command has no match
    bool changed = true;
    while (changed) {
        changed = false;
        size_t a = 0;
        while (a < matches) {
            size_t b = a;
            while (b < matches && cmds[b].match_dist == cmds[a].match_dist)
                ++b;
            if (b >= matches)
                break;
            size_t c = b;
            while (c < matches && cmds[c].match_dist == cmds[b].match_dist)
                ++c;
            const uint32_t d = cmds[a].match_dist, e = cmds[b].match_dist;
            const uint32_t before = a > 0 ? cmds[a - 1].match_dist : 0;
            const uint32_t after = c < matches ? cmds[c].match_dist : 0;
            // Saving of taking e over [a, b), and of taking d over [b, c).
            const int back = fits_all(data, cmds, starts, a, b, e)
                                 ? distance_cost(d) + (e == before ? distance_cost(e) : 0)
                                 : 0;
            const int fwd = fits_all(data, cmds, starts, b, c, d)
                                ? distance_cost(e) + (d == after ? distance_cost(d) : 0)
                                : 0;
            if (back > 0 && back >= fwd) {
                for (size_t k = a; k < b; ++k)
                    cmds[k].match_dist = e;
                saved += back;
                changed = true;
            } else if (fwd > 0) {
                for (size_t k = b; k < c; ++k)
                    cmds[k].match_dist = d;
                saved += fwd;
                changed = true;
            }
            a = b;
        }
    }
    return saved;
}

}  // namespace

// A gap finder's place that passed the seed test: a match at distance ends
// gap bytes before the position.
struct GapSeed {
    uint32_t distance;
    uint32_t gap;
};

// Everything a parse needs besides its input, kept from block to block.
struct Lzsa2Parser::Workspace {
    Workspace() : finder(ENUM_CAP)
    {
        for (Lzsa2MatchList& m : matches) {
            m.front.reserve(ENUM_CAP);
            m.others.reserve(Lzsa2MatchList::MAX_ALL_OTHERS);
        }
    }

    ArrivalTable table;
    Lzsa2MatchFinder finder;
    Lzsa2GapFinder gaps;
    Lzsa2LongGapFinder long_gaps;
    Lzsa2ContextFinder contexts;
    Lzsa2ShortContextFinder short_contexts;
    // The match lists of the positions from the parse's own to AHEAD past
    // it, and the runs found from them, each kept where it starts.
    Lzsa2MatchList matches[LOOK_SLOTS];
    std::vector<Lzsa2Match> runs[LOOK_SLOTS];
    std::vector<uint32_t> seed_ends[LOOK_SLOTS];  // per listed match, in list order
    std::vector<GapSeed> gap_seeds[LOOK_SLOTS];
    // The distances listed at the look-ahead position, by distance mod
    // LISTED_SLOTS, stamped with that position + 1.
    struct Listed {
        uint32_t distance = 0;
        uint32_t stamp = 0;
    };
    Listed listed[LISTED_SLOTS];
    Listed parse_listed[LISTED_SLOTS];  // the same for the parse's position
    // Per position: where its longest match ends; and the least frozen cost
    // of a row where a match ending there may start.
    std::vector<uint32_t> reach;
    std::vector<int32_t> reach_min;
    std::vector<uint32_t> reach_window;  // rows by rising cost, for reach_min
    struct Noted {
        uint32_t start = UINT32_MAX;
        uint32_t distance = 0;
    };
    Noted noted[size_t{1} << NOTED_BITS];
};

namespace {

class Parser {
public:
    Parser(std::span<const uint8_t> in, Lzsa2Parser::Workspace& ws)
        : in_(in), data_(in.data()), table_(ws.table), finder_(ws.finder), gaps_(ws.gaps),
          long_gaps_(ws.long_gaps), ws_(ws)
    {
        table_.reset(in.size());
        finder_.reset(in);
        gaps_.reset(in);
        long_gaps_.reset(in);
        ws.contexts.reset(in);
        ws.short_contexts.reset(in);
        bool seen[256] = {};
        uint64_t values = 0;
        for (const uint8_t b : in)
            if (!seen[b]) {
                seen[b] = true;
                ++values;
            }
        const auto weak = [values](unsigned width) {
            uint64_t keys = 1;
            for (unsigned i = 0; i < width && keys < WEAK_KEYS; ++i)
                keys *= values;
            return keys < WEAK_KEYS;
        };
        weak_gap_keys_ = weak(4);
        weak_short_contexts_ = weak(6);
        for (std::vector<Lzsa2Match>& r : ws.runs)
            r.clear();
        for (std::vector<GapSeed>& g : ws.gap_seeds)
            g.clear();
        std::fill(std::begin(ws.listed), std::end(ws.listed), Lzsa2Parser::Workspace::Listed{});
        std::fill(std::begin(ws.parse_listed), std::end(ws.parse_listed),
                  Lzsa2Parser::Workspace::Listed{});
        ws.reach.resize(in.size());
        ws.reach_min.resize(in.size());
        ws.reach_window.clear();
        std::fill(std::begin(ws.noted), std::end(ws.noted), Lzsa2Parser::Workspace::Noted{});
    }

    Lzsa2Parse run();

private:
    // Whether a match of two bytes or more at d ends gap bytes before pos,
    // and a repeat match at d cannot start a byte earlier. Where it can, the
    // seed there, one gap byte shorter, and a literal make this seed's
    // arrival: the seeders find it there all but always.
    bool seed_fits(size_t pos, uint32_t d, uint32_t gap) const
    {
        const uint8_t* const p = data_;
        return pos >= gap + 2 + d && p[pos - 1] != p[pos - 1 - d] &&
               p[pos - gap] != p[pos - gap - d] && p[pos - gap - 1] == p[pos - gap - 1 - d] &&
               p[pos - gap - 2] == p[pos - gap - 2 - d];
    }
    void seed(size_t pos, uint32_t d, uint32_t gap)
    {
        // Most candidates fail here, so this test is inlined where they are
        // found.
        if (seed_fits(pos, d, gap))
            seed_match(pos, d, gap);
    }
    void seed_listed(size_t pos, uint32_t d, uint32_t ends);
    void update_reach_min(size_t pos);
    // Whether a seed ending gap literals before pos could cost less than
    // the cheapest arrival there. One that cannot is no use: that arrival
    // takes an explicit match at the seed's distance for the price of its
    // distance field, which the seed pays too.
    bool gap_open(size_t pos, uint32_t gap) const
    {
        const int32_t tail = LITERAL_COST * static_cast<int32_t>(gap) + literal_count_cost(gap);
        return ws_.reach_min[pos - gap] + TOKEN_COST + tail <=
               table_.cost(pos, table_.cheapest(pos));
    }
    void seed_gaps(size_t pos);
    void look_ahead(size_t at);
    uint64_t matched_before(size_t at, uint32_t d) const;
    // Bit i: the byte WINDOW_BEFORE + gap before at, plus i, matches at d.
    struct WindowMask {
        uint64_t bits[WINDOW / 64];
        bool operator==(const WindowMask&) const = default;
    };
    WindowMask window_mask(size_t at, uint32_t d, uint32_t gap) const;
    void note_runs(size_t at, uint32_t d, uint64_t same);
    void seed_match(size_t pos, uint32_t d, uint32_t gap);
    void literal_steps(size_t pos);
    void repeat_steps(size_t pos);
    void explicit_steps(size_t pos);
    void offer_lengths(size_t pos, int32_t base, uint32_t rep, uint32_t first, uint32_t len,
                       Step step);
    void offer_range(size_t pos, int32_t base, uint32_t rep, uint32_t first, uint32_t last,
                     uint32_t len, Step step);
    void offer_length(size_t pos, int32_t base, uint32_t rep, uint32_t l, uint32_t len, Step step);
    void offer_tail(size_t pos, int32_t base, uint32_t rep, uint32_t len, Step step);
    void enter_long_match(size_t pos);

    std::span<const uint8_t> in_;
    const uint8_t* data_;
    ArrivalTable& table_;
    Lzsa2MatchFinder& finder_;
    Lzsa2GapFinder& gaps_;
    Lzsa2LongGapFinder& long_gaps_;
    Lzsa2Parser::Workspace& ws_;
    const Lzsa2MatchList* matches_ = nullptr;
    bool weak_gap_keys_ = false;
    bool weak_short_contexts_ = false;
    // The long match taken last (see COMMIT_LEN): where it starts and ends,
    // its distance, and where expansion resumes.
    size_t commit_start_ = 0;
    size_t commit_end_ = 0;
    uint32_t commit_distance_ = 0;
    int32_t commit_base_ = 0;  // the match's cost from the anchor, but its length field
    size_t resume_ = 0;
    bool at_commit_ = false;      // the position being expanded takes one
    bool back_expanded_ = false;  // the position before it was expanded
    // The rows reach_min looks at: from reach_first_ (its window in
    // ws_.reach_window starts at reach_head_).
    size_t reach_first_ = 0;
    size_t reach_head_ = 0;
};

// Offers at pos the cheapest match at distance d that ends gap bytes before
// pos, then those gap literals: the path a repeat match at pos needs. seed()
// has checked that a match of two bytes or more at d ends exactly there.
void Parser::seed_match(size_t pos, uint32_t d, uint32_t gap)
{
    const size_t end = pos - gap;
    const uint8_t* const p = data_;
    // Each start's cost from its cheapest arrival first. An arrival whose
    // repeat distance is d costs no less, and saves at most d's field: it
    // is looked for only where it could make the best start, and not at all
    // where even the cheapest arrivals could not get into the row at pos.
    int32_t plain[SEED_REACH - 1];  // by len - 2: token, length, cheapest arrival
    int32_t least = INT32_MAX;
    uint32_t starts = 0;
    for (size_t start = end - 2;; --start) {
        const uint32_t len = static_cast<uint32_t>(end - start);
        const int32_t cost = table_.frozen_cost(start) + TOKEN_COST + match_length_cost(len);
        plain[starts++] = cost;
        least = std::min(least, cost);
        if (start == d || len >= SEED_REACH || p[start - 1] != p[start - 1 - d])
            break;
    }
    // The seed costs least + tail and its distance field, but where a start
    // has an arrival at its distance already (whose repeat match reached
    // here all but alike). Costing more than the cheapest arrival here and
    // that field, it does nothing that arrival cannot by taking the
    // distance itself.
    const int32_t tail = LITERAL_COST * static_cast<int32_t>(gap) + literal_count_cost(gap);
    if (least >= ArrivalTable::UNREACHED || least + tail > table_.cost(pos, table_.cheapest(pos)) ||
        !table_.admits(pos, least + tail))
        return;
    const int32_t field = distance_cost(d);
    int32_t best = INT32_MAX;
    size_t best_start = 0;
    int best_slot = 0;
    for (uint32_t i = 0; i < starts; ++i) {
        const size_t start = end - 2 - i;
        int32_t cost = plain[i] + field;
        int slot = table_.frozen_cheapest(start);
        if (plain[i] <= least + field) {
            const int32_t extra = cost - table_.cost(start, slot);
            if (const int same = table_.find_rep(start, d);
                same >= 0 && table_.cost(start, same) + extra - field < cost) {
                cost = table_.cost(start, same) + extra - field;
                slot = same;
            }
        }
        if (cost < best) {
            best = cost;
            best_start = start;
            best_slot = slot;
        }
    }
    const Step step{static_cast<uint16_t>(gap), static_cast<uint16_t>(end - best_start),
                    static_cast<uint16_t>(d), static_cast<uint8_t>(best_slot),
                    static_cast<uint8_t>(gap)};
    // Every seeder reports only distances that match two bytes at pos.
    table_.offer(pos, best + tail, d, true, step);
}

// Seeds the match finder's distance d at pos after every gap of 1 to
// SEED_GAP literals where a match at d ends: ends as seed_ends gives them,
// from the look-ahead's compare, or ENDS_UNREAD where that had too few
// bytes before it.
void Parser::seed_listed(size_t pos, uint32_t d, uint32_t ends)
{
    static_assert(SEED_GAP <= 14, "one vector holds the gaps and the two bytes before");
    if (ends == ENDS_UNREAD) {
        if (pos < 16 + d) {
            for (uint32_t gap = 1; gap <= SEED_GAP; ++gap)
                seed(pos, d, gap);
            return;
        }
        const uint8_t* const p = data_ + pos - 16;
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - d));
        ends = seed_ends(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, there))));
    }
    while (ends != 0) {
        const int top = 31 - __builtin_clz(ends);
        if (gap_open(pos, static_cast<uint32_t>(15 - top)))
            seed_match(pos, d, static_cast<uint32_t>(15 - top));
        ends &= ~(1u << top);
    }
}

void Parser::look_ahead(size_t at)
{
    const size_t slot = at % LOOK_SLOTS;
    Lzsa2MatchList& list = ws_.matches[slot];
    finder_.find(at, list);
    // The far places that match as long as the tree's, kept among the
    // others; not inside a long match taken already.
    const uint32_t avail = static_cast<uint32_t>(std::min<size_t>(in_.size() - at, ENUM_CAP));
    const auto add_other = [&](uint32_t d) {
        if (list.others.size() == Lzsa2MatchList::MAX_ALL_OTHERS)
            return;
        for (const auto* l : {&list.front, &list.others})
            for (const Lzsa2Match& m : *l)
                if (m.distance == d)
                    return;
        list.others.push_back(Lzsa2Match{common_length(data_ + at, data_ + at - d, avail), d});
    };
    ws_.contexts.visit(at, at >= resume_, add_other);
    ws_.short_contexts.visit(at, at >= resume_ && !weak_short_contexts_, add_other);
    ws_.reach[at] = static_cast<uint32_t>(at) + (list.front.empty() ? 0 : list.front.back().length);
    std::vector<uint32_t>& ends = ws_.seed_ends[slot];
    ends.clear();
    if (at < resume_) {
        // Inside a long match taken already: the finders only index it. The
        // match list stays, for a match that runs past the taken one's end.
        ends.assign(list.front.size() + list.others.size(), ENDS_UNREAD);
        gaps_.insert(at, weak_gap_keys_ ? 1 : Lzsa2GapFinder::MAX_GAP);
        long_gaps_.insert(at);
        return;
    }
    const uint32_t stamp = static_cast<uint32_t>(at) + 1;
    for (const auto* l : {&list.front, &list.others})
        for (const Lzsa2Match& m : *l) {
            ws_.listed[m.distance % LISTED_SLOTS] = {m.distance, stamp};
            if (at < AHEAD + m.distance) {
                ends.push_back(ENDS_UNREAD);
                continue;
            }
            // A match that runs on from the byte before takes no seeds here
            // (see seed_fits), and the runs behind it were noted a byte
            // earlier, all but always.
            if (data_[at - 1] == data_[at - 1 - m.distance]) {
                ends.push_back(0);
                continue;
            }
            const uint64_t same = matched_before(at, m.distance);
            ends.push_back(seed_ends(static_cast<unsigned>(same >> (AHEAD - 16))));
            note_runs(at, m.distance, same);
        }
    std::vector<GapSeed>& gap_seeds = ws_.gap_seeds[slot];
    // The places reported so far, by what they copy around the gap (taken
    // only once the long finder reports one). In tables of records the long
    // finder's many far places mostly copy just what a nearer one does, for
    // a dearer distance: those are passed over.
    struct Kept {
        uint32_t distance;
        uint32_t gap;
        bool masked;
        WindowMask mask;
    };
    Kept kept[16];
    size_t kept_count = 0;
    bool from_long = false;
    const bool window_fits =
        at >= WINDOW_BEFORE + Lzsa2GapFinder::MAX_GAP && at + WINDOW - WINDOW_BEFORE <= in_.size();
    const auto found = [&](uint32_t d, uint32_t gap) {
        // The seeds of a listed distance cover every gap already.
        const auto& l = ws_.listed[d % LISTED_SLOTS];
        if ((l.stamp == stamp && l.distance == d) || !seed_fits(at, d, gap))
            return;
        if (window_fits && at >= d + gap + WINDOW_BEFORE) {
            Kept place{d, gap, from_long, {}};
            if (from_long) {
                place.mask = window_mask(at, d, gap);
                for (size_t i = 0; i < kept_count; ++i) {
                    Kept& k = kept[i];
                    if (!k.masked) {
                        k.mask = window_mask(at, k.distance, k.gap);
                        k.masked = true;
                    }
                    if (k.mask == place.mask)
                        return;
                }
            }
            if (kept_count < std::size(kept))
                kept[kept_count++] = place;
        }
        gap_seeds.push_back(GapSeed{d, gap});
        // Runs of the far places found after a single literal pay; of the
        // others, not what the compares cost.
        if (gap == 1 && at >= AHEAD + d)
            note_runs(at, d, matched_before(at, d));
    };
    Lzsa2GapReach reach;
    if (weak_gap_keys_)
        gaps_.visit(at, found, reach, LOOK_AHEAD_GAPS, WEAK_KEY_DEPTH, 1);
    else
        gaps_.visit(at, found, reach, LOOK_AHEAD_GAPS);
    from_long = true;
    long_gaps_.visit_beyond(at, reach, found, LOOK_AHEAD_GAPS);
}

Parser::WindowMask Parser::window_mask(size_t at, uint32_t d, uint32_t gap) const
{
    const uint8_t* const here = data_ + at - gap - WINDOW_BEFORE;
    WindowMask mask{};
    for (size_t v = 0; v < WINDOW / 16; ++v) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + 16 * v));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(here + 16 * v - d));
        mask.bits[v / 4] |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, b)))}
                            << (16 * (v % 4));
    }
    return mask;
}

// ws_.reach_min for the row before pos: a sliding minimum over the frozen
// rows from the first whose longest match reaches it (the matches at a
// later row reach at least as far, but for those cut at the cap) to two
// before it. Every match ending there starts in those rows.
void Parser::update_reach_min(size_t pos)
{
    if (pos < 1)
        return;
    const size_t end = pos - 1;
    std::vector<uint32_t>& window = ws_.reach_window;
    if (end >= 2) {
        const int32_t cost = table_.frozen_cost(end - 2);
        while (window.size() > reach_head_ && table_.frozen_cost(window.back()) >= cost)
            window.pop_back();
        window.push_back(static_cast<uint32_t>(end - 2));
    }
    reach_first_ = std::max(reach_first_, end > SEED_REACH - 1 ? end - (SEED_REACH - 1) : 0);
    while (reach_first_ + 2 <= end && ws_.reach[reach_first_] < end)
        ++reach_first_;
    while (window.size() > reach_head_ && window[reach_head_] < reach_first_)
        ++reach_head_;
    ws_.reach_min[end] = reach_first_ + 2 > end || window.size() == reach_head_
                             ? ArrivalTable::UNREACHED
                             : table_.frozen_cost(window[reach_head_]);
}

// The gap finders' places for gaps past the look-ahead's, walked only for
// the gaps where a seed could pay.
void Parser::seed_gaps(size_t pos)
{
    uint32_t open = 0;
    for (uint32_t gap = 1; gap <= Lzsa2GapFinder::MAX_GAP && gap <= pos; ++gap)
        if ((LOOK_AHEAD_GAPS >> (gap - 1) & 1) == 0 && gap_open(pos, gap))
            open |= 1u << (gap - 1);
    if (open == 0)
        return;
    const uint32_t stamp = static_cast<uint32_t>(pos) + 1;
    for (const auto* l : {&matches_->front, &matches_->others})
        for (const Lzsa2Match& m : *l)
            ws_.parse_listed[m.distance % LISTED_SLOTS] = {m.distance, stamp};
    const auto found = [&](uint32_t d, uint32_t gap) {
        const auto& l = ws_.parse_listed[d % LISTED_SLOTS];
        if ((l.stamp != stamp || l.distance != d) && seed_fits(pos, d, gap))
            seed_match(pos, d, gap);
    };
    Lzsa2GapReach reach;
    if (weak_gap_keys_)
        std::fill_n(reach.distance, Lzsa2GapReach::MAX_GAP, 0);  // the long finder reports all
    else
        gaps_.revisit(pos, found, reach, open);
    long_gaps_.revisit_beyond(pos, reach, found, open & Lzsa2LongGapFinder::ALL_GAPS);
}

// Bit i: byte at - AHEAD + i matches at d.
uint64_t Parser::matched_before(size_t at, uint32_t d) const
{
    static_assert(AHEAD % 16 == 0 && AHEAD <= 64, "whole vectors of bytes in one mask");
    const uint8_t* const p = data_ + at - AHEAD;
    uint64_t same = 0;
    for (size_t v = 0; v < AHEAD / 16; ++v) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v));
        const __m128i there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * v - d));
        same |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(here, there)))}
                << (16 * v);
    }
    return same;
}

// Finds the runs at distance d in the AHEAD bytes before at (same, as
// matched_before gives it), past the one next to it, and keeps each as a
// match where it starts: a match there sets up repeat matches over the later
// runs.
void Parser::note_runs(size_t at, uint32_t d, uint64_t same)
{
    // Read from the top down: the byte before at is bit 63.
    uint64_t rest = same << (64 - AHEAD);
    int left = static_cast<int>(AHEAD);  // bits of the window still unread
    const auto consume = [&](int bits) {
        left -= bits;
        rest = bits < 64 ? rest << bits : 0;
    };
    consume(~rest == 0 ? 64 : __builtin_clzll(~rest));  // the run the match at at continues
    for (int runs = 0; left > 0;) {
        if (rest == 0)
            return;
        const int gap = __builtin_clzll(rest);
        if (gap > static_cast<int>(RUN_GAP) || gap >= left)
            return;
        consume(gap);
        const int len = std::min(~rest == 0 ? 64 : __builtin_clzll(~rest), left);
        if (len < 2)
            return;
        consume(len);
        if (++runs >= 2) {
            const uint32_t start = static_cast<uint32_t>(at - AHEAD + left);
            // A run found again is offered once; one missed by the table's
            // collisions is offered twice alike, and the second offer is a
            // no-op.
            Lzsa2Parser::Workspace::Noted& noted =
                ws_.noted[(start * 2654435761u ^ d * 2246822519u) >> (32 - NOTED_BITS)];
            if (noted.start != start || noted.distance != d) {
                noted = {start, d};
                ws_.runs[start % LOOK_SLOTS].push_back(Lzsa2Match{static_cast<uint32_t>(len), d});
            }
        }
    }
}

void Parser::literal_steps(size_t pos)
{
    const size_t next = pos + 1;
    const bool pair_ahead = next + 2 <= in_.size();
    const int32_t dearest_taken = table_.dearest_taken(pos);
    for (int s = 0; s < table_.count(pos); ++s) {
        if (table_.cost(pos, s) > dearest_taken)
            continue;
        const uint32_t run = table_.step(pos, s).literals;
        const int32_t cost = table_.cost(pos, s) + LITERAL_COST + literal_count_cost(run + 1) -
                             literal_count_cost(run);
        const uint32_t rep = table_.rep(pos, s);
        const bool fits = pair_ahead && rep != 0 && rep <= next &&
                          std::memcmp(data_ + next, data_ + next - rep, 2) == 0;
        const Step step{static_cast<uint16_t>(run + 1), 0, 0, static_cast<uint8_t>(s), 0};
        if (table_.rep_fits(pos, s))
            table_.offer_cut(next, cost, rep, fits, step);
        else
            table_.offer(next, cost, rep, fits, step);
    }
}

// Offers matches at distance rep ending at every length from first to
// min(len, ENUM_CAP), and at len itself. len is the whole common length at
// rep, so rep still matches two bytes where a shorter match ends two bytes
// or more before it, and nowhere else.
void Parser::offer_lengths(size_t pos, int32_t base, uint32_t rep, uint32_t first, uint32_t len,
                           Step step)
{
    const uint32_t top = std::min(len, ENUM_CAP);
    offer_range(pos, base, rep, first, top, len, step);
    if (len > top) {
        offer_tail(pos, base, rep, len, step);
        offer_length(pos, base, rep, len, len, step);
    }
}

// Where pos takes a long match, the lengths of its last COMMIT_TAIL bytes
// that the enumeration does not reach, so that the expanded tail rows have
// arrivals.
void Parser::offer_tail(size_t pos, int32_t base, uint32_t rep, uint32_t len, Step step)
{
    if (at_commit_ && len > ENUM_CAP + 1)
        offer_range(pos, base, rep, std::max(ENUM_CAP + 1, len - COMMIT_TAIL), len - 1, len, step);
}

// The lengths from first to last of those.
void Parser::offer_range(size_t pos, int32_t base, uint32_t rep, uint32_t first, uint32_t last,
                         uint32_t len, Step step)
{
    // Band by band of one length field's size, so the cost is set once a band.
    for (uint32_t l = first; l <= last;) {
        const int32_t cost = base + match_length_cost(l);
        const uint32_t band_end = std::min(last, next_length_band(l) - 1);
        for (; l <= band_end; ++l) {
            step.match_len = static_cast<uint16_t>(l);
            if (l + 2 <= len)
                table_.offer_cut(pos + l, cost, rep, true, step);
            else
                table_.offer(pos + l, cost, rep, false, step);
        }
    }
}

// Offers the match at distance rep of length l, len the common length there
// (or at least l + 2).
void Parser::offer_length(size_t pos, int32_t base, uint32_t rep, uint32_t l, uint32_t len,
                          Step step)
{
    step.match_len = static_cast<uint16_t>(l);
    table_.offer(pos + l, base + match_length_cost(l), rep, l + 2 <= len, step);
}

// The shortest length a repeat match takes from an arrival, given the common
// length len at its distance; 0 where it takes none. Straight after a match
// at this distance a repeat match only splits a longer one, which pays off
// only where that needs the long form: where the two parts end past LONG.
uint32_t first_repeat_length(const Step& here, uint32_t len)
{
    constexpr uint32_t LONG = lzsa2::LENGTH_WORD_FIRST;
    if (here.literals > 0)
        return lzsa2::MIN_MATCH;
    if (here.match_len + len < LONG)
        return 0;
    return std::max<uint32_t>(lzsa2::MIN_MATCH,
                              LONG - std::min<uint32_t>(here.match_len, LONG - 2));
}

void Parser::repeat_steps(size_t pos)
{
    const uint32_t avail = static_cast<uint32_t>(in_.size() - pos);
    const int32_t dearest_taken = table_.dearest_taken(pos);
    for (int s = 0; s < table_.count(pos); ++s) {
        if (!table_.rep_fits(pos, s) || table_.cost(pos, s) > dearest_taken)
            continue;
        const uint32_t rep = table_.rep(pos, s);
        const Step here = table_.step(pos, s);
        const uint32_t len = common_length(data_ + pos, data_ + pos - rep, avail);
        const uint32_t first = first_repeat_length(here, len);
        if (first == 0)
            continue;
        const int32_t base = table_.cost(pos, s) + TOKEN_COST;
        if (at_commit_ && len >= matches_->front.back().length)
            commit_base_ = std::min(commit_base_, base);
        const uint32_t top = std::min(len, ENUM_CAP);
        const Step repeat{0, 0, static_cast<uint16_t>(rep), static_cast<uint8_t>(s), 0};
        // The arrival a byte back with the same distance, if it took its
        // repeat match: a byte longer, that match reached the same ends with
        // the same state, every length from covered_first to covered_last
        // here and the whole length. Where it cost no more, that offer makes
        // this one a no-op (the costs in a row only fall), so only the other
        // lengths are offered, and those whose length field grows by more
        // than this arrival costs over it (lead).
        const int back = back_expanded_ ? table_.find_rep(pos - 1, rep) : -1;
        const int32_t lead = back >= 0 ? table_.cost(pos, s) - table_.cost(pos - 1, back) : -1;
        const uint32_t back_first =
            lead >= 0 && table_.rep_fits(pos - 1, back) &&
                    table_.cost(pos - 1, back) <= table_.dearest_taken(pos - 1)
                ? first_repeat_length(table_.step(pos - 1, back), len + 1)
                : 0;
        const uint32_t covered_first = std::max(first, back_first - 1);
        const uint32_t covered_last = len <= ENUM_CAP ? top : ENUM_CAP - 1;
        if (back_first != 0 && covered_first <= covered_last) {
            offer_range(pos, base, rep, first, covered_first - 1, len, repeat);
            for (const uint32_t b :
                 {lzsa2::LENGTH_NIBBLE_FIRST, lzsa2::LENGTH_BYTE_FIRST, lzsa2::LENGTH_WORD_FIRST})
                if (b - 1 >= covered_first && b - 1 <= covered_last &&
                    lead < match_length_cost(b) - match_length_cost(b - 1))
                    offer_length(pos, base, rep, b - 1, len, repeat);
            offer_range(pos, base, rep, covered_last + 1, top, len, repeat);
            if (len > top)
                offer_tail(pos, base, rep, len, repeat);
            continue;
        }
        offer_lengths(pos, base, rep, first, len, repeat);
    }
}

void Parser::explicit_steps(size_t pos)
{
    const int from = table_.cheapest(pos);
    const int32_t cost = table_.cost(pos, from) + TOKEN_COST;
    const Step step{0, 0, 0, static_cast<uint8_t>(from), 0};
    // Each length goes with the nearest distance that reaches it.
    uint32_t shorter = 1;
    for (const Lzsa2Match& m : matches_->front) {
        Step s = step;
        s.match_dist = static_cast<uint16_t>(m.distance);
        offer_lengths(pos, cost + distance_cost(m.distance), m.distance, shorter + 1, m.length, s);
        shorter = m.length;
    }
    // The runs the look-ahead marked here, and farther distances: at their
    // full length (where they stop matching), for the repeat they leave.
    const auto offer_whole = [&](const Lzsa2Match& m) {
        Step s = step;
        s.match_dist = static_cast<uint16_t>(m.distance);
        s.match_len = static_cast<uint16_t>(m.length);
        table_.offer(pos + m.length, cost + distance_cost(m.distance) + match_length_cost(m.length),
                     m.distance, false, s);
    };
    std::vector<Lzsa2Match>& runs = ws_.runs[pos % LOOK_SLOTS];
    std::for_each(runs.begin(), runs.end(), offer_whole);
    runs.clear();
    std::for_each(matches_->others.begin(), matches_->others.end(), offer_whole);
}

// A position inside the long match taken at commit_start_ whose own
// longest match runs past that one's end: expansion resumes here, reached
// by the taken match cut short.
void Parser::enter_long_match(size_t pos)
{
    resume_ = 0;
    const size_t start = commit_start_;
    const uint32_t len = static_cast<uint32_t>(pos - start);
    if (len <= ENUM_CAP)
        return;  // offered from start already
    const uint32_t d = commit_distance_;
    const int from = table_.cheapest(start);
    offer_length(start, table_.cost(start, from) + TOKEN_COST + distance_cost(d), d, len, len + 2,
                 Step{0, 0, static_cast<uint16_t>(d), static_cast<uint8_t>(from), 0});
    if (const int same = table_.find_rep(start, d); same >= 0)
        offer_length(start, table_.cost(start, same) + TOKEN_COST, d, len, len + 2,
                     Step{0, 0, static_cast<uint16_t>(d), static_cast<uint8_t>(same), 0});
}

Lzsa2Parse Parser::run()
{
    const size_t n = in_.size();
    table_.offer(0, 0, 0, false, Step{0, 0, 0, 0, 0});

    for (size_t at = 0; at < std::min(n, AHEAD); ++at)
        look_ahead(at);
    for (size_t pos = 0; pos < n; ++pos) {
        // Every finder sees every position, AHEAD before the parse does, so
        // their indexes stay complete.
        if (pos + AHEAD < n)
            look_ahead(pos + AHEAD);
        matches_ = &ws_.matches[pos % LOOK_SLOTS];
        update_reach_min(pos);
        const std::vector<Lzsa2Match>& front = matches_->front;
        at_commit_ = !front.empty() && front.back().length >= COMMIT_LEN;
        if (pos < resume_) {
            if (!front.empty() && pos + front.back().length > commit_end_) {
                enter_long_match(pos);
            } else {
                at_commit_ = false;
                const uint32_t into = static_cast<uint32_t>(pos - commit_start_);
                if (table_.count(pos) == 0 || table_.cost(pos, table_.cheapest(pos)) >=
                                                  commit_base_ + match_length_cost(into)) {
                    ws_.runs[pos % LOOK_SLOTS].clear();
                    ws_.gap_seeds[pos % LOOK_SLOTS].clear();
                    table_.freeze(pos);
                    back_expanded_ = false;
                    continue;
                }
            }
        }
        // A seed may also undercut an arrival that already has its distance.
        {
            const uint32_t* ends = ws_.seed_ends[pos % LOOK_SLOTS].data();
            for (const auto* list : {&matches_->front, &matches_->others})
                for (const Lzsa2Match& m : *list)
                    seed_listed(pos, m.distance, *ends++);
        }
        std::vector<GapSeed>& gap_seeds = ws_.gap_seeds[pos % LOOK_SLOTS];
        for (const GapSeed& g : gap_seeds)
            if (gap_open(pos, g.gap))
                seed_match(pos, g.distance, g.gap);
        gap_seeds.clear();
        seed_gaps(pos);
        table_.freeze(pos);
        if (at_commit_)
            commit_base_ =
                table_.frozen_cost(pos) + TOKEN_COST + distance_cost(front.back().distance);

        literal_steps(pos);
        repeat_steps(pos);
        explicit_steps(pos);
        back_expanded_ = true;
        if (at_commit_) {
            const Lzsa2Match& longest = matches_->front.back();
            commit_start_ = pos;
            commit_end_ = pos + longest.length;
            commit_distance_ = longest.distance;
            resume_ = commit_end_ - COMMIT_TAIL;
        }
    }

    // Walk back from the cheapest arrival at the end; the walk meets each
    // command's match before the literals in front of it.
    Lzsa2Parse parse;
    const int64_t nibbles = int64_t{table_.cost(n, table_.cheapest(n))} + EOD_COST;
    Lzsa2Command pending{0, 0, 0};
    size_t pos = n;
    int slot = table_.cheapest(n);
    while (pos > 0) {
        const Step s = table_.step(pos, slot);
        if (s.match_len == 0) {
            ++pending.literals;
            --pos;
        } else {
            pending.literals += s.tail_literals;
            parse.commands.push_back(pending);
            pending = Lzsa2Command{0, s.match_len, s.match_dist};
            pos -= s.match_len + s.tail_literals;
        }
        slot = s.from_slot;
    }
    parse.commands.push_back(pending);
    std::reverse(parse.commands.begin(), parse.commands.end());
    const int64_t saved = merge_runs(data_, parse.commands) + drop_matches(parse.commands);
    parse.size = static_cast<size_t>((nibbles - saved + 1) / 2);
    return parse;
}

}  // namespace

Lzsa2Parser::Lzsa2Parser() : workspace_(std::make_unique<Workspace>()) {}
Lzsa2Parser::~Lzsa2Parser() = default;

Lzsa2Parse Lzsa2Parser::parse(std::span<const uint8_t> in)
{
    return Parser(in, *workspace_).run();
}

}  // namespace ombre
