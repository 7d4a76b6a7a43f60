// Lock contracts that clang's thread-safety analysis checks (make lint runs
// it); other compilers see nothing.
#pragma once

#if defined(__clang__)
#define SYSTEMS_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define SYSTEMS_THREAD_ANNOTATION(x)
#endif

// On a mutex type.
#define CAPABILITY(x) SYSTEMS_THREAD_ANNOTATION(capability(x))
// On a lock guard type.
#define SCOPED_CAPABILITY SYSTEMS_THREAD_ANNOTATION(scoped_lockable)
// On a member: read and written only while the mutex is held.
#define GUARDED_BY(x) SYSTEMS_THREAD_ANNOTATION(guarded_by(x))
// On a function: called only while the mutex is held.
#define REQUIRES(...) SYSTEMS_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// On a function: called only while the mutex is held, shared or not.
#define REQUIRES_SHARED(...) SYSTEMS_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// On a function: called only while the mutex is not held (it takes it).
#define EXCLUDES(...) SYSTEMS_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) SYSTEMS_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) SYSTEMS_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) SYSTEMS_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) SYSTEMS_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
