// Stored-name rules in their order, the device table, the run-after
// program's extension, and the DOS date/time conversion with both clamps.
#include <gtest/gtest.h>

#include <string>

#include "archive/dos_time.h"
#include "archive/names.h"

namespace ombre {
namespace {

// A field is the text plus its NUL unless the case says otherwise.
struct NameCase {
    std::string field;
    const char* expected;  // nullptr: valid; else the full message
};

std::string field_of(const std::string& text)
{
    return text + std::string(1, '\0');
}

TEST(StoredName, FirstFailingRuleDecidesTheReason)
{
    const NameCase cases[] = {
        {field_of("README.TXT"), nullptr},
        {field_of("readme.txt"), nullptr},
        {field_of("A"), nullptr},
        {field_of("ABCDEFGH.TXT"), nullptr},
        {field_of("COM0"), nullptr},
        {field_of("LPT10"), nullptr},
        {field_of("CONX"), nullptr},
        {field_of("CON1.TXT"), nullptr},
        {field_of("@`!#$%&'"), nullptr},
        {field_of("()-^_{}~"), nullptr},
        {field_of("ABCDEFGHIJKLM"), "invalid file name ABCDEFGHIJKLM: longer than 8.3"},
        {field_of("ABCDEFGHI"), "invalid file name ABCDEFGHI: stem longer than 8"},
        {field_of("ABCDEFGHI.T"), "invalid file name ABCDEFGHI.T: stem/ext lengths violate 8.3"},
        {field_of("A.TXTX"), "invalid file name A.TXTX: stem/ext lengths violate 8.3"},
        {field_of(".TXT"), "invalid file name .TXT: stem/ext lengths violate 8.3"},
        {field_of("."), "invalid file name .: stem/ext lengths violate 8.3"},
        {field_of(".."), "invalid file name ..: more than one dot"},
        {field_of("A.B.X"), "invalid file name A.B.X: more than one dot"},
        {field_of("NAME."), "invalid file name NAME.: trailing dot or space"},
        {field_of("A B.TXT"), "invalid file name A B.TXT: illegal FAT 8.3 character"},
        // Bytes outside printable ASCII are shown escaped: a crafted name
        // cannot drive the terminal.
        {field_of("*\x01"), "invalid file name *\\x01: illegal FAT 8.3 character"},
        {field_of("\x01*"), "invalid file name \\x01*: control character"},
        {field_of("A\x7F"), "invalid file name A\\x7f: control character"},
        {field_of("A\xE9.TXT"), "invalid file name A\\xe9.TXT: non-ASCII byte"},
        {field_of("A\x1b[2JB"), "invalid file name A\\x1b[2JB: control character"},
        {field_of("\x1b]0;x\x07"), "invalid file name \\x1b]0;x\\x07: control character"},
        {field_of("\xC3\xA9"), "invalid file name \\xc3\\xa9: non-ASCII byte"},
        {field_of("CON"), "invalid file name CON: reserved DOS device name"},
        {field_of("con"), "invalid file name con: reserved DOS device name"},
        {field_of("Con.txt"), "invalid file name Con.txt: reserved DOS device name"},
        {field_of("COM1.TXT"), "invalid file name COM1.TXT: reserved DOS device name"},
        {field_of("lpt9"), "invalid file name lpt9: reserved DOS device name"},
        {field_of("AUX.X"), "invalid file name AUX.X: reserved DOS device name"},
        {field_of("CLOCK$"), "invalid file name CLOCK$: reserved DOS device name"},
        {field_of("clock$.txt"), "invalid file name clock$.txt: reserved DOS device name"},
        {field_of("CLOCK"), nullptr},
        {field_of("CLOCKS"), nullptr},
        {field_of("CLOCK$$"), nullptr},
        // Missing NUL wins over length and shows every byte, the last one too.
        {"ABCX", "invalid file name ABCX: missing trailing NUL"},
        {"ABCDEFGHIJKLMNOP", "invalid file name ABCDEFGHIJKLMNOP: missing trailing NUL"},
        {"AB\x1b", "invalid file name AB\\x1b: missing trailing NUL"},
    };
    for (const auto& c : cases) {
        ArchiveStatus st = validate_stored_name(c.field);
        if (!c.expected) {
            EXPECT_TRUE(st.ok()) << c.field;
            continue;
        }
        ASSERT_FALSE(st.ok()) << c.field;
        EXPECT_EQ(st.error().kind(), ArchiveError::Kind::InvalidFileName);
        EXPECT_EQ(st.error().message(), c.expected);
    }
}

TEST(StoredName, EmbeddedNulIsReportedByName)
{
    const std::string field("A\0B\0", 4);
    ArchiveStatus st = validate_stored_name(field);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message(), "invalid file name A\\x00B: embedded NUL");
}

TEST(ReservedDevice, MatchesOnlyExactUpperCaseEntries)
{
    for (const auto dev : RESERVED_DOS_DEVICES)
        EXPECT_TRUE(is_reserved_dos_device(dev)) << dev;
    for (const char* text :
         {"con", "Con", "clock$", "CLOCK", "COM0", "LPT0", "COM10", "CONX", "CO", ""})
        EXPECT_FALSE(is_reserved_dos_device(text)) << text;
    EXPECT_FALSE(is_reserved_dos_device(std::string_view("NUL\0", 4)));
}

// The program is the text before the first space; its extension is that of
// the file name after the last '\', '/' or ':'.
TEST(RunAfterProgram, OnlyComAndExeFilesPass)
{
    struct Case {
        const char* command;
        const char* refused_program;  // nullptr: accepted
    };
    const Case cases[] = {
        {"GO.EXE", nullptr},
        {"go.com", nullptr},
        {"Setup.Exe /Q", nullptr},
        {"X.EXE", nullptr},
        {"BIN\\GO.EXE", nullptr},
        {"C:GO.COM", nullptr},
        {"C:\\DOS\\EDIT.COM README.TXT", nullptr},
        {"..\\GO.EXE", nullptr},
        {"A/B.EXE", nullptr},
        {"GO.EXE RUN.BAT", nullptr},
        {"GO.BAT", "GO.BAT"},
        {"README.TXT", "README.TXT"},
        {"GO", "GO"},
        {"GO.EXE.TXT", "GO.EXE.TXT"},
        {"BIN.EXE\\GO", "BIN.EXE\\GO"},
        {"GO.EX", "GO.EX"},
        {"GO.EXEC", "GO.EXEC"},
        {"GOEXE", "GOEXE"},
        {".EXE", ".EXE"},
        {"BIN\\.COM", "BIN\\.COM"},
        {"C:.COM", "C:.COM"},
        {"GO.EXE\\", "GO.EXE\\"},
        {"GO .EXE", "GO"},
        {" GO.EXE", ""},
        {"\x1b[2J.BAT", "\\x1b[2J.BAT"},
    };
    for (const auto& c : cases) {
        ArchiveStatus st = check_run_after_program(c.command);
        if (!c.refused_program) {
            EXPECT_TRUE(st.ok()) << c.command;
            continue;
        }
        ASSERT_FALSE(st.ok()) << c.command;
        EXPECT_EQ(st.error().kind(), ArchiveError::Kind::RunAfterNotExecutable);
        EXPECT_EQ(st.error().message(),
                  std::string("run-after program '") + c.refused_program +
                      "' is not a .COM or .EXE file (DOS EXEC would run its bytes as code)");
    }
}

TEST(UpperAscii, ChangesOnlyLowerCaseLetters)
{
    const std::string in = "az AZ09`{@\x80\xE9\xFF";
    EXPECT_EQ(to_upper_ascii_copy(in), "AZ AZ09`{@\x80\xE9\xFF");
}

TEST(DosDateTime, ClampsAndConvertsInUtc)
{
    struct Case {
        int64_t seconds;
        uint32_t expected;
    };
    const Case cases[] = {
        {INT64_MIN, 0x00210000},  {-1, 0x00210000},         {0, 0x00210000},
        {315532799, 0x00210000},  {315532800, 0x00210000},  {315532801, 0x00210000},
        {315532802, 0x00210001},  {951827696, 0x285D645C},  {946684799, 0x279FBF7D},
        {4354819198, 0xFF9FBF7D}, {4354819199, 0xFF9FBF7D}, {4354819200, 0xFF9FBF7D},
        {INT64_MAX, 0xFF9FBF7D},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_dos_datetime(c.seconds), c.expected) << c.seconds;
}

}  // namespace
}  // namespace ombre
