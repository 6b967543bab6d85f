// aPLib encoder: an optimal parse of each piece, costed in bits.
//
// The code of a match depends on the decoder state (prev_offset and whether
// the last command was a literal), so the parse is a forward dynamic program
// over positions that keeps, at every position, the few cheapest arrivals
// with distinct states. From each arrival it tries a literal (or the 7-bit
// `111` byte copy when one applies) and a repeat match at that arrival's
// prev_offset; fresh matches come from the suffix-array match front and only
// need the cheapest arrival of each after_literal value, since their cost
// and the state they leave do not depend on the old prev_offset.
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "compress/aplib.h"
#include "compress/encoders.h"
#include "compress/match_finder.h"

namespace ombre {
namespace {

// Arrivals kept per position.
constexpr size_t SLOTS = 16;
// Matches are tried at every length up to this; beyond it only at their
// full length, where the gamma code grows too slowly to matter.
constexpr uint32_t EVERY_LENGTH_UP_TO = 64;
// Match front lengths are exact up to this (see MatchFinder).
constexpr uint32_t TREE_CAP = 256;

constexpr uint32_t NO_ARRIVAL = UINT32_MAX;

enum class Cmd : uint8_t { Literal, ByteCopy, ShortMatch, RepMatch, Match };

struct Arrival {
    uint32_t cost;    // bits from the start of the stream
    uint32_t rep;     // prev_offset once here; 0 before any match
    uint32_t from;    // arrival this one extends: position * SLOTS + slot
    uint32_t offset;  // of the command: match offset, or the `111` nibble
    uint32_t length;  // of the command, in bytes
    Cmd cmd;
    bool after_literal;
};

struct Step {
    Cmd cmd;
    uint32_t offset;
    uint32_t length;
};

constexpr uint32_t gamma_bits(uint32_t v) { return 2 * (std::bit_width(v) - 1); }

constexpr uint32_t length_bonus(uint32_t offset)
{
    return offset < 128 ? 2 : offset < 1280 ? 0 : offset < 32000 ? 1 : 2;
}

// `10`, gamma of the high part (shifted by one after a literal), the low
// byte, gamma of the length less its bonus. Needs length - bonus >= 2.
constexpr uint32_t match_bits(uint32_t offset, uint32_t length, bool after_literal)
{
    return 2 + gamma_bits((offset >> 8) + 2 + (after_literal ? 1 : 0)) + 8 +
           gamma_bits(length - length_bonus(offset));
}

constexpr uint32_t LITERAL_BITS = 9;
constexpr uint32_t BYTE_COPY_BITS = 7;
constexpr uint32_t SHORT_MATCH_BITS = 11;
constexpr uint32_t REP_MATCH_BITS = 4;  // plus gamma of the length
constexpr uint32_t FIRST_LITERAL_BITS = 8;
constexpr uint32_t END_MARKER_BITS = 11;

// Next length to try after len on a match reaching up to max_len.
constexpr uint32_t next_length(uint32_t len, uint32_t max_len)
{
    return len >= EVERY_LENGTH_UP_TO && len < max_len ? max_len : len + 1;
}

class Parser {
public:
    explicit Parser(std::span<const uint8_t> block)
        : block_(block), arrivals_((block.size() + 1) * SLOTS), counts_(block.size() + 1, 0)
    {
    }

    // The cheapest command sequence after the first literal.
    std::vector<Step> parse(const MatchFinder& finder)
    {
        const size_t n = block_.size();
        arrivals_[SLOTS] = {FIRST_LITERAL_BITS, 0, NO_ARRIVAL, 0, 1, Cmd::Literal, true};
        counts_[1] = 1;
        for (size_t pos = 1; pos < n; ++pos) {
            extend_by_one_byte(pos);
            extend_by_rep_matches(pos);
            extend_by_matches(pos, finder.at(pos));
        }

        std::vector<Step> steps;
        for (uint32_t at = static_cast<uint32_t>(n * SLOTS); arrivals_[at].from != NO_ARRIVAL;) {
            const Arrival& a = arrivals_[at];
            steps.push_back({a.cmd, a.offset, a.length});
            at = a.from;
        }
        std::reverse(steps.begin(), steps.end());
        return steps;
    }

private:
    // Keeps the arrival if it is among the SLOTS cheapest at pos with a
    // state of its own; slots stay sorted by cost.
    void offer(size_t pos, const Arrival& a)
    {
        Arrival* slots = &arrivals_[pos * SLOTS];
        size_t count = counts_[pos];
        if (count == SLOTS && a.cost >= slots[SLOTS - 1].cost)
            return;
        size_t at = 0;
        while (at < count && slots[at].cost <= a.cost) {
            if (slots[at].rep == a.rep && slots[at].after_literal == a.after_literal)
                return;
            ++at;
        }
        // Drop the dearer arrival of the same state, or the dearest.
        size_t drop = count == SLOTS ? SLOTS - 1 : count;
        for (size_t k = at; k < count; ++k) {
            if (slots[k].rep == a.rep && slots[k].after_literal == a.after_literal) {
                drop = k;
                break;
            }
        }
        if (drop == count)
            counts_[pos] = static_cast<uint8_t>(count + 1);
        std::move_backward(slots + at, slots + drop, slots + drop + 1);
        slots[at] = a;
    }

    uint32_t index(size_t pos, size_t slot) const { return static_cast<uint32_t>(pos * SLOTS + slot); }

    // A literal, or the `111` code when the byte is 0 or sits 1 to 15 back.
    void extend_by_one_byte(size_t pos)
    {
        const uint8_t c = block_[pos];
        uint32_t nibble = 16;
        if (c == 0) {
            nibble = 0;
        } else {
            for (uint32_t o = 1; o <= 15 && o <= pos; ++o) {
                if (block_[pos - o] == c) {
                    nibble = o;
                    break;
                }
            }
        }
        const bool copy = nibble < 16;
        const uint32_t bits = copy ? BYTE_COPY_BITS : LITERAL_BITS;
        for (size_t s = 0; s < counts_[pos]; ++s) {
            const Arrival& from = arrivals_[pos * SLOTS + s];
            offer(pos + 1, {from.cost + bits, from.rep, index(pos, s), copy ? nibble : 0, 1,
                            copy ? Cmd::ByteCopy : Cmd::Literal, true});
        }
    }

    void extend_by_rep_matches(size_t pos)
    {
        const size_t n = block_.size();
        for (size_t s = 0; s < counts_[pos]; ++s) {
            const Arrival from = arrivals_[pos * SLOTS + s];
            if (!from.after_literal || from.rep == 0 || from.rep > pos)
                continue;
            uint32_t max_len = 0;
            while (pos + max_len < n && block_[pos + max_len] == block_[pos + max_len - from.rep])
                ++max_len;
            for (uint32_t len = 2; len <= max_len; len = next_length(len, max_len))
                offer(pos + len, {from.cost + REP_MATCH_BITS + gamma_bits(len), from.rep, index(pos, s),
                                  from.rep, len, Cmd::RepMatch, false});
        }
    }

    void extend_by_matches(size_t pos, std::span<const Match> front)
    {
        if (front.empty())
            return;
        size_t best[2] = {SLOTS, SLOTS};  // cheapest slot per after_literal
        for (size_t s = counts_[pos]; s-- > 0;)
            best[arrivals_[pos * SLOTS + s].after_literal ? 1 : 0] = s;
        const Arrival* slots = &arrivals_[pos * SLOTS];

        uint32_t len = 2;
        for (const Match& m : front) {
            for (; len <= m.length; len = next_length(len, m.length)) {
                if (m.offset < 128 && len <= 3) {
                    offer(pos + len, {slots[0].cost + SHORT_MATCH_BITS, m.offset, index(pos, 0), m.offset, len,
                                      Cmd::ShortMatch, false});
                    continue;
                }
                if (len < 2 + length_bonus(m.offset))
                    continue;
                uint32_t cost = UINT32_MAX;
                size_t via = 0;
                for (int al = 0; al < 2; ++al) {
                    if (best[al] == SLOTS)
                        continue;
                    const uint32_t c = slots[best[al]].cost + match_bits(m.offset, len, al == 1);
                    if (c < cost) {
                        cost = c;
                        via = best[al];
                    }
                }
                offer(pos + len, {cost, m.offset, index(pos, via), m.offset, len, Cmd::Match, false});
            }
        }
    }

    std::span<const uint8_t> block_;
    std::vector<Arrival> arrivals_;
    std::vector<uint8_t> counts_;
};

// Tag bits and bytes in the order a decoder reads them: a tag byte is
// reserved where the previous one ran out of bits. Writes stop at capacity
// and mark the stream as not fitting.
class StreamWriter {
public:
    StreamWriter(uint8_t* dst, size_t capacity) : dst_(dst), capacity_(capacity) {}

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

std::optional<size_t> write_stream(std::span<const uint8_t> block, const std::vector<Step>& steps, uint8_t* dst,
                                   size_t capacity)
{
    StreamWriter out(dst, capacity);
    out.byte(block[0]);
    size_t pos = 1;
    bool after_literal = true;
    for (const Step& s : steps) {
        switch (s.cmd) {
        case Cmd::Literal:
            out.bit(0);
            out.byte(block[pos]);
            after_literal = true;
            break;
        case Cmd::ByteCopy:
            out.bits(0b111, 3);
            out.bits(s.offset, 4);
            after_literal = true;
            break;
        case Cmd::ShortMatch:
            out.bits(0b110, 3);
            out.byte((s.offset << 1) | (s.length - 2));
            after_literal = false;
            break;
        case Cmd::RepMatch:
            out.bits(0b10, 2);
            out.gamma(2);
            out.gamma(s.length);
            after_literal = false;
            break;
        case Cmd::Match:
            out.bits(0b10, 2);
            out.gamma((s.offset >> 8) + 2 + (after_literal ? 1 : 0));
            out.byte(s.offset & 0xFF);
            out.gamma(s.length - length_bonus(s.offset));
            after_literal = false;
            break;
        }
        pos += s.length;
    }
    out.bits(0b110, 3);
    out.byte(0);
    if (!out.fits())
        return std::nullopt;
    return out.size();
}

}  // namespace

std::optional<size_t> aplib_compress(std::span<const uint8_t> block, uint8_t* dst, size_t capacity)
{
    if (block.empty() || block.size() >= UINT32_MAX / SLOTS)
        return std::nullopt;
    std::vector<Step> steps;
    if (auto finder = MatchFinder::build(block, TREE_CAP)) {
        Parser parser(block);
        steps = parser.parse(*finder);
        if (auto size = write_stream(block, steps, dst, capacity))
            return size;
    }
    // The parse never costs more than all literals, which fit the bound;
    // should either step above fail, all literals are still a valid stream.
    steps.assign(block.size() - 1, Step{Cmd::Literal, 0, 1});
    return write_stream(block, steps, dst, capacity);
}

Result<FileEntry, ArchiveError> compress_aplib(std::string_view name, uint32_t dos_datetime, ByteSpan content,
                                               uint64_t chunk_size)
{
    return encode_file(name, dos_datetime, content, chunk_size, [](ByteSpan piece) -> Result<Bytes, ArchiveError> {
        const size_t bound = aplib_compress_bound(piece.size());
        Bytes payload(bound, 0);
        const auto size = aplib_compress(piece, payload.data(), payload.size());
        if (!size)
            return ArchiveError::aplib_failed(fmt::format(
                "aplib: apultra_compress failed (input {} bytes, output buffer {} bytes)", piece.size(), bound));
        payload.resize(*size);
        return payload;
    });
}

}  // namespace ombre
