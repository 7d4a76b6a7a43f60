// Lock contracts that clang's thread-safety analysis checks (make lint runs
// it); other compilers see nothing.
#pragma once

#if defined(__clang__)
#define KESTO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KESTO_THREAD_ANNOTATION(x)
#endif

// On a mutex type.
#define CAPABILITY(x) KESTO_THREAD_ANNOTATION(capability(x))
// On a lock guard type.
#define SCOPED_CAPABILITY KESTO_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only while the mutex is held.
#define GUARDED_BY(x) KESTO_THREAD_ANNOTATION(guarded_by(x))
// On a function: called only while the mutex is held.
#define REQUIRES(...) KESTO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: called only while the mutex is held, shared or not.
#define REQUIRES_SHARED(...) KESTO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: called only while the mutex is not held (it takes it).
#define EXCLUDES(...) KESTO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) KESTO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KESTO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) KESTO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) KESTO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
