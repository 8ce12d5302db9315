// The show's random choices all come from the C library's generator, so a
// run seeded with srand repeats exactly.
#pragma once

#include <cstdlib>
#include <utility>
#include <vector>

// A uniform shuffle (Fisher-Yates) driven by rand().
template <typename T> void ShuffleWithRand(std::vector<T>& items)
{
    for (size_t i = items.size(); i > 1; --i) {
        const size_t j = size_t(rand()) % i;
        std::swap(items[i - 1], items[j]);
    }
}

// rand() as a fraction in [0, 1].
inline float RandomFraction()
{
    return float(rand()) / 32767.0f;
}
