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
//
// A step that only passes a failure on reads straight with `transform` (the
// value turned into another) and `and_then` (a next step that can fail):
//
//     Result<std::size_t> length = read_name(...).transform(&std::string::size);
//     Result<json> tools = fetched.and_then(bridge_tool_list);
#include <cassert>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

// The error side, spelled at the failing return: `return Failure{"text"};`.
struct Failure {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result;

namespace result_detail {
template <typename R>
concept FromFailure = std::is_constructible_v<R, Failure>;

// What `transform` answers for a function answering U: Result<U>, or
// Result<void> for a function answering nothing.
template <typename F, typename... Args>
using Transformed = Result<std::remove_cvref_t<std::invoke_result_t<F, Args...>>>;
}  // namespace result_detail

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

    // f(value) as the new value, or this failure (f is not called).
    template <typename F>
    result_detail::Transformed<F, const T &> transform(F &&f) const & {
        if (!ok()) return Failure{error()};
        return map(std::forward<F>(f), value());
    }
    template <typename F>
    result_detail::Transformed<F, T &&> transform(F &&f) && {
        if (!ok()) return Failure{std::move(*this).error()};
        return map(std::forward<F>(f), std::move(*this).value());
    }

    // f(value), itself a Result, or this failure (f is not called).
    template <typename F>
        requires result_detail::FromFailure<std::invoke_result_t<F, const T &>>
    std::invoke_result_t<F, const T &> and_then(F &&f) const & {
        if (!ok()) return Failure{error()};
        return std::invoke(std::forward<F>(f), value());
    }
    template <typename F>
        requires result_detail::FromFailure<std::invoke_result_t<F, T &&>>
    std::invoke_result_t<F, T &&> and_then(F &&f) && {
        if (!ok()) return Failure{std::move(*this).error()};
        return std::invoke(std::forward<F>(f), std::move(*this).value());
    }

private:
    template <typename F, typename V>
    static result_detail::Transformed<F, V &&> map(F &&f, V &&v) {
        if constexpr (std::is_void_v<std::invoke_result_t<F, V &&>>) {
            std::invoke(std::forward<F>(f), std::forward<V>(v));
            return {};
        } else {
            return std::invoke(std::forward<F>(f), std::forward<V>(v));
        }
    }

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

    // f() as the value, or this failure (f is not called).
    template <typename F>
    result_detail::Transformed<F> transform(F &&f) const {
        if (!ok()) return Failure{error_};
        if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
            std::invoke(std::forward<F>(f));
            return {};
        } else {
            return std::invoke(std::forward<F>(f));
        }
    }

    // f(), itself a Result, or this failure (f is not called).
    template <typename F>
        requires result_detail::FromFailure<std::invoke_result_t<F>>
    std::invoke_result_t<F> and_then(F &&f) const {
        if (!ok()) return Failure{error_};
        return std::invoke(std::forward<F>(f));
    }

private:
    bool failed_ = false;
    std::string error_;
};

// `return done();` in a function answering Result<void>.
inline Result<void> done() { return {}; }
