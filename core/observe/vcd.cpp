// VCD writer: header, value changes per step, buffered file output.
#include "observe/vcd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>

#include "design/design.h"

namespace korvel {

namespace {

// The buffer goes to the file once it holds at least 1 MiB at a flush.
constexpr std::size_t kFlushAt = std::size_t{1} << 20;

// Identifier codes: base 94 over the printable characters '!' to '~'.
std::string id_code(std::size_t i) {
    std::string s;
    do {
        // The least significant digit comes first: 0 gives "!", and 95 gives two '"' characters.
        s += static_cast<char>('!' + i % 94);
        i /= 94;
    } while (i);
    return s;
}

// A reference or scope name as one VCD token: blanks and control characters
// become '_', and a name that is not made of letters, digits, '_' and '$'
// (Yosys's `$abc$12$rtlil.cc:25$3`) is written as a Verilog escaped
// identifier, `\name`, as simulators write them: GTKWave's VCD reader
// rejects a plain name holding ':' and stops loading the file.
std::string token(const std::string& name) {
    if (name.empty()) return "_";
    std::string s = name;
    bool plain = true;
    for (char& c : s) {
        // Space, control characters and DEL become '_' before the plain check.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) c = '_';
        plain &= std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    }
    // A name that already starts with '\' is kept as it is.
    return plain || s[0] == '\\' ? s : "\\" + s;
}

// "[msb:lsb]" in the signal's own numbering (Yosys offset and upto).
std::string range(const NetlistView::Signal& sig) {
    // With offset 2 and width 4, last is 5, giving "[2:5]" when upto and "[5:2]" otherwise.
    const std::int64_t last = sig.offset + static_cast<std::int64_t>(sig.nets.size()) - 1;
    if (sig.upto) return "[" + std::to_string(sig.offset) + ":" + std::to_string(last) + "]";
    return "[" + std::to_string(last) + ":" + std::to_string(sig.offset) + "]";
}

}  // namespace

Result<std::unique_ptr<VcdTrace>> VcdTrace::open(const Design& design, const NetlistView& view,
                                                 const std::string& path, const std::vector<std::size_t>& signals,
                                                 const VcdOptions& options) {
    std::unique_ptr<VcdTrace> t(new VcdTrace());
    const std::size_t net_count = design.store().net_count();
    t->step_units_ = options.step_units;

    // Signals in scope order, then by name; each once.
    std::vector<const NetlistView::Signal*> order;
    order.reserve(signals.size());
    for (std::size_t i : signals) order.push_back(&view.signals().at(i));
    auto before = [](const NetlistView::Signal* a, const NetlistView::Signal* b) {
        return a->name->scope != b->name->scope ? a->name->scope < b->name->scope : a->name->name < b->name->name;
    };
    std::sort(order.begin(), order.end(), before);
    // The sort puts equal names next to each other, so `unique` drops signal indices given more
    // than once.
    order.erase(std::unique(order.begin(), order.end(), [](auto* a, auto* b) { return *a->name == *b->name; }),
                order.end());

    std::string& h = t->buf_;
    h += "$version " + options.version + " $end\n";
    if (!options.comment.empty()) h += "$comment " + options.comment + " $end\n";
    h += "$timescale " + options.timescale + " $end\n";
    h += "$scope module " + token(options.top_scope) + " $end\n";

    std::map<std::vector<NetId>, std::uint32_t> by_nets;
    std::vector<const std::vector<NetId>*> wave_nets;
    std::vector<std::string> open_scopes;
    for (const NetlistView::Signal* sig : order) {
        const HierName* name = sig->name;
        const std::vector<NetId>& nets = sig->nets;
        if (nets.empty()) continue;
        for (NetId n : nets)
            if (n >= net_count) throw InternalFault("traced net " + std::to_string(n) + " outside the net store");
        std::size_t common = 0;
        while (common < open_scopes.size() && common < name->scope.size() &&
               open_scopes[common] == name->scope[common])
            ++common;
        for (std::size_t i = open_scopes.size(); i > common; --i) h += "$upscope $end\n";
        open_scopes.resize(common);
        for (std::size_t i = common; i < name->scope.size(); ++i) {
            h += "$scope module " + token(name->scope[i]) + " $end\n";
            open_scopes.push_back(name->scope[i]);
        }
        // Signals on an identical net vector share one wave and id code, so an alias adds a $var
        // line but no extra value changes.
        auto [it, fresh] = by_nets.try_emplace(nets, static_cast<std::uint32_t>(t->waves_.size()));
        if (fresh) {
            Wave w;
            // `first` is the offset in cur_ where the wave's bits begin; the bits start from their
            // settled values.
            w.first = static_cast<std::uint32_t>(t->cur_.size());
            w.width = static_cast<std::uint32_t>(nets.size());
            w.code = id_code(t->waves_.size());
            t->waves_.push_back(std::move(w));
            wave_nets.push_back(&nets);
            for (NetId n : nets) t->cur_.push_back(design.time_base().settled_value(n));
        }
        const Wave& w = t->waves_[it->second];
        h += "$var wire " + std::to_string(nets.size()) + " " + w.code + " " + token(name->name);
        if (nets.size() > 1) h += " " + range(*sig);
        h += " $end\n";
        ++t->var_count_;
    }
    for (std::size_t i = open_scopes.size(); i > 0; --i) h += "$upscope $end\n";
    h += "$upscope $end\n$enddefinitions $end\n";
    // written_ holds the values last written out.
    t->written_ = t->cur_;

    // Net -> the (wave, bit) places that show it.
    t->place_start_.assign(net_count + 1, 0);
    for (const auto* nets : wave_nets)
        for (NetId n : *nets) ++t->place_start_[n + 1];
    for (std::size_t n = 0; n < net_count; ++n) t->place_start_[n + 1] += t->place_start_[n];
    t->places_.resize(t->place_start_[net_count]);
    // `fill` is the next free place per net while the places are filled in.
    std::vector<std::uint32_t> fill(t->place_start_.begin(), t->place_start_.end() - 1);
    for (std::uint32_t w = 0; w < wave_nets.size(); ++w)
        for (std::uint32_t b = 0; b < wave_nets[w]->size(); ++b) t->places_[fill[(*wave_nets[w])[b]]++] = {w, b};

    // `origin_` makes trace time count from the design time at open.
    t->origin_ = design.time_base().now();
    t->file_ = std::fopen(path.c_str(), "wb");
    if (!t->file_) return IoError::from_errno(errno);
    // The header is written at once; on a write error the file is closed and the error returned.
    t->emit();
    if (t->errno_) {
        int e = t->errno_;
        std::fclose(std::exchange(t->file_, nullptr));
        return IoError::from_errno(e);
    }
    return t;
}

VcdTrace::~VcdTrace() {
    if (file_) std::fclose(file_);
}

std::uint64_t VcdTrace::trace_time(const Design& design) const {
    return epoch_ + (design.time_base().now() - origin_);
}

// A wave is queued once per flush, however many of its bits change.
void VcdTrace::note(std::uint32_t wave, std::uint32_t bit, std::uint8_t v) {
    Wave& w = waves_[wave];
    cur_[w.first + bit] = v;
    if (!w.pending) {
        w.pending = true;
        pending_.push_back(wave);
    }
}

void VcdTrace::settled(const Design& design) {
    if (!file_) return;
    const std::uint64_t t = trace_time(design);
    // When the time moves on, the changes of the earlier time are written; several settles at one
    // instant merge, and only their final values appear.
    if (t != pending_time_) {
        flush();
        pending_time_ = t;
    }
    const Store& store = design.store();
    // Only nets whose settled value changed are visited, each fanned out to every place that shows
    // it.
    for (NetId n : design.time_base().changes()) {
        const std::uint8_t v = store.get(n);
        for (std::uint32_t p = place_start_[n], end = place_start_[n + 1]; p < end; ++p)
            note(places_[p].wave, places_[p].bit, v);
    }
}

// `reset` changed values without a settle and restarted the design's time:
// the trace goes on at the next step, from the values `reset` left.
void VcdTrace::restarted(const Design& design) {
    if (!file_) return;
    flush();
    // The epoch starts one past the last pending time, so the trace time never runs backwards
    // across a reset.
    epoch_ = pending_time_ + 1;
    origin_ = 0;
    pending_time_ = epoch_;
    const Store& store = design.store();
    for (std::uint32_t n = 0; n + 1 < place_start_.size(); ++n) {
        const std::uint8_t v = store.get(n);
        for (std::uint32_t p = place_start_[n], end = place_start_[n + 1]; p < end; ++p)
            if (cur_[waves_[places_[p].wave].first + places_[p].bit] != v) note(places_[p].wave, places_[p].bit, v);
    }
}

void VcdTrace::write_value(const Wave& w, const std::uint8_t* bits) {
    if (w.width == 1) {
        buf_ += static_cast<char>('0' + bits[0]);
    } else {
        buf_ += 'b';
        // Multi-bit values are written most significant bit first, from bits[width-1] down.
        for (std::uint32_t i = w.width; i-- > 0;) buf_ += static_cast<char>('0' + bits[i]);
        buf_ += ' ';
    }
    buf_ += w.code;
    buf_ += '\n';
}

void VcdTrace::flush() {
    // The first flush writes `#0` and `$dumpvars` with every wave; pending waves are cleared
    // because the dump already covers them.
    if (!dumped_) {
        dumped_ = true;
        buf_ += "#0\n$dumpvars\n";
        for (const Wave& w : waves_) write_value(w, &cur_[w.first]);
        buf_ += "$end\n";
        written_ = cur_;
        for (std::uint32_t i : pending_) waves_[i].pending = false;
        pending_.clear();
        emit();
        return;
    }
    bool stamped = false;
    for (std::uint32_t i : pending_) {
        Wave& w = waves_[i];
        w.pending = false;
        const std::uint8_t* now = &cur_[w.first];
        std::uint8_t* was = &written_[w.first];
        // A wave whose bits returned to the written value emits nothing, and the time stamp is
        // written only before the first value that does change.
        if (std::memcmp(now, was, w.width) == 0) continue;
        if (!stamped) {
            buf_ += '#';
            buf_ += std::to_string(pending_time_ * step_units_);
            buf_ += '\n';
            stamped = true;
        }
        write_value(w, now);
        std::memcpy(was, now, w.width);
    }
    pending_.clear();
    // Writes to the file only once the buffer is large.
    if (buf_.size() >= kFlushAt) emit();
}

void VcdTrace::emit() {
    if (!file_ || buf_.empty()) return;
    // After the first write error, later writes are skipped but the buffer is still cleared.
    if (!errno_ && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) errno_ = errno ? errno : EIO;
    buf_.clear();
}

Result<void> VcdTrace::close() {
    if (!file_) return {};
    flush();
    emit();
    // The close result is kept only if no earlier error was recorded.
    if (std::fclose(std::exchange(file_, nullptr)) != 0 && !errno_) errno_ = errno ? errno : EIO;
    if (errno_) return IoError::from_errno(errno_);
    return {};
}

}  // namespace korvel
