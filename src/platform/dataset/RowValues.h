// TRowValues: the values of one packet row, one per field, kept compact: a null takes one bit and every
// other value one TValue, all in a single block. A packet of wide, mostly empty rows therefore takes about
// the memory its wire form does. Reads give const TValue& (a shared null for null fields); a value is
// changed with Set. A plain value: copy it, move it, use it from one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "platform/dataset/DataValue.h"

namespace nuv::dataset {

namespace detail {
struct TRowChunk;
}

// Hands out the blocks of many rows from large chunks: for a reader that makes a packet's rows one after
// the other, one allocation per chunk instead of one per row. A chunk lives until the last row in it is
// gone (rows may move to other packets and threads). One thread at a time.
class TRowArena {
  public:
    TRowArena() = default;
    TRowArena(const TRowArena&) = delete;
    TRowArena& operator=(const TRowArena&) = delete;
    ~TRowArena();

  private:
    friend class TRowValues;
    // aBytes (a multiple of 8) from the current chunk, or nullptr when a row that large gets a block of
    // its own. oChunk: the chunk, which now counts the block.
    std::byte* Allocate(std::size_t aBytes, detail::TRowChunk*& oChunk);

    detail::TRowChunk* FChunk = nullptr;
    std::size_t FUsed = 0;
};

class TRowValues {
  public:
    TRowValues() = default;
    // The values in field order.
    explicit TRowValues(std::vector<TValue>&& aValues);
    explicit TRowValues(const std::vector<TValue>& aValues);
    TRowValues(const TRowValues& aOther);
    TRowValues(TRowValues&& aOther) noexcept : FBlock(std::exchange(aOther.FBlock, nullptr)) {}
    TRowValues& operator=(const TRowValues& aOther);
    TRowValues& operator=(TRowValues&& aOther) noexcept;
    ~TRowValues() { Free(); }

    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // REQUIRES: aIndex < size().
    const TValue& operator[](std::size_t aIndex) const;
    // Throws EDataSetError when aIndex is out of range.
    const TValue& at(std::size_t aIndex) const;
    // The number of values that are not null.
    std::size_t PresentCount() const;

    // Replaces value aIndex (REQUIRES: aIndex < size()).
    void Set(std::size_t aIndex, TValue aValue);
    // Calls aVisit(index, value) for each value that is not null, in field order; aVisit may change the
    // value, but a value it turns into a null stays where it is as a null TValue.
    template <class F>
    void ForEachPresent(F&& aVisit);

    std::vector<TValue> ToVector() const;
    // The values, moved out; this row is empty afterwards.
    std::vector<TValue> TakeVector();

    // The memory the values take beyond this object (the block; texts and blobs not counted).
    std::size_t BlockBytes() const;
    // The block size of a row of aCount values of which aPresent are not null.
    static std::size_t BlockBytesFor(std::size_t aCount, std::size_t aPresent);

    // Same count and each value equal (TValue ==; a null equals only a null).
    friend bool operator==(const TRowValues& a, const TRowValues& b);
    friend bool operator==(const TRowValues& a, const std::vector<TValue>& b);

    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = TValue;
        using difference_type = std::ptrdiff_t;
        using pointer = const TValue*;
        using reference = const TValue&;
        const_iterator() = default;
        const_iterator(const TRowValues* aRow, std::size_t aAt) : FRow(aRow), FAt(aAt) {}
        reference operator*() const { return (*FRow)[FAt]; }
        pointer operator->() const { return &(*FRow)[FAt]; }
        const_iterator& operator++() {
            ++FAt;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator was = *this;
            ++FAt;
            return was;
        }
        const_iterator& operator--() {
            --FAt;
            return *this;
        }
        const_iterator& operator+=(difference_type aBy) {
            FAt = std::size_t(difference_type(FAt) + aBy);
            return *this;
        }
        const_iterator operator+(difference_type aBy) const { return const_iterator(*this) += aBy; }
        difference_type operator-(const const_iterator& aOther) const {
            return difference_type(FAt) - difference_type(aOther.FAt);
        }
        reference operator[](difference_type aBy) const { return *(*this + aBy); }
        bool operator==(const const_iterator& aOther) const { return FAt == aOther.FAt; }
        auto operator<=>(const const_iterator& aOther) const { return FAt <=> aOther.FAt; }

      private:
        const TRowValues* FRow = nullptr;
        std::size_t FAt = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

  private:
    friend class TRowBuilder;
    // A row of aCount values: bit i of aPresentBits (64 to a word) set when value i is not null, and
    // aPresent the values that are not null, in field order (moved from and cleared). REQUIRES: the bits
    // beyond aCount are clear and aPresent has as many values as bits are set.
    // aArena: where the block comes from (nullptr: a block of its own).
    static TRowValues FromPresent(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits,
                                  std::vector<TValue>& aPresent, TRowArena* aArena);

    // The block: THeader, then one word of presence bits per 64 fields (bit set: not null), then for rows of
    // more than 64 fields the number of present values before each word, then the present values.
    struct THeader {
        std::uint32_t Count;
        std::uint32_t Present;
        detail::TRowChunk* Chunk;  // the arena chunk that holds the block; nullptr: a block of its own
    };
    static std::size_t Words(std::size_t aCount) { return (aCount + 63) / 64; }
    static std::size_t RankBytes(std::size_t aCount) {
        const std::size_t words = Words(aCount);
        return words > 1 ? (words * sizeof(std::uint32_t) + 7) / 8 * 8 : 0;
    }
    static std::size_t ValuesOffset(std::size_t aCount) {
        return sizeof(THeader) + Words(aCount) * sizeof(std::uint64_t) + RankBytes(aCount);
    }
    const THeader* Header() const { return reinterpret_cast<const THeader*>(FBlock); }
    const std::uint64_t* Bits() const {
        return reinterpret_cast<const std::uint64_t*>(FBlock + sizeof(THeader));
    }
    const std::uint32_t* Ranks() const {
        return reinterpret_cast<const std::uint32_t*>(FBlock + sizeof(THeader) +
                                                      Words(Header()->Count) * sizeof(std::uint64_t));
    }
    TValue* Present() const { return reinterpret_cast<TValue*>(FBlock + ValuesOffset(Header()->Count)); }
    // The place of field aIndex among the present values. REQUIRES: field aIndex is present.
    std::size_t RankOf(std::size_t aIndex) const;
    // Builds the block from aCount values: aPresentBits marks the present ones, aValues holds them
    // (moved from).
    void Build(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits, TValue* aValues,
               std::size_t aPresent, TRowArena* aArena = nullptr);
    void Free();

    std::byte* FBlock = nullptr;
};

// Makes the rows of a reader one after the other, their blocks from an arena of its own: Start a row, Add
// its values that are not null in field order, Finish it. One thread at a time.
class TRowBuilder {
  public:
    void Start(std::size_t aCount) {
        FCount = aCount;
        FBits.assign((aCount + 63) / 64, 0);
        FPresent.clear();
    }
    // Value aIndex of the row. REQUIRES: aIndex < the count and above the index added last; aValue is
    // not null.
    void Add(std::size_t aIndex, TValue&& aValue) {
        FBits[aIndex / 64] |= std::uint64_t(1) << (aIndex % 64);
        FPresent.push_back(std::move(aValue));
    }
    TRowValues Finish() { return TRowValues::FromPresent(FCount, FBits, FPresent, &FArena); }

  private:
    std::size_t FCount = 0;
    std::vector<std::uint64_t> FBits;
    std::vector<TValue> FPresent;
    TRowArena FArena;
};

template <class F>
void TRowValues::ForEachPresent(F&& aVisit) {
    if (!FBlock) return;
    const std::size_t words = Words(Header()->Count);
    TValue* values = Present();
    std::size_t next = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t bits = Bits()[w];
        while (bits) {
            const int bit = __builtin_ctzll(bits);
            bits &= bits - 1;
            aVisit(w * 64 + std::size_t(bit), values[next++]);
        }
    }
}

}  // namespace nuv::dataset
