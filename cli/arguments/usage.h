// What the command says of a mistake in its command line, in one place: the word it did not know
// with the names nearest to it, and the --help of the subcommand that explains.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// The names a slip of the fingers from `given` (an edit distance, transpositions counting as
// one, case aside), or a longer name it begins: the nearest, in the order given. None when
// nothing is that close.
std::vector<std::string> NearestNames(std::string_view given,
                                      const std::vector<std::string>& names);

// " (bandkey render --help explains)": where a mistake in `command`'s line is explained; the
// command's own help for the empty name.
std::string HelpPointer(std::string_view command);

// The one line said of a parse error of `app`, whose parse has stopped: an unknown subcommand or
// option (in every subcommand named, the first the parser could not take) with its nearest
// names, or else the parser's own words; either way pointing at the --help of the subcommand
// named.
std::string UsageLine(const CLI::App& app, const CLI::ParseError& error);

// A mistake in the command line that the subcommand finds past its options' checks: thrown
// inside the parse as the parser's own errors are, so that it is said and exits alike.
[[noreturn]] void UsageMistake(const std::string& text);

}  // namespace cli
