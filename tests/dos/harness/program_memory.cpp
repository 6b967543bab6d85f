// First-fit arena above the program's own block, up to 640 KiB.
#include "program_memory.h"

#include <algorithm>

namespace dosh {

ProgramMemory::ProgramMemory(const LoadedProgram& program)
    : program_(program), block_paragraphs_(program.block_paragraphs)
{}

bool ProgramMemory::writable(uint32_t a, uint32_t size) const
{
    const Range block = {Linear(program_.psp, 0),
                         Linear(program_.psp, 0) + uint32_t{block_paragraphs_} * 16};
    // Giving memory back through 4Ah gives back whatever of the bss and the
    // stack lay in it.
    if (block.contains(a, size) &&
        (program_.declared.contains(a, size) || program_.stack.contains(a, size)))
        return true;
    return std::any_of(allocated_.begin(), allocated_.end(), [&](const Block& b) {
        return Range{Linear(b.segment, 0), Linear(b.segment, 0) + uint32_t{b.paragraphs} * 16}
            .contains(a, size);
    });
}

bool ProgramMemory::executable(uint32_t a, uint32_t size) const
{
    const Range int20 = {Linear(program_.psp, 0), Linear(program_.psp, 2)};
    return program_.image.contains(a, size) || int20.contains(a, size);
}

std::optional<size_t> ProgramMemory::find(uint16_t segment) const
{
    for (size_t i = 0; i < allocated_.size(); ++i)
        if (allocated_[i].segment == segment)
            return i;
    return std::nullopt;
}

uint16_t ProgramMemory::largest_for(uint16_t segment) const
{
    uint32_t limit = kMemoryTopSegment;
    for (const Block& b : allocated_)
        if (b.segment > segment)
            limit = std::min<uint32_t>(limit, b.segment);
    return static_cast<uint16_t>(limit - segment);
}

bool ProgramMemory::resize(uint16_t segment, uint16_t paragraphs)
{
    if (paragraphs > largest_for(segment))
        return false;
    if (segment == program_.psp) {
        block_paragraphs_ = paragraphs;
        return true;
    }
    const auto i = find(segment);
    if (!i)
        return false;
    allocated_[*i].paragraphs = paragraphs;
    return true;
}

uint16_t ProgramMemory::largest_free() const
{
    uint32_t best = 0, start = uint32_t{program_.psp} + block_paragraphs_;
    for (const Block& b : allocated_) {
        best = std::max<uint32_t>(best, b.segment - std::min<uint32_t>(start, b.segment));
        start = std::max<uint32_t>(start, uint32_t{b.segment} + b.paragraphs);
    }
    return static_cast<uint16_t>(
        std::max<uint32_t>(best, kMemoryTopSegment - std::min<uint32_t>(start, kMemoryTopSegment)));
}

std::optional<uint16_t> ProgramMemory::allocate(uint16_t paragraphs)
{
    uint32_t start = uint32_t{program_.psp} + block_paragraphs_;
    for (size_t i = 0; i <= allocated_.size(); ++i) {
        const uint32_t end = i < allocated_.size() ? allocated_[i].segment : kMemoryTopSegment;
        if (end >= start && end - start >= paragraphs) {
            allocated_.insert(allocated_.begin() + i, {static_cast<uint16_t>(start), paragraphs});
            return static_cast<uint16_t>(start);
        }
        if (i < allocated_.size())
            start = std::max<uint32_t>(start,
                                       uint32_t{allocated_[i].segment} + allocated_[i].paragraphs);
    }
    return std::nullopt;
}

bool ProgramMemory::release(uint16_t segment)
{
    const auto i = find(segment);
    if (!i)
        return false;
    allocated_.erase(allocated_.begin() + *i);
    return true;
}

}  // namespace dosh
