// The help as an 80-column console shows it: every line of at most `width` columns (a Windows
// console of 80 columns breaks a line of 80 itself and leaves an empty one below).
#pragma once

#include <cstddef>
#include <string>

// Lines longer than `width` are wrapped with their block: an option's description continues in
// the description's column, a usage line after "usage: PROGRAM ", a paragraph at its indent. A
// bracketed or parenthesized group of a usage line ("[--trace FILE|-]") is never split; a block
// whose lines all fit is left as it is.
std::string WrapHelpText(const std::string& text, size_t width);

// The width the help is written for.
constexpr size_t kHelpColumns = 79;
