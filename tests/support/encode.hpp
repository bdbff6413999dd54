// Test support: filtered stream data as strings, for building PDF files: the
// four text filters through filter_encoders, Flate and the PNG Up predictor.
#pragma once

#include <string>

namespace encode {

std::string hex(const std::string& raw);                           // with ">" at the end
std::string base85(const std::string& raw);                        // with "~>" at the end
std::string run_length(const std::string& raw);                    // with the byte 128 at the end
std::string lzw(const std::string& raw, bool early_change = true); // with the end code
std::string flate(const std::string& raw);                         // zlib-wrapped Deflate
// Rows of columns bytes, each led by the PNG type byte 2 (Up); the last row is
// padded with zeros.
std::string png_up(const std::string& raw, size_t columns);

} // namespace encode
