# SPDX-License-Identifier: MIT
# Fails if LIBRARY imports anything to allocate or map memory, start or
# synchronise threads, touch files, read the environment, produce output or
# use the C++ runtime: the library does none of these.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(listing ${NM} -D --undefined-only ${LIBRARY})
set(forbidden
  # memory
  "malloc|calloc|realloc|reallocarray|free|posix_memalign|aligned_alloc|memalign|valloc|pvalloc"
  "mmap|mmap64|munmap|mremap|brk|sbrk|strdup|strndup|_Zn[wa].*|_Zd[la].*"
  # threads
  "pthread_.*|thrd_.*|mtx_.*|cnd_.*|tss_.*|sem_.*|clone|clone3|fork|vfork"
  # files and other descriptors
  "open|open64|openat|openat64|creat|fopen|fopen64|fdopen|freopen|read|pread|pread64|close|fclose"
  "stat|stat64|fstat|fstat64|lstat|fstatat|access|unlink|opendir|readdir|mkdir|rename|dlopen"
  "fread|fgets|ioctl|socket|connect|__xstat|__fxstat|__lxstat|__stat64_time64"
  # the environment
  "getenv|secure_getenv|setenv|putenv|unsetenv|clearenv|environ|__environ|sysconf|confstr"
  # output
  "printf|fprintf|vprintf|vfprintf|dprintf|puts|putchar|fputc|putc|fputs|fwrite|write|pwrite"
  "perror|syslog|vsyslog|err|errx|warn|warnx|__printf_chk|__fprintf_chk|__vfprintf_chk"
  # the C++ runtime
  "__cxa_(atexit|guard_acquire|guard_release|throw|allocate_exception|begin_catch|pure_virtual)"
  "_Unwind_.*|__gxx_personality_v0|_ZSt.*|_ZNSt.*")
list(JOIN forbidden "|" pattern)
string(REPLACE "\n" ";" lines "${listing}")
set(imports "")
set(found "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[Uw] ([^@ ]+)")
    set(name ${CMAKE_MATCH_1})
    list(APPEND imports ${name})
    if(name MATCHES "^(${pattern})$")
      list(APPEND found ${name})
    endif()
  endif()
endforeach()
if(found)
  message(FATAL_ERROR "${LIBRARY} imports what it must not use: ${found}")
endif()
message(STATUS "imports: ${imports}")
