// The pack pipeline in two parts: check_pack_options settles every option
// and the stub without touching the file system; run_pack_pipeline then
// collects and names the inputs, refuses what their sizes already rule out,
// reads and codes the files on every usable processor into an Archive and
// hands it to write_sfx, the only step that writes. Whatever would make that
// write fail or destroy a file of the user's is refused before the first
// input is read. Every failure leaves the disk unchanged: write_sfx too puts
// the .EXE in place only once it is complete.
#include <algorithm>
#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "archive/archive_error.h"
#include "archive/names.h"
#include "app/commands.h"
#include "common/fd.h"
#include "common/text.h"
#include "compress/encoders.h"
#include "pack/encode_pipeline.h"
#include "pack/naming.h"
#include "common/path_order.h"
#include "pack/output_checks.h"
#include "pack/progress.h"
#include "pack/size_limits.h"
#include "pack/stub_table.h"
#include "pack/walk.h"

namespace ombre {

namespace {

constexpr uint64_t MAX_INPUT_FILES = 65535;
constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

class StderrWarnings final : public WarningSink {
public:
    // A warning that cannot be written is dropped; packing goes on.
    void warn(std::string_view line) override { (void)write_all(2, line.data(), line.size()); }
};

Status check_run_after(std::string_view text)
{
    if (text.empty())
        return run_after_arg_error(ArchiveError::run_after_empty());
    if (text.size() > RUN_AFTER_MAX_LEN)
        return run_after_arg_error(ArchiveError::run_after_too_long(text.size()));
    for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b < 0x20 || b > 0x7E)
            return run_after_arg_error(ArchiveError::run_after_non_printable(b));
    }
    if (ArchiveStatus st = check_run_after_program(text); !st)
        return run_after_arg_error(st.error());
    return {};
}

// An operand pack cannot take is left out as the walk leaves such entries
// out, but named: a link is never followed and a device, FIFO or socket
// holds no file content, yet the user asked for it by name.
Status collect_inputs(const std::vector<std::string>& inputs,
                      const std::optional<std::string>& output, std::optional<uint64_t> depth_limit,
                      std::vector<std::string>& list, WarningSink& warnings)
{
    for (const std::string& input : inputs) {
        struct stat st;
        if (::lstat(input.c_str(), &st) != 0)
            return ErrorChain::os(errno).context(fmt::format("stat {}", display_host_text(input)));
        if (S_ISLNK(st.st_mode)) {
            warnings.warn(
                fmt::format("warning: '{}' skipped: a symbolic link (pack follows no links)\n",
                            display_host_text(input)));
            continue;
        }
        if (same_file(input, output))
            return ErrorChain::message(
                fmt::format("{}: input path is the same file as the output (--output); refusing to "
                            "pack the output into itself",
                            display_host_text(input)));
        if (S_ISDIR(st.st_mode)) {
            Status walked = walk_dir(input, list, output, 1, depth_limit);
            if (!walked)
                return walked;
        } else if (S_ISREG(st.st_mode)) {
            list.push_back(input);
        } else {
            warnings.warn(fmt::format("warning: '{}' skipped: not a regular file or directory "
                                      "(device, FIFO or socket)\n",
                                      display_host_text(input)));
        }
    }
    return {};
}

Result<std::vector<PackEntry>> build_entries(std::vector<std::string>& collected)
{
    std::vector<PackEntry> entries;
    entries.reserve(collected.size());
    for (std::string& path : collected) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return ErrorChain::os(errno).context(fmt::format("stat {}", display_host_text(path)));
        if (S_ISLNK(st.st_mode))
            return ErrorChain::message(fmt::format(
                "{}: replaced by a symlink between walk and stat (TOCTOU); refusing to follow",
                display_host_text(path)));
        if (!S_ISREG(st.st_mode))
            return ErrorChain::message(
                fmt::format("{}: no longer a regular file", display_host_text(path)));
        const std::string_view own_name = last_path_name(path);
        if (own_name.empty() || !is_valid_utf8(own_name))
            return ErrorChain::message(
                fmt::format("non-utf8 filename: {}", display_host_text(path)));
        std::string candidate = mangle_8_3(own_name);
        const std::string_view stem = std::string_view(candidate).substr(0, candidate.find('.'));
        if (is_reserved_dos_device(to_upper_ascii_copy(stem)))
            return ErrorChain::message(
                fmt::format("{}: mangles to '{}', a reserved DOS device name; rename the source "
                            "file (e.g. add a prefix) and retry.",
                            display_host_text(path), candidate));
        entries.push_back(PackEntry{std::move(candidate), std::move(path), st});
    }
    return entries;
}

// What the options decide, settled before the file system is touched.
struct PackPlan {
    std::string output;
    std::vector<std::string> inputs;
    Algo algo = Algo::aplib;
    uint64_t chunk_size = 0;
    bool preserve_timestamps = false;
    std::optional<uint64_t> depth_limit;
    StubBlob stub;
    Archive archive;  // header fields and the run-after command; no files yet
};

// Every option, in a fixed order, with no file-system call; the
// placeholder warning is the only output.
Result<PackPlan> check_pack_options(PackCommand args, WarningSink& warnings)
{
    PackPlan plan;

    // 1. Depth limit.
    if (args.no_recurse) {
        plan.depth_limit = 1;
    } else if (args.max_depth) {
        if (*args.max_depth == 0)
            return max_depth_zero_error();
        plan.depth_limit = args.max_depth;
    }

    // 2. Chunk size against the algorithm's ceiling.
    const std::string_view algo_text = algo_name(static_cast<uint8_t>(args.algo)).value_or("?");
    const uint64_t ceiling = chunk_size_ceiling(args.algo);
    if (args.chunk_size == 0 || args.chunk_size > ceiling)
        return ErrorChain::message(
            fmt::format("--chunk-size must be in 1..={} for --algo {} (got {})", ceiling, algo_text,
                        args.chunk_size));

    // 3. Target.
    const uint8_t tier = tier_byte(args.target);
    if (Status st = check_tier_decodes(args.algo, tier); !st)
        return std::move(st).error();

    // 4. Stub blob.
    plan.stub = select_stub(prebuilt_stubs(), args.algo, tier);
    if (Status mz = check_stub_mz(plan.stub, args.algo, tier); !mz)
        return std::move(mz).error();
    if (looks_like_placeholder(plan.stub))
        warnings.warn(placeholder_warning(args.algo, tier));

    plan.archive.algorithm = static_cast<uint8_t>(args.algo);
    plan.archive.target_tier = tier;
    plan.archive.flags = args.preserve_timestamps ? 0 : FLAG_REPRODUCIBLE;

    // 5. Run-after command.
    if (args.run_after) {
        if (Status ok = check_run_after(*args.run_after); !ok)
            return std::move(ok).error();
        plan.archive.run_after = *args.run_after + '\0';
        plan.archive.flags |= FLAG_RUN_AFTER;
    }

    plan.output = std::move(args.output);
    plan.inputs = std::move(args.inputs);
    plan.algo = args.algo;
    plan.chunk_size = args.chunk_size;
    plan.preserve_timestamps = args.preserve_timestamps;
    return plan;
}

// Reads and codes every file into the archive on all the processors the
// process may use, with a progress line on a terminal, then checks the
// totals: per file in 32 bits, over all files in 64.
Status encode_entries(std::vector<PackEntry>& entries, const PackPlan& plan, Archive& archive)
{
    uint64_t total_bytes = 0;
    for (const PackEntry& entry : entries)
        total_bytes += static_cast<uint64_t>(std::max<off_t>(entry.metadata.st_size, 0));
    {
        // The line is erased as it goes, before any error is reported.
        const std::unique_ptr<ProgressLine> progress =
            ProgressLine::on_terminal(2, entries.size(), total_bytes);
        const EncodeSettings settings{plan.algo, plan.chunk_size, plan.preserve_timestamps,
                                      usable_cpu_count()};
        if (Status ok = encode_all_entries(entries, settings, archive, progress.get()); !ok)
            return ok;
    }
    uint64_t total_uncompressed = 0, total_compressed = 0;
    for (const FileEntry& file : archive.files) {
        const ChunkSums sums = chunk_sums(file);
        total_uncompressed += sums.uncompressed;
        total_compressed += sums.compressed;
    }
    if (total_uncompressed >= FOUR_GIB || total_compressed >= FOUR_GIB)
        return ErrorChain::message(
            fmt::format("archive payload exceeds 4 GiB (uncompressed {} / compressed {})",
                        total_uncompressed, total_compressed));
    return {};
}

// The file system, read only until write_sfx.
Status run_pack_pipeline(PackPlan plan, WarningSink& warnings)
{
    // 6. Output path, refused now where writing it could only fail.
    auto output = canonical_output(plan.output);
    if (!output)
        return std::move(output).error();
    if (Status ok = check_output_creatable(plan.output); !ok)
        return ok;

    // 7. Inputs, in command-line order; an output among them must be ours.
    std::vector<std::string> collected;
    if (Status ok =
            collect_inputs(plan.inputs, output.value(), plan.depth_limit, collected, warnings);
        !ok)
        return ok;
    if (Status ok = check_output_is_no_source(plan.output, output.value(), plan.inputs); !ok)
        return ok;
    if (collected.empty())
        warnings.warn("warning: no regular file among the inputs; the archive holds no files\n");

    // 8. File count.
    if (collected.size() > MAX_INPUT_FILES)
        return ErrorChain::message(fmt::format(
            "too many input files ({}); archive header file_count is u16", collected.size()));

    // 9-11. Entries, order, final names.
    auto built = build_entries(collected);
    if (!built)
        return std::move(built).error();
    std::vector<PackEntry> entries = std::move(built).value();
    collected = {};
    if (!plan.preserve_timestamps)
        sort_pack_entries(entries);
    if (Status ok = assign_final_names(entries, warnings); !ok)
        return ok;
    warn_entry_named_as_output(entries, plan.output, warnings);
    if (const auto& command = plan.archive.run_after)  // the text and its one NUL
        warn_run_after_not_packed(std::string_view(*command).substr(0, command->size() - 1),
                                  entries, warnings);

    // The limits the sizes already decide, before any file is read.
    if (Status ok = check_size_limits(entries, plan.algo, plan.chunk_size, plan.stub.size(),
                                      plan.archive.run_after);
        !ok)
        return ok;

    // 12-13. Read, encode, totals.
    if (Status ok = encode_entries(entries, plan, plan.archive); !ok)
        return ok;

    // 14. The only write.
    return write_sfx(plan.output, plan.stub, plan.archive);
}

}  // namespace

Status run_pack(PackCommand args)
{
    StderrWarnings warnings;
    auto plan = check_pack_options(std::move(args), warnings);
    if (!plan)
        return std::move(plan).error();
    return run_pack_pipeline(std::move(plan).value(), warnings);
}

}  // namespace ombre
