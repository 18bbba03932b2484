/* SPDX-License-Identifier: MIT */
/* A client DLL built the way MSVC builds one: compiled for the MSVC target
 * with no C runtime and no Microsoft header, linked against qorbasic.lib.
 * ClientRun calls every forwarding export once, with valid arguments, and
 * stores the codes in the order of the export list (src/qorbasic.exports);
 * it returns 2 when string equality and the placeholder answer as they
 * must. */
#include "qorbasic.h"

static char basicBlock[16];
static char subBlock[16];

__declspec(dllexport) int ClientRun(ErrorCode *codes);

__declspec(dllexport) int ClientRun(ErrorCode *codes) {
    void *suite = 0;
    void *block = 0;
    codes[0] = QorBasicAcquireSuite("Client Suite", 3, &suite);
    codes[1] = QorBasicAllocateBlock(64, &block);
    codes[2] = QorBasicFreeBlock(basicBlock);
    codes[3] = QorBasicReallocateBlock(basicBlock, 128, &block);
    codes[4] = QorBasicReleaseSuite("Client Suite", 3);
    codes[5] = QorSubAllocateBlock(32, &block);
    codes[6] = QorSubFreeBlock(subBlock);
    codes[7] = QorSubReallocateBlock(subBlock, 256, &block);
    return QorBasicIsEqual("Client", "Client") + (QorBasicUndefined() == 0);
}
