// SPDX-License-Identifier: MIT
#include "call_names.h"

#include <sstream>

namespace qorbasic {
namespace host {

// Supplies the names and short argument texts that a trace of host calls prints. Each table is
// filled by position, three exports and then three handle words, both in the order allocate, free,
// reallocate. The macro takes each export's address inside sizeof, so a name that is not declared
// stops the build.
const FamilyNames basicNames{QORBASIC_EXPORT_NAME(QorBasicAllocateBlock),
                             QORBASIC_EXPORT_NAME(QorBasicFreeBlock),
                             QORBASIC_EXPORT_NAME(QorBasicReallocateBlock),
                             "BasicAllocateHandle",
                             "BasicFreeHandle",
                             "BasicReallocateHandle"};
const FamilyNames subNames{QORBASIC_EXPORT_NAME(QorSubAllocateBlock),
                           QORBASIC_EXPORT_NAME(QorSubFreeBlock),
                           QORBASIC_EXPORT_NAME(QorSubReallocateBlock),
                           "SubAllocateHandle",
                           "SubFreeHandle",
                           "SubReallocateHandle"};
const FamilyNames unknownNames{"?", "?", "?", "unknown handle", "unknown handle", "unknown handle"};

// Suite name Text with version 2 gives "Text" v2, quotes included.
std::string suiteDetail(const char *name, std::int32_t version) {
    std::ostringstream text;
    text << '"' << name << "\" v" << version;
    return text.str();
}

std::string sizeDetail(std::size_t size) {
    return "size " + std::to_string(size);
}

}  // namespace host
}  // namespace qorbasic
