// Which cells have a reason to run: the activity-driven evaluation pass.
//
// A pass of the full sweep evaluates every cell in list order.  Most of those
// evaluations change nothing: a cell whose input and output nets have not
// changed since its own last evaluation writes what its outputs already hold
// and keeps its kept levels.  The activity-driven pass evaluates, still in
// list order, only the cells marked as having a reason to run, and gives the
// same net values, counts, kept levels and number of passes.
//
// Marks come from the write protocol: every change of a net marks the cells
// on it (readers and drivers; a driver may have been overwritten by another
// driver or a port write).  During a pass the cursor is the index of the cell
// being evaluated: a marked cell after it runs later in the same pass, one at
// or before it in the next pass, which is where the full sweep would have
// found its next chance to act.  Outside a pass every mark is for the next
// pass.  A cell connected to a net only as the driver of one pin does not mark
// itself when it writes that net: evaluating it again would write the same
// value.  A flip-flop whose inputs besides its clock act only at the clock's
// arrival (no asynchronous pin) is on its clock and output nets only: a
// change of its data alone would not change it.  Building or resetting the
// design, and forcing or releasing a net, mark cells the same way (all of them, or those on the net).  A cell that
// reads a net's value from the start of the pass (a flip-flop's data input)
// after that net changed in the pass runs again in the next one.
//
// Marks live in two bitmaps of cell indices (this pass, next pass) with a
// summary bit per 64-cell word, so a pass finds its cells in list order by
// scanning words and a nearly idle pass costs a few loads per 4096 cells.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace korvel {

class Activity {
public:
    static constexpr std::uint32_t kNoCell = 0xFFFFFFFFu;

    // `fanout` holds, per net n in [offsets[n], offsets[n+1]), one entry per
    // cell on n: the cell index shifted left by one, with bit 0 set when the
    // cell only drives n through a single pin.
    Activity(std::size_t cell_count, std::vector<std::uint32_t> offsets, std::vector<std::uint32_t> fanout)
        : cells_(cell_count),
          words_((cell_count + 63) / 64),
          offsets_(std::move(offsets)),
          fanout_(std::move(fanout)) {
        const std::size_t sums = (words_ + 63) / 64;
        for (auto& m : marks_) {
            m.words.assign(words_, 0);
            m.sums.assign(sums, 0);
        }
        flip();
        index_wide_nets();
    }
    Activity(const Activity&) = delete;
    Activity& operator=(const Activity&) = delete;

    std::size_t cell_count() const { return cells_; }

    // A write changed net n: mark the cells on it.
    void touch(std::size_t n) {
        const std::uint32_t* e = fanout_.data() + offsets_[n];
        const std::uint32_t* end = fanout_.data() + offsets_[n + 1];
        // An entry above `self` is a cell after the cursor; `self` itself is
        // the cell being evaluated, driving n only (kNoCell: no entry).
        const std::uint32_t self = cursor_ << 1 | 1;
        if (cursor_ == kNoCell && end - e >= kWide) [[unlikely]]
            return touch_wide(n);
        for (; e != end; ++e) {
            const std::uint32_t x = *e;
            if (x > self) set(now_words_, now_sums_, x >> 1);
            else if (x != self) set(next_words_, next_sums_, x >> 1);
        }
    }

    // The cell being evaluated runs again in the next pass.
    void again() {
        if (cursor_ != kNoCell) set(next_words_, next_sums_, cursor_);
    }

    // Every cell runs in the next pass.
    void mark_all() {
        Marks& m = marks_[now_ ^ 1];
        for (std::size_t w = 0; w < words_; ++w) m.words[w] = ~std::uint64_t{0};
        if (cells_ % 64) m.words[words_ - 1] = (std::uint64_t{1} << (cells_ % 64)) - 1;
        for (std::size_t s = 0; s < m.sums.size(); ++s) m.sums[s] = ~std::uint64_t{0};
        if (words_ % 64) m.sums.back() = (std::uint64_t{1} << (words_ % 64)) - 1;
    }

    // One pass: calls `run(i)` for every cell marked for it, in increasing i,
    // including cells marked during the pass after the cursor.
    template <class F>
    void pass(F&& run) {
        flip();  // the marks for the next pass become this pass's
        Marks& m = marks_[now_];
        std::uint64_t* words = m.words.data();
        std::uint64_t* sums = m.sums.data();
        const std::size_t nsums = m.sums.size();
        for (std::size_t s = 0; s < nsums; ++s) {
            while (sums[s]) {
                const std::size_t w = s * 64 + static_cast<std::size_t>(std::countr_zero(sums[s]));
                while (std::uint64_t bits = words[w]) {
                    words[w] = bits & (bits - 1);
                    const auto i = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
                    cursor_ = i;
                    run(i);
                }
                sums[s] &= ~(std::uint64_t{1} << (w % 64));
            }
        }
        cursor_ = kNoCell;
    }

    // Whether cell j is marked for the next pass.
    bool marked(std::uint32_t j) const { return (marks_[now_ ^ 1].words[j / 64] >> (j % 64)) & 1; }

    // Whether any cell is marked for the next pass.
    bool pending() const {
        for (std::uint64_t s : marks_[now_ ^ 1].sums)
            if (s) return true;
        return false;
    }

    std::uint32_t cursor() const { return cursor_; }

    // Bytes held (for the memory benchmark).
    std::size_t bytes() const {
        std::size_t b = (offsets_.capacity() + fanout_.capacity() + wide_nets_.capacity() +
                         wide_offsets_.capacity()) * sizeof(std::uint32_t) +
                        wide_marks_.capacity() * sizeof(WordMarks);
        for (const Marks& m : marks_) b += (m.words.capacity() + m.sums.capacity()) * sizeof(std::uint64_t);
        return b;
    }

private:
    // A net on at least kWide cells (a clock, a reset) also has its cells'
    // marks as bitmap words: outside a pass, where every entry marks its cell
    // for the next pass, a touch ORs in a word per 64 cells instead of
    // setting a bit per cell.
    static constexpr std::ptrdiff_t kWide = 64;
    struct WordMarks {
        std::uint32_t word;
        std::uint64_t bits;
    };
    void index_wide_nets() {
        wide_offsets_.push_back(0);
        for (std::uint32_t n = 0; n + 1 < offsets_.size(); ++n) {
            if (offsets_[n + 1] - offsets_[n] < kWide) continue;
            wide_nets_.push_back(n);
            for (std::uint32_t k = offsets_[n]; k < offsets_[n + 1]; ++k) {  // cells in increasing order
                const std::uint32_t j = fanout_[k] >> 1;
                if (wide_marks_.size() == wide_offsets_.back() || wide_marks_.back().word != j / 64)
                    wide_marks_.push_back({j / 64, 0});
                wide_marks_.back().bits |= std::uint64_t{1} << (j % 64);
            }
            wide_offsets_.push_back(static_cast<std::uint32_t>(wide_marks_.size()));
        }
    }
    __attribute__((noinline)) void touch_wide(std::size_t n) {
        const std::size_t k = static_cast<std::size_t>(
            std::lower_bound(wide_nets_.begin(), wide_nets_.end(), static_cast<std::uint32_t>(n)) - wide_nets_.begin());
        for (std::uint32_t m = wide_offsets_[k]; m < wide_offsets_[k + 1]; ++m) {
            const WordMarks& w = wide_marks_[m];
            next_words_[w.word] |= w.bits;
            next_sums_[w.word / 64] |= std::uint64_t{1} << (w.word % 64);
        }
    }

    struct Marks {
        std::vector<std::uint64_t> words;
        std::vector<std::uint64_t> sums;
    };

    static void set(std::uint64_t* words, std::uint64_t* sums, std::uint32_t j) {
        words[j / 64] |= std::uint64_t{1} << (j % 64);
        sums[j / 4096] |= std::uint64_t{1} << ((j / 64) % 64);
    }
    void flip() {
        now_ ^= 1;
        now_words_ = marks_[now_].words.data();
        now_sums_ = marks_[now_].sums.data();
        next_words_ = marks_[now_ ^ 1].words.data();
        next_sums_ = marks_[now_ ^ 1].sums.data();
    }

    std::size_t cells_;
    std::size_t words_;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> fanout_;
    std::vector<std::uint32_t> wide_nets_;     // the nets on at least kWide cells, increasing
    std::vector<std::uint32_t> wide_offsets_;  // per wide net: its words in wide_marks_
    std::vector<WordMarks> wide_marks_;
    Marks marks_[2];
    unsigned now_ = 1;
    std::uint32_t cursor_ = kNoCell;
    // marks_[now_] and marks_[now_ ^ 1], for the write path.
    std::uint64_t* now_words_ = nullptr;
    std::uint64_t* now_sums_ = nullptr;
    std::uint64_t* next_words_ = nullptr;
    std::uint64_t* next_sums_ = nullptr;
};

}  // namespace korvel
