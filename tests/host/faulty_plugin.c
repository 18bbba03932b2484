/* SPDX-License-Identifier: MIT */
#include "faulty_plugin.h"

#include <string.h>

#include "qorbasic.h"

/* Known before any call: a sweep's runs may be other processes. */
int faulty_label_leaked_line = __LINE__ + 10;
int faulty_double_free_allocated_line;
int faulty_double_free_first_freed_line;
int faulty_double_free_line;
int faulty_overrun_allocated_line;
int faulty_overrun_freed_line;

int faulty_label(const char *name, const char *tag, char **name_copy, char **tag_copy) {
    void *name_block = NULL;
    void *tag_block = NULL;
    if (QorBasicAllocateBlock(strlen(name) + 1, &name_block) != 0) {
        return -1;
    }
    /* The two requests come in a fixed order: for "widget" and "w", 7 bytes from the basic family,
       then 2 bytes from the sub family. */
    if (QorSubAllocateBlock(strlen(tag) + 1, &tag_block) != 0) {
        return -1; /* the fault: name_block is not freed */
    }
    /* The caller's pointers are written after both requests succeed, so a return of -1 leaves them
       untouched. */
    memcpy(name_block, name, strlen(name) + 1);
    memcpy(tag_block, tag, strlen(tag) + 1);
    *name_copy = name_block;
    *tag_copy = tag_block;
    return 0;
}

void faulty_double_free(void) {
    void *block = NULL;
    /* The record below counts back three lines to this call, so nothing may be inserted between
       the two. */
    if (QorBasicAllocateBlock(32, &block) != 0) {
        return;
    }
    faulty_double_free_allocated_line = __LINE__ - 3;
    /* The line after each free records it with __LINE__ - 1, so each pair must stay adjacent. */
    QorBasicFreeBlock(block);
    faulty_double_free_first_freed_line = __LINE__ - 1;
    QorBasicFreeBlock(block); /* the fault */
    faulty_double_free_line = __LINE__ - 1;
}

void faulty_overrun(const char *text) {
    void *block = NULL;
    /* Also recorded by counting back three lines from below. */
    if (QorSubAllocateBlock(strlen(text), &block) != 0) {
        return;
    }
    faulty_overrun_allocated_line = __LINE__ - 3;
    memcpy(block, text, strlen(text) + 1); /* the fault: one byte past the end */
    QorSubFreeBlock(block);
    faulty_overrun_freed_line = __LINE__ - 1;
}
