// Threads that cannot be had: while a RefuseThreads lives, every new thread
// of the process fails to start as when the system is out of threads
// (pthread_create gives EAGAIN, std::thread throws std::system_error).
// Linking this into a test program puts its pthread_create in front of the C
// library's for the whole program.
#pragma once

namespace audio_test {

class RefuseThreads {
public:
    RefuseThreads();
    ~RefuseThreads();
    RefuseThreads(const RefuseThreads&) = delete;
    RefuseThreads& operator=(const RefuseThreads&) = delete;
    // Threads refused so far while this lived.
    int Refused() const;
};

} // namespace audio_test
