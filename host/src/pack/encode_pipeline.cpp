#include "pack/encode_pipeline.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include <sched.h>

#include <fmt/format.h>
#include <oneapi/tbb/enumerable_thread_specific.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include "archive/archive_error.h"
#include "archive/crc32.h"
#include "archive/dos_time.h"
#include "common/text.h"
#include "compress/encoders.h"
#include "pack/progress.h"
#include "pack/walk.h"

namespace ombre {

namespace {

constexpr uint64_t FOUR_GIB = uint64_t{1} << 32;

// A batch is about this many bytes of whole chunks: small enough that a
// few small files keep every thread busy, large enough that the pipeline's
// own cost per batch is nothing beside the coding.
constexpr uint64_t BATCH_TARGET_BYTES = 64 * 1024;

// Batches in flight per thread: enough that no thread waits on the serial
// read or collect stages; together they bound the input held in memory.
constexpr size_t BATCHES_PER_THREAD = 4;

constexpr size_t NO_FAILURE = std::numeric_limits<size_t>::max();

// Whole seconds of the modification time; before 1970 or invalid counts as 0.
int64_t mtime_seconds(const struct stat& st)
{
    if (st.st_mtim.tv_sec < 0 || st.st_mtim.tv_nsec < 0 || st.st_mtim.tv_nsec >= 1000000000)
        return 0;
    return st.st_mtim.tv_sec;
}

// One run of a file's bytes on its way through the pipeline, and what
// became of it. Batches are reused: the input buffer keeps its size.
struct Batch {
    size_t entry = 0;
    Bytes input;
    size_t length = 0;  // bytes of input in use
    bool last = false;  // the file's final batch; crc then covers the file
    uint32_t crc = 0;
    std::vector<Chunk> chunks;
    bool coded = false;  // false: coding was skipped, the file has failed
    std::optional<ErrorChain> read_error;
    std::optional<ArchiveError> code_error;

    // Ready for the next use, the input buffer kept.
    void reset()
    {
        entry = 0;
        length = 0;
        last = false;
        crc = 0;
        chunks = {};
        coded = false;
        read_error.reset();
        code_error.reset();
    }
};

// The batches of one run: at most one per token in flight, so one is free
// whenever the read stage asks.
class BatchPool {
public:
    explicit BatchPool(size_t input_bytes) : input_bytes_(input_bytes) {}

    Batch* take()
    {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                Batch* b = free_.back();
                free_.pop_back();
                return b;
            }
        }
        auto fresh = std::make_unique<Batch>();
        fresh->input.resize(input_bytes_);
        std::lock_guard lock(mutex_);
        all_.push_back(std::move(fresh));
        return all_.back().get();
    }

    void give_back(Batch* b)
    {
        b->reset();
        std::lock_guard lock(mutex_);
        free_.push_back(b);
    }

private:
    size_t input_bytes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Batch>> all_;
    std::vector<Batch*> free_;
};

class EncodePipeline {
public:
    EncodePipeline(std::vector<PackEntry>& entries, const EncodeSettings& settings,
                   Archive& archive, ProgressLine* progress)
        : entries_(entries), settings_(settings), archive_(archive), progress_(progress),
          batch_bytes_(std::max<uint64_t>(1, BATCH_TARGET_BYTES / settings.chunk_size) *
                       settings.chunk_size),
          pool_(batch_bytes_), encoders_(settings.algo)
    {}

    Status run()
    {
        const size_t tokens = BATCHES_PER_THREAD * settings_.threads;
        tbb::task_arena arena(static_cast<int>(settings_.threads));
        const auto read_stage =
            tbb::make_filter<void, Batch*>(tbb::filter_mode::serial_in_order,
                                           [this](tbb::flow_control& fc) { return read_next(fc); });
        const auto code_stage = tbb::make_filter<Batch*, Batch*>(
            tbb::filter_mode::parallel, [this](Batch* b) { return code(b); });
        const auto collect_stage = tbb::make_filter<Batch*, void>(tbb::filter_mode::serial_in_order,
                                                                  [this](Batch* b) { collect(b); });
        arena.execute(
            [&] { tbb::parallel_pipeline(tokens, read_stage & code_stage & collect_stage); });
        if (failure_)
            return std::move(*failure_);
        return {};
    }

private:
    // Lowers failed_entry_ to entry: coding stops for it and every later
    // entry, and reading stops once past it.
    void note_failure(size_t entry)
    {
        size_t seen = failed_entry_.load(std::memory_order_relaxed);
        while (entry < seen && !failed_entry_.compare_exchange_weak(seen, entry)) {
        }
    }

    // --- read stage: one file after another, in entry order -----------

    Batch* read_next(tbb::flow_control& fc)
    {
        if (reading_stopped_ || next_entry_ >= entries_.size() ||
            failed_entry_.load(std::memory_order_relaxed) < next_entry_) {
            fc.stop();
            return nullptr;
        }
        Batch* b = pool_.take();
        b->entry = next_entry_;
        const std::string& source = entries_[next_entry_].source;
        if (!file_) {
            auto opened = InputFile::open_nofollow(source);
            if (!opened)
                return fail_read(b, std::move(opened).error());
            file_.emplace(std::move(opened).value());
            file_bytes_ = 0;
            file_crc_ = 0;  // the CRC of no bytes
        }
        auto got = file_->read(std::span<uint8_t>(b->input.data(), batch_bytes_));
        if (!got)
            return fail_read(b, std::move(got).error());
        b->length = *got;
        file_bytes_ += *got;
        file_crc_ = crc32_update(file_crc_, b->input.data(), b->length);
        if (file_bytes_ >= FOUR_GIB)
            return fail_read(b, file_too_large(source));
        if (planned_chunk_count(file_bytes_, settings_.chunk_size) > MAX_FILE_CHUNKS)
            return fail_read(b, too_many_chunks(b, source));
        if (*got < batch_bytes_) {
            b->last = true;
            b->crc = file_crc_;
            file_.reset();
            ++next_entry_;
        }
        return b;
    }

    Batch* fail_read(Batch* b, ErrorChain error)
    {
        b->read_error = std::move(error);
        b->last = true;
        file_.reset();
        reading_stopped_ = true;
        return b;
    }

    static ErrorChain file_too_large(const std::string& source)
    {
        return ErrorChain::message(
            fmt::format("{}: file exceeds 4 GiB", display_host_text(source)));
    }

    // A file that grew past the chunk limit since its status was taken: the
    // refusal names its whole length, as when it is read whole, so the rest
    // is read (into b, and dropped) to learn it.
    ErrorChain too_many_chunks(Batch* b, const std::string& source)
    {
        for (;;) {
            auto got = file_->read(std::span<uint8_t>(b->input.data(), batch_bytes_));
            if (!got)
                return std::move(got).error();
            file_bytes_ += *got;
            if (file_bytes_ >= FOUR_GIB)
                return file_too_large(source);
            if (*got < batch_bytes_)
                break;
        }
        return path_error(source, ArchiveError::too_many_chunks(
                                      planned_chunk_count(file_bytes_, settings_.chunk_size)));
    }

    // --- code stage: any batch on any thread --------------------------

    Batch* code(Batch* b)
    {
        if (b->read_error || b->entry >= failed_entry_.load(std::memory_order_relaxed))
            return b;
        PieceEncoder& encoder = encoders_.local();
        const uint64_t chunk_size = settings_.chunk_size;
        b->chunks.reserve(planned_chunk_count(b->length, chunk_size));
        for (size_t off = 0; off < b->length;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_size, b->length - off));
            auto payload = encoder.encode(ByteSpan(b->input.data() + off, n));
            if (!payload) {
                b->code_error = std::move(payload).error();
                note_failure(b->entry);
                return b;
            }
            b->chunks.push_back(Chunk{std::move(payload).value(), static_cast<uint16_t>(n)});
            off += n;
        }
        b->coded = true;
        return b;
    }

    // --- collect stage: batches in entry order ------------------------

    void collect(Batch* b)
    {
        if (!failure_)
            take_in(*b);
        pool_.give_back(b);
    }

    void take_in(Batch& b)
    {
        PackEntry& entry = entries_[b.entry];
        if (!current_ || current_entry_ != b.entry) {
            const uint32_t dos_datetime =
                settings_.preserve_timestamps ? to_dos_datetime(mtime_seconds(entry.metadata)) : 0;
            current_ = file_entry_head(entry.dos_name, dos_datetime);
            current_entry_ = b.entry;
            const uint64_t expected =
                static_cast<uint64_t>(std::max<off_t>(entry.metadata.st_size, 0));
            current_->chunks.reserve(
                std::min(planned_chunk_count(expected, settings_.chunk_size), MAX_FILE_CHUNKS));
            pending_code_error_.reset();
        }
        // Within a file, a read failure is met before any coding failure.
        if (b.read_error)
            return fail(std::move(*b.read_error), b.entry);
        if (b.code_error && !pending_code_error_)
            pending_code_error_ = path_error(entry.source, *b.code_error);
        if (!pending_code_error_ && b.coded)
            std::move(b.chunks.begin(), b.chunks.end(), std::back_inserter(current_->chunks));
        bytes_done_ += b.length;
        if (b.last) {
            if (pending_code_error_)
                return fail(std::move(*pending_code_error_), b.entry);
            if (current_->chunks.empty())
                current_->chunks.emplace_back();  // an empty file's only chunk
            current_->crc32 = b.crc;
            archive_.files.push_back(std::move(*current_));
            current_.reset();
            entry = PackEntry{};
            ++files_done_;
        }
        if (progress_)
            progress_->update(files_done_, bytes_done_);
    }

    void fail(ErrorChain error, size_t entry)
    {
        failure_ = std::move(error);
        note_failure(entry);
        current_.reset();
    }

    std::vector<PackEntry>& entries_;
    const EncodeSettings& settings_;
    Archive& archive_;
    ProgressLine* progress_;
    const uint64_t batch_bytes_;
    BatchPool pool_;
    tbb::enumerable_thread_specific<PieceEncoder> encoders_;
    std::atomic<size_t> failed_entry_{NO_FAILURE};

    // Read stage only.
    size_t next_entry_ = 0;
    std::optional<InputFile> file_;
    uint64_t file_bytes_ = 0;
    uint32_t file_crc_ = 0;
    bool reading_stopped_ = false;

    // Collect stage only.
    std::optional<FileEntry> current_;
    size_t current_entry_ = 0;
    std::optional<ErrorChain> pending_code_error_;
    std::optional<ErrorChain> failure_;
    uint64_t files_done_ = 0;
    uint64_t bytes_done_ = 0;
};

}  // namespace

Status encode_all_entries(std::vector<PackEntry>& entries, const EncodeSettings& settings,
                          Archive& archive, ProgressLine* progress)
{
    if (entries.empty())
        return {};
    archive.files.reserve(archive.files.size() + entries.size());
    try {
        EncodePipeline pipeline(entries, settings, archive, progress);
        return pipeline.run();
    } catch (const std::bad_alloc&) {
        return ErrorChain::message("out of memory");
    } catch (const std::length_error&) {
        return ErrorChain::message("out of memory");
    }
}

unsigned usable_cpu_count()
{
    // The set is sized for the machine: a fixed cpu_set_t holds 1024.
    for (size_t cpus = CPU_SETSIZE;; cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (!set)
            return 1;
        const size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int rc = ::sched_getaffinity(0, size, set);
        const int count = rc == 0 ? CPU_COUNT_S(size, set) : 0;
        const bool too_small = rc != 0 && errno == EINVAL && cpus < (size_t{1} << 20);
        CPU_FREE(set);
        if (!too_small)
            return count > 0 ? static_cast<unsigned>(count) : 1;
    }
}

}  // namespace ombre
