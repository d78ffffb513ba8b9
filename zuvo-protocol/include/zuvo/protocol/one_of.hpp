// `OneOf<A...>`: a tagged union for the message envelopes, which have close to two hundred
// alternatives. `std::variant` nests its storage one union per alternative, so copying,
// destroying, visiting or reading an alternative of it instantiates work that grows with the
// square of the alternatives, in every source that does so. Here the storage is one flat buffer
// and every operation goes through a table with one small function per alternative, so the
// work grows linearly. The interface is the part of `std::variant`'s that the envelopes use:
// `index()`, `get_if`, `get`, `holds_alternative`, `visit` (found by argument-dependent lookup),
// and construction and assignment from an alternative. It never becomes valueless: every
// alternative must move without throwing.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>
#include <variant>

namespace zuvo::protocol {

namespace one_of_detail {

// The position of T in A..., or sizeof...(A) when T is not there exactly once.
template <class T, class... A> consteval std::size_t find() {
    constexpr bool same[] = {std::is_same_v<T, A>...};
    std::size_t found = sizeof...(A);
    std::size_t count = 0;
    for (std::size_t i = 0; i < sizeof...(A); ++i)
        if (same[i]) {
            found = i;
            ++count;
        }
    return count == 1 ? found : sizeof...(A);
}

template <class T> T* at(void* p) noexcept {
    return std::launder(static_cast<T*>(p));
}
template <class T> const T* at(const void* p) noexcept {
    return std::launder(static_cast<const T*>(p));
}

template <class T> void destroy(void* p) noexcept {
    at<T>(p)->~T();
}
template <class T> void copy(void* to, const void* from) {
    ::new (to) T(*at<T>(from));
}
template <class T> void move(void* to, void* from) noexcept {
    ::new (to) T(std::move(*at<T>(from)));
}
template <class T> void copy_assign(void* to, const void* from) {
    *at<T>(to) = *at<T>(from);
}
template <class T> void move_assign(void* to, void* from) noexcept {
    *at<T>(to) = std::move(*at<T>(from));
}
template <class T> bool equal(const void* a, const void* b) {
    return *at<T>(a) == *at<T>(b);
}

template <class R, class F, class T> R visit_ref(F&& f, void* p) {
    return std::invoke(std::forward<F>(f), *at<T>(p));
}
template <class R, class F, class T> R visit_const(F&& f, const void* p) {
    return std::invoke(std::forward<F>(f), *at<T>(p));
}
template <class R, class F, class T> R visit_rvalue(F&& f, void* p) {
    return std::invoke(std::forward<F>(f), std::move(*at<T>(p)));
}

template <class T, class...> struct first { using type = T; };

} // namespace one_of_detail

template <class... A> class OneOf {
    static_assert(sizeof...(A) > 0 && sizeof...(A) < 65535);
    static_assert((std::is_nothrow_move_constructible_v<A> && ...),
                  "an alternative that may throw when moved could leave the union empty");

public:
    static constexpr std::size_t size = sizeof...(A);
    // The position of T among the alternatives; `size` when it is not one of them.
    template <class T> static constexpr std::size_t index_of = one_of_detail::find<T, A...>();
    template <class T> static constexpr bool holds_type = index_of<T> < size;

    OneOf() noexcept(
        std::is_nothrow_default_constructible_v<typename one_of_detail::first<A...>::type>) {
        ::new (storage()) typename one_of_detail::first<A...>::type();
    }

    template <class T, class U = std::remove_cvref_t<T>>
    requires(holds_type<U>) OneOf(T&& value)
    noexcept(std::is_nothrow_constructible_v<U, T&&>) {
        ::new (storage()) U(std::forward<T>(value));
        index_ = static_cast<std::uint16_t>(index_of<U>);
    }

    template <class T, class... Args>
    requires(holds_type<T>) explicit OneOf(std::in_place_type_t<T>, Args&&... args) {
        ::new (storage()) T(std::forward<Args>(args)...);
        index_ = static_cast<std::uint16_t>(index_of<T>);
    }

    OneOf(const OneOf& other) {
        copiers[other.index_](storage(), other.storage());
        index_ = other.index_;
    }
    OneOf(OneOf&& other) noexcept {
        movers[other.index_](storage(), other.storage());
        index_ = other.index_;
    }

    OneOf& operator=(const OneOf& other) {
        if (this == &other)
            return *this;
        if (index_ == other.index_) {
            copy_assigners[index_](storage(), other.storage());
            return *this;
        }
        // Copied aside first: a copy that throws leaves this one as it was.
        OneOf copy(other);
        return *this = std::move(copy);
    }
    OneOf& operator=(OneOf&& other) noexcept {
        if (this == &other)
            return *this;
        if (index_ == other.index_) {
            move_assigners[index_](storage(), other.storage());
            return *this;
        }
        destroyers[index_](storage());
        movers[other.index_](storage(), other.storage());
        index_ = other.index_;
        return *this;
    }

    template <class T, class U = std::remove_cvref_t<T>>
    requires(holds_type<U>) OneOf& operator=(T&& value) {
        if (index_ == index_of<U>) {
            *one_of_detail::at<U>(storage()) = std::forward<T>(value);
            return *this;
        }
        U fresh(std::forward<T>(value));
        destroyers[index_](storage());
        ::new (storage()) U(std::move(fresh));
        index_ = static_cast<std::uint16_t>(index_of<U>);
        return *this;
    }

    template <class T, class... Args>
    requires(holds_type<T>) T& emplace(Args&&... args) {
        T fresh(std::forward<Args>(args)...);
        destroyers[index_](storage());
        T* made = ::new (storage()) T(std::move(fresh));
        index_ = static_cast<std::uint16_t>(index_of<T>);
        return *made;
    }

    ~OneOf() { destroyers[index_](storage()); }

    std::size_t index() const noexcept { return index_; }

    template <class T> T* get_if() noexcept {
        static_assert(holds_type<T>, "not an alternative of this union");
        return index_ == index_of<T> ? one_of_detail::at<T>(storage()) : nullptr;
    }
    template <class T> const T* get_if() const noexcept {
        static_assert(holds_type<T>, "not an alternative of this union");
        return index_ == index_of<T> ? one_of_detail::at<T>(storage()) : nullptr;
    }

    friend bool operator==(const OneOf& a,
                           const OneOf& b) requires(std::equality_comparable<A>&&...) {
        static constexpr bool (*equals[])(const void*, const void*) = {&one_of_detail::equal<A>...};
        return a.index_ == b.index_ && equals[a.index_](a.storage(), b.storage());
    }

    void* storage() noexcept { return bytes_; }
    const void* storage() const noexcept { return bytes_; }

private:
    static constexpr void (*destroyers[])(void*) noexcept = {&one_of_detail::destroy<A>...};
    static constexpr void (*copiers[])(void*, const void*) = {&one_of_detail::copy<A>...};
    static constexpr void (*movers[])(void*, void*) noexcept = {&one_of_detail::move<A>...};
    static constexpr void (*copy_assigners[])(void*,
                                              const void*) = {&one_of_detail::copy_assign<A>...};
    static constexpr void (*move_assigners[])(void*,
                                              void*) noexcept = {&one_of_detail::move_assign<A>...};

    alignas(A...) unsigned char bytes_[std::max({sizeof(A)...})];
    std::uint16_t index_ = 0;
};

template <class T, class... A> T* get_if(OneOf<A...>* v) noexcept {
    return v ? v->template get_if<T>() : nullptr;
}
template <class T, class... A> const T* get_if(const OneOf<A...>* v) noexcept {
    return v ? v->template get_if<T>() : nullptr;
}

template <class T, class... A> bool holds_alternative(const OneOf<A...>& v) noexcept {
    return v.template get_if<T>() != nullptr;
}

template <class T, class... A> T& get(OneOf<A...>& v) {
    if (T* p = v.template get_if<T>())
        return *p;
    throw std::bad_variant_access();
}
template <class T, class... A> const T& get(const OneOf<A...>& v) {
    if (const T* p = v.template get_if<T>())
        return *p;
    throw std::bad_variant_access();
}
template <class T, class... A> T&& get(OneOf<A...>&& v) {
    return std::move(get<T>(v));
}

// Calls f with the alternative held; every alternative's call must give the first one's type.
template <class F, class... A> decltype(auto) visit(F&& f, OneOf<A...>& v) {
    using R = std::invoke_result_t<F&&, typename one_of_detail::first<A...>::type&>;
    static constexpr R (*calls[])(F&&, void*) = {&one_of_detail::visit_ref<R, F, A>...};
    return calls[v.index()](std::forward<F>(f), v.storage());
}
template <class F, class... A> decltype(auto) visit(F&& f, const OneOf<A...>& v) {
    using R = std::invoke_result_t<F&&, const typename one_of_detail::first<A...>::type&>;
    static constexpr R (*calls[])(F&&, const void*) = {&one_of_detail::visit_const<R, F, A>...};
    return calls[v.index()](std::forward<F>(f), v.storage());
}
template <class F, class... A> decltype(auto) visit(F&& f, OneOf<A...>&& v) {
    using R = std::invoke_result_t<F&&, typename one_of_detail::first<A...>::type&&>;
    static constexpr R (*calls[])(F&&, void*) = {&one_of_detail::visit_rvalue<R, F, A>...};
    return calls[v.index()](std::forward<F>(f), v.storage());
}

} // namespace zuvo::protocol
