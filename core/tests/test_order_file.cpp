// The topological-order file: module and cell lines, trimming, repeated
// modules, and everything that must be ignored.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netlist/netlist_wrapper.h"

namespace korvel {
namespace {

using Expected = std::map<std::string, std::vector<std::string>>;

// One input text for read_order_file and the module-to-cells map it must produce; `what` names the
// case in failure messages.
struct OrderCase {
    const char* what;
    std::string text;
    Expected expected;
};

// Each OrderCase below runs as its own instance of ReadsModulesAndCells.
class OrderFile : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrderFile, ReadsModulesAndCells) {
    const auto& c = GetParam();
    OrderMap got = read_order_file(c.text);
    // Copying the result into a std::map makes the comparison independent of the order in which
    // OrderMap iterates.
    Expected as_map(got.begin(), got.end());
    EXPECT_EQ(as_map, c.expected) << c.what;
    // A std::map built from a range keeps only the first entry of a repeated key. This size check
    // therefore catches a result that holds one module twice, which the map comparison alone would
    // let pass.
    EXPECT_EQ(got.size(), c.expected.size()) << c.what;
}

// Trace of the keyword case: "cella", a bare "cell", "modules other", a bare "module" and
// "cell\tb" are all skipped. So "top" stays the current module and gets only "a". A repeated
// module line replaces its earlier list rather than extending it. A module name drops everything
// up to its first $: "x$y$top" becomes "y$top", and "top$" becomes the empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderFile,
    ::testing::Values(
        OrderCase{"indented cells of one module", "module top\n  cell $and$top.v:3$1\n  cell $dff$top.v:5$2\n",
                  {{"top", {"$and$top.v:3$1", "$dff$top.v:5$2"}}}},
        OrderCase{"a repeated module line starts its list afresh",
                  "module top\ncell a\ncell b\nmodule other\ncell c\nmodule top\ncell d\n",
                  {{"top", {"d"}}, {"other", {"c"}}}},
        OrderCase{"a module listed again with no cells is emptied", "module top\ncell a\nmodule top\n",
                  {{"top", {}}}},
        OrderCase{"module name keeps only the part after its first $", "module x$y$top\ncell a\n",
                  {{"y$top", {"a"}}}},
        OrderCase{"module name ending in $ becomes empty", "module top$\ncell a\n", {{"", {"a"}}}},
        OrderCase{"cells before any module are ignored", "cell early\nmodule top\ncell a\n", {{"top", {"a"}}}},
        OrderCase{"CRLF, tabs and trailing blanks", "\tmodule top \r\n \t cell a\t\r\n  cell b  \r\n",
                  {{"top", {"a", "b"}}}},
        OrderCase{"a last line without a line feed counts", "module top\ncell a\ncell b", {{"top", {"a", "b"}}}},
        OrderCase{"keywords count only when one blank follows",
                  "module top\ncella\ncell\nmodules other\nmodule\ncell\tb\ncell a\n", {{"top", {"a"}}}},
        OrderCase{"blanks after the first one stay part of the name", "module  top\ncell  a b\n",
                  {{" top", {" a b"}}}},
        OrderCase{"repeated cells are kept", "module top\ncell a\ncell b\ncell a\n", {{"top", {"a", "b", "a"}}}},
        OrderCase{"Yosys log header lines are ignored",
                  "\n6. Executing TORDER pass (print cells in topological order).\nmodule top\n  cell a\n",
                  {{"top", {"a"}}}},
        // U+00A0 (no-break space), U+3000 (ideographic space), U+2028 (line separator).
        OrderCase{"Unicode white space is trimmed at both ends",
                  "\u00a0module top\u3000\n\u2028cell a\u00a0\n", {{"top", {"a"}}}},
        OrderCase{"non-space characters at the ends are kept", "module t\u00e9\ncell \u00e9\u4e00\n",
                  {{"t\u00e9", {"\u00e9\u4e00"}}}},
        OrderCase{"a lone carriage return inside a line stays", "module top\ncell a\rb\n", {{"top", {"a\rb"}}}},
        OrderCase{"an empty file gives an empty map", "", {}},
        OrderCase{"only blank lines", "\n\n  \r\n", {}}));

}  // namespace
}  // namespace korvel
