#pragma once
// Thread contracts the compiler checks: Clang's thread-safety analysis
// (-Wthread-safety, an error in every Clang build) reads these attributes;
// other compilers see plain declarations. A member GUARDED_BY a lock is only
// touched with that lock held, and a function that REQUIRES one is only
// called with it held.
#include <mutex>

#if defined(__clang__)
#define MORVANE_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define MORVANE_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) MORVANE_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY MORVANE_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) MORVANE_THREAD_ATTRIBUTE(guarded_by(x))
#define REQUIRES(...) MORVANE_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) MORVANE_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MORVANE_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) MORVANE_THREAD_ATTRIBUTE(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MORVANE_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) MORVANE_THREAD_ATTRIBUTE(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) MORVANE_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))

namespace morvane {

// std::mutex, which the analysis cannot see into in libstdc++.
class CAPABILITY("mutex") Mutex {
public:
    void lock() ACQUIRE() { mutex.lock(); }
    void unlock() RELEASE() { mutex.unlock(); }

private:
    std::mutex mutex;
};

// std::lock_guard for any lock of ours: held from construction to the end of
// the scope.
template <typename Lock>
class SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(Lock& held) ACQUIRE(held) : lock(held) { lock.lock(); }
    ~LockGuard() RELEASE() { lock.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Lock& lock;
};

}  // namespace morvane
