// Error values of the simulator core.
//
// Everything a user can cause (a malformed netlist, a missing top module, an
// unsupported cell, a bad port configuration) is reported as a `Failure` value
// and travels back to the Python boundary, where one rule turns it into an
// exception.  A violated internal invariant is different: it throws
// `InternalFault`, which the boundary turns into the binding layer's
// internal-error exception.  No C++ exception ever crosses the C API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace korvel {

// A violated invariant inside the core ("no entry found for key", an index out
// of range).  Thrown, never returned; caught only at the Python boundary.
class InternalFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] void no_entry_found();  // throws InternalFault("no entry found for key")
[[noreturn]] void index_out_of_range(std::size_t index, std::size_t len);

// Unsupported: `text` is the type name.  Unconnected: `text` is the cell's
// name and `pin` its input pin with no net (an empty or absent connection).
struct CellError {
    enum class Kind : std::uint8_t { Unsupported, Direction, Unconnected };
    Kind kind;
    std::string text;
    std::string message() const;
    std::string pin = {};
};

struct PortError {
    enum class Kind : std::uint8_t { Direction, Shape };
    Kind kind;
    std::string text;                            // Direction
    std::pair<std::size_t, std::size_t> requested{};  // Shape: (count, width)
    std::pair<std::size_t, std::size_t> actual{};
    // Direction: `text` is the letter of an undefined bit ("X", "Z") met
    // where a net is expected, not a port direction.
    bool undefined_bit = false;
    std::string message() const;

    static PortError direction(std::string text) { return {Kind::Direction, std::move(text), {}, {}}; }
    static PortError undefined(char letter) { return {Kind::Direction, std::string(1, letter), {}, {}, true}; }
    static PortError shape(std::pair<std::size_t, std::size_t> requested,
                           std::pair<std::size_t, std::size_t> actual) {
        return {Kind::Shape, {}, requested, actual};
    }
};

// An error of the netlist reader: its message and the 1-based position of the
// offending input (line 0 when the reader has no position).
struct JsonError {
    std::string message;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string to_string() const;  // "<message> at line L column C"
};

struct DesignError {
    enum class Kind : std::uint8_t {
        TopModule,
        MissingCell,
        Cell,
        Port,
        MissingReset,
        MissingClock,
        MissingNet,
        MissingPort,
        Netlist,
        DoubleAssign,
        MultipleDrivers,
    };
    Kind kind;
    std::variant<std::monostate, std::string, CellError, PortError, std::size_t, JsonError> payload;

    std::string message() const;

    static DesignError top_module() { return {Kind::TopModule, {}}; }
    static DesignError missing_cell(std::string name) { return {Kind::MissingCell, std::move(name)}; }
    static DesignError cell(CellError e) { return {Kind::Cell, std::move(e)}; }
    static DesignError port(PortError e) { return {Kind::Port, std::move(e)}; }
    static DesignError missing_reset() { return {Kind::MissingReset, {}}; }
    static DesignError missing_clock() { return {Kind::MissingClock, {}}; }
    static DesignError missing_net(std::size_t net) { return {Kind::MissingNet, net}; }
    static DesignError missing_port(std::string name) { return {Kind::MissingPort, std::move(name)}; }
    static DesignError netlist(JsonError e) { return {Kind::Netlist, std::move(e)}; }
    static DesignError double_assign() { return {Kind::DoubleAssign, {}}; }
    // `nets`: the nets with more than one driver and their drivers, as listed.
    static DesignError multiple_drivers(std::string nets) { return {Kind::MultipleDrivers, std::move(nets)}; }
};

// "Couldn't convert `{}` to a Bit, must be 0 or 1".
struct BitError {
    std::string text;
    std::string message() const;
};

// An operating-system I/O error: renders as the system's description followed
// by " (os error N)".  errnum 0 means a failure without an OS error number (for
// example "stream did not contain valid UTF-8"), rendered as the text alone.
struct IoError {
    int errnum = 0;
    std::string text;
    static IoError from_errno(int errnum);
    std::string message() const;
};

// An error in a Liberty file: the file, the 1-based line and column of what
// is wrong (0 when not known) and what it is.  Echoed text in `what` is cut
// short (liberty/liberty.h, `liberty_echo`).
struct LibertyError {
    std::string file;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string what;
    std::string message() const;  // "Liberty file `F` line L column C: <what>"
};

// A run stopped at a cycle boundary by its caller's interrupt check
// (interrupt.h) after `cycles` completed cycles.  The caller knows why.
struct Interrupted {
    std::size_t cycles = 0;
    std::string message() const;  // "interrupted after N cycles"
};

// The owned, type-erased error value returned by every fallible core operation.
class Failure {
public:
    using Value = std::variant<DesignError, BitError, IoError, JsonError, std::string, Interrupted, LibertyError>;

    Failure(DesignError e) : value_(std::move(e)) {}
    Failure(Interrupted e) : value_(e) {}
    Failure(BitError e) : value_(std::move(e)) {}
    Failure(IoError e) : value_(std::move(e)) {}
    Failure(JsonError e) : value_(std::move(e)) {}
    Failure(LibertyError e) : value_(std::move(e)) {}
    explicit Failure(std::string message) : value_(std::move(message)) {}

    const Value& value() const { return value_; }
    std::string message() const;

    // Hints shown beside the message (Python exception notes); the message
    // itself stays as it is.
    Failure& add_note(std::string note) {
        notes_.push_back(std::move(note));
        return *this;
    }
    const std::vector<std::string>& notes() const { return notes_; }

    // True when this failure holds the design error `kind`.
    bool is(DesignError::Kind kind) const {
        auto* d = std::get_if<DesignError>(&value_);
        return d && d->kind == kind;
    }
    bool interrupted() const { return std::holds_alternative<Interrupted>(value_); }

private:
    Value value_;
    std::vector<std::string> notes_;
};

// Either a value or a Failure.  A minimal stand-in for std::expected.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}
    template <class E, class = decltype(Failure(std::declval<E>()))>
    Result(E e) : v_(std::in_place_index<1>, Failure(std::move(e))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T& value() const& { return std::get<0>(v_); }
    T& operator*() & { return value(); }
    T* operator->() { return &value(); }
    const Failure& error() const { return std::get<1>(v_); }
    Failure&& take_error() { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Failure> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure f) : f_(std::move(f)), ok_(false) {}
    template <class E, class = decltype(Failure(std::declval<E>()))>
    Result(E e) : f_(Failure(std::move(e))), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const Failure& error() const { return f_; }
    Failure&& take_error() { return std::move(f_); }

private:
    Failure f_{std::string()};
    bool ok_ = true;
};

}  // namespace korvel
