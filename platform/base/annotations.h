// Clang thread-safety annotations. They compile to nothing elsewhere; under clang
// with -Wthread-safety they make the lock discipline of every shared field checked.
#pragma once

#if defined(__clang__)
#define MIRUNE_TSA(x) __attribute__((x))
#else
#define MIRUNE_TSA(x)
#endif

#define CAPABILITY(x) MIRUNE_TSA(capability(x))
#define SCOPED_CAPABILITY MIRUNE_TSA(scoped_lockable)
#define GUARDED_BY(x) MIRUNE_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) MIRUNE_TSA(pt_guarded_by(x))
#define REQUIRES(...) MIRUNE_TSA(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) MIRUNE_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) MIRUNE_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) MIRUNE_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) MIRUNE_TSA(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) MIRUNE_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) MIRUNE_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS MIRUNE_TSA(no_thread_safety_analysis)
