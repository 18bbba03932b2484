// SPDX-License-Identifier: MIT
// A C++ plug-in's code, as its authors write it: through the C++ layer's block owners, leases,
// allocators and memory resources, standard and Boost containers, each function with one fault.
// It is compiled apart from its tests, optimised and with debug information, so that what the
// host reports is what a plug-in's own build gives.
#ifndef QORBASIC_TESTS_CXX_PLUGINS_PLUGIN_HPP
#define QORBASIC_TESTS_CXX_PLUGINS_PLUGIN_HPP

namespace plugin {

// The suite the plug-in's leases acquire; the tests register it.
constexpr const char *kSuiteName = "Widget Suite";

// The line of plugin.cpp that ends in the comment "// `marker`"; 0 if there is none.
unsigned lineOf(const char *marker);

// Each leaks one block, allocated on the line marked as its name says, or holds a suite.
void leakBasicBlock();
void leakSubBlockInAHelper();
void holdSuite();
void leakVectorGrowth();
void leakMapNode();
void leakPmrVector();
void leakOverAligned();
void leakThreeInlinedLevelsDown();
#if defined(QORBASIC_TESTS_BOOST)
void leakBoostFlatMap();
#endif

// Each makes one call the host refuses as misuse, on the line marked as its name says.
void freeTwice();
void freeInTheOtherFamily();
void freeAnUnknownBlock();
void releaseWithoutAcquiring();
void freePaddedTwice();
// Writes one byte past the end of a vector's block, which the line marked "overrun" allocated.
void overrunAVector();

// Writes through a pointer into a vector's block that it kept while the vector grew, which freed
// that block on the line marked "growth".
void writeAfterAVectorGrew();
// Writes one byte past the end of a block of 32 bytes, on the line marked "past the end".
void overrunABlock();

// Copies two words into blocks of its own; gives up when an allocation fails, leaking the
// first block when the second one's fails.
void copyTwoWords();

// A vendor's function (vendor/vendor.hpp) that allocates for the plug-in on the line marked
// "vendor call"; the vendor's own line holds the allocation.
void leakThroughTheVendor();

}  // namespace plugin

#endif
