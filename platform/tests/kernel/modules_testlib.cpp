// A Linux library standing in for a third-party DLL in the module tests.
extern "C" __attribute__((visibility("default"))) int AerolumeTestAnswer()
{
    return 42;
}

// Counts its calls in the library's own data.
extern "C" __attribute__((visibility("default"))) int AerolumeTestCount()
{
    static int calls = 0;
    return ++calls;
}
