// Keeps Mesa's drivers loaded until the test process ends, in the sanitizer
// build.
//
// libGLX and libEGL unload the DRI driver when their display closes. The
// driver keeps what it set up once (behind pthread_once) in its own globals;
// once the library is unmapped, LeakSanitizer no longer sees those globals
// and, at exit, reports every such block as a leak of an unknown module,
// where no suppression can name it. This dlclose, found before libc's in
// every library of the process, leaves the drivers mapped and closes
// everything else as usual.
#include <dlfcn.h>
#include <link.h>

#include <cstring>

extern "C" int dlclose(void* handle)
{
    using Close = int (*)(void*);
    static const Close close = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && std::strstr(map->l_name, "_dri.so"))
        return 0;
    return close ? close(handle) : -1;
}
