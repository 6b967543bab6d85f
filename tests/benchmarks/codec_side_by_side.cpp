// ombrefold's aPLib and LZSA2 coders against the public coders apultra and
// lzsa, on the same 16384-byte pieces of a corpus, in the same run.
//
// Per corpus and algorithm: total payload bytes of both, the pieces where
// ours is larger, and the compression time of both, interleaved file by
// file (which coder goes first alternates) so that machine load weighs on
// both alike; only the ratio means anything on a shared machine. Every
// payload must decode back to its piece with its own coder's decoder, and
// the public payloads must also decode with ours (the formats are one).
// Then the decoders' instruction counts, from callgrind: this program runs
// itself under valgrind in --decode-instructions mode, once per decoder and
// payload set, counting only inside the decode loop.
//
// With --per-file, each file of the corpora also gets a row of its own (for
// a corpus whose files are input classes, such as degenerate_corpus.py's),
// with our own speed in MB/s beside the ratio.
//
// usage: codec_side_by_side [--per-file] CORPUS...
//        codec_side_by_side --decode-instructions PAYLOADS DECODER
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compress/aplib/aplib.h"
#include "compress/encoders.h"
#include "compress/lzsa2/lzsa2.h"

// The public coders' entry points, declared here: their headers cannot
// share one translation unit (both define the same macros and types).
extern "C" {
// Declared only so a pointer type exists for the stats argument. Every call passes nullptr.
struct _apultra_stats;
size_t apultra_get_max_compressed_size(size_t input_size);
size_t apultra_compress(const unsigned char* in, unsigned char* out, size_t in_size,
                        size_t out_capacity, unsigned int flags, size_t max_window,
                        size_t dictionary_size, void (*progress)(long long, long long),
                        struct _apultra_stats* stats);
size_t apultra_decompress(const unsigned char* in, unsigned char* out, size_t in_size,
                          size_t out_capacity, size_t dictionary_size, unsigned int flags);
size_t lzsa_get_max_compressed_size_inmem(size_t input_size);
size_t lzsa_compress_inmem(unsigned char* in, unsigned char* out, size_t in_size,
                           size_t out_capacity, unsigned int flags, int min_match,
                           int format_version);
// format_version is both an input and an output pointer. The callers here set it to 2 before each
// call.
size_t lzsa_decompress_inmem(unsigned char* in, unsigned char* out, size_t in_size,
                             size_t out_capacity, unsigned int flags, int* format_version);
}
// These bits are passed straight to the lzsa calls, so they have to agree with that library's own
// flag values.
constexpr unsigned LZSA_FLAG_FAVOR_RATIO = 1u << 0;
constexpr unsigned LZSA_FLAG_RAW_BLOCK = 1u << 1;

namespace ombre {
namespace {

using Clock = std::chrono::steady_clock;
// A 16384-byte piece and its payload both fit the u16 size fields that write_payloads writes.
constexpr size_t PIECE = 16384;

// A scratch folder for the payload sets and callgrind's output, removed
// with everything in it.
struct WorkDir {
    std::filesystem::path path;
    static std::optional<WorkDir> make()
    {
        // mkdtemp replaces the X's in place. The array therefore has to be writable, not a string
        // literal.
        char name[] = "/tmp/codec_side_by_side.XXXXXX";
        if (!mkdtemp(name))
            return std::nullopt;
        return WorkDir{name};
    }
    WorkDir(std::filesystem::path p) : path(std::move(p)) {}
    // The moved-from object is left with an empty path, so its destructor removes nothing. Only
    // one owner deletes the folder.
    WorkDir(WorkDir&& o) noexcept : path(std::exchange(o.path, {})) {}
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    WorkDir& operator=(WorkDir&&) = delete;
    ~WorkDir()
    {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

struct Piece {
    Bytes data;
    Bytes ours, theirs;  // payloads
};

struct CorpusFile {
    std::string name;
    Bytes data;
};

// Directory errors are not reported. A bad path gives an empty list, which main treats as a corpus
// with no files. A file that cannot be opened gives empty data.
std::vector<CorpusFile> read_files(const std::filesystem::path& dir)
{
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.is_regular_file())
            paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::vector<CorpusFile> files;
    for (const auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        files.push_back({p.filename().string(),
                         Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
    }
    return files;
}

std::optional<Bytes> apultra_piece(ByteSpan piece)
{
    // The output is sized to the library's worst case, then shrunk to the length actually written.
    Bytes out(apultra_get_max_compressed_size(piece.size()));
    const size_t n = apultra_compress(piece.data(), out.data(), piece.size(), out.size(), 0, 0, 0,
                                      nullptr, nullptr);
    // (size_t)-1 is how both public compressors report failure. It becomes nullopt here.
    if (n == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(n);
    return out;
}

std::optional<Bytes> lzsa_piece(ByteSpan piece)
{
    Bytes out(lzsa_get_max_compressed_size_inmem(piece.size()));
    // Raw-block mode is used, favouring ratio, with minimum match 2 and format version 2. This
    // matches the raw payloads our lzsa2 coder writes per chunk.
    const size_t n =
        lzsa_compress_inmem(const_cast<uint8_t*>(piece.data()), out.data(), piece.size(),
                            out.size(), LZSA_FLAG_FAVOR_RATIO | LZSA_FLAG_RAW_BLOCK, 2, 2);
    if (n == static_cast<size_t>(-1))
        return std::nullopt;
    out.resize(n);
    return out;
}

// The enumerator order is the integer passed to ombre_bench_decode_all across the valgrind re-run.
// The names from decoder_name select the decoder on the command line.
enum class Decoder { ours_aplib, apultra, ours_lzsa2, lzsa };

constexpr const char* decoder_name(Decoder d)
{
    switch (d) {
    case Decoder::ours_aplib: return "ours-aplib";
    case Decoder::apultra: return "apultra";
    case Decoder::ours_lzsa2: return "ours-lzsa2";
    case Decoder::lzsa: return "lzsa";
    }
    // Reached only for a value outside the enum.
    return "";
}

// Bytes produced, or nullopt when the decoder refuses the payload.
std::optional<size_t> decode(Decoder d, const Bytes& payload, uint8_t* dst, size_t usize)
{
    switch (d) {
    case Decoder::ours_aplib: return aplib_decode_block(payload, {dst, usize});
    case Decoder::ours_lzsa2: return lzsa2_decode_block(payload, {dst, usize});
    case Decoder::apultra: {
        const size_t n = apultra_decompress(payload.data(), dst, payload.size(), usize, 0, 0);
        return n == static_cast<size_t>(-1) ? std::nullopt : std::optional<size_t>(n);
    }
    case Decoder::lzsa: {
        // The input pointer is mutable only for backward blocks, never coded here.
        int version = 2;
        const size_t n =
            lzsa_decompress_inmem(const_cast<uint8_t*>(payload.data()), dst, payload.size(), usize,
                                  LZSA_FLAG_RAW_BLOCK, &version);
        return n == static_cast<size_t>(-1) ? std::nullopt : std::optional<size_t>(n);
    }
    }
    return std::nullopt;
}

// The payload sets callgrind measures: usize (u16) csize (u16) payload, repeated.
void write_payloads(const std::filesystem::path& file, const std::vector<Piece>& pieces,
                    bool theirs)
{
    std::ofstream out(file, std::ios::binary);
    for (const Piece& p : pieces) {
        const Bytes& payload = theirs ? p.theirs : p.ours;
        // Little-endian u16 sizes. A full 16384-byte piece gives the bytes 0x00 0x40. Truncating
        // to two bytes is enough because neither size reaches 65536.
        const uint8_t head[4] = {
            static_cast<uint8_t>(p.data.size()), static_cast<uint8_t>(p.data.size() >> 8),
            static_cast<uint8_t>(payload.size()), static_cast<uint8_t>(payload.size() >> 8)};
        out.write(reinterpret_cast<const char*>(head), 4);
        out.write(reinterpret_cast<const char*>(payload.data()),
                  static_cast<std::streamsize>(payload.size()));
    }
}

}  // namespace
}  // namespace ombre

// The loop callgrind counts (--toggle-collect): each payload decoded once.
extern "C" __attribute__((noinline)) size_t ombre_bench_decode_all(
    int decoder, const std::vector<ombre::Bytes>* payloads, const std::vector<size_t>* usizes,
    uint8_t* dst)
{
    using namespace ombre;
    // The sum of decoded bytes. A result of 0 is the failure signal to decode_instructions_mode,
    // so an empty payload set also counts as a failure.
    size_t total = 0;
    for (size_t i = 0; i < payloads->size(); ++i) {
        const Bytes& p = (*payloads)[i];
        const size_t usize = (*usizes)[i];
        std::optional<size_t> n;
        switch (static_cast<Decoder>(decoder)) {
        case Decoder::ours_aplib: n = aplib_decode_block(p, {dst, usize}); break;
        case Decoder::ours_lzsa2: n = lzsa2_decode_block(p, {dst, usize}); break;
        case Decoder::apultra: n = apultra_decompress(p.data(), dst, p.size(), usize, 0, 0); break;
        case Decoder::lzsa: {
            int version = 2;
            n = lzsa_decompress_inmem(const_cast<uint8_t*>(p.data()), dst, p.size(), usize,
                                      LZSA_FLAG_RAW_BLOCK, &version);
            break;
        }
        }
        // Any refusal or short output stops the loop. Instructions counted for a failed run are
        // then never reported as a figure.
        if (!n || *n != usize)
            return 0;
        total += *n;
    }
    return total;
}

namespace ombre {
namespace {

// Exit code 1 means a truncated payload set or a failed decode, and 2 means an unknown decoder
// name. count_instructions only checks for zero.
int decode_instructions_mode(const char* file, const std::string& which)
{
    std::ifstream in(file, std::ios::binary);
    const Bytes all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> payloads;
    std::vector<size_t> usizes;
    // Fewer than 4 trailing bytes are ignored. A record whose payload runs past the end is a
    // failure.
    for (size_t at = 0; at + 4 <= all.size();) {
        // Little-endian u16 fields. For example, 00 40 18 05 gives usize 16384 and csize 1304.
        const size_t usize = all[at] | (all[at + 1] << 8), csize = all[at + 2] | (all[at + 3] << 8);
        at += 4;
        if (at + csize > all.size())
            return 1;
        payloads.emplace_back(all.begin() + at, all.begin() + at + csize);
        usizes.push_back(usize);
        at += csize;
    }
    for (Decoder d : {Decoder::ours_aplib, Decoder::apultra, Decoder::ours_lzsa2, Decoder::lzsa})
        if (which == decoder_name(d)) {
            Bytes dst(PIECE);
            const size_t total =
                ombre_bench_decode_all(static_cast<int>(d), &payloads, &usizes, dst.data());
            return total > 0 ? 0 : 1;
        }
    return 2;
}

// Instructions the decoder executes on a payload set, or nullopt when
// valgrind is missing or the run failed.
std::optional<uint64_t> count_instructions(const std::string& self,
                                           const std::filesystem::path& payloads, Decoder d,
                                           const std::filesystem::path& work)
{
    // The decoder and payload file names go into callgrind's output name, so the three runs per
    // side never overwrite each other.
    const auto out =
        work / (std::string("callgrind-") + decoder_name(d) + "-" + payloads.filename().string());
    // Collection starts off and is toggled only inside ombre_bench_decode_all. File reading and
    // parsing in the child are not counted. Output is discarded because only the exit status and
    // the out-file matter.
    const std::string command = "valgrind --tool=callgrind --collect-atstart=no "
                                "--toggle-collect=ombre_bench_decode_all --callgrind-out-file='" +
                                out.string() + "' '" + self + "' --decode-instructions '" +
                                payloads.string() + "' " + decoder_name(d) + " >/dev/null 2>&1";
    // A nonzero status covers both a missing valgrind and a decode failure in the child.
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream in(out);
    // rfind(prefix, 0) == 0 is a prefix test. The number after the first colon on a totals or
    // summary line is the instruction count.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
            return std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    return std::nullopt;
}

// Pairs one of our algorithms with its public counterpart, their compressor, and the decoder on
// each side.
struct Side {
    const char* algo;
    Algo ours_algo;
    const char* theirs_name;
    std::optional<Bytes> (*theirs)(ByteSpan);
    Decoder ours_decoder, theirs_decoder;
};

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One row of figures: a whole corpus or one of its files.
struct Tally {
    // larger_by sums the excess only over pieces where ours is larger. Pieces where ours is
    // smaller do not offset it.
    size_t in = 0, ours = 0, theirs = 0, pieces = 0, larger = 0, larger_by = 0;
    double ours_s = 0, theirs_s = 0;

    void add(const Piece& p)
    {
        in += p.data.size();
        ours += p.ours.size();
        theirs += p.theirs.size();
        ++pieces;
        if (p.ours.size() > p.theirs.size()) {
            ++larger;
            larger_by += p.ours.size() - p.theirs.size();
        }
    }

    void print(const char* algo, const char* theirs_name, const std::string& what) const
    {
        // "speed x" is their time over our time, so above 1 means ours compressed faster. MB/s is
        // input bytes over our time alone. diff is signed, and negative means ours is smaller.
        std::printf("%-6s %-8s %-20s %8zu %10zu %10zu %+8lld %7zu/%-5zu %6zu %9.2f %8.3f\n", algo,
                    theirs_name, what.c_str(), in, ours, theirs,
                    static_cast<long long>(ours) - static_cast<long long>(theirs), larger, pieces,
                    larger_by, theirs_s / ours_s, static_cast<double>(in) / ours_s / 1e6);
    }
};

bool bench(const Side& side, const std::vector<CorpusFile>& files, const std::string& self,
           const std::filesystem::path& work, const std::string& tag, bool per_file)
{
    std::vector<Piece> pieces;
    std::vector<Tally> file_tallies(files.size());
    // One encoder serves all files, so any state it keeps between calls is shared the way a pack
    // would share it.
    FileEncoder encoder;  // one for all files, as pack keeps it
    for (size_t f = 0; f < files.size(); ++f) {
        const Bytes& file = files[f].data;
        Tally& tally = file_tallies[f];
        std::optional<FileEntry> entry;
        std::vector<Bytes> theirs;
        // entry stays empty if our encoder fails. The check below reports this as a coder failure.
        auto run_ours = [&] {
            const auto t0 = Clock::now();
            auto e = encoder.encode(side.ours_algo, "BENCH.BIN", 0, file, PIECE);
            tally.ours_s += seconds_since(t0);
            if (e)
                entry = std::move(*e);
        };
        auto run_theirs = [&] {
            const auto t0 = Clock::now();
            // A failed public compress leaves an empty payload, so the piece counts stay aligned.
            // That empty payload then fails the decode checks below.
            for (size_t at = 0; at < file.size(); at += PIECE) {
                const ByteSpan piece(file.data() + at, std::min(PIECE, file.size() - at));
                auto p = side.theirs(piece);
                theirs.push_back(p ? std::move(*p) : Bytes());
            }
            tally.theirs_s += seconds_since(t0);
        };
        // Even-numbered files run ours first and odd-numbered files run theirs first, so warm
        // caches and load favour neither coder.
        if (f % 2 == 0) {
            run_ours();
            run_theirs();
        } else {
            run_theirs();
            run_ours();
        }
        // Our chunk count has to equal the number of public pieces, so that chunk i and piece i
        // cover the same bytes.
        if (!entry || entry->chunks.size() != theirs.size()) {
            std::fprintf(stderr, "%s: file %zu: a coder failed\n", side.algo, f);
            return false;
        }
        for (size_t i = 0; i < theirs.size(); ++i) {
            const size_t at = i * PIECE;
            Piece p;
            // The last piece of a file may be shorter than PIECE. For example, 40000 bytes end
            // with a piece of 7232.
            p.data.assign(file.begin() + at, file.begin() + std::min(file.size(), at + PIECE));
            p.ours = entry->chunks[i].data;
            p.theirs = std::move(theirs[i]);
            tally.add(p);
            pieces.push_back(std::move(p));
        }
    }

    Bytes back(PIECE);
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& p = pieces[i];
        // Three checks per piece. Their decoder is never run on our payload, so only the public
        // format is checked against ours.
        const struct {
            Decoder d;
            const Bytes& payload;
            const char* what;
        } checks[] = {{side.ours_decoder, p.ours, "our payload, our decoder"},
                      {side.theirs_decoder, p.theirs, "their payload, their decoder"},
                      {side.ours_decoder, p.theirs, "their payload, our decoder"}};
        for (const auto& c : checks)
            if (decode(c.d, c.payload, back.data(), p.data.size()) != p.data.size() ||
                !std::equal(p.data.begin(), p.data.end(), back.begin())) {
                std::fprintf(stderr, "%s: piece %zu does not come back (%s)\n", side.algo, i,
                             c.what);
                return false;
            }
    }
    // The corpus row is summed from the per-file rows, including both timings, so it always equals
    // the sum of the rows printed with --per-file.
    Tally total;
    for (size_t f = 0; f < files.size(); ++f) {
        const Tally& t = file_tallies[f];
        if (per_file)
            t.print(side.algo, side.theirs_name, files[f].name);
        total.in += t.in;
        total.ours += t.ours;
        total.theirs += t.theirs;
        total.pieces += t.pieces;
        total.larger += t.larger;
        total.larger_by += t.larger_by;
        total.ours_s += t.ours_s;
        total.theirs_s += t.theirs_s;
    }
    total.print(side.algo, side.theirs_name, "(all)");

    // The tag holds the corpus's argument index, so payload files from different corpora never
    // clash in the shared folder.
    const auto ours_file = work / (tag + "-" + side.algo + "-ours.bin");
    const auto theirs_file = work / (tag + "-" + side.algo + "-theirs.bin");
    write_payloads(ours_file, pieces, false);
    write_payloads(theirs_file, pieces, true);
    const auto ours_own = count_instructions(self, ours_file, side.ours_decoder, work);
    const auto ours_theirs = count_instructions(self, theirs_file, side.ours_decoder, work);
    // The ratio below compares our decoder and theirs on the same public payloads, so payload size
    // does not skew it.
    const auto theirs_own = count_instructions(self, theirs_file, side.theirs_decoder, work);
    // If any of the three counts is missing, the line is skipped. This still counts as success,
    // since sizes and round trips were already checked.
    if (!ours_own || !ours_theirs || !theirs_own) {
        std::printf(
            "       decoder instructions: valgrind (callgrind) not available or failed, skipped\n");
        return true;
    }
    std::printf(
        "       decoder instructions: ours %.2f M on ours, %.2f M on theirs; %s %.2f M on theirs; "
        "ours/theirs same payloads %.3f\n",
        *ours_own / 1e6, *ours_theirs / 1e6, side.theirs_name, *theirs_own / 1e6,
        static_cast<double>(*ours_theirs) / static_cast<double>(*theirs_own));
    return true;
}

}  // namespace
}  // namespace ombre

int main(int argc, char** argv)
{
    using namespace ombre;
    // The valgrind child is recognised only by exactly three arguments after the program name.
    if (argc == 4 && std::strcmp(argv[1], "--decode-instructions") == 0)
        return decode_instructions_mode(argv[2], argv[3]);
    int first = 1;
    const bool per_file = argc > 1 && std::strcmp(argv[1], "--per-file") == 0;
    if (per_file)
        ++first;
    if (first >= argc) {
        std::fprintf(stderr, "usage: codec_side_by_side [--per-file] CORPUS...\n");
        return 2;
    }
    // The resolved path of this very binary is what valgrind re-runs in --decode-instructions
    // mode.
    const std::string self = std::filesystem::canonical("/proc/self/exe").string();
    const auto work = WorkDir::make();
    if (!work) {
        std::perror("codec_side_by_side: mkdtemp");
        return 1;
    }
    const Side sides[] = {
        {"aplib", Algo::aplib, "apultra", apultra_piece, Decoder::ours_aplib, Decoder::apultra},
        {"lzsa2", Algo::lzsa2, "lzsa", lzsa_piece, Decoder::ours_lzsa2, Decoder::lzsa},
    };
    bool ok = true;
    // A corpus with no files is reported and marks the run failed, but the remaining corpora are
    // still measured.
    for (int c = first; c < argc; ++c) {
        const auto files = read_files(argv[c]);
        if (files.empty()) {
            std::fprintf(stderr, "codec_side_by_side: no files in %s\n", argv[c]);
            ok = false;
            continue;
        }
        std::printf("\ncorpus %s: %zu files, %zu-byte pieces coded alone; speed = their time / our "
                    "time, MB/s ours\n",
                    argv[c], files.size(), PIECE);
        std::printf("%-6s %-8s %-20s %8s %10s %10s %8s %13s %6s %9s %8s\n", "algo", "public", "file",
                    "bytes in", "ours", "theirs", "diff", "ours larger", "by", "speed x", "MB/s");
        // bench runs first in the expression, so one failing side does not keep the next from
        // running.
        for (const Side& side : sides)
            ok = bench(side, files, self, work->path, "corpus" + std::to_string(c), per_file) && ok;
    }
    return ok ? 0 : 1;
}
