/*
 * Parses a size, letting the locale decide whether a decimal comma is taken.
 */
#include "size_option.h"

#include <clocale>
#include <cstring>

#include "partexa/pieceset/size_text.h"

namespace partexa::cli {

// Reads the C locale in force at the call, so setlocale must come first.
bool LocaleWritesDecimalComma() {
  const std::lconv* numbers = std::localeconv();
  return numbers != nullptr && numbers->decimal_point != nullptr && std::strcmp(numbers->decimal_point, ",") == 0;
}

std::optional<int64_t> ParseSizeOption(std::string_view text) {
  return ParseSizeText(text, SizeTextOptions{.DecimalComma = LocaleWritesDecimalComma()});
}

}  // namespace partexa::cli
