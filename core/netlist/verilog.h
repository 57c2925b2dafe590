// Structural (gate-level) Verilog: the netlists place-and-route flows write.
//
// The language read is the small one such netlists use: modules with ANSI or
// non-ANSI port lists, `input`/`output`/`inout`/`wire`/`tri`/`supply0`/
// `supply1` declarations with ranges, escaped identifiers, instances with
// named or positional connections, concatenations (with constant
// replication), sized and unsized constants, and `assign`s of nets to nets or
// constants.  Attributes `(* ... *)`, comments, compiler directives and
// `parameter`/`localparam`/`specify` items are skipped; anything behavioural
// (`always`, `initial`, operators) is refused with its file, line and column.
//
// `flatten_verilog` elaborates one top module over several files into leaf
// instances (of types no source defines: library cells) and named wires, on
// bits numbered once.  Bits joined by a port connection or an `assign` are
// one bit; the constants 0, 1, x and z are bits 0 to 3.  Flattened names
// join the instance path with "." (`u_core.u_alu.n12`), as Yosys's
// `flatten` does; `path` keeps the pieces.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"

namespace korvel {

struct VerilogSource {
    std::string name;  // named in errors
    std::string text;
};

enum class VerilogDirection : std::uint8_t { None, Input, Output, Inout };

struct FlatVerilog {
    static constexpr std::uint32_t kZero = 0, kOne = 1, kX = 2, kZ = 3, kFirstNet = 4;

    struct Wire {
        std::string name;                // flattened name
        std::vector<std::string> path;   // instance names, then the wire's own name
        std::vector<std::uint32_t> bits; // least significant first
        std::int32_t offset = 0;         // index of bits[0]
        bool upto = false;               // declared [lsb:msb]
        VerilogDirection direction = VerilogDirection::None;  // a port of the top module
    };
    struct Leaf {
        std::string name;
        std::vector<std::string> path;
        std::string type;
        std::vector<std::pair<std::string, std::vector<std::uint32_t>>> pins;  // as connected, bits lsb first
        std::string where;  // "file:line:column" of the instance
    };

    std::string top;
    std::vector<Wire> wires;   // the top module's ports first, in port order, then every other wire
    std::vector<Leaf> leaves;  // in source order, depth first
    std::uint32_t bits = kFirstNet;  // bits in use: ids below this
};

// The pin order of a leaf type for positional connections, or null when unknown.
using LeafPins = std::function<const std::vector<std::string>*(std::string_view type)>;

Result<FlatVerilog> flatten_verilog(const std::vector<VerilogSource>& sources, std::string_view top,
                                    const LeafPins& leaf_pins);

}  // namespace korvel
