// Damaged copies of a good file for the drop tests: cut short, or with bytes overwritten (the
// header more often than the rest), each written to a path of its own.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace editorstest
{
inline std::vector<char> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Round r of the damage to good: a third are cut short, the rest get 1 to 8 bytes overwritten,
// half of those inside the first 64 bytes.
inline std::vector<char> Mutated(const std::vector<char>& good, int round, std::mt19937& random)
{
    std::vector<char> bad = good;
    if (bad.empty())
        return bad;
    if (round % 3 == 0)
        bad.resize(size_t(random() % good.size()));
    else
        for (int flips = 0; flips < 1 + round % 8; ++flips)
        {
            const size_t span = flips % 2 ? std::min<size_t>(64, bad.size()) : bad.size();
            bad[size_t(random() % span)] = char(random());
        }
    return bad;
}

inline std::filesystem::path WriteMutated(const std::filesystem::path& folder, const std::string& name,
                                          const std::vector<char>& bytes)
{
    const std::filesystem::path path = folder / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}
}  // namespace editorstest
