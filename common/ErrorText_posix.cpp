#include "common/ErrorText.h"

namespace talven {

// The C library's texts are in the locale's own encoding, UTF-8 on the stations' Linux.
std::string ErrorText(const std::error_code& error) { return error.message(); }

std::string ErrorText(const std::exception& error) { return error.what(); }

}  // namespace talven
