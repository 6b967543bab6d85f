// ErrorChain: the error value every layer returns upwards, and Result<T>,
// which carries either a value or one ErrorChain. Errors are values: nothing
// here throws. A chain is a message plus its causes, direct cause first.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ombre {

class ErrorChain {
public:
    // A fixed or formatted message with no causes.
    static ErrorChain message(std::string text);
    // An operating-system error: "<strerror text> (os error N)".
    static ErrorChain os(int errnum);
    // Wraps this error under a context line: the context becomes the
    // message, the old message and causes become the causes.
    ErrorChain context(std::string line) &&;

    const std::string& what() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

    // The top-level report: "Error: ...", then "Caused by:" and the causes.
    std::string render_report() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// The text of an operating-system error as messages show it.
std::string os_error_text(int errnum);

// Result<T> carries a value or an ErrorChain; Result<T, ArchiveError> is the
// archive layer's form.
template <typename T, typename E = ErrorChain>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, E> v_;
};

// Result<void>: success or an ErrorChain.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(ErrorChain error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    ErrorChain& error() & { return error_; }
    ErrorChain&& error() && { return std::move(error_); }

private:
    ErrorChain error_ = ErrorChain::message({});
    bool failed_ = false;
};

}  // namespace ombre
