// The module `korvel` and the class `HardwareDesign`: construction from
// Python arguments, the simulation methods, toggle counts and netlist export.
//
// Every entry point runs its body inside `guard`, which turns core failures
// into RuntimeError, internal faults into korvel.InternalError and lets Python
// exceptions through; nothing of a failed construction survives it.
#include "hardware_module.h"

#include <cerrno>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <structmember.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/args.h"
#include "engine/engine_module.h"
#include "liberty/liberty.h"
#include "netlist/netlist.h"
#include "ports.h"
#include "toggle_groups.h"

namespace korvel::py {

// Reinterprets a Python object as the HardwareDesign instance layout; every caller passes the
// `self` of a HardwareDesign method or slot, so the cast lands on a DesignObject.
static DesignObject* as_design(PyObject* o) { return reinterpret_cast<DesignObject*>(o); }

// A Ref holding None; the methods `release()` it to hand Python the reference they return.
static Ref none() { return Ref::borrow(Py_None); }

// ---------------------------------------------------------------------------
// Reading the input files

// The path an argument names: a str, or an os.PathLike giving a str, encoded
// with the file system encoding.  Bytes paths are not accepted.
static std::string to_path(PyObject* o) {
    // PyOS_FSPath accepts str, bytes and os.PathLike and gives back str or bytes; the str check
    // that follows is what turns a bytes path, given directly or from __fspath__, into a type
    // error.
    Ref p = check(PyOS_FSPath(o));
    if (!PyUnicode_Check(p.get())) cast_error(p.get(), "str");
    // Encoding with the file system encoding and its error handler gives the byte string that the
    // operating system's own path functions would receive for the same str.
    Ref encoded = check(PyUnicode_EncodeFSDefault(p.get()));
    char* data = nullptr;
    Py_ssize_t n = 0;
    check(PyBytes_AsStringAndSize(encoded.get(), &data, &n));
    // The returned string may still contain NUL bytes; read_file refuses those before calling
    // open().
    return std::string(data, static_cast<std::size_t>(n));
}

// Reads a whole file into memory with POSIX calls; each failure is raised as an IoError built from
// errno, so callers can add a note naming the file's role.
static std::string read_file(const std::string& path) {
    // open() sees only the part of `c_str()` before the first NUL, which would name a different
    // file; such a path is refused with error code 0 instead.
    if (path.find('\0') != std::string::npos) raise_failure(IoError{0, "file name contained an unexpected NUL byte"});
    // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) raise_failure(IoError::from_errno(errno));
    // Closes the descriptor on every exit, including the exception thrown by raise_failure when a
    // read fails.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string out;
    struct stat st{};
    // The size from fstat only sizes the first allocation: reading goes on until read() returns 0,
    // so a file that reports size 0 or grows meanwhile is still read whole.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    // Reads in chunks of 64 KiB (1 << 16 bytes) held on the stack.
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A read interrupted by a signal before any data arrived is simply retried.
            if (errno == EINTR) continue;
            raise_failure(IoError::from_errno(errno));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Strict decoding with Python's own UTF-8 codec decides validity; the decoded str is dropped at
// once, and the pending UnicodeDecodeError is cleared so only the boolean result remains.
static bool valid_utf8(const std::string& text) {
    Ref decoded = Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
    if (!decoded) PyErr_Clear();
    return static_cast<bool>(decoded);
}

// ---------------------------------------------------------------------------
// Hints beside fixed messages

Ref diagnostics(const char* fn, PyObject* args) {
    // The import is repeated on each call, but after the first one it is answered from
    // sys.modules; any exception the helper raises, such as a warning escalated to an error,
    // propagates through `check`.
    Ref module = check(PyImport_ImportModule("korvel._diagnostics"));
    Ref f = check(PyObject_GetAttrString(module.get(), fn));
    return check(PyObject_CallObject(f.get(), args));
}

// Builds a Python list of str; PyUnicode_FromStringAndSize decodes each item as UTF-8, so an item
// with invalid UTF-8 raises instead of being added.
static Ref str_list(const std::vector<std::string>& items) {
    Ref list = check(PyList_New(0));
    for (const std::string& item : items) {
        Ref s = check(PyUnicode_FromStringAndSize(item.data(), static_cast<Py_ssize_t>(item.size())));
        check(PyList_Append(list.get(), s.get()));
    }
    return list;
}

// The first line of `text` that is not blank, trimmed.
static std::string_view first_line(std::string_view text) {
    // Example: for "\n  module top\n" the first line is empty and skipped, and the second, "
    // module top", is returned as "module top".
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        const std::size_t begin = line.find_first_not_of(" \t\r");
        // A non-blank line has a last non-blank character too, so the length `last + 1 - begin`
        // cannot wrap.
        if (begin != std::string_view::npos) return line.substr(begin, line.find_last_not_of(" \t\r") + 1 - begin);
    }
    return {};
}
// Both guesses only choose which note accompanies an error; they never decide how a file is
// parsed.
static bool looks_like_order_file(std::string_view text) { return first_line(text).starts_with("module "); }
static bool looks_like_json(std::string_view text) { return first_line(text).starts_with("{"); }

static const char* const kSwapped =
    "HardwareDesign takes the JSON netlist first and the order file second: are the two swapped?";

// Names the file a failure to read it concerns.
static Failure with_file_note(Failure f, const char* role, const std::string& path) {
    f.add_note(std::string("while reading the ") + role + " file `" + path + "`");
    return f;
}

// The netlist is parsed before the order file is looked at: when the order
// file cannot be used, a netlist error takes precedence.
// A failure to build, with notes naming the file concerned and, when the
// contents suggest it, the likely mistake.
static Failure explain_build_failure(Failure f, const std::string& netlist_path, std::string_view netlist_bytes,
                                     const std::string& torder_path, std::string_view order) {
    // A Liberty error is returned untouched, with no netlist note and no swap hint.
    if (std::holds_alternative<LibertyError>(f.value())) return f;  // it names its file
    // Netlist errors and every failure that is not a DesignError (read and parse errors, for
    // example) are attributed to the netlist file; only one swap hint is added, the netlist-side
    // guess taking precedence.
    if (f.is(DesignError::Kind::Netlist) || !std::holds_alternative<DesignError>(f.value())) {
        f = with_file_note(std::move(f), "netlist", netlist_path);
        if (looks_like_order_file(netlist_bytes))
            f.add_note("`" + netlist_path + "` looks like an order file (its first line starts with \"module\"): " +
                       kSwapped);
        else if (looks_like_json(order))
            f.add_note("the order file `" + torder_path + "` looks like a JSON netlist: " + kSwapped);
    } else if (f.is(DesignError::Kind::TopModule) && looks_like_json(order)) {
        f.add_note("the order file `" + torder_path + "` looks like a JSON netlist: " + kSwapped);
    }
    return f;
}

// Called only when the order file cannot be used: the netlist is parsed once here just to see
// whether it fails, and if it does that error is raised with an empty order text, so the
// order-file swap hint cannot fire.
[[noreturn]] static void fail_order_file(const std::string& netlist_bytes, const std::string& netlist_path,
                                         const std::string& torder_path, Failure order_failure) {
    if (auto parsed = read_netlist(netlist_bytes); !parsed)
        raise_failure(explain_build_failure(parsed.take_error(), netlist_path, netlist_bytes, torder_path, {}));
    // The netlist parsed, so the order file's own failure is raised with a note naming it.
    raise_failure(with_file_note(std::move(order_failure), "order", torder_path));
}

// ---------------------------------------------------------------------------
// Argument conversion

// The `config` argument: port name -> PortConfig, each held under shared
// access until construction ends.
struct Configs {
    // Strong references to the PortConfig objects; they keep the raw pointers in `by_name` valid.
    std::vector<Ref> objects;
    // Members are destroyed in reverse order of declaration, which is what releases these holds
    // while `objects` still keeps the PortConfigs alive.
    std::vector<Shared> holds;  // released before `objects`
    // Lookup by port name; a later duplicate key would overwrite the entry, while `order` records
    // each key as it comes.
    std::unordered_map<std::string, PortConfigObject*> by_name;
    std::vector<std::string> order;  // names in the dict's order
};

// Compares a dictionary's size after a PyDict_Next loop with its size before; a difference means
// the walk may have skipped or repeated entries, so it is reported as an internal fault.
static void check_unchanged(PyObject* dict, Py_ssize_t size) {
    if (PyDict_Size(dict) != size) throw InternalFault("dictionary changed size during iteration");
}

// Fills `out` entry by entry; on a bad key or value the entries taken so far, with their holds,
// stay in `out` and are released when the caller's Configs is destroyed during unwinding.
static void to_configs(PyObject* o, Configs& out) {
    if (!PyDict_Check(o)) cast_error(o, "dict");
    PyTypeObject* config_type = port_config_type();
    // A null type means creating the PortConfig class failed and left a Python exception set,
    // which throw_set propagates.
    if (!config_type) throw_set();
    const Py_ssize_t size = PyDict_Size(o);
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
        std::string name = to_str(key);
        if (!PyObject_TypeCheck(value, config_type)) cast_error(value, "PortConfig");
        auto* cfg = reinterpret_cast<PortConfigObject*>(value);
        // The shared hold is taken before the config is recorded, so every recorded config is held
        // for as long as `out` lives.
        out.holds.emplace_back(cfg->flag);
        out.objects.push_back(Ref::borrow(value));
        out.order.push_back(name);
        out.by_name[std::move(name)] = cfg;
    }
    check_unchanged(o, size);
}

// Both an argument that was not passed (null) and an explicit None give nullopt.
static std::optional<std::string> to_opt_str(PyObject* o) {
    if (!o || o == Py_None) return std::nullopt;
    return to_str(o);
}

// Converts {cell_type: (replacement, pins)}; for example {"A": ("B", {"x": "y"})} maps "A" to
// replacement "B" with pin "x" renamed to "y".
static CellMapping to_cell_mapping(PyObject* o) {
    if (!PyDict_Check(o)) cast_error(o, "dict");
    CellMapping out;
    const Py_ssize_t size = PyDict_Size(o);
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
        std::string type = to_str(key);
        if (!PyTuple_Check(value)) cast_error(value, "tuple");
        const Py_ssize_t n = PyTuple_Size(value);
        if (n != 2)
            raise(PyExc_ValueError, "expected tuple of length 2, but got tuple of length " + std::to_string(n));
        // After the length check, items 0 and 1 both exist, so the borrowed references from
        // PyTuple_GetItem are not null.
        std::string replacement = to_str(PyTuple_GetItem(value, 0));
        PyObject* pins = PyTuple_GetItem(value, 1);
        std::optional<std::unordered_map<std::string, std::string>> pin_map;
        // None leaves `pin_map` disengaged, which is distinct from an empty dict giving an engaged
        // but empty map.
        if (pins != Py_None) {
            if (!PyDict_Check(pins)) cast_error(pins, "dict");
            pin_map.emplace();
            const Py_ssize_t pin_count = PyDict_Size(pins);
            Py_ssize_t p = 0;
            PyObject *from = nullptr, *to = nullptr;
            while (PyDict_Next(pins, &p, &from, &to)) (*pin_map)[to_str(from)] = to_str(to);
            check_unchanged(pins, pin_count);
        }
        out[std::move(type)] = {std::move(replacement), std::move(pin_map)};
    }
    check_unchanged(o, size);
    return out;
}

// ---------------------------------------------------------------------------
// Construction

static std::string pair_text(std::size_t a, std::size_t b) {
    std::string s = "(";  // appended piecewise: GCC 12 warns falsely on "(" + std::string
    s += std::to_string(a);
    s += ", ";
    s += std::to_string(b);
    s += ")";
    return s;
}

// The port a design takes as its clock (or reset) when several are
// configured as one: the first in the config dict's order that names a port
// of the design, whatever order the ports come in.  Each port left out gets a
// warning naming it.
static std::string first_configured(const Design& d, const Configs& configs, bool PortConfigObject::*role,
                                    const char* what) {
    // Example: with config {"c2": clock, "c1": clock} and both naming ports, "c2" is returned and
    // "c1" is named in a UserWarning; an empty string comes back when no configured key is a port
    // with that role.
    std::string chosen;
    for (const std::string& name : configs.order) {
        if (!(configs.by_name.at(name)->*role) || !d.port(name)) continue;
        if (chosen.empty()) {
            chosen = name;
            continue;
        }
        const std::string text = "port `" + name + "` is configured as a " + what + " too: `" + chosen +
                                 "`, the first " + what + " in the configuration, is the design's " + what + "; `" +
                                 name + "` is left out";
        // Under a warnings filter that turns UserWarning into an error, PyErr_WarnEx returns -1
        // and construction stops with that exception.
        if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) < 0) throw_set();
    }
    return chosen;
}

// Applies one port's PortConfig: clock and reset (unless `skip_clock` /
// `skip_reset`: another port holds that role), then the element split.
static void configure_port(Design& d, const std::string& name, PortEntry& entry, const PortConfigObject& cfg,
                           bool skip_clock, bool skip_reset) {
    // The checks run in a fixed order: polarity present, polarity 0 or 1, exactly one bit, no
    // clock and reset on the same net; the shape is checked afterwards for every configured port.
    if (cfg.reset || cfg.clock) {
        if (!cfg.has_polarity) {
            const std::string role = cfg.clock ? "clock" : "reset";
            raise_with_notes(PyExc_ValueError, "No polarity given",
                             {"port `" + name + "` is configured as the " + role + " without a polarity: PortConfig(" +
                              role + "=True, polarity=1) makes it " +
                              (cfg.clock ? "active on its rising edge, polarity=0 on its falling edge"
                                         : "active high, polarity=0 active low")});
        }
        // Any polarity above 1 is reported as a bad bit value carrying its decimal text.
        if (cfg.polarity > 1) raise_failure(BitError{std::to_string(cfg.polarity)});
        const std::vector<NetId>* nets = d.port_nets(name);
        // A null net list means the name has no nets; more than one net means the port is wider
        // than one bit; each case raises AttributeError with `kind` and `port` attributes for
        // callers to inspect.
        if (!nets || nets->size() != 1) {
            Ref port = check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size())));
            Ref kind = check(PyUnicode_FromString(nets ? "Width" : "NoNet"));
            raise_with_attributes(PyExc_AttributeError, nets ? ">1 clock or reset bits" : "No net `" + name + "`",
                            {{"kind", kind.get()}, {"port", port.get()}});
        }
        const NetId r = (*nets)[0];  // a dense id: always inside the store
        const ClockConfig config{r, cfg.polarity};
        // Reset is assigned before clock: a port configured as both sets the reset first, then its
        // clock check finds the reset on the same net and raises the double-assignment error.
        if (cfg.reset && !skip_reset) {
            if (d.clock && d.clock->net == r) raise_failure(DesignError::double_assign());
            d.reset_net = config;
        }
        if (cfg.clock && !skip_clock) {
            if (d.reset_net && d.reset_net->net == r) raise_failure(DesignError::double_assign());
            d.clock = config;
        }
    }
    // Only shapes (1, cols) are accepted; the pair is printed in the message as rows and cols.
    if (cfg.rows != 1) raise(PyExc_ValueError, "Only 1D shapes supported: " + pair_text(cfg.rows, cfg.cols));
    if (cfg.cols == 0)
        raise(PyExc_ValueError, "Port `" + name + "` is configured with shape " + pair_text(cfg.rows, cfg.cols) +
                                    ": the element count must be at least 1");
    // Example: an 8-bit port held as one element split with cols 4 gives width 2, and 4 × 2 = 1 ×
    // 8 passes; cols 3 gives width 2 and 6 ≠ 8, a shape error.
    const std::size_t width = entry.width / cfg.cols;
    if (cfg.cols * width != entry.count * entry.width)
        raise_failure(DesignError::port(PortError::shape({cfg.cols, width}, {entry.count, entry.width})));
    entry.count = cfg.cols;
    entry.width = width;
}

// The list follows the order in which the netlist record gives its scopes, each joined into one
// string.
static Ref scope_names(const NetlistRecord& netlist) {
    Ref list = check(PyList_New(0));
    for (const ScopePath& scope : netlist.scopes()) {
        const std::string text = join_scope(scope);
        Ref s = check(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        check(PyList_Append(list.get(), s.get()));
    }
    return list;
}

static Ref make_str(std::string_view s) {
    return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// The keyword-only `undefined_bits` ("error" or "zero"), taken out of the
// keywords before the documented parameters are bound; `rest` receives the
// other keywords (a copy of `kwargs` when the keyword was given).
static UndefinedBits undefined_bits_arg(PyObject* kwargs, Ref& rest) {
    // PyDict_GetItemString returns a borrowed reference, so `value` stays valid only while
    // `kwargs` holds it; the caller's dict is never modified, only the copy in `rest`.
    PyObject* value = kwargs ? PyDict_GetItemString(kwargs, "undefined_bits") : nullptr;
    if (!value) return UndefinedBits::Error;
    // Converting the value before copying means a non-str value raises without creating `rest`.
    const std::string text = arg("undefined_bits", [&] { return to_str(value); });
    rest = check(PyDict_Copy(kwargs));
    check(PyDict_DelItemString(rest.get(), "undefined_bits"));
    if (text == "error") return UndefinedBits::Error;
    if (text == "zero") return UndefinedBits::Zero;
    raise(PyExc_ValueError, "argument 'undefined_bits': expected \"error\" or \"zero\", got '" + text + "'");
}

// Configuration keys that name no port are ignored; they are remembered for
// the note of a later "No clock configured" and warned about now, as is a
// reset whose name says active-low configured active-high.
static void warn_about_configuration(DesignObject* o, const Configs& configs, const std::vector<std::string>& ports) {
    // Keys are gathered from an unordered map and then sorted, so the warning lists them in a
    // fixed order; reset-polarity checks, by contrast, run in the map's iteration order.
    std::vector<std::string> unmatched;
    for (const auto& [key, cfg] : configs.by_name) {
        if (!o->design->port(key)) unmatched.push_back(key);
        else if (cfg->reset && cfg->has_polarity) {
            Ref name = make_str(key);
            Ref polarity = check(PyLong_FromLong(cfg->polarity));
            Ref call = check(PyTuple_Pack(2, name.get(), polarity.get()));
            // The helper's return value is dropped; only the warning it may issue, or the
            // exception it raises, has an effect.
            diagnostics("check_reset_polarity", call.get());
        }
    }
    if (unmatched.empty()) return;
    std::sort(unmatched.begin(), unmatched.end());
    // The vector belongs to the object and is freed in design_dealloc; storing it before the
    // warning means a warning turned into an error still leaves nothing to free by hand.
    o->unmatched_keys = new std::vector<std::string>(unmatched);
    Ref keys = str_list(unmatched);
    Ref names = str_list(ports);
    Ref call = check(PyTuple_Pack(2, keys.get(), names.get()));
    diagnostics("warn_unknown_config_keys", call.get());
}

// Named signals with a bit that no cell output, input port or constant
// drives but that a cell input or an output port reads: they read 0 forever
// (a wire the synthesis left undriven).  One warning naming the first few.
// Bits nothing reads are left alone: Yosys keeps names on such leftovers
// (marked `unused_bits`) in every clean flow, and they cannot matter.  One
// pass over the pin roles, the ports and the signals.
static void warn_about_undriven_signals(const Design& d) {
    // Each net gets two flag bits: driven and read; a signal is reported when any of its bits is
    // exactly kRead, read and never driven.
    constexpr std::size_t kShown = 10;
    const std::size_t n = d.numbering().used();
    enum : std::uint8_t { kDriven = 1, kRead = 2 };
    std::vector<std::uint8_t> use(n, 0);
    // Nets 0 and 1 are the constants and count as driven; the bound on `n` covers a numbering with
    // fewer than two nets.
    for (std::size_t c = 0; c < n && c < 2; ++c) use[c] = kDriven;  // the constants
    for (const CellNet& cn : d.cell_list().cell_nets)
        if (cn.net < n) use[cn.net] |= cn.role == PinRole::Output ? kDriven : kRead;
    for (const auto& [name, entry] : d.port_table())
        if (const std::vector<NetId>* nets = d.port_nets(name))
            for (NetId net : *nets)
                if (net < n) use[net] |= entry.direction == PortDirection::Input ? kDriven : kRead;
    std::vector<std::string> undriven;
    std::size_t total = 0;
    const NetlistRecord& record = d.netlist();
    for (std::size_t i = 0; i < record.signal_count(); ++i) {
        const NetlistRecord::Signal s = record.signal(i);
        if (s.name.starts_with('$')) continue;  // names the synthesis made up
        bool any = false;
        // A net with both flags has the value kDriven | kRead, which is not equal to kRead, so
        // only bits read without any driver make the signal count.
        for (std::uint32_t net : s.nets) any = any || (net < n && use[net] == kRead);
        if (!any) continue;
        ++total;
        std::string text = join_scope(s.scope);
        if (!text.empty()) text += '.';
        text += s.name;
        undriven.push_back(std::move(text));
    }
    if (total == 0) return;
    std::sort(undriven.begin(), undriven.end());
    // Example: 14 undriven signals give the first 10 in sorted order and the count 14, so the
    // message can say how many are left unnamed.
    if (undriven.size() > kShown) undriven.resize(kShown);
    Ref names = str_list(undriven);
    Ref count = check(PyLong_FromSize_t(total));
    Ref call = check(PyTuple_Pack(2, names.get(), count.get()));
    diagnostics("warn_undriven", call.get());
}

// The most text one Liberty file may hold (inflated, when it is gzip'ed):
// KORVEL_LIBERTY_MAX_BYTES, a number of bytes with an optional suffix k, M or
// G (powers of 1024), or the core's default.
static std::uint64_t liberty_max_bytes() {
    // An unset or empty variable falls back to the default bound.
    const char* text = std::getenv("KORVEL_LIBERTY_MAX_BYTES");
    if (!text || !*text) return kDefaultLibertyMaxBytes;
    std::string_view v(text);
    std::uint64_t unit = 1;
    switch (v.back()) {
        // Example: "2G" gives unit 2^30 and, after the suffix is removed, n = 2, so 2147483648
        // bytes.
        case 'k': case 'K': unit = std::uint64_t{1} << 10; break;
        case 'm': case 'M': unit = std::uint64_t{1} << 20; break;
        case 'g': case 'G': unit = std::uint64_t{1} << 30; break;
        default: break;
    }
    if (unit != 1) v.remove_suffix(1);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Rejects text that is not all digits (including a bare suffix, a sign or a fraction such as
    // "1.5G") and any value whose product with the unit would exceed 64 bits; the quoted text is
    // cut to 60 characters.
    if (ec != std::errc() || end != v.data() + v.size() || v.empty() || n > UINT64_MAX / unit)
        raise(PyExc_ValueError, "KORVEL_LIBERTY_MAX_BYTES: expected a number of bytes such as 2000000000 or 2G, not `" +
                                    std::string(text).substr(0, 60) + "`");
    return n * unit;
}

// Builds a cache key from each path's size and modification time (seconds and nanoseconds),
// NUL-separated; a path that cannot be stat'ed raises an IoError with a note naming the Liberty
// file.
std::string file_identities(const std::vector<std::string>& paths) {
    std::string key;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            Failure f(IoError::from_errno(errno));
            f.add_note("reading the Liberty file `" + path + "`");
            unwrap(Result<void>(std::move(f)));
        }
        key += path + '\0' + std::to_string(st.st_size) + '\0' + std::to_string(st.st_mtim.tv_sec) + '.' +
               std::to_string(st.st_mtim.tv_nsec) + '\0';
    }
    return key;
}

// The cell kinds of Liberty files, read once per process for the same files
// unchanged (path, size and modification time).
std::shared_ptr<const LibertyLibrary> liberty_library(const std::vector<std::string>& paths) {
    // The bound is part of the key: a file refused under one bound reads under a higher one.
    const std::uint64_t max_bytes = liberty_max_bytes();
    // The key also depends on the order of the paths, so the same files in another order are read
    // again.
    const std::string key = std::to_string(max_bytes) + '\0' + file_identities(paths);
    static std::unordered_map<std::string, std::shared_ptr<const LibertyLibrary>> cache;
    // A hit returns the shared library without reading or printing anything.
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto library = std::make_shared<LibertyLibrary>();
    // Reading a large library takes a while: without the interpreter lock,
    // stopped by Ctrl-C.
    for (const std::string& path : paths)
        unwrap(without_interpreter_lock([&] { return library->add_file(path, max_bytes, signal_check()); }));
    // One line: what was read, and how many cells were ignored for computing nothing.
    const std::string line = "korvel: " + library->summary() + "\n";
    // The summary goes through sys.stderr, and is skipped when it is missing or None; the Ref
    // holds the result of write() only so that it is released.
    if (PyObject* err = PySys_GetObject("stderr"); err && err != Py_None)
        Ref written = check(PyObject_CallMethod(err, "write", "s", line.c_str()));
    // The whole cache is dropped once it holds 8 entries; designs that already hold a library keep
    // it through their shared_ptr.
    if (cache.size() >= 8) cache.clear();
    cache.emplace(key, library);
    return library;
}

// The keyword-only `liberty` (a path or a list of paths): the cell kinds of
// those Liberty files, read once per process for the same files unchanged
// (path, size and modification time); taken out of the keywords like
// `undefined_bits`.
static std::shared_ptr<const LibertyLibrary> liberty_arg(PyObject* kwargs, Ref& rest,
                                                         std::vector<std::string>& files) {
    // Called after undefined_bits_arg, so `rest` may already be a copy without that keyword; each
    // removal copies the latest dict, never the caller's.
    PyObject* value = kwargs ? PyDict_GetItemString(kwargs, "liberty") : nullptr;
    // An explicit `liberty=None` is removed from the keywords like a given value, and means no
    // library.
    if (!value || value == Py_None) {
        if (value) {
            rest = check(PyDict_Copy(rest ? rest.get() : kwargs));
            check(PyDict_DelItemString(rest.get(), "liberty"));
        }
        return nullptr;
    }
    std::vector<std::string> paths = arg("liberty", [&] {
        std::vector<std::string> out;
        // A list or tuple gives one path per item; any other value is taken as a single path, str
        // or os.PathLike.
        if (PyList_Check(value) || PyTuple_Check(value)) {
            const Py_ssize_t n = PySequence_Size(value);
            for (Py_ssize_t i = 0; i < n; ++i) {
                Ref item = check(PySequence_GetItem(value, i));
                out.push_back(to_path(item.get()));
            }
        } else {
            out.push_back(to_path(value));
        }
        return out;
    });
    rest = check(PyDict_Copy(rest ? rest.get() : kwargs));
    check(PyDict_DelItemString(rest.get(), "liberty"));
    // An empty list is refused only after the keyword has been removed from `rest`.
    if (paths.empty()) raise(PyExc_ValueError, "argument 'liberty': expected at least one Liberty file");
    // The paths are appended after the netlist and order paths that design_new puts in front.
    files.insert(files.end(), paths.begin(), paths.end());
    return liberty_library(paths);
}

// Keywords are processed in a fixed order: undefined_bits, then liberty (which reads the Liberty
// files), then the remaining arguments are bound; so Liberty files are read before a mistake in
// another argument is reported.
static PyObject* design_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard([&]() -> PyObject* {
        static const char* const names[] = {"netlist_path",        "torder_path", "config",
                                            "hierarchy_separator", "top_module",  "cell_mapping"};
        // bind fills the slots by parameter name from positional and keyword arguments; an
        // argument that was not given stays null, as the test on a[5] relies on.
        PyObject* a[6];
        Ref rest;
        const UndefinedBits undefined = undefined_bits_arg(kwargs, rest);
        std::vector<std::string> files;
        const std::shared_ptr<const LibertyLibrary> library = liberty_arg(rest ? rest.get() : kwargs, rest, files);
        bind({"HardwareDesign.__new__", names, 6, 3}, args, rest ? rest.get() : kwargs, a);
        const std::string netlist_path = arg("netlist_path", [&] { return to_path(a[0]); });
        const std::string torder_path = arg("torder_path", [&] { return to_path(a[1]); });
        files.insert(files.begin(), {netlist_path, torder_path});
        Configs configs;
        arg("config", [&] { return to_configs(a[2], configs); });
        const auto separator = arg("hierarchy_separator", [&] { return to_opt_str(a[3]); });
        // An empty separator is refused here; None keeps the core's default.
        if (separator && separator->empty())
            raise(PyExc_ValueError, "argument 'hierarchy_separator': the hierarchy separator must not be empty");
        const auto top = arg("top_module", [&] { return to_opt_str(a[4]); });
        std::optional<CellMapping> mapping;
        if (a[5] && a[5] != Py_None) mapping = arg("cell_mapping", [&] { return to_cell_mapping(a[5]); });

        std::unique_ptr<Design> built;
        {
            // The file contents live only in this block, so they are freed before malloc_trim
            // runs.
            std::string netlist_bytes;
            // The netlist is read first: if it cannot be read, the order file is never opened.
            try {
                netlist_bytes = read_file(netlist_path);
            } catch (FailureRaised& f) {
                raise_failure(with_file_note(std::move(f.failure), "netlist", netlist_path));
            }
            std::string order;
            try {
                order = read_file(torder_path);
            } catch (FailureRaised& f) {
                fail_order_file(netlist_bytes, netlist_path, torder_path, std::move(f.failure));
            }
            // Only the order file is checked for UTF-8 here; the netlist bytes go to the core as
            // they are.
            if (!valid_utf8(order))
                fail_order_file(netlist_bytes, netlist_path, torder_path,
                                IoError{0, "stream did not contain valid UTF-8"});
            std::size_t mapped = 0;
            // `mapped` receives the number of undefined bits mapped to 0; the library pointer is
            // null when no Liberty files were given.
            auto result = Design::build(netlist_bytes, order, separator, top, mapping ? &*mapping : nullptr,
                                        undefined, &mapped, library.get());
            if (!result) {
                Failure f = result.take_error();
                // The empty-order note is added only when the order text does not look like JSON,
                // so it never competes with the swap hint.
                if (f.is(DesignError::Kind::TopModule) && !looks_like_json(order) && read_order_file(order).empty()) {
                    const bool blank = order.find_first_not_of(" \t\r\n") == std::string::npos;
                    f.add_note("the order file `" + torder_path + "`" + (blank ? " is empty" : " lists no module and no cell") +
                               ": write it with Yosys's `torder` pass (korvel.synth does)");
                }
                raise_failure(explain_build_failure(std::move(f), netlist_path, netlist_bytes, torder_path, order));
            }
            built = std::move(result).value();
            // Example: mapped = 1 prints "mapped 1 undefined bit (x, z) to 0"; mapped = 3 prints
            // "bits".
            if (undefined == UndefinedBits::Zero && mapped > 0) {
                const std::string line = "korvel: mapped " + std::to_string(mapped) + " undefined bit" +
                                         (mapped == 1 ? "" : "s") + " (x, z) to 0\n";
                // Through sys.stderr, so that Python-level redirection sees it.
                if (PyObject* err = PySys_GetObject("stderr"); err && err != Py_None)
                    Ref written = check(PyObject_CallMethod(err, "write", "s", line.c_str()));
            }
        }
#ifdef __GLIBC__
        // Construction frees the parsed netlist and the file contents, a few
        // hundred bytes per cell in many small blocks: hand the pages back.
        malloc_trim(0);
#endif
        // Scope names are gathered before the Python object exists, so a failure here frees the
        // design through `built`.
        Ref modules = scope_names(built->netlist());

        PyTypeObject* ports_cls = ports_type();
        if (!ports_cls) throw_set();
        // The heap type's own tp_alloc slot is used; every C++ field is set right after
        // allocation, before anything can fail, so design_dealloc never sees an unset field.
        auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
        Ref self = check(alloc(type, 0));
        DesignObject* o = as_design(self.get());
        o->flag = {};
        // From here the object owns the design: a later failure drops `self`, and its dealloc
        // deletes the design.
        o->design = built.release();
        o->unmatched_keys = nullptr;
        o->library = library ? new std::shared_ptr<const LibertyLibrary>(library) : nullptr;
        o->input_files = new std::vector<std::string>();
        for (const std::string& f : files) {
            std::error_code ec;
            // Example: "../a/./n.json" resolved from /w/x becomes "/w/x/../a/./n.json" and is
            // normalized to "/w/a/n.json"; a path that cannot be made absolute is kept as given.
            const std::filesystem::path full = std::filesystem::absolute(f, ec);
            o->input_files->push_back(ec ? f : full.lexically_normal().string());
        }
        Design& d = *o->design;
        // PyObject_GenericGetDict creates the instance dict when it is still null.
        Ref dict = check(PyObject_GenericGetDict(self.get(), nullptr));

        Ref numpy = import_numpy();
        Ref zeros = check(PyObject_GetAttrString(numpy.get(), "zeros"));
        Ref ports = new_ports(self.get());
        Ref ports_dict = check(PyObject_GenericGetDict(ports.get(), nullptr));
        // Declared after the Refs above, so this hold is released before they are.
        Exclusive busy(o->flag);

        // Roles are chosen before any port is configured; configure_port then skips the role for
        // every port other than the chosen one.
        const std::string clock = first_configured(d, configs, &PortConfigObject::clock, "clock");
        const std::string reset = first_configured(d, configs, &PortConfigObject::reset, "reset");
        std::vector<std::string> port_names;
        // The names are copied into a vector, which also goes to warn_about_configuration; entries
        // are then changed in place through `at`.
        for (const auto& [name, entry] : d.port_table()) port_names.push_back(name);
        for (const std::string& name : port_names) {
            PortEntry& entry = d.port_table().at(name);
            const bool input = entry.direction == PortDirection::Input;
            Ref kw = check(PyDict_New());
            // Example: an unconfigured port with count 1 gets numpy.zeros(1, dtype=numpy.uint); a
            // configured port split with cols 4 gets zeros(4) with the PortConfig's dtype.
            std::size_t len = entry.count;
            auto c = configs.by_name.find(name);
            if (c == configs.by_name.end()) {
                Ref uint = check(PyObject_GetAttrString(numpy.get(), "uint"));
                check(PyDict_SetItemString(kw.get(), "dtype", uint.get()));
            } else {
                configure_port(d, name, entry, *c->second, name != clock, name != reset);
                check(PyDict_SetItemString(kw.get(), "dtype", c->second->dtype));
                len = entry.count;
            }
            Ref n = check(PyLong_FromSize_t(len));
            Ref call_args = check(PyTuple_Pack(1, n.get()));
            Ref array = check(PyObject_Call(zeros.get(), call_args.get(), kw.get()));
            Ref key = make_str(name);
            check(PyDict_SetItem(ports_dict.get(), key.get(), array.get()));
            // The array sits in the Ports object's dict under the port's name, and ports_add
            // records the name and whether the port is an input.
            ports_add(reinterpret_cast<PortsObject*>(ports.get()), name, input);
        }

        // The Ports object was created from `self`, and now `self`'s dict holds it back, so from
        // here a failure must clear the dict to break that cycle.
        check(PyDict_SetItemString(dict.get(), "ports", ports.get()));
        if (PyDict_SetItemString(dict.get(), "modules", modules.get()) < 0) {
            PyDict_Clear(dict.get());  // no cycle left behind for the collector
            throw_set();
        }
        try {
            // Warnings run last, on a complete object; under warnings-as-errors they raise, and
            // the object is then freed.
            warn_about_configuration(o, configs, port_names);
            warn_about_undriven_signals(d);
        } catch (...) {
            PyDict_Clear(dict.get());  // a warning turned into an error: no cycle left behind
            throw;
        }
        return self.release();
    });
}

// Visits the heap type, which each instance references, and the instance dict, through which the
// collector finds the Ports object and its cycle back to `self`.
static int design_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_design(self)->dict);
    return 0;
}

static int design_clear(PyObject* self) {
    // The field is nulled before the dict's reference is dropped, so code run by that release
    // finds no dangling pointer.
    Ref::steal(std::exchange(as_design(self)->dict, nullptr));
    return 0;
}

// Teardown order: untrack from the collector, clear weak references, drop the dict, delete the C++
// fields, free the memory and, last, release the heap type that the instance kept alive.
static void design_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if (as_design(self)->weaklist) PyObject_ClearWeakRefs(self);
    design_clear(self);
    delete std::exchange(as_design(self)->design, nullptr);
    delete std::exchange(as_design(self)->unmatched_keys, nullptr);
    delete std::exchange(as_design(self)->library, nullptr);
    delete std::exchange(as_design(self)->input_files, nullptr);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Ref::steal(reinterpret_cast<PyObject*>(type));
}

// ---------------------------------------------------------------------------
// Methods

static Design& design_of(PyObject* self) {
    // A null design is reported as an internal fault instead of being dereferenced.
    Design* d = as_design(self)->design;
    if (!d) throw InternalFault("design object without a design");
    return *d;
}

// A missing or None `cycles` means one cycle.
static std::size_t cycles_arg(const char* qualname, PyObject* args, PyObject* kwargs) {
    static const char* const names[] = {"cycles"};
    PyObject* a[1];
    bind({qualname, names, 1, 0}, args, kwargs, a);
    if (!a[0] || a[0] == Py_None) return 1;
    return arg("cycles", [&] { return to_usize(a[0]); });
}

static PyObject* m_reset(PyObject* self, PyObject*) {
    return guard([&] {
        // The hold covers the whole reset, so no other call can use the design meanwhile.
        Exclusive busy(as_design(self)->flag);
        design_of(self).reset();
        return none().release();
    });
}

// Gathers the text of all taken events into one string and writes it with a single call to
// sys.stdout, so that Python-level redirection sees it; when stdout is missing or None the text is
// dropped.
void emit_effects(Design& design) {
    if (!design.has_effect_cells()) return;
    std::string text;
    for (const EffectEvent& e : design.take_effects()) text += e.text;
    if (text.empty()) return;
    PyObject* out = PySys_GetObject("stdout");  // borrowed
    if (!out || out == Py_None) return;
    check(PyFile_WriteString(text.c_str(), out));
}

// Runs one evaluation call: its events are written even when it fails.
template <class F>
static Result<void> with_effects(Design& design, F&& run) {
    // The evaluation runs without the interpreter lock; events are written after the lock is back,
    // whether or not it failed, and a failing write raises instead of returning `r`.
    Result<void> r = without_interpreter_lock(std::forward<F>(run));
    emit_effects(design);
    return r;
}

static PyObject* m_eval(PyObject* self, PyObject*) {
    return guard([&] {
        // Held across the evaluation, during which the interpreter lock is released and other
        // threads may run.
        Exclusive busy(as_design(self)->flag);
        Design& design = design_of(self);
        unwrap(with_effects(design, [&] { return design.eval(); }));
        return none().release();
    });
}

// "No clock configured" / "No reset configured", with a note naming the
// configuration keys that matched no port (a mistyped clock, say).
static void unwrap_clocked(PyObject* self, Result<void>&& r) {
    // Adds the note only when some configuration keys matched no port and the failure is a missing
    // clock or reset; the note's text comes from the Python diagnostics module.
    if (r) return;
    Failure f = r.take_error();
    const std::vector<std::string>* keys = as_design(self)->unmatched_keys;
    if (keys && (f.is(DesignError::Kind::MissingClock) || f.is(DesignError::Kind::MissingReset))) {
        Ref list = str_list(*keys);
        Ref call = check(PyTuple_Pack(1, list.get()));
        Ref note = diagnostics("unmatched_keys_note", call.get());
        f.add_note(std::string(str_view(note.get())));
    }
    raise_failure(std::move(f));
}

static PyObject* m_eval_clocked(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        // Arguments are converted before the hold is taken, so a bad argument fails without
        // touching the design.
        const std::size_t cycles = cycles_arg("HardwareDesign.eval_clocked", args, kwargs);
        Exclusive busy(as_design(self)->flag);
        Design& design = design_of(self);
        // signal_check lets a long run stop on Ctrl-C while the interpreter lock is released.
        unwrap_clocked(self, with_effects(design, [&] { return design.eval_clocked(cycles, signal_check()); }));
        return none().release();
    });
}

static PyObject* m_eval_reset_clocked(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        const std::size_t cycles = cycles_arg("HardwareDesign.eval_reset_clocked", args, kwargs);
        Exclusive busy(as_design(self)->flag);
        Design& design = design_of(self);
        unwrap_clocked(self, with_effects(design, [&] { return design.eval_reset_clocked(cycles, signal_check()); }));
        return none().release();
    });
}

static PyObject* m_stick_signal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"net", "val"};
        PyObject* a[2];
        bind({"HardwareDesign.stick_signal", names, 2, 2}, args, kwargs, a);
        // Both values are converted before the hold is taken; whether the net id and value are
        // valid is left to the design, whose refusal `unwrap` raises.
        const std::size_t net = arg("net", [&] { return to_usize(a[0]); });
        const std::uint8_t val = arg("val", [&] { return to_u8(a[1]); });
        Exclusive busy(as_design(self)->flag);
        unwrap(design_of(self).stick_signal(net, val));
        return none().release();
    });
}

static PyObject* m_unstick_signal(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"net"};
        PyObject* a[1];
        bind({"HardwareDesign.unstick_signal", names, 1, 1}, args, kwargs, a);
        const std::size_t net = arg("net", [&] { return to_usize(a[0]); });
        Exclusive busy(as_design(self)->flag);
        unwrap(design_of(self).unstick_signal(net));
        return none().release();
    });
}

static PyObject* m_is_port_input(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"name"};
        PyObject* a[1];
        bind({"HardwareDesign.is_port_input", names, 1, 1}, args, kwargs, a);
        const std::string name = arg("name", [&] { return to_str(a[0]); });
        // A shared hold: only reads the port table.
        Shared reading(as_design(self)->flag);
        const PortEntry* e = design_of(self).port(name);
        // An unknown name raises the missing-port design error, not a KeyError.
        if (!e) raise_failure(DesignError::missing_port(name));
        return Ref::borrow(e->direction == PortDirection::Input ? Py_True : Py_False).release();
    });
}

static PyObject* m_toggle_count(PyObject* self, PyObject* args, PyObject* kwargs) {
    return guard([&] {
        static const char* const names[] = {"category", "by_net", "kind", "group"};
        PyObject* a[4];
        bind({"HardwareDesign.toggle_count", names, 4, 0}, args, kwargs, a);
        // Each argument that was not given takes its default: "total", True, "all" and "name".
        const std::string category = a[0] ? arg("category", [&] { return to_str(a[0]); }) : "total";
        const bool by_net = a[1] ? arg("by_net", [&] { return to_bool(a[1]); }) : true;
        const std::string kind_name = a[2] ? arg("kind", [&] { return to_str(a[2]); }) : "all";
        const std::string group = a[3] ? arg("group", [&] { return to_str(a[3]); }) : "name";
        const ToggleCategory which = toggle_category(category);
        const ToggleKind kind = toggle_kind(kind_name);
        const bool by_driver = toggle_by_driver(group);
        // Grouping by driver gives one count per scope, which cannot be split per net, so the
        // combination is refused before any counting.
        if (by_driver && by_net)
            raise(PyExc_ValueError, "group=\"driver\" gives one count per scope: pass by_net=False");

        Shared reading(as_design(self)->flag);
        const Design& d = design_of(self);
        const Store& store = d.store();
        // For kind "all" the stored counter of the category is added as it stands; any other kind
        // passes the raw and functional counts to toggle_select, which derives the value.
        auto add = [&](NetId n, std::uint64_t* acc) {
            if (kind == ToggleKind::All) {
                switch (which) {
                    case ToggleCategory::Rising: *acc += store.rising_count(n); break;
                    case ToggleCategory::Falling: *acc += store.falling_count(n); break;
                    case ToggleCategory::Total: *acc += store.total_count(n); break;
                }
                return;
            }
            *acc += toggle_select(which, kind, store.rising_count(n), store.falling_count(n),
                                  store.functional_rising(n), store.functional_falling(n));
        };
        auto value = [](const std::uint64_t* acc) { return check(PyLong_FromUnsignedLongLong(*acc)); };
        // The same accumulator and converter serve both groupings; only the function that walks
        // the design and builds the result differs.
        Ref result = by_driver ? toggle_groups_by_driver(d, 1, add, value) : toggle_groups(d.netlist(), by_net, 1, add, value);
        return result.release();
    });
}

static PyObject* m_netlist(PyObject* self, PyObject*) {
    return guard([&] {
        Shared reading(as_design(self)->flag);
        // json is imported before serializing, so a failed import costs no serialization.
        Ref json = check(PyImport_ImportModule("json"));
        std::string text;
        try {
            text = design_of(self).netlist().json();
        } catch (const InternalFault&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            raise(PyExc_AttributeError, e.what());
        }
        Ref s = make_str(text);
        // The C++ text is freed once the str exists, so it is not kept alive while json.loads
        // builds the Python objects.
        std::string().swap(text);
        Ref loads = check(PyObject_GetAttrString(json.get(), "loads"));
        return check(PyObject_CallFunctionObjArgs(loads.get(), s.get(), nullptr)).release();
    });
}

// The net id of a connection bit; constants "0" and "1" are nets 0 and 1.
static bool bit_is_net(const BitVal& b, NetId net) {
    // Connection bits of any other kind match no net.
    switch (b.kind) {
        case BitVal::Kind::Net: return b.net == net;
        case BitVal::Kind::Zero: return net == 0;
        case BitVal::Kind::One: return net == 1;
        default: return false;
    }
}

// The pin through which `cell` drives (or reads) `net`: the first connection,
// in connection order, of that direction that carries the net.  A net on both
// an input and an output pin of one cell (a cell reading its own output) is
// thereby named by the pin that plays the edge's role, never by an input pin
// for the driver; a pin without a direction is the last resort.
static const std::string* pin_of(const Cell& cell, NetId net, PortDirection role, const LibertyLibrary* library) {
    // Example: a cell with input pin A and output pin Y both carrying net 5 gives Y for the Output
    // role and A for Input; if neither pin has a known direction, the first carrying pin in
    // connection order is returned.
    const std::string* fallback = nullptr;
    for (const auto& [pin, bits] : cell.connections) {
        bool carries = false;
        for (const BitVal& b : bits) carries = carries || bit_is_net(b, net);
        if (!carries) continue;
        const std::optional<PortDirection> dir = pin_direction(cell, pin, library);
        if (dir && *dir == role) return &pin;
        if (!fallback) fallback = &pin;
    }
    return fallback;
}

static PyObject* m_netlist_graph(PyObject* self, PyObject*) {
    return guard([&] {
        Shared reading(as_design(self)->flag);
        Ref networkx = check(PyImport_ImportModule("networkx"));
        const FlatNetlist flat = design_of(self).netlist().structure();
        // The library is the one kept from construction, or null when none was given.
        const std::shared_ptr<const LibertyLibrary>* owned = as_design(self)->library;
        const LibertyLibrary* library = owned ? owned->get() : nullptr;
        auto built = build_netlist_graph(flat, library);
        // A graph that cannot be built raises AttributeError with the error's message.
        if (!built) raise(PyExc_AttributeError, built.error().message());
        const NetlistGraph& graph = built.value();
        const Module& top = flat.top_module();

        std::vector<const Cell*> cells(graph.nodes.size(), nullptr);
        Ref nodes = check(PyList_New(0));
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            const std::string text = graph.nodes[i].text();
            Ref attrs = check(PyDict_New());
            Ref rtlid = make_str(text);
            check(PyDict_SetItemString(attrs.get(), "rtlid", rtlid.get()));
            // A node whose text names a cell of the top module gets its cell type and, when
            // present as a name, its `src` attribute; other nodes carry only `rtlid`.
            if (const Cell* cell = top.cells.find(text)) {
                cells[i] = cell;
                Ref type = make_str(cell->type);
                check(PyDict_SetItemString(attrs.get(), "cell_type", type.get()));
                std::string_view src;
                if (const AttributeVal* v = cell->attributes.find("src"); v && v->as_name(src)) {
                    Ref s = make_str(src);
                    check(PyDict_SetItemString(attrs.get(), "src", s.get()));
                }
            }
            Ref id = check(PyLong_FromSize_t(i));
            Ref pair = check(PyTuple_Pack(2, id.get(), attrs.get()));
            check(PyList_Append(nodes.get(), pair.get()));
        }

        Ref edges = check(PyList_New(0));
        for (const NetlistGraph::Edge& e : graph.edges) {
            Ref attrs = check(PyDict_New());
            Ref net = check(PyLong_FromSize_t(e.net));
            check(PyDict_SetItemString(attrs.get(), "net", net.get()));
            // Endpoints 0 and 1 are never looked up as cells; other endpoints get a pin name only
            // when their node matched a cell.
            if (e.driver >= 2 && cells.at(e.driver)) {
                if (const std::string* pin = pin_of(*cells[e.driver], e.net, PortDirection::Output, library)) {
                    Ref p = make_str(*pin);
                    check(PyDict_SetItemString(attrs.get(), "driver", p.get()));
                }
            }
            if (e.user >= 2 && cells.at(e.user)) {
                if (const std::string* pin = pin_of(*cells[e.user], e.net, PortDirection::Input, library)) {
                    Ref p = make_str(*pin);
                    check(PyDict_SetItemString(attrs.get(), "user", p.get()));
                }
            }
            Ref from = check(PyLong_FromSize_t(e.driver));
            Ref to = check(PyLong_FromSize_t(e.user));
            Ref triple = check(PyTuple_Pack(3, from.get(), to.get(), attrs.get()));
            check(PyList_Append(edges.get(), triple.get()));
        }

        // A networkx DiGraph keeps one edge per ordered pair of nodes: when several edges join the
        // same two nodes, the attributes of the last one added remain.
        Ref digraph = check(PyObject_GetAttrString(networkx.get(), "DiGraph"));
        Ref g = check(PyObject_CallNoArgs(digraph.get()));
        check(PyObject_CallMethod(g.get(), "add_nodes_from", "O", nodes.get()));
        check(PyObject_CallMethod(g.get(), "add_edges_from", "O", edges.get()));
        return g.release();
    });
}

// Keyword methods take three arguments; casting through a plain function pointer type fits them
// into the PyCFunction slot, and METH_KEYWORDS makes Python call them with all three.
#define KORVEL_METHOD_KW(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn))

// Each docstring's "name(...)\n--\n\n" form is the one CPython reads as `__text_signature__`, so
// inspect.signature works on these methods.
static PyMethodDef design_methods[] = {
    {"reset", m_reset, METH_NOARGS, "reset($self)\n--\n\n"},
    {"eval", m_eval, METH_NOARGS, "eval($self)\n--\n\n"},
    {"eval_clocked", KORVEL_METHOD_KW(m_eval_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_clocked($self, cycles=None)\n--\n\n"},
    {"eval_reset_clocked", KORVEL_METHOD_KW(m_eval_reset_clocked), METH_VARARGS | METH_KEYWORDS,
     "eval_reset_clocked($self, cycles=None)\n--\n\n"},
    {"stick_signal", KORVEL_METHOD_KW(m_stick_signal), METH_VARARGS | METH_KEYWORDS,
     "stick_signal($self, net, val)\n--\n\n"},
    {"unstick_signal", KORVEL_METHOD_KW(m_unstick_signal), METH_VARARGS | METH_KEYWORDS,
     "unstick_signal($self, net)\n--\n\n"},
    {"is_port_input", KORVEL_METHOD_KW(m_is_port_input), METH_VARARGS | METH_KEYWORDS,
     "is_port_input($self, name)\n--\n\n"},
    {"toggle_count", KORVEL_METHOD_KW(m_toggle_count), METH_VARARGS | METH_KEYWORDS,
     "toggle_count($self, category=\"total\", by_net=True)\n--\n\n"},
    {"netlist", m_netlist, METH_NOARGS, "netlist($self)\n--\n\n"},
    {"netlist_graph", m_netlist_graph, METH_NOARGS, "netlist_graph($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

// For a type made with PyType_FromSpec these two members tell CPython where the instance dict and
// the weak reference list live.
static PyMemberDef design_members[] = {
    {"__dictoffset__", T_PYSSIZET, offsetof(DesignObject, dict), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(DesignObject, weaklist), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// clock_port, reset_port: the name of the port configured as the clock (the
// reset), or None.
static PyObject* configured_port(PyObject* self, void* which) {
    // The closure argument selects the role: null for the clock, non-null for the reset; the first
    // port in table order whose single net is the configured net is returned.
    return guard([&] {
        Shared reading(as_design(self)->flag);
        const Design& design = design_of(self);
        const std::optional<ClockConfig>& c = which ? design.reset_net : design.clock;
        if (c)
            for (const auto& [name, entry] : design.port_table()) {
                const std::vector<NetId>* nets = design.port_nets(name);
                if (nets && nets->size() == 1 && nets->front() == c->net)
                    return check(PyUnicode_FromStringAndSize(name.data(), static_cast<Py_ssize_t>(name.size()))).release();
            }
        return none().release();
    });
}

// The class and its methods keep their signature-only docstrings; this is
// the help text `help(korvel.HardwareDesign)` shows beside them.
static PyGetSetDef design_getset[] = {
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict,
     "The instance dictionary: \"ports\", the korvel.Ports object (one NumPy\n"
     "array per top-level port: design.ports.a = 5 drives an input,\n"
     "design.ports.y reads an output), and \"modules\", the hierarchical scope\n"
     "names (\"\" is the top level).\n\n"
     "Methods: eval() settles the design; eval_clocked(cycles) runs clock\n"
     "cycles; eval_reset_clocked(cycles) runs them with the reset held active;\n"
     "reset() clears every net, kept level and count; stick_signal(net, val)\n"
     "and unstick_signal(net) force and release a net by netlist id,\n"
     "korvel.net_id(design, \"u_core.q[3]\") gives the id of a name;\n"
     "toggle_count(category, by_net, *, kind, group) gives rises and falls\n"
     "per scope (kind \"all\", \"functional\" or \"glitch\"; group \"name\" or\n"
     "\"driver\", by the scope of the driving cell);\n"
     "is_port_input(name); netlist() and netlist_graph() give the netlist\n"
     "back.\n\n"
     "HardwareDesign(netlist_path, torder_path, config) reads a Yosys JSON\n"
     "netlist and its torder file (korvel.synth writes both); config maps port\n"
     "names to korvel.PortConfig (clock, reset, shape, dtype). The keyword-\n"
     "only undefined_bits=\"zero\" maps undefined (x, z) bits to 0, and\n"
     "liberty= (a path or a list of paths) reads cell kinds from Liberty files\n"
     "(up to 1 GiB of text each; KORVEL_LIBERTY_MAX_BYTES sets another bound).\n"
     "clock_port and reset_port name the configured ports. More in\n"
     "help(korvel) and the type stubs (korvel/korvel.pyi).",
     nullptr},
    {"clock_port", configured_port, nullptr, "The name of the port configured as the clock, or None.", nullptr},
    {"reset_port", configured_port, nullptr, "The name of the port configured as the reset, or None.",
     reinterpret_cast<void*>(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The type has GC support (Py_TPFLAGS_HAVE_GC in the spec), so traverse and clear are both needed.
static PyType_Slot design_slots[] = {
    {Py_tp_doc, const_cast<char*>("HardwareDesign(netlist_path, torder_path, config, hierarchy_separator=None, "
                                  "top_module=None, cell_mapping=None)\n--\n\n")},
    {Py_tp_new, reinterpret_cast<void*>(design_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(design_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(design_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(design_clear)},
    {Py_tp_methods, design_methods},
    {Py_tp_members, design_members},
    {Py_tp_getset, design_getset},
    {0, nullptr},
};

static PyType_Spec design_spec = {
    "korvel.HardwareDesign", sizeof(DesignObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, design_slots,
};

// Created once; when creation fails it returns null with the exception set, and the next call
// tries again because the pointer stays null.
PyTypeObject* hardware_design_type() {
    static PyTypeObject* type = nullptr;
    if (!type) type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&design_spec));
    return type;
}

// ---------------------------------------------------------------------------
// Module

static PyModuleDef korvel_module = {
    PyModuleDef_HEAD_INIT, "korvel", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

static PyObject* init_module() {
    return guard([]() -> PyObject* {
        // The interpreter's id tells the one that imported the module first apart from later ones.
        PyInterpreterState* interp = PyInterpreterState_Get();
        const std::int64_t id = PyInterpreterState_GetID(interp);
        if (id == -1) throw_set();
        // The module and its classes are process-wide: one interpreter only.
        static std::int64_t owner = -1;
        static PyObject* module = nullptr;
        // The first interpreter to import becomes the owner; any other one gets ImportError before
        // anything is created.
        if (owner == -1) owner = id;
        else if (owner != id)
            raise(PyExc_ImportError, "korvel does not support sub-interpreters: it can be imported only in the "
                                     "interpreter that imported it first");
        if (!module) {
            Ref m = check(PyModule_Create(&korvel_module));
            const std::pair<const char*, PyTypeObject* (*)()> classes[] = {
                {"PortConfig", port_config_type}, {"Ports", ports_type}, {"HardwareDesign", hardware_design_type}};
            // A null class is a creation failure with a Python exception already set; the module
            // is then not kept, and a later import starts over.
            for (const auto& [name, get] : classes) {
                PyTypeObject* t = get();
                if (!t) throw_set();
                check(PyModule_AddObjectRef(m.get(), name, reinterpret_cast<PyObject*>(t)));
            }
            // The static keeps one strong reference for the rest of the process; each import gets
            // a new reference to the same module.
            module = m.release();  // kept for the life of the process
        }
        // The internal module korvel._engine is built into this binary.
        register_engine_module();
        return Ref::borrow(module).release();
    });
}

}  // namespace korvel::py

// The exported name must match the module name "korvel" for the import to find it.
extern "C" PyMODINIT_FUNC PyInit_korvel() { return korvel::py::init_module(); }
