// SPDX-License-Identifier: MIT
// A function of namespace qorbasic that each object built from this file
// defines: two of them in one archive break the host library's rule of one
// definition a name, for host.each_name_defined_once to be seen failing.
namespace qorbasic {

int definedTwice() {
    return 2;
}

}  // namespace qorbasic
