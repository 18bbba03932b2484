// SPDX-License-Identifier: MIT
// A page of memory followed by one that is never accessible, so that a read
// past the page's end crashes at once; the page itself can be made
// inaccessible too, so that any later read of it crashes.
#ifndef QORBASIC_TESTS_SUPPORT_GUARDED_PAGE_H
#define QORBASIC_TESTS_SUPPORT_GUARDED_PAGE_H

#include <cstddef>
#include <string>

class GuardedPage {
public:
    GuardedPage();
    ~GuardedPage();
    GuardedPage(const GuardedPage &) = delete;
    GuardedPage &operator=(const GuardedPage &) = delete;

    // False if the pages could not be mapped or protected.
    bool ready() const { return base_ != nullptr; }

    // The readable and writable page.
    char *data() const { return base_; }

    // Copies `text` into the page so that its NUL is the page's last byte;
    // text longer than the page holds is cut to its first page less a byte.
    const char *placeAtEnd(const std::string &text);

    // Takes every access to the page away; false if that failed.
    bool makeInaccessible();

private:
    std::size_t size_ = 0;
    char *base_ = nullptr;
};

#endif
