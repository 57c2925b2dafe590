/*
 * Turns each core error value into the text a user sees, and throws InternalFault for the two
 * invariant breaks declared in failure.h. Each message() switches on its kind and builds its text
 * by concatenation. Failure::message visits its variant and hands off to whichever alternative it
 * holds.
 */
#include "failure.h"

#include <cstring>
#include <string>

namespace korvel {

void no_entry_found() { throw InternalFault("no entry found for key"); }

// For index 5 and len 3 the text reads "index out of bounds: the len is 3 but the index is 5".
void index_out_of_range(std::size_t index, std::size_t len) {
    throw InternalFault("index out of bounds: the len is " + std::to_string(len) + " but the index is " +
                        std::to_string(index));
}

std::string CellError::message() const {
    switch (kind) {
        case Kind::Unsupported: return "Unsupported cell `" + text + "`";
        case Kind::Direction: return "Direction `" + text + "` not supported";
        case Kind::Unconnected: return "Input `" + pin + "` of cell `" + text + "` is not connected";
    }
    // Reached only when kind holds a value outside its enumerators, which gives an empty message.
    return {};
}

// Renders (2, 8) as "(2, 8)", the (count, width) form of a port shape.
static std::string pair_text(std::pair<std::size_t, std::size_t> p) {
    return "(" + std::to_string(p.first) + ", " + std::to_string(p.second) + ")";
}

std::string PortError::message() const {
    switch (kind) {
        case Kind::Direction: return "Direction `" + text + "` not supported";
        case Kind::Shape:
            return "incompatible shapes: requested=" + pair_text(requested) + ", actual=" + pair_text(actual);
    }
    return {};
}

std::string JsonError::to_string() const {
    if (line == 0) return message;
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string DesignError::message() const {
    // Only the kinds whose payload holds a string call this; std::get would throw on any other
    // alternative.
    auto text = [&] { return std::get<std::string>(payload); };
    switch (kind) {
        case Kind::TopModule: return "Missing top module";
        case Kind::MissingCell: return "Cell `" + text() + "` doesn't exist";
        case Kind::Cell: return std::get<CellError>(payload).message();
        case Kind::Port: return std::get<PortError>(payload).message();
        case Kind::MissingReset: return "No reset configured";
        case Kind::MissingClock: return "No clock configured";
        case Kind::MissingNet: return "Net `" + std::to_string(std::get<std::size_t>(payload)) + "` doesn't exist";
        case Kind::MissingPort: return "Port `" + text() + "` doesn't exist";
        case Kind::Netlist: return std::get<JsonError>(payload).to_string();
        case Kind::DoubleAssign: return "Signal cannot be configured as both a reset and clock";
        case Kind::MultipleDrivers: return "Nets driven by more than one cell: " + text();
    }
    return {};
}

std::string Interrupted::message() const { return "interrupted after " + std::to_string(cycles) + " cycles"; }

std::string LibertyError::message() const {
    std::string out = "Liberty file `" + file + "`";
    if (line) out += " line " + std::to_string(line);
    if (line && column) out += " column " + std::to_string(column);
    return out + ": " + what;
}

std::string BitError::message() const { return "Couldn't convert `" + text + "` to a Bit, must be 0 or 1"; }

IoError IoError::from_errno(int errnum) {
    // strerror text, capitalised as the system's own descriptions are.
    return IoError{errnum, std::strerror(errnum)};
}

std::string IoError::message() const {
    // errnum 0 marks a failure without an OS number, such as invalid UTF-8, so the text stands
    // alone.
    if (errnum == 0) return text;
    return text + " (os error " + std::to_string(errnum) + ")";
}

std::string Failure::message() const {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            // A bare string is already its message, and JsonError renders through to_string rather
            // than message.
            if constexpr (std::is_same_v<E, std::string>) return e;
            else if constexpr (std::is_same_v<E, JsonError>) return e.to_string();
            else return e.message();
        },
        value_);
}

}  // namespace korvel
