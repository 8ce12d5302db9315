// Names that the standard library's string hash takes to one value, for tests of tables keyed by names a file or
// a script chooses.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

namespace testsupport {

// `count` distinct names of 16 bytes at each of `places` places (the same length for all), every byte one that
// `allowed` takes (any byte, zero too, when not given), whose std::hash<std::string> is one and the same, so a hash
// table keeps them in one bucket whatever its size.
//
// The hash's seed is fixed, and it mixes a name eight bytes at a time into a 64-bit state, with steps that can
// be undone (its multiplier is odd, its shift folds back onto itself). So each option for a place is eight
// chosen bytes and eight solved for, which lead the state back to where it stood when the place began: every
// name ends in the state its length began with. A place has as few options as make `count` names together;
// solved bytes that are not all allowed are thrown away, so a narrow set of bytes wants more places (letters
// alone: one solved block in some 345,000 fits).
inline std::vector<std::string> NamesOfOneHash(
    size_t count, size_t places, const std::function<bool(unsigned char)>& allowed = [](unsigned char) { return true; })
{
    constexpr uint64_t kMul = (uint64_t(0xc6a4a793u) << 32) + 0x5bd1e995u;
    constexpr uint64_t kSeed = 0xc70f6907u;
    uint64_t inverse = kMul; // Newton's steps give the inverse modulo 2^64
    for (int i = 0; i < 6; ++i)
        inverse *= 2 - kMul * inverse;
    const auto shiftMix = [](uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](uint64_t block) { return shiftMix(block * kMul) * kMul; };
    const auto unmix = [&](uint64_t mixed) { return shiftMix(mixed * inverse) * inverse; };

    bool fits[256];
    std::vector<unsigned char> bytes;
    for (int c = 0; c < 256; ++c)
        if ((fits[c] = allowed(static_cast<unsigned char>(c))))
            bytes.push_back(static_cast<unsigned char>(c));
    if (count == 0 || places == 0 || bytes.empty())
        return {};
    size_t options = 1; // per place: the fewest whose power reaches count
    for (;;) {
        size_t reach = 1;
        for (size_t p = 0; p < places && reach < count; ++p)
            reach *= options;
        if (reach >= count)
            break;
        ++options;
    }

    const uint64_t state = kSeed ^ (places * 16 * kMul); // where every place begins and ends
    uint64_t random = 0x6d616e5f65746f6eull;
    std::vector<std::vector<std::string>> choices(places);
    for (auto& place : choices) {
        std::unordered_set<uint64_t> chosen;
        while (place.size() < options) {
            random += 0x9e3779b97f4a7c15ull; // SplitMix64
            uint64_t r = random;
            r = (r ^ (r >> 30)) * 0xbf58476d1ce4e5b9ull;
            r = (r ^ (r >> 27)) * 0x94d049bb133111ebull;
            r ^= r >> 31;
            unsigned char block[16];
            for (int i = 0; i < 8; ++i)
                block[i] = bytes[(((r >> (8 * i)) & 0xff) * bytes.size()) >> 8];
            uint64_t first;
            std::memcpy(&first, block, 8);
            const uint64_t between = (state ^ mix(first)) * kMul;
            const uint64_t second = unmix(state * inverse ^ between);
            std::memcpy(block + 8, &second, 8);
            bool ok = true;
            for (int i = 8; i < 16 && ok; ++i)
                ok = fits[block[i]];
            if (ok && chosen.insert(first).second)
                place.emplace_back(reinterpret_cast<const char*>(block), 16);
        }
    }
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t n = 0; n < count; ++n) {
        std::string name;
        name.reserve(places * 16);
        for (size_t p = 0, rest = n; p < places; ++p, rest /= options)
            name += choices[p][rest % options];
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace testsupport
