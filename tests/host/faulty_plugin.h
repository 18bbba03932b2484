/* SPDX-License-Identifier: MIT */
/* A small plug-in with three faults, and the line of each fault's call, for
 * tests that check a report points at the plug-in's own line. */
#ifndef QORBASIC_TESTS_FAULTY_PLUGIN_H
#define QORBASIC_TESTS_FAULTY_PLUGIN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A name and a tag, each copied into a block of its own; on success the
 * caller frees both. When the tag's block cannot be had it returns -1 and
 * leaks the name's: a leak on an error path. */
int faulty_label(const char *name, const char *tag, char **name_copy, char **tag_copy);
/* The line of the allocation that faulty_label leaks. */
extern int faulty_label_leaked_line;

/* Allocates a block, frees it, and frees it again. */
void faulty_double_free(void);
/* The lines of its allocation, its first free and its second. */
extern int faulty_double_free_allocated_line;
extern int faulty_double_free_first_freed_line;
extern int faulty_double_free_line;

/* Copies `text` into a block one byte too small for its terminator, then
 * frees the block. */
void faulty_overrun(const char *text);
/* The lines of its allocation and its free. */
extern int faulty_overrun_allocated_line;
extern int faulty_overrun_freed_line;

#ifdef __cplusplus
}
#endif

#endif
