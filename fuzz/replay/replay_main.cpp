// Replays a fuzz target's seeds without libFuzzer: the target's own
// LLVMFuzzerTestOneInput runs once on every file of the folders named on the
// command line, in name order. A target reports a fault by aborting, so the
// seed being run is written to standard error first; the run fails when a
// folder is missing or holds no seed, so a renamed corpus cannot pass empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

bool readWhole(const std::filesystem::path& file, std::string& bytes) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    bytes.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    return !stream.bad();
}

// Every regular file of `folder`, sorted; empty when the folder cannot be listed.
std::vector<std::filesystem::path> seedsIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> seeds;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) seeds.push_back(it->path());
    }
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER...\n", argv[0]);
        return 2;
    }
    std::size_t replayed = 0;
    for (int index = 1; index < argc; ++index) {
        const std::vector<std::filesystem::path> seeds = seedsIn(argv[index]);
        if (seeds.empty()) {
            std::fprintf(stderr, "no seeds in %s\n", argv[index]);
            return 1;
        }
        for (const std::filesystem::path& seed : seeds) {
            std::string bytes;
            if (!readWhole(seed, bytes)) {
                std::fprintf(stderr, "cannot read %s\n", seed.c_str());
                return 1;
            }
            std::fprintf(stderr, "replaying %s\n", seed.c_str());
            std::fflush(stderr);
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
            ++replayed;
        }
    }
    std::printf("replayed %zu seeds\n", replayed);
    return 0;
}
