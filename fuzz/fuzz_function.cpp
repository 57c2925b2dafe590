// Fuzzes the Liberty Boolean function parser and its tabulation.
//
// The input is the function's text over a fixed set of variable names (pins,
// state variables, bus bits, sixteen V0..V15).  A function that parses has at
// most 16 variables in its support and a table of exactly 2^support bits
// (unused bits of its last word clear); one that does not has a message that
// is short, UTF-8, and an error offset inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>

#include "liberty/liberty.h"

namespace {

const std::unordered_map<std::string, std::uint32_t>& variables() {
    static const auto vars = [] {
        std::unordered_map<std::string, std::uint32_t> v;
        for (const char* name : {"A", "B", "C", "D", "CK", "CLK", "EN", "IQ", "IQN", "A[0]", "A[1]", "B[3]"})
            v.emplace(name, static_cast<std::uint32_t>(v.size()));
        for (int i = 0; i < 16; ++i) v.emplace("V" + std::to_string(i), static_cast<std::uint32_t>(v.size()));
        return v;
    }();
    return vars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t at = 0;
    auto f = korvel::parse_function(text, variables(), &at);
    if (!f.ok()) {
        const std::string m = f.error().message();
        if (m.size() > 400 || korvel::liberty_utf8(m) != m || at > text.size()) std::abort();
        return 0;
    }
    const std::size_t n = f->support.size();
    if (n > korvel::TruthFunction::kMaxSupport) std::abort();
    const std::uint64_t rows = std::uint64_t{1} << n;
    if (f->table.size() != (rows + 31) / 32) std::abort();
    if (rows < 32 && (f->table[0] >> rows) != 0) std::abort();
    return 0;
}
