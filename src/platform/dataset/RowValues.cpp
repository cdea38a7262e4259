#include "platform/dataset/RowValues.h"

#include <bit>
#include <cstring>
#include <new>

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {

namespace detail {
// A chunk of TRowArena: its count of holders (the blocks in it and the arena while it hands it out), then
// the blocks.
struct TRowChunk {
    std::atomic<std::size_t> Holders{1};
};
}  // namespace detail

namespace {
using detail::TRowChunk;

// Below the C library's default threshold (128 KB) for giving a block a mapping of its own: chunks come from
// the heap, which the allocator can back with huge pages, instead of being mapped (and faulted in) 4 KB at a
// time, one by one.
constexpr std::size_t kChunkBytes = std::size_t(120) << 10;
// Rows larger than this get blocks of their own: a chunk never wastes more than a quarter.
constexpr std::size_t kLargestArenaBlock = kChunkBytes / 4;
constexpr std::size_t kChunkHead = (sizeof(TRowChunk) + 15) / 16 * 16;

void Release(TRowChunk* aChunk) {
    if (aChunk->Holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        aChunk->~TRowChunk();
        ::operator delete(static_cast<void*>(aChunk));
    }
}
const TValue kNullValue;
// The values follow the 8-byte words of the block.
static_assert(alignof(TValue) <= 8 && __STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 8);
}  // namespace

TRowValues::TRowValues(std::vector<TValue>&& aValues) {
    std::vector<std::uint64_t> bits(Words(aValues.size()), 0);
    std::size_t present = 0;
    for (std::size_t i = 0; i < aValues.size(); ++i) {
        if (aValues[i].IsNull()) continue;
        bits[i / 64] |= std::uint64_t(1) << (i % 64);
        if (present != i) aValues[present] = std::move(aValues[i]);
        ++present;
    }
    Build(aValues.size(), bits, aValues.data(), present);
}

TRowValues::TRowValues(const std::vector<TValue>& aValues) : TRowValues(std::vector<TValue>(aValues)) {}

TRowArena::~TRowArena() {
    if (FChunk) Release(FChunk);
}

std::byte* TRowArena::Allocate(std::size_t aBytes, TRowChunk*& oChunk) {
    if (aBytes > kLargestArenaBlock) return nullptr;
    if (!FChunk || FUsed + aBytes > kChunkBytes) {
        // A chunk whose rows are all gone again (a reader whose rows are used and dropped one by one) is
        // used again: new memory costs more than the chunk's own, and freeing it may hand it back to the
        // system only to take it again for the next one. Only the arena adds blocks to its chunk, so a
        // count of one stays one.
        if (FChunk && FChunk->Holders.load(std::memory_order_acquire) == 1) {
            FUsed = kChunkHead;
        } else {
            if (FChunk) Release(FChunk);
            FChunk = new (::operator new(kChunkBytes)) TRowChunk;
            FUsed = kChunkHead;
        }
    }
    std::byte* block = reinterpret_cast<std::byte*>(FChunk) + FUsed;
    FUsed += aBytes;
    FChunk->Holders.fetch_add(1, std::memory_order_relaxed);
    oChunk = FChunk;
    return block;
}

TRowValues TRowValues::FromPresent(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits,
                                   std::vector<TValue>& aPresent, TRowArena* aArena) {
    TRowValues row;
    row.Build(aCount, aPresentBits, aPresent.data(), aPresent.size(), aArena);
    aPresent.clear();
    return row;
}

TRowValues::TRowValues(const TRowValues& aOther) {
    if (!aOther.FBlock) return;
    const std::size_t count = aOther.Header()->Count;
    const std::size_t present = aOther.Header()->Present;
    const std::size_t head = ValuesOffset(count);
    FBlock = static_cast<std::byte*>(::operator new(head + present * sizeof(TValue)));
    std::memcpy(FBlock, aOther.FBlock, head);
    reinterpret_cast<THeader*>(FBlock)->Chunk = nullptr;
    TValue* to = Present();
    const TValue* from = aOther.Present();
    std::size_t made = 0;
    try {
        for (; made < present; ++made) new (to + made) TValue(from[made]);
    } catch (...) {
        while (made > 0) to[--made].~TValue();
        ::operator delete(FBlock);
        FBlock = nullptr;
        throw;
    }
}

TRowValues& TRowValues::operator=(const TRowValues& aOther) {
    if (this != &aOther) *this = TRowValues(aOther);
    return *this;
}

TRowValues& TRowValues::operator=(TRowValues&& aOther) noexcept {
    if (this != &aOther) {
        Free();
        FBlock = std::exchange(aOther.FBlock, nullptr);
    }
    return *this;
}

void TRowValues::Free() {
    if (!FBlock) return;
    TValue* values = Present();
    for (std::size_t i = 0, n = Header()->Present; i < n; ++i) values[i].~TValue();
    if (TRowChunk* chunk = Header()->Chunk)
        Release(chunk);
    else
        ::operator delete(FBlock);
    FBlock = nullptr;
}

void TRowValues::Build(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits, TValue* aValues,
                       std::size_t aPresent, TRowArena* aArena) {
    Free();
    if (aCount == 0) return;
    if (aCount > UINT32_MAX) throw EDataSetError(QStringLiteral("a row of more than 2^32 values"));
    const std::size_t words = Words(aCount);
    const std::size_t bytes = BlockBytesFor(aCount, aPresent);
    TRowChunk* chunk = nullptr;
    std::byte* block = aArena ? aArena->Allocate(bytes, chunk) : nullptr;
    if (!block) block = static_cast<std::byte*>(::operator new(bytes));
    auto* header = reinterpret_cast<THeader*>(block);
    header->Count = std::uint32_t(aCount);
    header->Present = std::uint32_t(aPresent);
    header->Chunk = chunk;
    std::memcpy(block + sizeof(THeader), aPresentBits.data(), words * sizeof(std::uint64_t));
    if (words > 1) {
        auto* ranks =
            reinterpret_cast<std::uint32_t*>(block + sizeof(THeader) + words * sizeof(std::uint64_t));
        std::uint32_t before = 0;
        for (std::size_t w = 0; w < words; ++w) {
            ranks[w] = before;
            before += std::uint32_t(std::popcount(aPresentBits[w]));
        }
    }
    // Moving a TValue does not throw: nothing below can fail half-way.
    auto* values = reinterpret_cast<TValue*>(block + ValuesOffset(aCount));
    for (std::size_t i = 0; i < aPresent; ++i) new (values + i) TValue(std::move(aValues[i]));
    FBlock = block;
}

std::size_t TRowValues::BlockBytesFor(std::size_t aCount, std::size_t aPresent) {
    return aCount == 0 ? 0 : ValuesOffset(aCount) + aPresent * sizeof(TValue);
}

std::size_t TRowValues::BlockBytes() const {
    return FBlock ? BlockBytesFor(Header()->Count, Header()->Present) : 0;
}

std::size_t TRowValues::size() const {
    return FBlock ? Header()->Count : 0;
}

std::size_t TRowValues::PresentCount() const {
    return FBlock ? Header()->Present : 0;
}

std::size_t TRowValues::RankOf(std::size_t aIndex) const {
    const std::size_t word = aIndex / 64;
    const std::uint64_t below = Bits()[word] & ((std::uint64_t(1) << (aIndex % 64)) - 1);
    const std::size_t rank = std::size_t(std::popcount(below));
    return word == 0 ? rank : rank + Ranks()[word];
}

const TValue& TRowValues::operator[](std::size_t aIndex) const {
    if (!((Bits()[aIndex / 64] >> (aIndex % 64)) & 1)) return kNullValue;
    return Present()[RankOf(aIndex)];
}

const TValue& TRowValues::at(std::size_t aIndex) const {
    if (aIndex >= size())
        throw EDataSetError(QStringLiteral("no value %1 in a row of %2").arg(aIndex).arg(size()));
    return (*this)[aIndex];
}

void TRowValues::Set(std::size_t aIndex, TValue aValue) {
    const bool present = (Bits()[aIndex / 64] >> (aIndex % 64)) & 1;
    if (present && !aValue.IsNull()) {
        Present()[RankOf(aIndex)] = std::move(aValue);
        return;
    }
    if (!present && aValue.IsNull()) return;
    std::vector<TValue> values = TakeVector();
    values[aIndex] = std::move(aValue);
    *this = TRowValues(std::move(values));
}

std::vector<TValue> TRowValues::ToVector() const {
    std::vector<TValue> out;
    out.reserve(size());
    for (const TValue& v : *this) out.push_back(v);
    return out;
}

std::vector<TValue> TRowValues::TakeVector() {
    std::vector<TValue> out(size());
    ForEachPresent([&](std::size_t aIndex, TValue& aValue) { out[aIndex] = std::move(aValue); });
    Free();
    return out;
}

namespace {
template <class TOther>
bool SameValues(const TRowValues& a, const TOther& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}
}  // namespace

bool operator==(const TRowValues& a, const TRowValues& b) {
    return SameValues(a, b);
}

bool operator==(const TRowValues& a, const std::vector<TValue>& b) {
    return SameValues(a, b);
}

}  // namespace nuv::dataset
