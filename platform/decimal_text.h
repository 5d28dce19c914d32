#pragma once
#include <string_view>

// A decimal number as camera text carries it: leading white space and a sign
// skipped, digits up to the first other character, 0 when there are none.
// Saturates instead of overflowing.
long long ReadDecimal(std::string_view text);
