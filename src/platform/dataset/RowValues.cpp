#include "platform/dataset/RowValues.h"

#include <bit>
#include <cstring>
#include <new>

#include "platform/dataset/DataSetError.h"

namespace nuv::dataset {
namespace {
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

TRowValues TRowValues::FromPresent(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits,
                                   std::vector<TValue>& aPresent) {
    TRowValues row;
    row.Build(aCount, aPresentBits, aPresent.data(), aPresent.size());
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
    ::operator delete(FBlock);
    FBlock = nullptr;
}

void TRowValues::Build(std::size_t aCount, const std::vector<std::uint64_t>& aPresentBits, TValue* aValues,
                       std::size_t aPresent) {
    Free();
    if (aCount == 0) return;
    if (aCount > UINT32_MAX) throw EDataSetError(QStringLiteral("a row of more than 2^32 values"));
    const std::size_t words = Words(aCount);
    std::byte* block = static_cast<std::byte*>(::operator new(BlockBytesFor(aCount, aPresent)));
    auto* header = reinterpret_cast<THeader*>(block);
    header->Count = std::uint32_t(aCount);
    header->Present = std::uint32_t(aPresent);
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

bool operator==(const TRowValues& a, const TRowValues& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

bool operator==(const TRowValues& a, const std::vector<TValue>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

}  // namespace nuv::dataset
