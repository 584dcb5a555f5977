#pragma once

#include <cstdint>
#include <string>

namespace adjustment {

// `number` in decimal digits ("-" in front when negative), with "0" put in
// front until the text is `width` long. Never cuts: text already as long as
// the width, or longer, is returned unchanged. The zeros of a negative number
// go in front of its minus sign (StrZero(-4, 3) == "0-4").
std::string StrZero(std::int32_t number, std::int32_t width);

}  // namespace adjustment
