#pragma once

#include <nlohmann/json_fwd.hpp>

// The name of the project's JSON value without the library's full header, for
// headers that only name it in declarations; code that reads or builds a value
// includes base/json.h.
namespace base {

// JSON with member order kept and exact 64-bit integers. Formats fix the order in
// which members are written, so every encoder builds an ordered object.
using Json = nlohmann::ordered_json;

} // namespace base
