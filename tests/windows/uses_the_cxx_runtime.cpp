// SPDX-License-Identifier: MIT
// A DLL that takes the C++ runtime from its DLL, as a DLL linked without
// -static does: the DLL-imports check is seen to fail on it.
#include <string>

__declspec(dllexport) std::size_t nameLength(const char *name) {
    return std::string(name).size();
}
