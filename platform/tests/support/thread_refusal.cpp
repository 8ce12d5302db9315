/*
 * Defines a pthread_create that fails with EAGAIN while a RefuseThreads object is alive, and
 * otherwise hands the call to the next definition that dlsym finds.
 */
#include "thread_refusal.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_refusing { 0 };
std::atomic<int> g_refused { 0 };

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* arg)
{
    if (g_refusing.load() > 0) {
        ++g_refused;
        return EAGAIN;
    }
    static const Create next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, start, arg);
}

namespace audio_test {

RefuseThreads::RefuseThreads()
{
    // Cleared before refusing starts, so a thread refused straight after the next line still
    // counts.
    g_refused = 0;
    ++g_refusing;
}

RefuseThreads::~RefuseThreads()
{
    --g_refusing;
}

int RefuseThreads::Refused() const
{
    return g_refused.load();
}

} // namespace audio_test
