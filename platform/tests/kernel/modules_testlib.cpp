// A Linux library standing in for a third-party DLL in the module tests.
extern "C" __attribute__((visibility("default"))) int AerolumeTestAnswer()
{
    return 42;
}
