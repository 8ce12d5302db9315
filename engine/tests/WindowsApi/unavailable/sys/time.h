// mingw-w64 has this POSIX header; Windows does not.
#error "<sys/time.h> is POSIX, not part of the Windows API"
