#pragma once
// The outcome of an internal step that can fail: a value, or an error text
// meant for the page, the server or the log. `Result<void>` is "done, or why
// not". A step whose outcome carries more than that (an exit code beside the
// output, an HTTP status beside the body) keeps its own struct.
//
//     Result<std::string> read_name(...);
//     auto name = read_name(...);
//     if (!name) return Failure{name.error()};
//     use(*name);
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The error side, spelled at the failing return: `return Failure{"text"};`.
struct Failure {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result {
    static_assert(!std::is_same_v<std::decay_t<T>, Failure>, "a Result holds a value, not a Failure");

public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure.text)) {}
    template <typename U>
        requires std::is_constructible_v<T, U &&> && (!std::is_same_v<std::decay_t<U>, Failure>) &&
                 (!std::is_same_v<std::decay_t<U>, Result>)
    Result(U &&value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T &value() & {
        assert(ok());
        return std::get<0>(state_);
    }
    const T &value() const & {
        assert(ok());
        return std::get<0>(state_);
    }
    T &&value() && {
        assert(ok());
        return std::get<0>(std::move(state_));
    }
    T &operator*() & { return value(); }
    const T &operator*() const & { return value(); }
    T &&operator*() && { return std::move(*this).value(); }
    T *operator->() { return &value(); }
    const T *operator->() const { return &value(); }

    // Empty when ok().
    const std::string &error() const & {
        static const std::string none;
        return ok() ? none : std::get<1>(state_);
    }
    std::string error() && { return ok() ? std::string() : std::get<1>(std::move(state_)); }

private:
    std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed_(true), error_(std::move(failure.text)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string &error() const & { return error_; }
    std::string error() && { return std::move(error_); }

private:
    bool failed_ = false;
    std::string error_;
};

// `return done();` in a function answering Result<void>.
inline Result<void> done() { return {}; }
