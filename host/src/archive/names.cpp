// Stored-name validation: seven rules run in a fixed order and the first
// failure decides the reason, so a name with several faults always reports
// the same one.
#include "archive/names.h"

#include <algorithm>

#include "common/text.h"

namespace ombre {

bool is_reserved_dos_device(std::string_view text)
{
    return std::find(RESERVED_DOS_DEVICES.begin(), RESERVED_DOS_DEVICES.end(), text) !=
           RESERVED_DOS_DEVICES.end();
}

std::string to_upper_ascii_copy(std::string_view bytes)
{
    std::string out(bytes);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

namespace {

bool is_illegal_fat_char(char c)
{
    return std::find(ILLEGAL_FAT_CHARS.begin(), ILLEGAL_FAT_CHARS.end(), c) !=
           ILLEGAL_FAT_CHARS.end();
}

// The reason for the first byte of the text that no 8.3 name may hold, or
// nullptr when every byte is acceptable.
const char* first_bad_byte_reason(std::string_view text)
{
    for (const char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == 0x00)
            return "embedded NUL";
        if (b >= 0x80)
            return "non-ASCII byte";
        if (b < 0x20 || b == 0x7F)
            return "control character";
        if (is_illegal_fat_char(ch))
            return "illegal FAT 8.3 character";
    }
    return nullptr;
}

}  // namespace

ArchiveStatus validate_stored_name(std::string_view field)
{
    if (field.empty() || field.back() != '\0')
        return ArchiveError::invalid_file_name(display_escaped(field), "missing trailing NUL");

    const std::string_view text = field.substr(0, field.size() - 1);
    const auto fail = [&](const char* reason) {
        return ArchiveError::invalid_file_name(display_escaped(text), reason);
    };

    if (field.size() >= 14)
        return fail("longer than 8.3");
    if (const char* reason = first_bad_byte_reason(text))
        return fail(reason);

    const size_t dot = text.find('.');
    if (dot != std::string_view::npos && text.find('.', dot + 1) != std::string_view::npos)
        return fail("more than one dot");
    if (dot != std::string_view::npos) {
        const size_t ext_len = text.size() - dot - 1;
        if (dot < 1 || dot > 8 || ext_len > 3)
            return fail("stem/ext lengths violate 8.3");
    } else if (text.size() > 8) {
        return fail("stem longer than 8");
    }
    if (!text.empty() && text.back() == '.')
        return fail("trailing dot or space");

    const std::string_view stem = text.substr(0, dot);
    if (is_reserved_dos_device(to_upper_ascii_copy(stem)))
        return fail("reserved DOS device name");
    return {};
}

ArchiveStatus check_run_after_program(std::string_view command)
{
    const std::string_view program = command.substr(0, command.find(' '));
    const size_t separator = program.find_last_of("\\/:");
    const std::string_view file =
        separator == std::string_view::npos ? program : program.substr(separator + 1);
    if (file.size() >= 5) {
        const std::string ext = to_upper_ascii_copy(file.substr(file.size() - 4));
        if (ext == ".COM" || ext == ".EXE")
            return {};
    }
    return ArchiveError::run_after_not_executable(display_escaped(program));
}

}  // namespace ombre
