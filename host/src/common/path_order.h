// Path order: paths compare component by component, not byte by byte, so
// docs/a/x.txt sorts before docs/a-b/x.txt and docs//x.txt equals
// docs/./x.txt. Components order by kind first (root, ".", "..", names),
// names as unsigned byte strings.
#pragma once

#include <string_view>

namespace ombre {

// <0, 0 or >0 as a sorts before, equal to, or after b.
int compare_path_order(std::string_view a, std::string_view b);

// The last component when it is a name (not root, ".", or ".."), with
// trailing "/" and "." components ignored; empty when there is none.
std::string_view last_path_name(std::string_view path);

}  // namespace ombre
