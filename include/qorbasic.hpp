// SPDX-License-Identifier: MIT
/// \file
/// qorbasic.hpp - the QorBasic C++ layer: inline owners over the C exports.
///
/// Header-only: every function here is inline code in the client; the library and its C interface
/// are unchanged.
/// C++11; the memory resources need C++17 and a standard library with `<memory_resource>`.
/// Nothing here takes memory but from the host's allocators; describe() returns a std::string.
/// The leases and blocks throw nothing and work with -fno-exceptions.
/// The allocators and resources report failure as AllocationFailure, a std::bad_alloc that carries
/// the host's code; built without exceptions they call std::abort instead.
/// Every call here reaches the host through QorBasic. [any thread, after SetUpBasicFuncs]
#ifndef QORBASIC_HPP
#define QORBASIC_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "qorbasic.h"

#if (__cplusplus >= 201703L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)) && \
    defined(__has_include)
#  if __has_include(<memory_resource>)
#    include <memory_resource>
#    define QORBASIC_HPP_MEMORY_RESOURCES 1
#  endif
#endif

#if defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)
#  define QORBASIC_HPP_EXCEPTIONS 1
#endif

namespace qorbasic {

/// A code as people read it: "0" for success.
/// A code of four printable ASCII bytes reads as its letters in quotes, most significant first:
/// "'Parm'".
/// Any other code reads as its decimal value: "-1".
/// [any thread, no installation needed]
inline std::string describe(ErrorCode code) {
    if (code == 0) {
        return "0";
    }
    const auto value = static_cast<std::uint32_t>(code);
    std::string text(6, '\'');
    for (std::size_t i = 0; i < 4; ++i) {
        const auto letter = static_cast<unsigned char>(value >> (24 - 8 * i));
        if (letter < 0x20 || letter > 0x7E) {
            return std::to_string(code);
        }
        text[i + 1] = static_cast<char>(letter);
    }
    return text;
}

/// A move-only lease on one acquisition of a host suite, viewed as a T.
/// The lease holds the acquisition when that code is 0, and nothing otherwise.
/// `name` is not copied: it must stay valid while the lease lives (a string literal usually).
/// The destructor releases an acquisition still held, once.
/// Moving hands the acquisition over; the moved-from lease holds nothing.
/// [any thread, after SetUpBasicFuncs; one lease is used by one thread at a time]
template <class T>
class Suite {
public:
    /// Acquires suite `name` at `version` through QorBasicAcquireSuite; code() keeps what that
    /// returned.
    Suite(const char *name, std::int32_t version) noexcept : version_(version) {
        void *slot = nullptr;
        code_ = QorBasicAcquireSuite(name, version, &slot);
        if (code_ == 0) {
            suite_ = static_cast<T *>(slot);
            name_ = name;
        }
    }

    ~Suite() {
        if (name_ != nullptr) {
            QorBasicReleaseSuite(name_, version_);
        }
    }

    /// Takes over other's acquisition; other then holds nothing.
    Suite(Suite &&other) noexcept
        : suite_(other.suite_), name_(other.name_), version_(other.version_), code_(other.code_) {
        other.suite_ = nullptr;
        other.name_ = nullptr;
    }

    /// Releases what this lease held, then takes over other's acquisition.
    Suite &operator=(Suite &&other) noexcept {
        if (this != &other) {
            if (name_ != nullptr) {
                QorBasicReleaseSuite(name_, version_);
            }
            suite_ = other.suite_;
            name_ = other.name_;
            version_ = other.version_;
            code_ = other.code_;
            other.suite_ = nullptr;
            other.name_ = nullptr;
        }
        return *this;
    }

    Suite(const Suite &) = delete;
    Suite &operator=(const Suite &) = delete;

    /// True while the lease holds an acquisition.
    explicit operator bool() const noexcept { return name_ != nullptr; }

    /// @{
    /// The suite the host gave; null while nothing is held.
    T *get() const noexcept { return suite_; }
    T *operator->() const noexcept { return suite_; }
    typename std::add_lvalue_reference<T>::type operator*() const noexcept { return *suite_; }
    /// @}

    /// What the acquisition returned: 0, or the code of the failure.
    ErrorCode code() const noexcept { return code_; }

    /// Gives the acquisition back now and returns the host's code; the lease then holds nothing.
    /// With nothing held, calls no host and returns kNullArgumentError.
    ErrorCode release() noexcept {
        const char *name = name_;
        suite_ = nullptr;
        name_ = nullptr;
        return QorBasicReleaseSuite(name, version_);  // a null name is answered kNullArgumentError
    }

private:
    T *suite_ = nullptr;
    const char *name_ = nullptr;  ///< set while an acquisition is held
    std::int32_t version_;
    ErrorCode code_;
};

namespace detail {

/// An allocator family is its three QorBasic exports; one template serves both families.
struct BasicFamily {
    static ErrorCode allocate(std::size_t size, void **outBlock) noexcept {
        return QorBasicAllocateBlock(size, outBlock);
    }
    static ErrorCode reallocate(void *block, std::size_t size, void **outBlock) noexcept {
        return QorBasicReallocateBlock(block, size, outBlock);
    }
    static ErrorCode free(void *block) noexcept { return QorBasicFreeBlock(block); }
};

struct SubFamily {
    static ErrorCode allocate(std::size_t size, void **outBlock) noexcept {
        return QorSubAllocateBlock(size, outBlock);
    }
    static ErrorCode reallocate(void *block, std::size_t size, void **outBlock) noexcept {
        return QorSubReallocateBlock(block, size, outBlock);
    }
    static ErrorCode free(void *block) noexcept { return QorSubFreeBlock(block); }
};

}  // namespace detail

/// What the allocators and the memory resources throw when the host gave no usable block.
/// Caught as std::bad_alloc, as the standard demands of an allocator.
/// code() is the host's ErrorCode for a refused request, and 0 for a block the host gave that
///   broke the alignment asked for (that block was given back).
/// what() is the same text for every failure.
/// A request too large to pass to the host throws std::bad_array_new_length instead.
/// [any thread]
class AllocationFailure : public std::bad_alloc {
public:
    /// A failure with the host's `code`, or 0.
    explicit AllocationFailure(ErrorCode code) noexcept : code_(code) {}

    /// The host's code, or 0 when the host succeeded with a block that broke the alignment.
    ErrorCode code() const noexcept { return code_; }

    /// "the host gave no usable block".
    const char *what() const noexcept override { return "the host gave no usable block"; }

private:
    ErrorCode code_;
};

namespace detail {

/// Throws AllocationFailure with `code`; without exceptions, aborts.
[[noreturn]] inline void failAllocation(ErrorCode code) {
#if defined(QORBASIC_HPP_EXCEPTIONS)
    throw AllocationFailure(code);
#else
    (void)code;
    std::abort();
#endif
}

/// Throws std::bad_array_new_length for a size past what a host can be asked; without
/// exceptions, aborts.
[[noreturn]] inline void failOversized() {
#if defined(QORBASIC_HPP_EXCEPTIONS)
    throw std::bad_array_new_length();
#else
    std::abort();
#endif
}

// The owner of one block of one family: the class behind BasicBlock and SubBlock, which are the
// names to write. Its members' contracts are given under BasicBlock's name, below.
template <class Family>
class Block {
public:
    explicit Block(std::size_t size) noexcept {
        void *slot = nullptr;
        code_ = Family::allocate(size, &slot);
        if (code_ == 0 && slot != nullptr) {
            data_ = slot;
            size_ = size;
        }
    }

    ~Block() {
        if (data_ != nullptr) {
            Family::free(data_);
        }
    }

    Block(Block &&other) noexcept : data_(other.data_), size_(other.size_), code_(other.code_) {
        other.data_ = nullptr;
        other.size_ = 0;
    }

    Block &operator=(Block &&other) noexcept {
        if (this != &other) {
            if (data_ != nullptr) {
                Family::free(data_);
            }
            data_ = other.data_;
            size_ = other.size_;
            code_ = other.code_;
            other.data_ = nullptr;
            other.size_ = 0;
        }
        return *this;
    }

    Block(const Block &) = delete;
    Block &operator=(const Block &) = delete;

    explicit operator bool() const noexcept { return data_ != nullptr; }

    void *data() const noexcept { return data_; }

    std::size_t size() const noexcept { return size_; }

    ErrorCode code() const noexcept { return code_; }

    ErrorCode resize(std::size_t size) noexcept {
        void *slot = data_;
        const ErrorCode result = Family::reallocate(data_, size, &slot);
        if (result == 0) {
            data_ = slot;
            size_ = size;
        }
        return result;
    }

    ErrorCode free() noexcept {
        void *block = data_;
        data_ = nullptr;
        size_ = 0;
        return Family::free(block);  // a null block is answered kNullArgumentError
    }

private:
    void *data_ = nullptr;
    std::size_t size_ = 0;
    ErrorCode code_;
};

/// One block of the family for `bytes` bytes at the host's own address, which must be aligned to
/// `alignment`: a block that is not is freed again and reported as AllocationFailure with code 0.
template <class Family>
void *allocateDirect(std::size_t bytes, std::size_t alignment) {
    void *block = nullptr;
    const ErrorCode code = Family::allocate(bytes, &block);
    if (code != 0) {
        failAllocation(code);
    }
    if (reinterpret_cast<std::uintptr_t>(block) % alignment != 0) {
        Family::free(block);
        failAllocation(0);
    }
    return block;
}

/// The bytes of the block address a padded allocation keeps before the aligned bytes.
constexpr std::size_t pointerSize = sizeof(void *);

/// `bytes` bytes aligned to `alignment` (a power of two) whatever the host's blocks are aligned to:
/// one block with room to align and, just before the aligned bytes, the block's own address.
template <class Family>
void *allocatePadded(std::size_t bytes, std::size_t alignment) {
    const std::size_t padding = pointerSize + alignment - 1;
    if (bytes > static_cast<std::size_t>(-1) - padding) {
        failOversized();
    }
    void *block = nullptr;
    const ErrorCode code = Family::allocate(bytes + padding, &block);
    if (code != 0) {
        failAllocation(code);
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t aligned = (start + pointerSize + alignment - 1) & ~(alignment - 1);
    unsigned char *bytesStart = static_cast<unsigned char *>(block) + (aligned - start);
    std::memcpy(bytesStart - pointerSize, &block, pointerSize);
    return bytesStart;
}

/// Frees the block behind bytes that allocatePadded gave.
template <class Family>
void freePadded(void *pointer) noexcept {
    void *block = nullptr;
    std::memcpy(&block, static_cast<unsigned char *>(pointer) - pointerSize, pointerSize);
    Family::free(block);
}

// A standard allocator over one family: the class behind BasicAllocator<T> and SubAllocator<T>,
// which are the names to write. Its members' contracts are given under BasicAllocator's name.
template <class T, class Family>
class Allocator {
public:
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;
    template <class U>
    struct rebind {
        using other = Allocator<U, Family>;
    };

    Allocator() noexcept = default;
    template <class U>
    constexpr Allocator(const Allocator<U, Family> &) noexcept {}

    T *allocate(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            failOversized();
        }
        return static_cast<T *>(allocateBytes(count * sizeof(T), Padded<T>()));
    }

    void deallocate(T *pointer, std::size_t) noexcept { freeBytes(pointer, Padded<T>()); }

private:
    // Named only inside allocate and deallocate, so that Allocator<void>, which a container may
    // rebind to, is a complete type.
    template <class U>
    using Padded = std::integral_constant<bool, (alignof(U) > alignof(std::max_align_t))>;

    static void *allocateBytes(std::size_t bytes, std::false_type) {
        return allocateDirect<Family>(bytes, alignof(T));
    }
    static void *allocateBytes(std::size_t bytes, std::true_type) {
        return allocatePadded<Family>(bytes, alignof(T));
    }
    static void freeBytes(void *pointer, std::false_type) noexcept { Family::free(pointer); }
    static void freeBytes(void *pointer, std::true_type) noexcept { freePadded<Family>(pointer); }
};

// True: allocators of one family are all equal.
template <class T, class U, class Family>
constexpr bool operator==(const Allocator<T, Family> &, const Allocator<U, Family> &) noexcept {
    return true;
}

// False: allocators of one family are all equal.
template <class T, class U, class Family>
constexpr bool operator!=(const Allocator<T, Family> &, const Allocator<U, Family> &) noexcept {
    return false;
}

#if defined(QORBASIC_HPP_MEMORY_RESOURCES)
/// A memory resource over one family that honours any alignment on its own.
/// An alignment up to HostAlignment takes the host's block itself, checked against the alignment
/// asked for; a larger one is padded.
template <class Family, std::size_t HostAlignment>
class Resource final : public std::pmr::memory_resource {
private:
    void *do_allocate(std::size_t bytes, std::size_t alignment) override {
        return alignment <= HostAlignment ? allocateDirect<Family>(bytes, alignment)
                                          : allocatePadded<Family>(bytes, alignment);
    }

    void do_deallocate(void *pointer, std::size_t, std::size_t alignment) override {
        if (alignment <= HostAlignment) {
            Family::free(pointer);
        } else {
            freePadded<Family>(pointer);
        }
    }

    bool do_is_equal(const std::pmr::memory_resource &other) const noexcept override {
        return this == &other;
    }
};
#endif

}  // namespace detail

#if defined(QORBASIC_DOXYGEN)
// What the reference shows: the two block owners and the two allocators under the names users
// write, with their members' contracts. The compiler sees the aliases below instead; each member
// here is one of the detail class behind the alias.

/// A move-only owner of one block of the basic allocator (QorBasicAllocateBlock).
/// BasicBlock(size) allocates; code() keeps what that returned.
/// The block is owned when that code is 0 and the host gave a block; nothing is owned otherwise.
/// resize() and free() go through the same allocator; the destructor frees a block still owned,
///   once.
/// Moving hands the block over; the moved-from block owns nothing.
/// Throws nothing, and works with -fno-exceptions.
/// [any thread, after SetUpBasicFuncs; one owner is used by one thread at a time]
class BasicBlock {
public:
    /// Allocates `size` bytes through QorBasicAllocateBlock; code() keeps what that returned.
    explicit BasicBlock(std::size_t size) noexcept;
    /// Frees the block still owned, once, through QorBasicFreeBlock.
    ~BasicBlock();
    /// Takes over other's block; other then owns nothing.
    BasicBlock(BasicBlock &&other) noexcept;
    /// Frees what this block owned, then takes over other's block.
    BasicBlock &operator=(BasicBlock &&other) noexcept;
    /// True while a block is owned.
    explicit operator bool() const noexcept;
    /// The block's bytes; null while none is owned.
    void *data() const noexcept;
    /// The size last asked for with success; 0 while none is owned.
    std::size_t size() const noexcept;
    /// What the allocation returned: 0, or the host's code of the failure.
    ErrorCode code() const noexcept;
    /// Resizes the block through QorBasicReallocateBlock, keeping its contents up to the smaller
    ///   size.
    /// Returns the host's code; on failure the block, its address and its size are unchanged.
    /// With no block owned, calls no host and returns kNullArgumentError.
    ErrorCode resize(std::size_t size) noexcept;
    /// Frees the block now, through QorBasicFreeBlock, and returns the host's code.
    /// The block is given up whatever the host answers; the destructor frees nothing more.
    /// With no block owned, calls no host and returns kNullArgumentError.
    ErrorCode free() noexcept;
};

/// As BasicBlock, for the sub-allocator: QorSubAllocateBlock, QorSubReallocateBlock,
///   QorSubFreeBlock.
/// [any thread, after SetUpBasicFuncs; one owner is used by one thread at a time]
class SubBlock {
public:
    /// \copydoc BasicBlock::BasicBlock(std::size_t)
    explicit SubBlock(std::size_t size) noexcept;
    /// \copydoc BasicBlock::~BasicBlock
    ~SubBlock();
    /// \copydoc BasicBlock::BasicBlock(BasicBlock &&)
    SubBlock(SubBlock &&other) noexcept;
    /// Frees what this block owned, then takes over other's block.
    SubBlock &operator=(SubBlock &&other) noexcept;
    /// True while a block is owned.
    explicit operator bool() const noexcept;
    /// \copydoc BasicBlock::data
    void *data() const noexcept;
    /// \copydoc BasicBlock::size
    std::size_t size() const noexcept;
    /// \copydoc BasicBlock::code
    ErrorCode code() const noexcept;
    /// \copydoc BasicBlock::resize
    ErrorCode resize(std::size_t size) noexcept;
    /// \copydoc BasicBlock::free
    ErrorCode free() noexcept;
};

/// A standard allocator over the basic allocator, for std::vector, std::basic_string, std::map,
///   std::allocate_shared and the like.
/// Holds nothing: every instance, of any T, compares equal, and each frees what another
///   allocated.
/// Failures throw AllocationFailure, a std::bad_alloc that carries the host's code.
/// [any thread, after SetUpBasicFuncs]
template <class T>
class BasicAllocator {
public:
    using value_type = T;  ///< the element type
    /// Moving a container moves its allocator along.
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;  ///< every instance frees what another allocated
    /// The allocator for another element type.
    template <class U>
    struct rebind {
        using other = BasicAllocator<U>;  ///< the basic allocator of U
    };
    /// Holds nothing: every instance is the same.
    BasicAllocator() noexcept;
    /// From the allocator of another element type.
    template <class U>
    constexpr BasicAllocator(const BasicAllocator<U> &) noexcept;
    /// Room for `count` objects, from one block of QorBasicAllocateBlock.
    /// Throws AllocationFailure, with the host's code, when the host refuses.
    /// Throws std::bad_array_new_length when the size overflows.
    /// The host promises no alignment.
    /// A T aligned beyond std::max_align_t is placed in a padded block, as the memory resources
    ///   do.
    /// Any other T takes the host's block itself: one not aligned for T is freed again and
    ///   reported as AllocationFailure with code 0.
    T *allocate(std::size_t count);
    /// Frees a block allocate gave, through QorBasicFreeBlock.
    void deallocate(T *pointer, std::size_t count) noexcept;
};

/// True: all basic allocators are equal.
template <class T, class U>
constexpr bool operator==(const BasicAllocator<T> &, const BasicAllocator<U> &) noexcept;
/// False: all basic allocators are equal.
template <class T, class U>
constexpr bool operator!=(const BasicAllocator<T> &, const BasicAllocator<U> &) noexcept;

/// As BasicAllocator, over the sub-allocator: QorSubAllocateBlock and QorSubFreeBlock.
/// [any thread, after SetUpBasicFuncs]
template <class T>
class SubAllocator {
public:
    using value_type = T;  ///< the element type
    /// Moving a container moves its allocator along.
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;  ///< every instance frees what another allocated
    /// The allocator for another element type.
    template <class U>
    struct rebind {
        using other = SubAllocator<U>;  ///< the sub-allocator of U
    };
    /// \copydoc BasicAllocator::BasicAllocator()
    SubAllocator() noexcept;
    /// From the allocator of another element type.
    template <class U>
    constexpr SubAllocator(const SubAllocator<U> &) noexcept;
    /// \copydoc BasicAllocator::allocate
    T *allocate(std::size_t count);
    /// Frees a block allocate gave, through QorSubFreeBlock.
    void deallocate(T *pointer, std::size_t count) noexcept;
};

/// True: all sub-allocators are equal.
template <class T, class U>
constexpr bool operator==(const SubAllocator<T> &, const SubAllocator<U> &) noexcept;
/// False: all sub-allocators are equal.
template <class T, class U>
constexpr bool operator!=(const SubAllocator<T> &, const SubAllocator<U> &) noexcept;

#else
using BasicBlock = detail::Block<detail::BasicFamily>;
using SubBlock = detail::Block<detail::SubFamily>;
template <class T>
using BasicAllocator = detail::Allocator<T, detail::BasicFamily>;
template <class T>
using SubAllocator = detail::Allocator<T, detail::SubFamily>;
#endif

#if defined(QORBASIC_HPP_MEMORY_RESOURCES)
/// The memory resource over the basic allocator: one object for the program per HostAlignment.
/// It honours every requested alignment whatever alignment the host's blocks have.
/// HostAlignment (a power of two; 1 by default) decides which requests go unpadded: one aligned
///   to no more than HostAlignment takes one block of the asked size.
/// Such a block must be aligned as its request asked: one that is not is given back and reported
///   as AllocationFailure with code 0.
/// Any larger alignment costs one block of the asked size plus the alignment and one pointer.
/// It compares equal to itself only.
/// [any thread, after SetUpBasicFuncs]
template <std::size_t HostAlignment = 1>
inline std::pmr::memory_resource &basicResource() noexcept {
    static_assert(HostAlignment != 0 && (HostAlignment & (HostAlignment - 1)) == 0,
                  "an alignment is a power of two");
    static detail::Resource<detail::BasicFamily, HostAlignment> resource;
    return resource;
}

/// As basicResource, over the sub-allocator.
template <std::size_t HostAlignment = 1>
inline std::pmr::memory_resource &subResource() noexcept {
    static_assert(HostAlignment != 0 && (HostAlignment & (HostAlignment - 1)) == 0,
                  "an alignment is a power of two");
    static detail::Resource<detail::SubFamily, HostAlignment> resource;
    return resource;
}
#endif

}  // namespace qorbasic

#endif
