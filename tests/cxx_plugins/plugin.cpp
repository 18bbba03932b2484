// SPDX-License-Identifier: MIT
// The plug-in's functions. Each line a report must name ends in a comment naming it, which
// lineOf finds.
#include "plugin.hpp"

#include <cstddef>
#include <cstring>
#include <fstream>
#include <map>
#include <memory_resource>
#include <new>
#include <string>
#include <vector>

#if defined(QORBASIC_TESTS_BOOST)
#  include <boost/container/flat_map.hpp>
#endif

#include "qorbasic.h"
#include "qorbasic.hpp"
#include "vendor/vendor.hpp"

namespace plugin {

unsigned lineOf(const char *marker) {
    std::ifstream source(__FILE__);
    const std::string ending = std::string("// ") + marker;
    std::string text;
    for (unsigned line = 1; std::getline(source, text); ++line) {
        if (text.size() >= ending.size() &&
            text.compare(text.size() - ending.size(), ending.size(), ending) == 0) {
            return line;
        }
    }
    return 0;
}

namespace {

// Keeps what the plug-in leaks out of the optimiser's reach.
void *volatile kept = nullptr;

void keep(void *anything) {
    kept = anything;
}

// A word too long for a string's own buffer.
const char *const kLongWord = "a second word, longer than any short string";

struct alignas(64) Wide {
    unsigned char bytes[64];
};

qorbasic::SubBlock subBlockOf(std::size_t size) {
    return qorbasic::SubBlock(size);  // sub block helper
}

// Three levels of inlined calls, each on a line of its own.
__attribute__((always_inline)) inline void *innermostLevel(std::size_t size) {
    void *block = nullptr;
    return QorBasicAllocateBlock(size, &block) == 0 ? block : nullptr;  // inlined level 3
}

__attribute__((always_inline)) inline void *middleLevel(std::size_t size) {
    return innermostLevel(size + 1);  // inlined level 2
}

__attribute__((always_inline)) inline void *outerLevel(std::size_t size) {
    return middleLevel(size + 1);  // inlined level 1
}

}  // namespace

void leakBasicBlock() {
    keep(new qorbasic::BasicBlock(8));  // basic block
}

void leakSubBlockInAHelper() {
    keep(new qorbasic::SubBlock(subBlockOf(12)));
}

void holdSuite() {
    keep(new qorbasic::Suite<int>(kSuiteName, 1));  // suite lease
}

void leakVectorGrowth() {
    auto *numbers = new std::vector<int, qorbasic::BasicAllocator<int>>;
    numbers->push_back(1);  // vector growth
    keep(numbers);
}

void leakMapNode() {
    using Map =
        std::map<int, int, std::less<int>, qorbasic::SubAllocator<std::pair<const int, int>>>;
    auto *map = new Map;
    (*map)[7] = 49;  // map node
    keep(map);
}

void leakPmrVector() {
    auto *numbers = new std::pmr::vector<long>(&qorbasic::basicResource());
    numbers->push_back(1);  // pmr vector
    keep(numbers);
}

void leakOverAligned() {
    auto *wide = new std::vector<Wide, qorbasic::BasicAllocator<Wide>>(2);  // over-aligned
    keep(wide);
}

void leakThreeInlinedLevelsDown() {
    keep(outerLevel(5));  // inlined level 0
}

#if defined(QORBASIC_TESTS_BOOST)
void leakBoostFlatMap() {
    using Map = boost::container::flat_map<int, int, std::less<int>,
                                           qorbasic::BasicAllocator<std::pair<int, int>>>;
    auto *map = new Map;
    map->emplace(3, 9);  // boost flat map
    keep(map);
}
#endif

void freeTwice() {
    std::pmr::memory_resource &resource = qorbasic::basicResource<alignof(std::max_align_t)>();
    void *block = resource.allocate(16, 8);
    resource.deallocate(block, 16, 8);
    resource.deallocate(block, 16, 8);  // double free
    keep(block);  // the free is no tail call, which would leave no frame of this function
}

void freeInTheOtherFamily() {
    qorbasic::SubBlock block(8);
    char *bytes = static_cast<char *>(block.data());
    qorbasic::BasicAllocator<char>().deallocate(bytes, 8);  // wrong family
}

void freeAnUnknownBlock() {
    long local = 0;
    std::pmr::memory_resource &resource = qorbasic::basicResource<alignof(long)>();
    resource.deallocate(&local, sizeof local, alignof(long));  // unknown block
}

void releaseWithoutAcquiring() {
    qorbasic::Suite<int> lease(kSuiteName, 1);
    (void)lease.release();
    (void)QorBasicReleaseSuite(kSuiteName, 1);  // release without acquire
}

void freePaddedTwice() {
    qorbasic::BasicAllocator<Wide> allocator;
    Wide *wide = allocator.allocate(1);  // padded allocation
    allocator.deallocate(wide, 1);       // padded first free
    allocator.deallocate(wide, 1);       // padded double free
}

void overrunAVector() {
    std::vector<char, qorbasic::BasicAllocator<char>> bytes(10);  // overrun
    volatile std::size_t past = bytes.size();
    bytes.data()[past] = 'x';
}

void writeAfterAVectorGrew() {
    std::vector<int, qorbasic::BasicAllocator<int>> numbers(4);  // grown vector
    int *first = numbers.data();
    numbers.resize(64);  // growth
    volatile int *stale = first;
    *stale = 7;
}

void overrunABlock() {
    const qorbasic::BasicBlock block(32);
    static_cast<volatile char *>(block.data())[32] = 'x';  // past the end
}

void copyTwoWords() {
    std::vector<char, qorbasic::BasicAllocator<char>> *first = nullptr;
    try {
        first = new std::vector<char, qorbasic::BasicAllocator<char>>(5);  // first copy
        std::memcpy(first->data(), "first", 5);
        std::pmr::string second(kLongWord, &qorbasic::basicResource());  // second copy
        keep(&second);
    } catch (const std::bad_alloc &) {
        return;  // the first copy is lost when the second one fails
    }
    delete first;
}

void leakThroughTheVendor() {
    keep(vendor::buffer(24));  // vendor call
}

}  // namespace plugin
