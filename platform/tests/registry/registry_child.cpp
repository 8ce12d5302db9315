// The second process of the registry's multi-process tests. Commands:
//   write <key> <prefix> <count>   set DWORD values <prefix>0.. = 0.. under HKCU\<key>
//   churn <key> <values> <size>    rewrite <values> binary values of <size> bytes
//                                  forever, each round one generation; prints
//                                  "ready" after the first round
//   set <key> <name> <text>        set a REG_SZ value
//   read <key> <name>              print a REG_SZ value (exit 2 when missing)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static int Fail(const char* what, LONG status)
{
    std::fprintf(stderr, "registry_child: %s failed with %ld\n", what, static_cast<long>(status));
    return 1;
}

int main(int argc, char** argv)
{
    if (argc < 4)
        return 64;
    std::string command = argv[1];
    HKEY key = nullptr;
    LONG status = RegCreateKeyExA(
        HKEY_CURRENT_USER, argv[2], 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS)
        return Fail("create", status);

    if (command == "write" && argc == 5) {
        int count = std::atoi(argv[4]);
        for (DWORD i = 0; i < static_cast<DWORD>(count); ++i) {
            std::string name = argv[3] + std::to_string(i);
            status = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
            if (status != ERROR_SUCCESS)
                return Fail("set", status);
        }
        return 0;
    }
    if (command == "churn" && argc == 5) {
        int values = std::atoi(argv[3]);
        size_t size = static_cast<size_t>(std::atoi(argv[4]));
        std::vector<BYTE> data(size);
        for (unsigned generation = 1;; ++generation) {
            std::memset(data.data(), static_cast<int>(generation & 0xFF), size);
            for (int v = 0; v < values; ++v) {
                std::string name = "v" + std::to_string(v);
                status = RegSetValueExA(key, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(size));
                if (status != ERROR_SUCCESS)
                    return Fail("set", status);
            }
            if (generation == 1) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    }
    if (command == "set" && argc == 5) {
        status = RegSetValueExA(key, argv[3], 0, REG_SZ, reinterpret_cast<const BYTE*>(argv[4]),
            static_cast<DWORD>(std::strlen(argv[4]) + 1));
        return status == ERROR_SUCCESS ? 0 : Fail("set", status);
    }
    if (command == "read" && argc == 4) {
        char text[1024];
        DWORD size = sizeof text - 1, type = 0;
        status = RegQueryValueExA(key, argv[3], nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        if (status == ERROR_FILE_NOT_FOUND)
            return 2;
        if (status != ERROR_SUCCESS)
            return Fail("query", status);
        text[size] = 0;
        std::printf("%s", text);
        return 0;
    }
    return 64;
}
