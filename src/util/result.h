// Errors as values: every fallible operation returns Result<T, E>.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace wf {

// Carries either a value or an error out of a function without throwing. A failing function
// returns its error wrapped in Err, which selects the error side of Result even where value and
// error have the same type; a plain value selects the other side. Callers test ok() before reading
// either side. The macros at the end do that test and return the error wrapped anew, so it can
// convert to the error type of the enclosing function.
template <class E>
struct Err {
    // A constructor besides the member, so that Err(x) builds also where parenthesized
    // aggregate initialization is missing (clang 14).
    template <class G, class = std::enable_if_t<std::is_constructible_v<E, G&&>>>
    Err(G&& e) : error(std::forward<G>(e)) {}
    E error;
};
// The constructor's G says nothing about E, so this guide is what lets Err(x) deduce it. Taking E
// by value decays it: a string literal gives Err<const char*>.
template <class E>
Err(E) -> Err<E>;

// For an lvalue E deduces to a reference; decay_t removes it, so the Err owns a copy.
template <class E>
Err<std::decay_t<E>> make_err(E&& e) {
    return Err<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    using value_type = T;
    using error_type = E;

    Result(const T& v) : v_(std::in_place_index<0>, v) {}
    Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
    // Leaves T itself to the two constructors above and Result to its copy and move constructors,
    // which this template would otherwise outbid for a non-const lvalue.
    template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                !std::is_same_v<std::decay_t<U>, T> &&
                                                !std::is_same_v<std::decay_t<U>, Result>>>
    Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
    template <class G>
    Result(Err<G> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // The reference points into this Result, so it must not outlive it. On an error, std::get
    // throws std::bad_variant_access.
    T&& value() && { return std::get<0>(std::move(v_)); }
    E& error() & { return std::get<1>(v_); }
    const E& error() const& { return std::get<1>(v_); }
    E&& error() && { return std::get<1>(std::move(v_)); }

    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

  private:
    std::variant<T, E> v_;
};

// With no value to hold, an empty optional means success, so `return {};` reports success.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <class G>
    Result(Err<G> e) : err_(std::move(e.error)) {}

    bool ok() const { return !err_.has_value(); }
    explicit operator bool() const { return ok(); }
    // Requires !ok(): unlike std::get above, dereferencing an empty optional is unchecked.
    E& error() & { return *err_; }
    const E& error() const& { return *err_; }
    E&& error() && { return std::move(*err_); }

  private:
    std::optional<E> err_;
};

}  // namespace wf

#define WF_CONCAT_INNER(a, b) a##b
#define WF_CONCAT(a, b) WF_CONCAT_INNER(a, b)

// WF_TRY(auto x, expr): returns the error of expr from the enclosing function, else binds x.
#define WF_TRY(decl, expr)                                                 \
    auto WF_CONCAT(wf_try_, __LINE__) = (expr);                            \
    if (!WF_CONCAT(wf_try_, __LINE__))                                     \
        return ::wf::Err{std::move(WF_CONCAT(wf_try_, __LINE__)).error()}; \
    decl = std::move(WF_CONCAT(wf_try_, __LINE__)).value()

// WF_TRY_VOID(expr): for Result<void, E>.
#define WF_TRY_VOID(expr)                                                     \
    do {                                                                      \
        auto wf_try_void_ = (expr);                                           \
        if (!wf_try_void_) return ::wf::Err{std::move(wf_try_void_).error()}; \
    } while (0)
