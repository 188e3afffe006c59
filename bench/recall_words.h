#pragma once

// The word list the recall benchmarks draw their memory texts from: the four
// words of the common query first (so a Zipf-like pick makes them common),
// then made-up seven-letter words, with the three words of the rare query at
// `rareRank`. Always the same list for the same arguments.

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::bench {

inline constexpr const char* kCommonRecallQuery = "deploy the database migration safely";
inline constexpr const char* kRareRecallQuery = "rotate credentials quarterly";

inline std::vector<std::string> recallVocabulary(std::size_t size, std::size_t rareRank) {
    std::vector<std::string> words{"deploy", "database", "migration", "safely"};
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    while (words.size() < size) {
        std::string word;
        for (int i = 0; i < 7; ++i) word.push_back(static_cast<char>(letter(random)));
        words.push_back(word);
    }
    words[rareRank] = "rotate";
    words[rareRank + 1] = "credentials";
    words[rareRank + 2] = "quarterly";
    return words;
}

}  // namespace tarnwick::bench
