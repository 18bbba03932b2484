// SPDX-License-Identifier: MIT
// The reference shows BasicBlock, SubBlock, BasicAllocator and SubAllocator as classes
// (qorbasic.hpp's QORBASIC_DOXYGEN section), while the names users write are aliases of detail
// classes. Each member the reference shows is checked here to be the alias's, with the
// signature shown, so that a member changed on one side only fails the build.
#include <cstddef>
#include <type_traits>

#include "qorbasic.hpp"

namespace {

// Compares the block and allocator aliases with their documented signatures entirely at compile
// time, so nothing here runs. Two templates hold static assertions that depend on their parameter,
// one for block types and one for allocator templates. The explicit instantiations at the end
// supply the aliases and so make the compiler evaluate the assertions; an alias that is not
// instantiated there is not checked.
template <class Block>
struct DocumentedBlock {
    // Constructible together with not convertible is how traits tell an explicit constructor:
    // Block(16) compiles, while passing 16 where a Block is expected does not.
    static_assert(std::is_nothrow_constructible<Block, std::size_t>::value &&
                      !std::is_convertible<std::size_t, Block>::value,
                  "explicit Block(std::size_t) noexcept");
    static_assert(std::is_nothrow_move_constructible<Block>::value &&
                      std::is_nothrow_move_assignable<Block>::value,
                  "moves noexcept");
    static_assert(!std::is_copy_constructible<Block>::value &&
                      !std::is_copy_assignable<Block>::value,
                  "move-only");
    static_assert(std::is_constructible<bool, const Block &>::value &&
                      !std::is_convertible<const Block &, bool>::value,
                  "explicit operator bool");
    // Taking the address without a cast works only while the member has a single overload, so
    // adding a second data() also fails here. From C++17 on, noexcept is part of the function type
    // and is compared too.
    static_assert(std::is_same<decltype(&Block::data), void *(Block::*)() const noexcept>::value,
                  "void *data() const noexcept");
    static_assert(
        std::is_same<decltype(&Block::size), std::size_t (Block::*)() const noexcept>::value,
        "std::size_t size() const noexcept");
    static_assert(
        std::is_same<decltype(&Block::code), ErrorCode (Block::*)() const noexcept>::value,
        "ErrorCode code() const noexcept");
    static_assert(
        std::is_same<decltype(&Block::resize), ErrorCode (Block::*)(std::size_t) noexcept>::value,
        "ErrorCode resize(std::size_t) noexcept");
    static_assert(std::is_same<decltype(&Block::free), ErrorCode (Block::*)() noexcept>::value,
                  "ErrorCode free() noexcept");
};

// Takes the template itself, not one specialisation, because the rebind and comparison checks need
// Allocator<double> and Allocator<int> side by side.
template <template <class> class Allocator>
struct DocumentedAllocator {
    using A = Allocator<double>;
    static_assert(std::is_same<typename A::value_type, double>::value, "value_type");
    static_assert(
        std::is_same<typename A::propagate_on_container_move_assignment, std::true_type>::value,
        "propagate_on_container_move_assignment");
    static_assert(std::is_same<typename A::is_always_equal, std::true_type>::value,
                  "is_always_equal");
    static_assert(std::is_same<typename A::template rebind<int>::other, Allocator<int>>::value,
                  "rebind");
    static_assert(std::is_nothrow_default_constructible<A>::value, "A() noexcept");
    static_assert(std::is_nothrow_constructible<A, const Allocator<int> &>::value,
                  "A(const Allocator<U> &) noexcept");
    static_assert(std::is_same<decltype(&A::allocate), double *(A::*)(std::size_t)>::value,
                  "T *allocate(std::size_t)");
    static_assert(
        std::is_same<decltype(&A::deallocate), void (A::*)(double *, std::size_t) noexcept>::value,
        "void deallocate(T *, std::size_t) noexcept");
    // A static assertion needs a constant expression, so this also requires the default
    // constructors and both operators to be constexpr.
    static_assert(A() == Allocator<int>() && !(A() != Allocator<int>()), "all equal, constexpr");
    static_assert(noexcept(A() == Allocator<int>()) &&noexcept(A() != Allocator<int>()),
                  "comparisons noexcept");
};

template struct DocumentedBlock<qorbasic::BasicBlock>;
template struct DocumentedBlock<qorbasic::SubBlock>;
template struct DocumentedAllocator<qorbasic::BasicAllocator>;
template struct DocumentedAllocator<qorbasic::SubAllocator>;

}  // namespace
