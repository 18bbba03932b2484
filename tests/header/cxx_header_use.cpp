// SPDX-License-Identifier: MIT
// Uses every part of the C++ layer as a client would. Compiled as C++11 and C++17, with and
// without exceptions and RTTI, with every warning an error.
#include "qorbasic.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exercises the suite lease, the blocks, the allocators and, from C++17 on, the memory resources
// through ordinary client code. Each helper folds its results into an int, and useCxxLayer, the
// one function with external linkage, adds them up, so the helpers all count as used. WidgetSuite
// plays a client's own function table.
struct WidgetSuite {
    int (*twice)(int);
};

int useLeasesAndBlocks() {
    int sum = 0;
    qorbasic::Suite<const WidgetSuite> widgets("Widget Suite", 1);
    if (widgets) {
        sum += widgets->twice(2) + (*widgets).twice(3) + (widgets.get() != nullptr ? 1 : 0);
    }
    // Moves the lease out and back, covering move construction and move assignment; widgets is the
    // target again before code and release are called.
    qorbasic::Suite<const WidgetSuite> moved(std::move(widgets));
    widgets = std::move(moved);
    sum += static_cast<int>(widgets.code() != 0) + static_cast<int>(widgets.release() != 0);

    qorbasic::BasicBlock basic(16);
    qorbasic::SubBlock sub(32);
    if (basic && basic.resize(64) == 0) {
        static_cast<unsigned char *>(basic.data())[0] = 1;
    }
    std::vector<qorbasic::SubBlock> blocks;
    blocks.push_back(std::move(sub));
    blocks.emplace_back(8);
    sum += static_cast<int>(basic.size() + blocks.back().size()) + basic.code() + basic.free();
    return sum + static_cast<int>(qorbasic::describe(kNullArgumentError).size());
}

int useAllocators() {
    using BasicString =
        std::basic_string<char, std::char_traits<char>, qorbasic::SubAllocator<char>>;
    std::vector<int, qorbasic::BasicAllocator<int>> numbers{1, 2, 3};
    BasicString text("a string longer than any small-string buffer");
    std::map<int, BasicString, std::less<int>,
             qorbasic::BasicAllocator<std::pair<const int, BasicString>>>
        byNumber;
    byNumber.emplace(1, text);
    // allocate_shared rebinds the int allocator to its own control block type, so this also
    // compiles the converting constructor.
    const std::shared_ptr<int> shared = std::allocate_shared<int>(qorbasic::SubAllocator<int>(), 7);
    const bool equal = qorbasic::BasicAllocator<int>() == qorbasic::BasicAllocator<char>() &&
                       !(qorbasic::SubAllocator<int>() != qorbasic::SubAllocator<long>());
    // With equal true this is 1 + (44 + 1) + 7 + 1 = 54, 44 being the length of the text.
    return numbers[0] + static_cast<int>(text.size() + byNumber.size()) + *shared +
           static_cast<int>(equal);
}

#if __cplusplus >= 201703L
int useResources() {
    std::pmr::vector<int> numbers({1, 2, 3}, &qorbasic::basicResource());
    std::pmr::string text("a string longer than any small-string buffer", &qorbasic::subResource());
    void *aligned = qorbasic::subResource().allocate(100, 4096);
    // Must repeat the size and alignment given to allocate, as std::pmr::memory_resource requires.
    qorbasic::subResource().deallocate(aligned, 100, 4096);
    const bool distinct = qorbasic::basicResource() != qorbasic::subResource();
    return numbers[0] + static_cast<int>(text.size()) + static_cast<int>(distinct);
}
#endif

}  // namespace

// Declared ahead of its definition, so that a warning about external functions without a prior
// declaration has nothing to report.
int useCxxLayer();

int useCxxLayer() {
    int sum = useLeasesAndBlocks() + useAllocators();
#if __cplusplus >= 201703L
    sum += useResources();
#endif
    return sum;
}
