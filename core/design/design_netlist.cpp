// The dense numbering of nets and what a built design keeps of its netlist.
//
// The netlist model is the largest thing construction produces (about 900
// bytes per gate cell as parsed records).  After flattening it is only needed
// by the netlist export and the graph, so the design keeps it as the compact
// JSON text the export writes, deflated (a few tens of bytes per cell), and
// reads it again for the graph.  Names and net lists the simulation needs are
// kept in flat arrays: one text buffer per table, 32-bit ends and ids.
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "design/design.h"

namespace korvel {

// ---------------------------------------------------------------------------
// Net numbering.

NetNumbering NetNumbering::identity(std::size_t net_count) {
    NetNumbering n;
    n.ids_.resize(std::max<std::size_t>(net_count, 2));
    for (std::size_t i = 0; i < n.ids_.size(); ++i) n.ids_[i] = static_cast<std::uint32_t>(i);
    return n;
}

NetNumbering NetNumbering::of_used(std::vector<std::uint32_t> used) {
    used.push_back(0);
    used.push_back(1);
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    used.shrink_to_fit();
    NetNumbering n;
    n.ids_ = std::move(used);
    return n;
}

NetId NetNumbering::dense(std::uint64_t netlist_id) const {
    auto it = std::lower_bound(ids_.begin(), ids_.end(), netlist_id,
                               [](std::uint32_t a, std::uint64_t b) { return a < b; });
    if (it == ids_.end() || *it != netlist_id) return npos;
    return static_cast<NetId>(it - ids_.begin());
}

// ---------------------------------------------------------------------------
// The compressed model.

namespace {

// zlib counts in 32-bit units; larger texts go through in slices.
constexpr std::size_t kSlice = std::size_t{1} << 30;

// A zlib stream at its fastest level: the text is written once per design, at
// construction, where it costs about as much as writing the JSON itself.
class Deflater {
public:
    Deflater() {
        if (deflateInit(&z_, 1) != Z_OK) throw InternalFault("deflateInit failed");
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() { deflateEnd(&z_); }

    void feed(std::string_view text, bool last = false) {
        std::size_t pos = 0;
        do {
            const std::size_t take = std::min(text.size() - pos, kSlice);
            const bool finish = last && pos + take == text.size();
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data() + pos));
            z_.avail_in = static_cast<uInt>(take);
            int rc;
            do {
                if (out_.size() - used_ < (std::size_t{1} << 16)) out_.resize(std::max(2 * out_.size(), used_ + (std::size_t{1} << 20)));
                const std::size_t room = std::min(out_.size() - used_, kSlice);
                z_.next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
                z_.avail_out = static_cast<uInt>(room);
                rc = deflate(&z_, finish ? Z_FINISH : Z_NO_FLUSH);
                if (rc == Z_STREAM_ERROR) throw InternalFault("deflate failed");
                used_ += room - z_.avail_out;
            } while (z_.avail_out == 0 || (finish && rc != Z_STREAM_END));
            pos += take;
        } while (pos < text.size());
    }

    std::string finish() {
        feed({}, true);
        out_.resize(used_);
        out_.shrink_to_fit();
        return std::move(out_);
    }

private:
    z_stream z_{};
    std::string out_;
    std::size_t used_ = 0;
};

std::string inflate_text(const std::string& packed, std::size_t size) {
    std::string out(size, '\0');
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw InternalFault("inflateInit failed");
    std::size_t in_pos = 0, out_pos = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const std::size_t take_in = std::min(packed.size() - in_pos, kSlice);
        const std::size_t take_out = std::min(size - out_pos, kSlice);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + in_pos));
        z.avail_in = static_cast<uInt>(take_in);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + out_pos);
        z.avail_out = static_cast<uInt>(take_out);
        rc = inflate(&z, Z_NO_FLUSH);
        in_pos += take_in - z.avail_in;
        out_pos += take_out - z.avail_out;
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw InternalFault("the kept netlist text is corrupt");
        }
    }
    inflateEnd(&z);
    if (out_pos != size) throw InternalFault("the kept netlist text is corrupt");
    return out;
}

std::uint32_t checked_u32(std::size_t n) {
    if (n > std::numeric_limits<std::uint32_t>::max()) throw InternalFault("netlist tables larger than 4 GiB");
    return static_cast<std::uint32_t>(n);
}

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
    return v.capacity() * sizeof(T);
}

}  // namespace

// ---------------------------------------------------------------------------
// The record.

std::uint32_t NetlistRecord::intern(const ScopePath& scope,
                                    std::unordered_map<ScopePath, std::uint32_t, ScopePathHash>& index) {
    auto [it, added] = index.try_emplace(scope, checked_u32(paths_.size()));
    if (added) paths_.push_back(scope);
    return it->second;
}

NetlistRecord::NetlistRecord(const FlatNetlist& flat) : top_(flat.top), scopes_(flat.scopes.begin(), flat.scopes.end()) {
    {
        Deflater z;
        const std::function<void(std::string_view)> sink = [&](std::string_view slice) {
            model_size_ += slice.size();
            z.feed(slice);
        };
        write_netlist_json(flat.netlist, sink);
        model_ = z.finish();
    }

    std::unordered_map<ScopePath, std::uint32_t, ScopePathHash> index;
    cell_scope_.reserve(flat.cell_names.size());
    cell_name_end_.reserve(flat.cell_names.size());
    std::size_t name_bytes = 0;
    for (const HierName& h : flat.cell_names) name_bytes += h.name.size();
    cell_names_.reserve(name_bytes);
    for (const HierName& h : flat.cell_names) {
        cell_scope_.push_back(intern(h.scope, index));
        cell_names_ += h.name;
        cell_name_end_.push_back(checked_u32(cell_names_.size()));
    }
    // The cells' keys in the file (the activity file names instances by
    // them) are kept only where some differ from the hierarchical names.
    bool same_keys = flat.cell_file_names.size() == flat.cell_names.size();
    for (std::size_t i = 0; same_keys && i < flat.cell_names.size(); ++i)
        same_keys = flat.cell_file_names[i] == flat.cell_names[i].text();
    if (!same_keys) {
        cell_file_end_.reserve(flat.cell_file_names.size());
        for (const std::string& key : flat.cell_file_names) {
            cell_file_names_ += key;
            cell_file_end_.push_back(checked_u32(cell_file_names_.size()));
        }
        cell_file_names_.shrink_to_fit();
    }

    signals_.reserve(flat.signals.size());
    for (const auto& [h, ids] : flat.signals) {
        const std::uint32_t scope = intern(h.scope, index);
        signal_names_ += h.name;
        for (NetId id : ids) signal_nets_.push_back(checked_u32(id));
        signals_.push_back({scope, checked_u32(signal_names_.size()), checked_u32(signal_nets_.size())});
    }
    signal_names_.shrink_to_fit();
    signal_nets_.shrink_to_fit();
    paths_.shrink_to_fit();
}

std::string NetlistRecord::json() const {
    return inflate_text(model_, model_size_);
}

FlatNetlist NetlistRecord::structure() const {
    FlatNetlist f;
    f.top = top_;
    auto parsed = read_netlist(json());
    if (!parsed) throw InternalFault("the kept netlist text does not read back: " + parsed.error().message());
    f.netlist = std::move(parsed).value();
    f.cell_names.reserve(cell_scope_.size());
    std::uint32_t begin = 0;
    for (std::size_t i = 0; i < cell_scope_.size(); ++i) {
        f.cell_names.push_back(HierName{paths_[cell_scope_[i]], cell_names_.substr(begin, cell_name_end_[i] - begin)});
        begin = cell_name_end_[i];
    }
    f.cell_file_names.reserve(f.cell_names.size());
    begin = 0;
    for (std::size_t i = 0; i < f.cell_names.size(); ++i) {
        if (cell_file_end_.empty()) {
            f.cell_file_names.push_back(f.cell_names[i].text());
            continue;
        }
        f.cell_file_names.push_back(cell_file_names_.substr(begin, cell_file_end_[i] - begin));
        begin = cell_file_end_[i];
    }
    return f;
}

NetlistRecord::Signal NetlistRecord::signal(std::size_t i) const {
    const std::uint32_t name_begin = i ? signals_[i - 1].name_end : 0;
    const std::uint32_t nets_begin = i ? signals_[i - 1].nets_end : 0;
    const SignalEntry& e = signals_[i];
    return {paths_[e.scope], std::string_view(signal_names_).substr(name_begin, e.name_end - name_begin),
            std::span<const std::uint32_t>(signal_nets_.data() + nets_begin, e.nets_end - nets_begin)};
}

NetlistRecord::Footprint NetlistRecord::footprint() const {
    Footprint f;
    f.model = model_.capacity() + top_.capacity();
    f.cell_names = bytes_of(cell_scope_) + bytes_of(cell_name_end_) + cell_names_.capacity() +
                   bytes_of(cell_file_end_) + cell_file_names_.capacity();
    f.signals = bytes_of(signals_) + signal_names_.capacity() + bytes_of(signal_nets_) + bytes_of(scopes_) +
                bytes_of(paths_);
    for (const auto* paths : {&paths_, &scopes_})
        for (const ScopePath& p : *paths) {
            f.signals += p.capacity() * sizeof(std::string);
            for (const std::string& s : p)
                if (s.capacity() > 15) f.signals += s.capacity() + 1;
        }
    return f;
}

// A cell has a scope of its own when its hierarchical name gives one, or when
// it sits at the top level under a name a user gave.  Cells that synthesis
// made after flattening (ABC's `$abc$...`, other passes' `$...` cells at the
// top level) have none: such a cell takes the scope of the named signal its
// output drives (the deepest one when several name the net), else the scope of
// the cells that read its output, else the top level.  The list runs loads
// before drivers (the reverse of `torder`'s order), so one pass over it sees
// every reader of a net before its driver.
std::vector<const ScopePath*> Design::driver_scopes() const {
    const std::size_t nets = engine_.store().net_count();
    std::vector<const ScopePath*> out(nets, nullptr);
    const bool named = list_.cell_origin.size() == list_.cells.size();
    static const ScopePath top;
    std::vector<const ScopePath*> signal_scope(nets, nullptr);
    for (std::size_t s = 0; s < record_.signal_count(); ++s) {
        const NetlistRecord::Signal sig = record_.signal(s);
        if (sig.name.empty() || sig.name.front() == '$') continue;
        for (std::uint32_t n : sig.nets)
            if (n < nets && (!signal_scope[n] || signal_scope[n]->size() < sig.scope.size())) signal_scope[n] = &sig.scope;
    }
    std::vector<const ScopePath*> reader(nets, nullptr);
    for (std::size_t i = 0; i < list_.cells.size(); ++i) {
        const std::uint32_t first = list_.cell_net_offsets[i], last = list_.cell_net_offsets[i + 1];
        const ScopePath* scope = &top;
        if (named) {
            const std::size_t origin = list_.cell_origin[i];
            const ScopePath& own = record_.cell_scope(origin);
            const std::string_view name = record_.cell_name(origin);
            scope = &own;
            if (own.empty() && !name.empty() && name.front() == '$') {
                const ScopePath* found = nullptr;
                for (std::uint32_t k = first; k < last && !found; ++k)
                    if (list_.cell_nets[k].role == PinRole::Output && list_.cell_nets[k].net < nets)
                        found = signal_scope[list_.cell_nets[k].net];
                for (std::uint32_t k = first; k < last && !found; ++k)
                    if (list_.cell_nets[k].role == PinRole::Output && list_.cell_nets[k].net < nets)
                        found = reader[list_.cell_nets[k].net];
                scope = found ? found : &top;
            }
        }
        for (std::uint32_t k = first; k < last; ++k) {
            const CellNet& cn = list_.cell_nets[k];
            if (cn.net < 2 || cn.net >= nets) continue;
            if (cn.role == PinRole::Output) {
                if (!out[cn.net]) out[cn.net] = scope;
            } else if (!reader[cn.net]) {
                reader[cn.net] = scope;
            }
        }
    }
    return out;
}

}  // namespace korvel
