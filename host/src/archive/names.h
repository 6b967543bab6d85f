// Rules for the stored 8.3 name of a file record, and the two tables behind
// them. The reader validates every name it reads with validate_stored_name;
// the packer builds names that avoid the same tables, with its own checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/archive_error.h"

namespace ombre {

// The 16 characters no stored name may hold. The dot is absent on purpose:
// the dot and length rules govern it.
inline constexpr std::array<char, 16> ILLEGAL_FAT_CHARS = {
    ' ', '"', '*', '+', ',', '/', ':', ';', '<', '=', '>', '?', '[', '\\', ']', '|',
};

// Stems DOS opens as devices instead of files, whatever the extension:
// writing a file named CLOCK$ sets the system clock. COM0, LPT0, COM10 are
// not among them.
inline constexpr std::array<std::string_view, 23> RESERVED_DOS_DEVICES = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3",   "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2",   "LPT3",
    "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9", "CLOCK$",
};

// True when text equals one entry exactly (case-sensitive: pass an
// upper-cased stem).
bool is_reserved_dos_device(std::string_view text);

// a..z become A..Z; every other byte, 0x80..0xFF included, is kept.
std::string to_upper_ascii_copy(std::string_view bytes);

// Checks a whole stored name field (text plus its NUL, at least 2 bytes).
// The first failing rule decides; its InvalidFileName shows the name
// escaped (display_escaped) and one fixed reason.
ArchiveStatus validate_stored_name(std::string_view field);

// The program of a run-after command (its text before the first space) must
// be a .COM or .EXE: DOS EXEC runs any other file as a .COM image, that is,
// jumps into its bytes. The extension is that of the file name after the
// last '\', '/' or ':', so BIN\GO.EXE passes while GO.EXE.TXT, BIN.EXE\GO
// and a bare .EXE do not; the letters may be of any case. The stubs apply
// the same rule before they start the program.
ArchiveStatus check_run_after_program(std::string_view command);

}  // namespace ombre
