/*
 * Checks the tagged union `OneOf` for lifetimes, for assignment that fails half way, and for
 * access by type. `Counted` keeps a static count of its live instances, which the lifetime tests
 * set to zero first and compare again after an inner block has closed, when every union in it is
 * gone. `Small` and `std::string` serve as the other alternatives, so that assignments can switch
 * between types.
 */
#include <zuvo/protocol/one_of.hpp>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace zuvo::protocol {
namespace one_of_test {

// Counts the live instances, so that a missed or doubled destruction shows.
struct Counted {
    static inline int live = 0;
    std::string text;
    bool throw_on_copy = false;
    Counted() { ++live; }
    explicit Counted(std::string t) : text(std::move(t)) { ++live; }
    // The throw comes before the increment: a constructor that throws gets no matching destructor
    // call, so counting first would leave `live` one too high.
    Counted(const Counted& o) : text(o.text), throw_on_copy(o.throw_on_copy) {
        if (throw_on_copy)
            throw std::runtime_error("copy");
        ++live;
    }
    // The new object starts with `throw_on_copy` false, whatever the source had. The source still
    // counts as live until it is destroyed.
    Counted(Counted&& o) noexcept : text(std::move(o.text)) { ++live; }
    Counted& operator=(const Counted&) = default;
    Counted& operator=(Counted&&) noexcept = default;
    ~Counted() { --live; }
    friend bool operator==(const Counted& a, const Counted& b) { return a.text == b.text; }
};

struct Small {
    int n = 0;
    friend bool operator==(const Small&, const Small&) = default;
};

using U = OneOf<Small, Counted, std::string>;

TEST(OneOf, ConstructsCopiesMovesAndDestroysEachAlternativeOnce) {
    Counted::live = 0;
    {
        U def;
        EXPECT_EQ(def.index(), 0u);
        // The temporary is counted too, but it dies at the end of this statement, leaving 1.
        U a{Counted{"a"}};
        EXPECT_EQ(a.index(), 1u);
        EXPECT_EQ(Counted::live, 1);
        U b = a;
        U c = std::move(a);
        // Moving from `a` does not empty it: it still holds a moved-from `Counted`, so `a`, `b`
        // and `c` make three.
        EXPECT_EQ(Counted::live, 3);
        EXPECT_EQ(get<Counted>(b).text, "a");
        EXPECT_EQ(get<Counted>(c).text, "a");

        b = std::string("s"); // another alternative: the old one is destroyed
        EXPECT_EQ(Counted::live, 2);
        EXPECT_EQ(get<std::string>(b), "s");
        b = c; // back, by copy
        EXPECT_EQ(Counted::live, 3);
        c = Small{7}; // by move of another alternative
        EXPECT_EQ(Counted::live, 2);
        b = b; // self-assignment keeps the value
        EXPECT_EQ(get<Counted>(b).text, "a");
        b.emplace<Counted>("e");
        EXPECT_EQ(get<Counted>(b).text, "e");
        // `a` and `b` remain; emplace destroyed the old value before or after building the new
        // one, with no net change.
        EXPECT_EQ(Counted::live, 2);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(OneOf, AFailedCopyLeavesTheTargetAsItWas) {
    Counted::live = 0;
    {
        Counted bad{"x"};
        bad.throw_on_copy = true;
        U target{std::string("kept")};
        U source{Counted{"y"}};
        // Set once the value is inside the union, since moving it in would have cleared the flag.
        get<Counted>(source).throw_on_copy = true;
        EXPECT_THROW(target = source, std::runtime_error);
        EXPECT_EQ(get<std::string>(target), "kept");
        EXPECT_THROW(target = bad, std::runtime_error);
        EXPECT_EQ(get<std::string>(target), "kept");
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(OneOf, ReadsVisitsAndComparesByAlternative) {
    U u{Small{3}};
    EXPECT_TRUE(holds_alternative<Small>(u));
    EXPECT_FALSE(holds_alternative<std::string>(u));
    EXPECT_EQ(get_if<std::string>(&u), nullptr);
    EXPECT_EQ(get_if<Small>(static_cast<U*>(nullptr)), nullptr);
    EXPECT_THROW((void)get<std::string>(u), std::bad_variant_access);
    EXPECT_EQ(U::index_of<std::string>, 2u);
    // A type that is no alternative gets the count of alternatives, 3, as its index.
    EXPECT_EQ(U::index_of<int>, U::size);

    // The visitor gets the held alternative; a reference result refers into the union.
    auto size = [](const auto& v) -> std::size_t {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Small>)
            return static_cast<std::size_t>(v.n);
        else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, Counted>)
            return v.text.size();
        else
            return v.size();
    };
    EXPECT_EQ(visit(size, u), 3u);
    EXPECT_EQ(visit(size, U{std::string("four")}), 4u);
    auto first = [](auto& v) -> void* { return &v; };
    // Equal addresses show that the visitor received the stored object itself and not a copy.
    EXPECT_EQ(visit(first, u), get_if<Small>(&u));

    EXPECT_EQ(U{Small{1}}, U{Small{1}});
    EXPECT_NE(U{Small{1}}, U{Small{2}});
    // Different alternatives are unequal even when both hold their default value.
    EXPECT_NE(U{Small{0}}, U{std::string()});
}

} // namespace
} // namespace zuvo::protocol
