#include "common/path_order.h"

#include <cstring>

namespace ombre {

namespace {

enum class Kind { root, cur_dir, parent_dir, name };

struct Component {
    Kind kind;
    std::string_view text;
};

// Walks the components of a path without allocating.
class Components {
public:
    explicit Components(std::string_view p) : p_(p)
    {
        if (!p_.empty() && p_[0] == '/') {
            pending_root_ = true;
        } else if (p_ == "." || p_.starts_with("./")) {
            pending_cur_ = true;  // "." survives only as the first component
            pos_ = 1;
        }
    }

    bool next(Component* c)
    {
        if (pending_root_) {
            pending_root_ = false;
            *c = {Kind::root, {}};
            return true;
        }
        if (pending_cur_) {
            pending_cur_ = false;
            *c = {Kind::cur_dir, {}};
            return true;
        }
        while (pos_ < p_.size()) {
            size_t end = p_.find('/', pos_);
            if (end == std::string_view::npos)
                end = p_.size();
            std::string_view part = p_.substr(pos_, end - pos_);
            pos_ = end + 1;
            if (part.empty() || part == ".")
                continue;
            *c = {part == ".." ? Kind::parent_dir : Kind::name, part};
            return true;
        }
        return false;
    }

private:
    std::string_view p_;
    size_t pos_ = 0;
    bool pending_root_ = false;
    bool pending_cur_ = false;
};

int compare_bytes(std::string_view a, std::string_view b)
{
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    if (n) {
        const int r = std::memcmp(a.data(), b.data(), n);
        if (r)
            return r;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace

int compare_path_order(std::string_view a, std::string_view b)
{
    Components ca(a), cb(b);
    for (;;) {
        Component x, y;
        const bool hx = ca.next(&x);
        const bool hy = cb.next(&y);
        if (!hx || !hy)
            return hx ? 1 : (hy ? -1 : 0);
        if (x.kind != y.kind)
            return x.kind < y.kind ? -1 : 1;
        if (x.kind == Kind::name) {
            const int r = compare_bytes(x.text, y.text);
            if (r)
                return r;
        }
    }
}

std::string_view last_path_name(std::string_view path)
{
    Components c(path);
    Component comp, last{Kind::root, {}};
    bool any = false;
    while (c.next(&comp)) {
        last = comp;
        any = true;
    }
    if (!any || last.kind != Kind::name)
        return {};
    return last.text;
}

}  // namespace ombre
