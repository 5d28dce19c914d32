#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

// Decodes the base64 of an SDP parameter-set text. Characters outside the
// alphabet (line breaks, blanks) are skipped; an incomplete last group is
// dropped. Never writes more than (length / 4) * 3 bytes less padding.
std::vector<uint8_t> DecodeBase64(std::string_view text);
