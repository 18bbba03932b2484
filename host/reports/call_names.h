// SPDX-License-Identifier: MIT
// What a trace of host calls names: the export that forwarded each block
// operation, the handle word it read, and the arguments that matter.
#ifndef QORBASIC_HOST_CALL_NAMES_H
#define QORBASIC_HOST_CALL_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "qorbasic.h"

// An export's name, made from its declaration in qorbasic.h so that it
// cannot drift from it; nothing is linked or called.
#define QORBASIC_EXPORT_NAME(function) (static_cast<void>(sizeof(&::function)), #function)

namespace qorbasic {
namespace host {

// The names a trace gives to one family's calls.
struct FamilyNames {
    const char *allocateExport;
    const char *freeExport;
    const char *reallocateExport;
    const char *allocateWord;
    const char *freeWord;
    const char *reallocateWord;
};

extern const FamilyNames basicNames;
extern const FamilyNames subNames;
// For a call whose handle names neither family.
extern const FamilyNames unknownNames;

// "\"name\" vN"
std::string suiteDetail(const char *name, std::int32_t version);
// "size N"
std::string sizeDetail(std::size_t size);

}  // namespace host
}  // namespace qorbasic

#endif
