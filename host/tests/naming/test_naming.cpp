// 8.3 candidates, path order, ~N de-duplication and the naming pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pack/naming.h"
#include "common/path_order.h"

namespace ombre {
namespace {

TEST(Mangle83, WorkedExamples)
{
    struct Case {
        const char* name;
        const char* candidate;
    };
    const Case cases[] = {
        {"readme.txt", "README.TXT"},
        {"LongFileName.html", "LONGFILE.HTM"},
        {"archive.tar.gz", "ARCHIVE_.GZ"},
        {".profile", "_PROFILE"},
        {".bashrc.old", "_BASHRC.OLD"},
        {"foo.", "FOO"},
        {"foo..", "FOO_"},
        {"...", "__"},
        {"a b+c.txt", "A_B_C.TXT"},
        {"R\xC3\xA9sum\xC3\xA9.doc", "R_SUM_.DOC"},
        {"Makefile", "MAKEFILE"},
        {"\xF0\x9F\x98\x80x.t\xC3\xA9st", "_X.T_S"},
        {"tab\there", "TAB_HERE"},
        {"weird~!@#.$%^", "WEIRD~!@.$%^"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mangle_8_3(c.name), c.candidate) << c.name;
}

TEST(Sanitise83Part, EachCharacterIsOneByteAndCountsOnce)
{
    EXPECT_EQ(sanitise_8_3_part("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 3), "___");
    EXPECT_EQ(sanitise_8_3_part("ab", 8), "AB");
    EXPECT_EQ(sanitise_8_3_part("a.b", 8), "A_B");
}

TEST(PathOrder, ComparesComponentsNotBytes)
{
    EXPECT_LT(compare_path_order("docs/a/x.txt", "docs/a-b/x.txt"), 0);
    EXPECT_EQ(compare_path_order("docs//x.txt", "docs/./x.txt"), 0);
    EXPECT_EQ(compare_path_order("docs/x.txt", "docs/x.txt/"), 0);
    EXPECT_LT(compare_path_order("/a", "./a"), 0);    // root before "."
    EXPECT_LT(compare_path_order("./a", "../a"), 0);  // "." before ".."
    EXPECT_LT(compare_path_order("../a", "a"), 0);    // ".." before names
    EXPECT_LT(compare_path_order("a", "a/b"), 0);     // prefix first
    EXPECT_LT(compare_path_order("d/B.txt", "d/a"), 0);
    EXPECT_LT(compare_path_order("d/a", "d/a.txt"), 0);
    EXPECT_LT(compare_path_order("d/a.txt", "d/a0"), 0);
    EXPECT_LT(compare_path_order("d/\x7f", "d/\x80"), 0);  // unsigned bytes
}

TEST(PathOrder, LastNameIgnoresTrailingSeparatorsAndDots)
{
    EXPECT_EQ(last_path_name("dir/file.txt"), "file.txt");
    EXPECT_EQ(last_path_name("file.txt"), "file.txt");
    EXPECT_EQ(last_path_name("dir/sub/"), "sub");
    EXPECT_EQ(last_path_name("dir/.."), "");
    EXPECT_EQ(last_path_name("/"), "");
}

TEST(Dedupe83, SuffixesShortenTheBase)
{
    std::unordered_set<std::string> taken{"README.TXT"};
    EXPECT_EQ(dedupe_8_3("NEW.TXT", taken), "NEW.TXT");
    EXPECT_EQ(dedupe_8_3("README.TXT", taken), "README~1.TXT");
    for (int i = 1; i <= 9; ++i)
        taken.insert("README~" + std::to_string(i) + ".TXT");
    EXPECT_EQ(dedupe_8_3("README.TXT", taken), "READM~10.TXT");
    for (int i = 10; i <= 99; ++i)
        taken.insert("READM~" + std::to_string(i) + ".TXT");
    EXPECT_EQ(dedupe_8_3("README.TXT", taken), "READ~100.TXT");

    std::unordered_set<std::string> mk{"MAKEFILE"};
    EXPECT_EQ(dedupe_8_3("MAKEFILE", mk), "MAKEFI~1");
    std::unordered_set<std::string> a{"A.TXT"};
    for (int i = 1; i <= 9; ++i)
        a.insert("A~" + std::to_string(i) + ".TXT");
    EXPECT_EQ(dedupe_8_3("A.TXT", a), "A~10.TXT");  // short base is not padded
}

TEST(Dedupe83, ExhaustedAfter9999)
{
    std::unordered_set<std::string> taken{"X"};
    for (int i = 1; i <= 9999; ++i) {
        const std::string suffix = "~" + std::to_string(i);
        taken.insert(std::string("X").substr(0, 8 - suffix.size()) + suffix);
    }
    EXPECT_FALSE(dedupe_8_3("X", taken).has_value());
}

struct CollectWarnings final : WarningSink {
    std::vector<std::string> lines;
    void warn(std::string_view line) override { lines.emplace_back(line); }
};

std::vector<PackEntry> entries_for(const std::vector<std::string>& sources)
{
    std::vector<PackEntry> out;
    for (const auto& s : sources)
        out.push_back(PackEntry{mangle_8_3(last_path_name(s)), s, {}});
    return out;
}

std::vector<std::string> names_of(const std::vector<PackEntry>& entries)
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.dos_name);
    return out;
}

TEST(NamingPass, TablesOfFinalNamesAndWarnings)
{
    struct Case {
        std::vector<std::string> sources;  // collection order
        bool sort;
        std::vector<std::string> names;  // archive order
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {{"a/README.TXT", "b/README.TXT", "c/README~1.TXT"},
         true,
         {"README.TXT", "README~1.TXT", "README~2.TXT"},
         {"warning: 'README.TXT' stored as 'README~1.TXT' (8.3 mangling)\n",
          "warning: 'README~1.TXT' stored as 'README~2.TXT' (8.3 mangling)\n"}},
        {{"x/ABCDEFGH.TXT", "y/ABCDEFGH.TXT", "x/ABCDEFXY.TXT", "y/ABCDEFXY.TXT"},
         true,
         {"ABCDEFGH.TXT", "ABCDEF~1.TXT", "ABCDEFXY.TXT", "ABCDEF~2.TXT"},
         {"warning: 'ABCDEFGH.TXT' stored as 'ABCDEF~1.TXT' (8.3 mangling)\n",
          "warning: 'ABCDEFXY.TXT' stored as 'ABCDEF~2.TXT' (8.3 mangling)\n"}},
        {{"d/Readme.txt", "d/README.TXT"},
         true,
         {"README.TXT", "README~1.TXT"},
         {"warning: 'Readme.txt' stored as 'README~1.TXT' (8.3 mangling)\n"}},
        {{"notes.txt", "archive.tar.gz"},
         true,
         {"ARCHIVE_.GZ", "NOTES.TXT"},
         {"warning: 'archive.tar.gz' stored as 'ARCHIVE_.GZ' (8.3 mangling)\n"}},
        // Two readmes, sorted: the one from a/ keeps the plain name.
        {{"b/README.TXT", "a/readme.txt"},
         true,
         {"README.TXT", "README~1.TXT"},
         {"warning: 'README.TXT' stored as 'README~1.TXT' (8.3 mangling)\n"}},
        // Without sorting, the first named keeps it.
        {{"b/README.TXT", "a/readme.txt"},
         false,
         {"README.TXT", "README~1.TXT"},
         {"warning: 'readme.txt' stored as 'README~1.TXT' (8.3 mangling)\n"}},
        // The same file twice: both packed, the second under ~1.
        {{"f.txt", "f.txt"},
         true,
         {"F.TXT", "F~1.TXT"},
         {"warning: 'f.txt' stored as 'F~1.TXT' (8.3 mangling)\n"}},
    };
    for (const auto& c : cases) {
        auto entries = entries_for(c.sources);
        if (c.sort)
            sort_pack_entries(entries);
        CollectWarnings w;
        ASSERT_TRUE(assign_final_names(entries, w).ok());
        EXPECT_EQ(names_of(entries), c.names) << c.sources[0];
        EXPECT_EQ(w.lines, c.warnings) << c.sources[0];
    }
}

TEST(NamingPass, SortIsStableForEqualKeys)
{
    std::vector<PackEntry> entries{{"A", "x/a", {}}, {"A", "x/a", {}}, {"A", "./x/a", {}}};
    entries[0].metadata.st_size = 1;
    entries[1].metadata.st_size = 2;
    entries[2].metadata.st_size = 3;
    sort_pack_entries(entries);
    EXPECT_EQ(entries[0].metadata.st_size, 3);  // "." sorts before names
    EXPECT_EQ(entries[1].metadata.st_size, 1);
    EXPECT_EQ(entries[2].metadata.st_size, 2);
}

TEST(NamingPass, ExhaustionNamesSourceAndCandidate)
{
    std::vector<std::string> sources;
    for (int i = 0; i < 10001; ++i)
        sources.push_back("data/" + std::to_string(i) + "/x.txt");
    auto entries = entries_for(sources);
    CollectWarnings w;
    Status st = assign_final_names(entries, w);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().what(),
              "data/10000/x.txt: exhausted the ~1..~9999 suffix space for stem 'X.TXT'");
    EXPECT_EQ(w.lines.size(), 9999u);
}

}  // namespace
}  // namespace ombre
