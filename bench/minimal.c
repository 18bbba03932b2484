/* SPDX-License-Identifier: MIT */
/* The smallest library to compare loading QorBasic with: one function,
 * linked with the same flags. */
__attribute__((visibility("default"))) int MinimalFunction(void) {
    return 0;
}
