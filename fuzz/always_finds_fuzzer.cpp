// SPDX-License-Identifier: MIT
// A fuzz target that finds a fault in its first input: the fuzz run's check
// (run_fuzzer.cmake) is seen to fail on a finding, with the finding kept.
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    (void)data;
    (void)size;
    __builtin_trap();
}
