// SPDX-License-Identifier: MIT
/*
 * A counting allocator for the binding's allocation test, loaded with
 * LD_PRELOAD in front of the C library's: it counts the blocks that
 * libkorvane itself allocates (malloc, calloc, realloc of nothing, and the
 * interface lists of getifaddrs) and releases (free, freeifaddrs), told
 * apart from the runtime's by the caller's address, and hands every call
 * on to the C library's own functions. The test reads
 * the counts through korvane_test_allocations.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <ifaddrs.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

extern void *__libc_malloc(size_t size);
extern void *__libc_calloc(size_t count, size_t size);
extern void *__libc_realloc(void *block, size_t size);
extern void __libc_free(void *block);

void korvane_test_allocations(long *made, long *freed);

static long allocated, released;
static __thread int inside;

/* Whether `caller` is code of libkorvane.so. */
static int FromLibrary(const void *caller) {
    if (inside) return 0;
    inside = 1;
    Dl_info info;
    int ours = dladdr(caller, &info) != 0 && info.dli_fname != NULL && strstr(info.dli_fname, "libkorvane.so") != NULL;
    inside = 0;
    return ours;
}

void *malloc(size_t size) {
    void *block = __libc_malloc(size);
    if (block != NULL && FromLibrary(__builtin_return_address(0))) __atomic_add_fetch(&allocated, 1, __ATOMIC_RELAXED);
    return block;
}

void *calloc(size_t count, size_t size) {
    void *block = __libc_calloc(count, size);
    if (block != NULL && FromLibrary(__builtin_return_address(0))) __atomic_add_fetch(&allocated, 1, __ATOMIC_RELAXED);
    return block;
}

void *realloc(void *old, size_t size) {
    void *block = __libc_realloc(old, size);
    if (old == NULL && block != NULL && FromLibrary(__builtin_return_address(0)))
        __atomic_add_fetch(&allocated, 1, __ATOMIC_RELAXED);
    return block;
}

void free(void *block) {
    if (block != NULL && FromLibrary(__builtin_return_address(0))) __atomic_add_fetch(&released, 1, __ATOMIC_RELAXED);
    __libc_free(block);
}

int getifaddrs(struct ifaddrs **list) {
    int (*next)(struct ifaddrs **) = (int (*)(struct ifaddrs **))dlsym(RTLD_NEXT, "getifaddrs");
    int rc = next(list);
    if (rc == 0 && FromLibrary(__builtin_return_address(0))) __atomic_add_fetch(&allocated, 1, __ATOMIC_RELAXED);
    return rc;
}

void freeifaddrs(struct ifaddrs *list) {
    void (*next)(struct ifaddrs *) = (void (*)(struct ifaddrs *))dlsym(RTLD_NEXT, "freeifaddrs");
    if (list != NULL && FromLibrary(__builtin_return_address(0))) __atomic_add_fetch(&released, 1, __ATOMIC_RELAXED);
    next(list);
}

/* The blocks that libkorvane has allocated and released so far. */
void korvane_test_allocations(long *made, long *freed) {
    *made = __atomic_load_n(&allocated, __ATOMIC_RELAXED);
    *freed = __atomic_load_n(&released, __ATOMIC_RELAXED);
}
