/*
 * Runs the command lines shown in the guide through the real parser, so that an example which no
 * longer parses fails here. The guide text is scanned for commands, each has its placeholders
 * filled in and is split into words, and a parsed command must then be available. Help requests
 * and bare command names in prose are the two cases allowed to end at parsing.
 */
#include "commands/guide.hpp"
#include "dispatch.hpp"
#include "grammar/cli.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace zuvo::client {
namespace guide_test {

// Every command line the guide shows: lines of its shell blocks and inline code spans that
// start with "zuvo ".
std::vector<std::string> guide_commands() {
    std::vector<std::string> out;
    const std::string text(guide_text());
    bool in_block = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        // After a last line without a newline this is size + 1, which ends the loop.
        start = end + 1;
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            continue;
        }
        if (in_block) {
            if (line.rfind("zuvo ", 0) == 0)
                out.push_back(line);
            continue;
        }
        static const std::regex span("`(zuvo [^`]*)`");
        // Group 1 leaves out the backticks. A span broken over two lines is not found, since
        // matching is per line.
        for (std::sregex_iterator it(line.begin(), line.end(), span), e; it != e; ++it)
            out.push_back((*it)[1]);
    }
    return out;
}

// The words a shell would pass, with placeholders filled in and optional parts taken.
std::vector<std::string> words_of(const std::string& command) {
    static const std::regex id_placeholder("<(team-id|t|id|session-id|leader-id|worker-id)>");
    std::string c =
        std::regex_replace(command, id_placeholder, "0123abcd-4567-89ef-fedc-ba9876543210");
    c = std::regex_replace(c, std::regex("<(s|seq)>"), "60");
    c = std::regex_replace(c, std::regex("<command>"), "ls");
    // Has to follow the specific replacements, or <seq> would become "x" where a number is needed.
    c = std::regex_replace(c, std::regex("<[^>]*>"), "x");
    c = std::regex_replace(c, std::regex("[\\[\\]]"), "");
    std::vector<std::string> words{"zuvo"};
    std::string word;
    // `any` tells an empty quoted word, which is kept, from repeated spaces, which add nothing.
    bool quoted = false, any = false;
    // The first five characters, "zuvo ", are already in the list as the first word.
    for (char ch : c.substr(5)) {
        if (ch == '"') {
            quoted = !quoted;
            any = true;
        } else if (ch == ' ' && !quoted) {
            if (any)
                words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += ch;
            any = true;
        }
    }
    if (any)
        words.push_back(word);
    return words;
}

TEST(Guide, EveryCommandItShowsParsesAndIsAvailable) {
    const auto commands = guide_commands();
    // Without a floor, a scan that found nothing would let the loop below pass unnoticed.
    ASSERT_GE(commands.size(), 25u);
    for (const auto& command : commands) {
        SCOPED_TRACE(command);
        auto parsed =
            Cli::parse(words_of(command), [](const std::string&) { return std::nullopt; });
        const bool names_a_command =
            words_of(command).size() == 2 && command.find(' ', 5) == std::string::npos;
        if (std::holds_alternative<ParseExit>(parsed) && names_a_command &&
            command.find("--") == std::string::npos)
            continue; // prose naming a command ("never use `zuvo attach`"), not a command line
        if (auto* exit = std::get_if<ParseExit>(&parsed)) {
            // Only the help requests end at parsing, and they succeed.
            EXPECT_NE(command.find("--help"), std::string::npos) << exit->err;
            EXPECT_EQ(exit->status, 0) << exit->err;
            continue;
        }
        EXPECT_TRUE(command_available(std::get<Cli>(parsed).command));
    }
}

} // namespace
} // namespace zuvo::client
