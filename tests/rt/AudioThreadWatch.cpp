/*
 * Interposes the C allocation functions and pthread_mutex_lock, so that while a thread has marked
 * itself with enterAudioCallback, each allocation, each non-null free and each mutex lock it makes
 * bumps a shared atomic counter. Allocation calls are forwarded to glibc's __libc_* entry points,
 * and locks to the next pthread_mutex_lock found through dlsym. The address of each mutex locked
 * inside the callback is also recorded, without duplicates, in a fixed array that needs no heap.
 * takeCounts and takeLockedMutexes read that state and reset it. operator new and delete are
 * routed through malloc and free, so C++ allocations are counted too.
 */
#include "AudioThreadWatch.h"

#include <dlfcn.h>
#include <pthread.h>
#include <cstdlib>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
// The flag is thread_local, so heap traffic and locks from other threads pass through without
// being counted.
thread_local bool inAudioCallback = false;
std::atomic<long> allocations { 0 }, deallocations { 0 }, blockingLocks { 0 };

inline void noteAllocation()
{
    if (inAudioCallback)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteDeallocation (void* p)
{
    // A free of nullptr does nothing, so it is not counted as a deallocation.
    if (inAudioCallback && p != nullptr)
        deallocations.fetch_add (1, std::memory_order_relaxed);
}

// Written only by the watched thread, without allocating; read after it is done.
constexpr int maxMutexes = 64;
std::atomic<const void*> lockedMutexes[maxMutexes];
std::atomic<int> numLockedMutexes { 0 };

void noteMutex (const void* m)
{
    const int n = numLockedMutexes.load (std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (lockedMutexes[i].load (std::memory_order_relaxed) == m)
            return;
    // Once 64 distinct mutexes are stored, new ones are dropped, though blockingLocks still counts
    // them.
    if (n < maxMutexes)
    {
        lockedMutexes[n].store (m, std::memory_order_relaxed);
        // The release store publishes slot n before the count becomes n+1, pairing with the
        // acquire exchange in takeLockedMutexes.
        numLockedMutexes.store (n + 1, std::memory_order_release);
    }
}

using MutexLockFn = int (*) (pthread_mutex_t*);

// Looked up lazily without a guarded static: the guard itself may lock a mutex.
std::atomic<MutexLockFn> realMutexLock { nullptr };
} // namespace

namespace AudioThreadWatch
{
void enterAudioCallback() { inAudioCallback = true; }
void leaveAudioCallback() { inAudioCallback = false; }

Counts takeCounts()
{
    Counts c;
    // Each exchange reads and zeroes in one step, so no event is lost or counted twice across
    // calls.
    c.allocations = allocations.exchange (0);
    c.deallocations = deallocations.exchange (0);
    c.blockingLocks = blockingLocks.exchange (0);
    return c;
}

std::vector<const void*> takeLockedMutexes()
{
    std::vector<const void*> result;
    const int n = numLockedMutexes.exchange (0, std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        result.push_back (lockedMutexes[i].load (std::memory_order_relaxed));
    return result;
}
} // namespace AudioThreadWatch

extern "C"
{
void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}
void* calloc (size_t n, size_t size)
{
    noteAllocation();
    return __libc_calloc (n, size);
}
void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}
void free (void* p)
{
    noteDeallocation (p);
    __libc_free (p);
}
int posix_memalign (void** out, size_t alignment, size_t n)
{
    noteAllocation();
    *out = __libc_memalign (alignment, n);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc (size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign (alignment, n);
}
int pthread_mutex_lock (pthread_mutex_t* m)
{
    // The lock is counted before the real lock is taken, so a lock that then blocks is still
    // recorded.
    if (inAudioCallback)
    {
        blockingLocks.fetch_add (1, std::memory_order_relaxed);
        noteMutex (m);
    }
    auto fn = realMutexLock.load (std::memory_order_acquire);
    if (fn == nullptr)
    {
        // RTLD_NEXT skips this definition, so the call reaches the real pthread function instead
        // of recursing here.
        fn = reinterpret_cast<MutexLockFn> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        realMutexLock.store (fn, std::memory_order_release);
    }
    return fn (m);
}
}

// operator new/delete go through malloc/free above on this toolchain, but make
// that explicit so a different library default cannot bypass the count.
void* operator new (size_t n)
{
    // A zero-size request becomes 1 byte, so new still returns a distinct non-null pointer; a null
    // from malloc is turned into bad_alloc.
    if (void* p = malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}
void* operator new[] (size_t n) { return operator new (n); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
