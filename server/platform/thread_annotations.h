#pragma once

// Thread-safety annotations for clang's -Wthread-safety analysis: a type
// that is a lock (TARNWICK_CAPABILITY), a scoped holder of one
// (TARNWICK_SCOPED_CAPABILITY), members only touched with a lock held
// (TARNWICK_GUARDED_BY), and functions that take, give back or need a lock.
// Under other compilers they expand to nothing.

#if defined(__clang__)
#define TARNWICK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TARNWICK_THREAD_ANNOTATION(x)
#endif

#define TARNWICK_CAPABILITY(x) TARNWICK_THREAD_ANNOTATION(capability(x))
#define TARNWICK_SCOPED_CAPABILITY TARNWICK_THREAD_ANNOTATION(scoped_lockable)
#define TARNWICK_GUARDED_BY(x) TARNWICK_THREAD_ANNOTATION(guarded_by(x))
#define TARNWICK_PT_GUARDED_BY(x) TARNWICK_THREAD_ANNOTATION(pt_guarded_by(x))
#define TARNWICK_REQUIRES(...) TARNWICK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TARNWICK_ACQUIRE(...) TARNWICK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TARNWICK_RELEASE(...) TARNWICK_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TARNWICK_TRY_ACQUIRE(...) TARNWICK_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TARNWICK_ASSERT_CAPABILITY(x) TARNWICK_THREAD_ANNOTATION(assert_capability(x))
#define TARNWICK_EXCLUDES(...) TARNWICK_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TARNWICK_NO_THREAD_SAFETY_ANALYSIS TARNWICK_THREAD_ANNOTATION(no_thread_safety_analysis)
