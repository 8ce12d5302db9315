// mingw-w64 has this POSIX header; Windows does not.
#error "<libgen.h> is POSIX, not part of the Windows API"
