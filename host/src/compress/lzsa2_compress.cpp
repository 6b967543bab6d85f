// LZSA2 raw-block encoder: a forward optimal parse over the whole piece.
//
// Costs are counted in nibbles. Two nibbles always share one byte, so a block
// costs ceil(nibbles / 2) bytes and minimising the nibble count is exact; no
// parity state is needed. Each position keeps a few arrivals, cheapest first,
// each with a different repeat distance, since the distance a path leaves
// behind changes what later matches cost. An arrival also remembers its
// pending literal run, whose length field grows at 3, 18 and 256 literals.
// Explicit-distance matches only need the cheapest arrival (they reset the
// repeat distance); repeat matches are tried from every arrival.
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "compress/encoders.h"
#include "compress/lzsa2.h"
#include "compress/lzsa2_matches.h"

namespace ombre {

namespace {

constexpr int ARRIVALS = 8;
// Lengths up to this are compared in the match finder's tree and every one
// of them is tried as a match end; longer matches are tried at full length.
constexpr uint32_t ENUM_CAP = 288;

constexpr unsigned EOD_MARKER = 232;
constexpr unsigned LONG_MATCH_MARKER = 233;
constexpr unsigned LONG_LITERALS_MARKER = 239;

// Nibbles the literal-count field needs beyond the token.
constexpr int literal_count_cost(uint32_t n)
{
    return n < 3 ? 0 : n < 18 ? 1 : n < 256 ? 3 : 7;
}

// Nibbles the match-length field needs beyond the token.
constexpr int match_length_cost(uint32_t len)
{
    return len < 9 ? 0 : len < 24 ? 1 : len < 256 ? 3 : 7;
}

// Nibbles an explicit distance needs beyond the token.
constexpr int distance_cost(uint32_t d)
{
    return d <= 32 ? 1 : d <= 512 ? 2 : d <= 8704 ? 3 : 4;
}

constexpr int TOKEN_COST = 2;
constexpr int LITERAL_COST = 2;
constexpr int EOD_COST = TOKEN_COST + 1 + 2;  // token, nibble 15, byte 232

struct Arrival {
    int32_t cost = INT32_MAX;
    uint32_t rep = 0;         // repeat distance this path leaves; 0: none yet
    uint32_t literals = 0;    // literals since the last match
    uint32_t match_len = 0;   // step that arrived here; 0: one literal
    uint32_t match_dist = 0;
    uint32_t from_slot = 0;
};

// The arrivals of every position, cheapest first, one per repeat distance.
class ArrivalTable {
public:
    explicit ArrivalTable(size_t positions)
        : slots_(positions * ARRIVALS), counts_(positions, 0)
    {
    }

    int count(size_t pos) const { return counts_[pos]; }
    const Arrival& at(size_t pos, int slot) const { return slots_[pos * ARRIVALS + slot]; }

    void offer(size_t pos, const Arrival& a)
    {
        Arrival* row = &slots_[pos * ARRIVALS];
        int n = counts_[pos];
        int at = 0;
        while (at < n && row[at].cost <= a.cost) {
            if (row[at].rep == a.rep)
                return;  // as cheap, same repeat distance
            ++at;
        }
        // A dearer arrival with the same repeat distance gives way.
        int drop = n;
        for (int i = at; i < n; ++i) {
            if (row[i].rep == a.rep) {
                drop = i;
                break;
            }
        }
        if (drop == n) {
            if (at == ARRIVALS)
                return;
            if (n == ARRIVALS)
                drop = n - 1;
            else
                counts_[pos] = static_cast<uint8_t>(++n);
        }
        for (int i = drop; i > at; --i)
            row[i] = row[i - 1];
        row[at] = a;
    }

private:
    std::vector<Arrival> slots_;
    std::vector<uint8_t> counts_;
};

struct Command {
    uint32_t literals;
    uint32_t match_len;  // 0 only in the last command
    uint32_t match_dist;
};

// Byte writer with the format's nibble pairing: the first nibble of a pair
// reserves a byte where the output stands, the second fills its low half.
class BlockWriter {
public:
    explicit BlockWriter(size_t capacity) { out_.reserve(capacity); }

    void byte(unsigned b) { out_.push_back(static_cast<uint8_t>(b)); }
    void word(size_t w)
    {
        byte(w & 0xFF);
        byte(w >> 8);
    }
    void nibble(unsigned n)
    {
        if (pending_ == NONE) {
            pending_ = out_.size();
            out_.push_back(static_cast<uint8_t>(n << 4));
        } else {
            out_[pending_] |= static_cast<uint8_t>(n);
            pending_ = NONE;
        }
    }
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }

    Bytes finish() && { return std::move(out_); }

private:
    static constexpr size_t NONE = SIZE_MAX;
    Bytes out_;
    size_t pending_ = NONE;
};

void write_command(BlockWriter& w, const uint8_t* literals, const Command& c, uint32_t& rep)
{
    const uint32_t n = c.literals;
    unsigned token = (n < 3 ? n : 3) << 3;

    // Distance code first: it decides the token's top bits.
    enum class Form { Rep, Nibble, Byte, NibbleByte, Word } form = Form::Rep;
    unsigned dist_bits = 0;
    if (c.match_len == 0 || c.match_dist == rep) {
        token |= 0xE0;
    } else if (c.match_dist <= 32) {
        dist_bits = (c.match_dist - 1) ^ 0x1E;
        token |= (dist_bits & 1) << 5;
        form = Form::Nibble;
    } else if (c.match_dist <= 512) {
        dist_bits = (c.match_dist - 1) ^ 0x0FF;
        token |= 0x40 | (dist_bits >> 8) << 5;
        form = Form::Byte;
    } else if (c.match_dist <= 8704) {
        dist_bits = (c.match_dist - 513) ^ 0x1EFF;
        token |= 0x80 | ((dist_bits >> 8) & 1) << 5;
        form = Form::NibbleByte;
    } else {
        dist_bits = (c.match_dist - 1) ^ 0xFFFF;
        token |= 0xC0;
        form = Form::Word;
    }
    const uint32_t len_code = c.match_len == 0 ? 7 : std::min<uint32_t>(c.match_len - 2, 7);
    token |= len_code;

    w.byte(token);
    if (n >= 3) {
        if (n < 18) {
            w.nibble(n - 3);
        } else {
            w.nibble(15);
            if (n < 256) {
                w.byte(n - 18);
            } else {
                w.byte(LONG_LITERALS_MARKER);
                w.word(n);
            }
        }
    }
    w.bytes(literals, n);

    switch (form) {
    case Form::Rep: break;
    case Form::Nibble: w.nibble(dist_bits >> 1); break;
    case Form::Byte: w.byte(dist_bits & 0xFF); break;
    case Form::NibbleByte:
        w.nibble(dist_bits >> 9);
        w.byte(dist_bits & 0xFF);
        break;
    case Form::Word:
        w.byte(dist_bits >> 8);  // high byte first, unlike the length words
        w.byte(dist_bits & 0xFF);
        break;
    }

    if (c.match_len == 0) {
        w.nibble(15);
        w.byte(EOD_MARKER);
        return;
    }
    rep = c.match_dist;
    if (len_code == 7) {
        const uint32_t len = c.match_len;
        if (len < 24) {
            w.nibble(len - 9);
        } else {
            w.nibble(15);
            if (len < 256) {
                w.byte(len - 24);
            } else {
                w.byte(LONG_MATCH_MARKER);
                w.word(len);
            }
        }
    }
}

Bytes write_block(ByteSpan in, const std::vector<Command>& commands)
{
    BlockWriter w(lzsa2_compress_bound(in.size()));
    uint32_t rep = 0;
    size_t pos = 0;
    for (const Command& c : commands) {
        write_command(w, in.data() + pos, c, rep);
        pos += c.literals + c.match_len;
    }
    return std::move(w).finish();
}

uint32_t common_length(const uint8_t* a, const uint8_t* b, uint32_t limit)
{
    uint32_t len = 0;
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

// The cheapest parse, as commands, and its cost in nibbles.
std::pair<std::vector<Command>, int64_t> optimal_parse(ByteSpan in)
{
    const size_t n = in.size();
    const uint8_t* const data = in.data();
    ArrivalTable table(n + 1);
    table.offer(0, Arrival{.cost = 0});

    Lzsa2MatchFinder finder(in, ENUM_CAP);
    std::vector<Lzsa2Match> matches(finder.max_matches());

    for (size_t pos = 0; pos < n; ++pos) {
        const size_t match_count = finder.find(pos, matches.data());
        const int arrivals = table.count(pos);
        if (arrivals == 0)
            continue;
        const uint32_t avail = static_cast<uint32_t>(n - pos);

        for (int s = 0; s < arrivals; ++s) {
            const Arrival& a = table.at(pos, s);
            Arrival next{};
            next.cost = a.cost + LITERAL_COST + literal_count_cost(a.literals + 1) -
                        literal_count_cost(a.literals);
            next.rep = a.rep;
            next.literals = a.literals + 1;
            next.from_slot = static_cast<uint32_t>(s);
            table.offer(pos + 1, next);
        }

        for (int s = 0; s < arrivals; ++s) {
            const Arrival a = table.at(pos, s);
            if (a.rep == 0 || a.rep > pos)
                continue;
            const uint32_t len = common_length(data + pos, data + pos - a.rep, avail);
            if (len < 2)
                continue;
            Arrival next{};
            next.rep = a.rep;
            next.match_dist = a.rep;
            next.from_slot = static_cast<uint32_t>(s);
            const uint32_t top = std::min(len, ENUM_CAP);
            for (uint32_t l = 2; l <= top; ++l) {
                next.cost = a.cost + TOKEN_COST + match_length_cost(l);
                next.match_len = l;
                table.offer(pos + l, next);
            }
            if (len > top) {
                next.cost = a.cost + TOKEN_COST + match_length_cost(len);
                next.match_len = len;
                table.offer(pos + len, next);
            }
        }

        if (match_count == 0)
            continue;
        const Arrival best = table.at(pos, 0);
        uint32_t shorter = 1;
        for (size_t m = 0; m < match_count; ++m) {
            const Lzsa2Match match = matches[m];
            Arrival next{};
            next.rep = match.distance;
            next.match_dist = match.distance;
            const int base = best.cost + TOKEN_COST + distance_cost(match.distance);
            const uint32_t top = std::min(match.length, ENUM_CAP);
            for (uint32_t l = shorter + 1; l <= top; ++l) {
                next.cost = base + match_length_cost(l);
                next.match_len = l;
                table.offer(pos + l, next);
            }
            if (match.length > top) {
                next.cost = base + match_length_cost(match.length);
                next.match_len = match.length;
                table.offer(pos + match.length, next);
            }
            shorter = match.length;
        }
    }

    // Walk back from the cheapest arrival at the end.
    std::vector<Command> commands;
    Command pending{0, 0, 0};
    size_t pos = n;
    int slot = 0;
    const int64_t cost = int64_t{table.at(n, 0).cost} + EOD_COST;
    while (pos > 0) {
        const Arrival& a = table.at(pos, slot);
        if (a.match_len == 0) {
            ++pending.literals;
            --pos;
        } else {
            commands.push_back(pending);
            pending = Command{0, a.match_len, a.match_dist};
            pos -= a.match_len;
        }
        slot = static_cast<int>(a.from_slot);
    }
    commands.push_back(pending);
    std::reverse(commands.begin(), commands.end());
    return {std::move(commands), cost};
}

}  // namespace

std::optional<Bytes> lzsa2_compress_block(ByteSpan in)
{
    if (in.size() > LZSA2_MAX_BLOCK)
        return std::nullopt;
    auto [commands, cost] = optimal_parse(in);
    const size_t bound = lzsa2_compress_bound(in.size());
    if (static_cast<size_t>((cost + 1) / 2) > bound)
        commands = {Command{static_cast<uint32_t>(in.size()), 0, 0}};
    Bytes block = write_block(in, commands);
    if (block.size() > bound)
        return std::nullopt;
    return block;
}

Result<FileEntry, ArchiveError> compress_lzsa2(std::string_view name, uint32_t dos_datetime,
                                               ByteSpan content, uint64_t chunk_size)
{
    return encode_file(name, dos_datetime, content, chunk_size,
                       [](ByteSpan piece) -> Result<Bytes, ArchiveError> {
                           auto block = lzsa2_compress_block(piece);
                           if (!block)
                               return ArchiveError::lzsa2_failed(fmt::format(
                                   "lzsa2: lzsa_compress_inmem failed (input {} bytes, output buffer {} bytes)",
                                   piece.size(), lzsa2_compress_bound(piece.size())));
                           return std::move(*block);
                       });
}

}  // namespace ombre
